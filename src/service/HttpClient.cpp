/*
 * Performs one blocking request at a time through libcurl's easy interface. httpPerform turns an
 * HttpRequest into handle options, and libcurl then calls onHeader and onBody on the same thread;
 * both fill the Transfer on httpPerform's stack. A completed transfer yields its status, headers
 * and body whatever the status is, while a failed one yields an empty response with status 0. In
 * both cases the reason for a failure is put into words for the calling thread, which reads it
 * with lastFailure before its next request.
 */
#include "HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "Log.h"

namespace WebAPI {
namespace {

// Shared by all threads, so that the global initialisation of libcurl runs once, before the first
// easy handle is made.
std::once_flag g_curlInit;
// Written by httpPerform and read by lastFailure on the same thread, so it needs no lock.
thread_local std::string t_lastFailure;

// What the two callbacks build up during one transfer. tooLarge records that onBody itself stopped
// the transfer, which the result code alone (a write error) would not tell.
struct Transfer {
    HttpResponse response;
    bool tooLarge = false;
};

// Called once per received piece. The size is tested before appending, so the body never grows
// past kMaxReplyBytes (4,194,304): with 4,190,000 bytes held, a piece of 16,384 would make
// 4,206,384 and is refused, while a body of exactly the limit passes.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->response.body.size() + n > kMaxReplyBytes) {
        t->tooLarge = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    t->response.body.append(data, n);
    return n;
}

// Cuts white space at both ends. For a text of white space only, the first erase empties it and
// the second has nothing to do. The lambda takes unsigned char because std::isspace is undefined
// for negative values.
std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// Called once per header line, line ending included. It returns n for lines it does not use too,
// since any other count would make libcurl abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after "100 Continue" or a redirect): start afresh.
        t->response.headers.clear();
        return n;
    }
    // The blank line that ends the headers has no colon and is skipped here. Splitting at the
    // first colon keeps later ones in the value: "ETag: a:b" is stored as "etag" with "a:b".
    auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    t->response.headers[trim(name)] = trim(line.substr(colon + 1));
    return n;
}

// "host:port" of the request's URL, for messages; the URL itself when it has no host.
std::string peerOf(const std::string& url) {
    // The fallback for a URL that cannot be parsed or has no host. CURLU_DEFAULT_PORT fills in the
    // scheme's port when the URL names none, so an http address shows 80 and an https one 443.
    std::string peer = url;
    CURLU* u = curl_url();
    if (u && curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            peer = std::string(host) + ":" + port;
        // Both texts were allocated by libcurl and must go back through curl_free, which accepts
        // null when a part was not found.
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(u);
    return peer;
}

// "Connection refused" becomes "connection refused"; a text that begins with an acronym
// ("SSL connect error") keeps it.
std::string lowerFirst(std::string s) {
    const auto upper = [&](std::size_t i) {
        return i < s.size() && std::isupper(static_cast<unsigned char>(s[i]));
    };
    if (upper(0) && !upper(1))
        s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

// The failure of a transfer in words, naming the peer.
std::string describeFailure(CURL* curl, CURLcode rc, const HttpRequest& request, bool tooLarge) {
    const std::string peer = peerOf(request.url);
    // The system's error number gives the more precise reason; when it is 0, libcurl's text for rc
    // is used. It is read from the handle, so this must run before curl_easy_cleanup.
    long osErrno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    const std::string why = osErrno != 0 ? lowerFirst(std::strerror(static_cast<int>(osErrno)))
                                         : lowerFirst(curl_easy_strerror(rc));
    // Tested before the switch: a transfer stopped by onBody arrives as CURLE_WRITE_ERROR and
    // would otherwise end in the general message. CURLE_FILESIZE_EXCEEDED is libcurl's own refusal
    // under CURLOPT_MAXFILESIZE_LARGE.
    if (tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return "the reply from " + peer + " is larger than 4 MiB";
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "cannot resolve the host of " + peer;
        case CURLE_COULDNT_CONNECT:
            return "cannot connect to " + peer + " (" + why + ")";
        case CURLE_OPERATION_TIMEDOUT:
            return "no reply from " + peer + " within " + std::to_string(request.timeoutSeconds) +
                   " s";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "cannot use the address " + request.url + " (" + why + ")";
        case CURLE_GOT_NOTHING:
            return peer + " closed the connection without a reply";
        default:
            return "the request to " + peer + " failed (" + why + ")";
    }
}

}  // namespace

std::string lastFailure() {
    return t_lastFailure;
}

HttpResponse httpPerform(const HttpRequest& request) {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    Transfer transfer;
    // Cleared first, so that a request that succeeds does not leave the reason of an earlier one
    // behind.
    t_lastFailure.clear();
    CURL* curl = curl_easy_init();
    if (!curl) {
        diagLog("http: cannot create a transfer handle");
        t_lastFailure = "cannot create a transfer handle";
        return transfer.response;
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        // A value with a line break would start a header of its own: leave it out.
        if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            // The explicit length 3 in the test above keeps the NUL in the searched set; a plain
            // literal would end before it. The other headers and the request itself still go out.
            diagLogf("http: header %s left out: it holds a line break", name.c_str());
            continue;
        }
        // "Name;" sends an empty header, "Name: value" a normal one.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = curl_slist_append(headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip for POST bodies.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // This limit covers the whole transfer, connecting included, not the gap between two pieces.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect is not followed: the caller gets the 3xx status and its headers, with lastFailure
    // empty.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Refuses a reply by its declared length before the body is read; onBody counts the bytes for
    // replies that declare none.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The size must be set before CURLOPT_COPYPOSTFIELDS, which copies that many bytes;
        // without it libcurl would measure the body up to its first NUL.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else {
        // Any method other than "POST" is sent as GET, and the body is ignored.
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = status;
        // Error statuses keep their headers and body in the response. A status outside 400 to 599
        // sets no failure text, not even 888, which WebTransport.cpp treats as a rejected token.
        if (status >= 400 && status < 600)
            t_lastFailure = peerOf(request.url) + " answered HTTP status " + std::to_string(status);
    } else {
        t_lastFailure = describeFailure(curl, rc, request, transfer.tooLarge);
        if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
            diagLog("http: reply larger than 4 MiB refused");
        else
            diagLogf("http: transfer failed: %s", curl_easy_strerror(rc));
        // Drops headers and body that arrived before the failure, so a caller never sees half a
        // reply.
        transfer.response = HttpResponse{};
    }

    // libcurl does not copy the header list, so it is freed only after the transfer has ended.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return std::move(transfer.response);
}

}  // namespace WebAPI
