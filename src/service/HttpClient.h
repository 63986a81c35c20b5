// A small synchronous HTTP client. Plain http is spoken here, over one connection per
// request (HTTP/1.1, "Connection: close"); https goes through libcurl's easy API, loaded
// on the first https request (CurlLibrary.h), so a process that only speaks plain http
// never maps libcurl nor its TLS libraries.
//
// Threads: any. Every call has its own socket (or easy handle), so requests on different
// threads never share one. No signal is raised or used (MSG_NOSIGNAL, CURLOPT_NOSIGNAL),
// so the calls are safe on worker threads. The host name is resolved with the system's
// resolver, whose own time limits apply to that step.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace WebAPI {

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    // Header lines as name and value. An empty value is sent as an empty header; a
    // value holding CR, LF or NUL is left out.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // POST only
    long timeoutSeconds = 20;
};

struct HttpResponse {
    // HTTP status of the final reply; 0 when no reply arrived (connection failure,
    // time-out, body too large, protocol error).
    long status = 0;
    // Header fields of the final reply, names in lower case; the last one wins.
    std::map<std::string, std::string> headers;
    std::string body;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Largest reply body accepted; a longer reply fails the request (status 0).
inline constexpr std::size_t kMaxReplyBytes = 4u * 1024u * 1024u;

HttpResponse httpPerform(const HttpRequest& request);

// Why the calling thread's last httpPerform got no usable reply, as one line naming the
// peer, e.g. "cannot connect to 127.0.0.1:8081 (connection refused)" or "127.0.0.1:8081
// answered HTTP status 404"; empty when that request got a reply with a status below 400
// (or the thread made none). Each thread sees only its own requests.
std::string lastFailure();

}  // namespace WebAPI
