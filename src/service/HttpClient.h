// A small synchronous HTTP client on Qt's network stack, for plain http and https alike.
// Each calling thread has a QNetworkAccessManager of its own, and a request runs in a local
// event loop on that thread until its reply has come or its time is up.
//
// What goes on the wire: the method, the path and query of the address, the given header
// lines in their order, the body of a POST with its length, and what the network stack adds
// on its own ("Host", "Accept-Language", "Connection: close", "Accept: */*", and
// "Accept-Encoding: identity", so no compressed reply is asked for). No cookies are kept or
// sent, no "Expect: 100-continue" round trip, no HTTP/2. A proxy comes from the environment
// (http_proxy, https_proxy, no_proxy). A host with several addresses is reached at the
// first that takes a connection, tried side by side (AddressRace.h); the race's own
// connection is closed unused. Redirects are followed here, each hop a request of its own
// (Redirect.h), under the one time limit. https checks the peer's
// certificate against the system's store and the extra certificate file (setCaFile, or
// NETPHONE_CA_FILE), never skipping the check.
//
// Threads: any thread except the GUI thread (a request blocks its caller). A
// QCoreApplication must exist, or the first request is made on the process's main thread,
// which then makes one. Requests on different threads share nothing but the proxy setting
// and the certificate list.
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
    // The whole request, the name lookup included.
    long timeoutSeconds = 20;
    // Redirects followed (http and https only, never from https to http; a 303, or a 301
    // or 302 after a POST, goes on as a GET); 0: a 3xx is the reply.
    int maxRedirects = 0;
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
// Largest status line plus header block accepted; a longer one fails the request.
inline constexpr std::size_t kMaxHeadBytes = 100u * 1024u;

HttpResponse httpPerform(const HttpRequest& request);

// Why the calling thread's last httpPerform got no usable reply, as one line naming the
// peer, e.g. "cannot connect to 127.0.0.1:8081 (connection refused)", "127.0.0.1:8081
// answered HTTP status 302" or "no reply from 127.0.0.1:8081 within 20 s"; empty when that
// request got a reply with a status from 200 to 299 or 304 (or the thread made none). Each
// thread sees only its own requests.
std::string lastFailure();
// For the layers above, when a reply came but cannot be used: replaces the calling
// thread's lastFailure.
void setLastFailure(std::string why);

// A PEM file of certificates that https trusts besides the system's store; it replaces
// the one NETPHONE_CA_FILE names. Empty: only NETPHONE_CA_FILE. A file that cannot be
// read, or holds no certificate, fails every later https request, saying why.
void setCaFile(const std::string& path);

}  // namespace WebAPI
