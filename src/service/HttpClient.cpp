#include "HttpClient.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "CurlLibrary.h"
#include "Log.h"

namespace WebAPI {
namespace {

using Clock = std::chrono::steady_clock;

thread_local std::string t_lastFailure;

// Longest status line plus header block of one reply (and of the trailer of a chunked
// body) accepted.
constexpr std::size_t kMaxHeadBytes = 100u * 1024u;
constexpr const char* kBadAddress = "URL using bad/illegal format or missing URL";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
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

// --- the address ----------------------------------------------------------------------

struct Address {
    std::string scheme;  // lower case
    std::string host;    // without the brackets of an IPv6 literal
    bool literalV6 = false;
    int port = 0;
    std::string target;  // path and query, at least "/"
    std::string peer;    // "host:port" for messages ("[::1]:8080"); the URL when unparsed
    std::string why;     // why it cannot be used; empty when it can
};

Address parseUrl(const std::string& url) {
    Address a;
    a.peer = url;
    const auto bad = [&](const char* why) {
        a.why = why;
        return a;
    };
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return bad(kBadAddress);
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return bad(kBadAddress);
    a.scheme = lower(url.substr(0, sep));
    if (a.scheme != "http" && a.scheme != "https") return bad("unsupported protocol");
    const std::size_t start = sep + 3;
    std::size_t end = url.find_first_of("/?#", start);
    if (end == std::string::npos) end = url.size();
    const std::string authority = url.substr(start, end - start);
    if (authority.empty() || authority.find('@') != std::string::npos) return bad(kBadAddress);

    std::string port;
    if (authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close == 1) return bad(kBadAddress);
        a.host = authority.substr(1, close - 1);
        a.literalV6 = true;
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return bad(kBadAddress);
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = authority.find(':');
        a.host = authority.substr(0, colon);
        if (colon != std::string::npos) port = authority.substr(colon + 1);
    }
    if (a.host.empty()) return bad(kBadAddress);
    a.port = a.scheme == "https" ? 443 : 80;
    if (!port.empty()) {
        if (port.size() > 5 ||
            !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
            return bad(kBadAddress);
        a.port = std::stoi(port);
        if (a.port <= 0 || a.port > 65535) return bad(kBadAddress);
    }
    std::string target = url.substr(end);
    target = target.substr(0, target.find('#'));
    if (target.empty() || target[0] != '/') target = "/" + target;
    a.target = target;
    a.peer = (a.literalV6 ? "[" + a.host + "]" : a.host) + ":" + std::to_string(a.port);
    return a;
}

// Header lines to send: a value with a line break would start a header of its own, so
// such a header is left out, and so is a name that is no plain token.
bool sendable(const std::string& name, const std::string& value) {
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        diagLogf("http: header %s left out: it holds a line break", name.c_str());
        return false;
    }
    if (name.empty() || name.find_first_of(std::string(":\r\n \t\0", 6)) != std::string::npos) {
        diagLogf("http: header %s left out: its name is no token", name.c_str());
        return false;
    }
    return true;
}

// --- plain http ------------------------------------------------------------------------

// How a plain transfer ended, when it did not end with a reply.
enum class Failure { None, Resolve, Connect, Timeout, Nothing, Partial, Weird, TooLarge, System };

class Connection {
  public:
    explicit Connection(Clock::time_point deadline) : m_deadline(deadline) {}
    ~Connection() {
        if (m_fd >= 0) close(m_fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Failure failure() const { return m_failure; }
    int osError() const { return m_osError; }
    bool anyReceived() const { return m_received > 0; }

    bool open(const Address& address) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* found = nullptr;
        if (getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints,
                        &found) != 0 ||
            !found)
            return fail(Failure::Resolve);
        int lastError = ECONNREFUSED;
        for (addrinfo* ai = found; ai; ai = ai->ai_next) {
            const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                  ai->ai_protocol);
            if (fd < 0) {
                lastError = errno;
                continue;
            }
            int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
            if (rc != 0 && errno == EINPROGRESS) {
                if (!waitFor(fd, POLLOUT)) {
                    close(fd);
                    freeaddrinfo(found);
                    return fail(Failure::Timeout);
                }
                int error = 0;
                socklen_t len = sizeof error;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len);
                rc = error == 0 ? 0 : -1;
                errno = error;
            }
            if (rc == 0) {
                m_fd = fd;
                break;
            }
            lastError = errno;
            close(fd);
        }
        freeaddrinfo(found);
        if (m_fd < 0) {
            m_osError = lastError;
            return fail(Failure::Connect);
        }
        return true;
    }

    bool sendAll(const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(m_fd, POLLOUT)) return fail(Failure::Timeout);
            } else if (n < 0 && errno != EINTR) {
                m_osError = errno;
                return fail(Failure::System);
            }
        }
        return true;
    }

    // One line without its CR LF, at most `limit` bytes long.
    bool readLine(std::string& line, std::size_t limit) {
        for (;;) {
            const std::size_t nl = m_buffer.find('\n', m_pos);
            if (nl != std::string::npos) {
                if (nl - m_pos > limit) return fail(Failure::Weird);
                line.assign(m_buffer, m_pos, nl - m_pos);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                m_pos = nl + 1;
                return true;
            }
            if (m_buffer.size() - m_pos > limit) return fail(Failure::Weird);
            if (!fill()) return fail(m_failure == Failure::None ? Failure::Partial : m_failure);
        }
    }

    // Appends exactly n bytes to out.
    bool readBytes(std::size_t n, std::string& out) {
        while (m_buffer.size() - m_pos < n) {
            if (!fill()) return fail(m_failure == Failure::None ? Failure::Partial : m_failure);
        }
        out.append(m_buffer, m_pos, n);
        m_pos += n;
        return true;
    }

    // Appends everything up to the end of the stream, at most `limit` bytes in all.
    bool readToEnd(std::string& out, std::size_t limit) {
        for (;;) {
            if (out.size() + (m_buffer.size() - m_pos) > limit) return fail(Failure::TooLarge);
            out.append(m_buffer, m_pos, std::string::npos);
            m_pos = m_buffer.size();
            if (!fill()) return m_failure == Failure::None;  // the end is the body's end
        }
    }

    bool fail(Failure why) {
        m_failure = why;
        return false;
    }

  private:
    // Reads more into the buffer; false at the end of the stream (failure() stays None),
    // on a time-out or an error.
    bool fill() {
        if (m_pos > 0 && m_pos == m_buffer.size()) {
            m_buffer.clear();
            m_pos = 0;
        } else if (m_pos > 64 * 1024) {
            m_buffer.erase(0, m_pos);
            m_pos = 0;
        }
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                m_buffer.append(chunk, static_cast<std::size_t>(n));
                m_received += static_cast<std::size_t>(n);
                return true;
            }
            if (n == 0) return false;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!waitFor(m_fd, POLLIN)) return fail(Failure::Timeout);
                continue;
            }
            m_osError = errno;
            return fail(Failure::System);
        }
    }

    bool waitFor(int fd, short events) const {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now())
                    .count();
            if (left <= 0) return false;
            pollfd p{fd, events, 0};
            const int rc = poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
            if (rc > 0) return true;
            if (rc < 0 && errno != EINTR) return true;  // the next call reports the error
        }
    }

    Clock::time_point m_deadline;
    int m_fd = -1;
    std::string m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_received = 0;
    Failure m_failure = Failure::None;
    int m_osError = 0;
};

std::string requestText(const HttpRequest& request, const Address& address) {
    const bool post = request.method == "POST";
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [name, value] : request.headers) {
        if (!sendable(name, value) || lower(name) == "content-length") continue;
        lines.emplace_back(name, value);
    }
    const auto given = [&](const char* name) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const auto& line) { return lower(line.first) == name; });
    };
    std::string text = (post ? "POST " : "GET ") + address.target + " HTTP/1.1\r\n";
    if (!given("host")) {
        text += "Host: " + (address.literalV6 ? "[" + address.host + "]" : address.host);
        if (address.port != 80) text += ":" + std::to_string(address.port);
        text += "\r\n";
    }
    if (!given("accept")) text += "Accept: */*\r\n";
    for (const auto& [name, value] : lines)
        text += value.empty() ? name + ":\r\n" : name + ": " + value + "\r\n";
    if (post) {
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
        if (!given("content-type")) text += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    if (!given("connection")) text += "Connection: close\r\n";
    text += "\r\n";
    if (post) text += request.body;
    return text;
}

bool parseDecimal(const std::string& text, std::size_t& value) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    value = std::stoull(text);
    return true;
}

// The status line and header fields of one reply, names in lower case, the last one
// winning; Content-Length given twice with different values is refused.
bool readHead(Connection& c, HttpResponse& response) {
    std::string line;
    if (!c.readLine(line, kMaxHeadBytes)) return false;
    // "HTTP/1.x 200 OK"
    if (line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 || line[8] != ' ' ||
        !std::isdigit(static_cast<unsigned char>(line[9])) ||
        !std::isdigit(static_cast<unsigned char>(line[10])) ||
        !std::isdigit(static_cast<unsigned char>(line[11])) ||
        (line.size() > 12 && line[12] != ' '))
        return c.fail(Failure::Weird);
    response.status = std::stol(line.substr(9, 3));
    if (response.status < 100) return c.fail(Failure::Weird);
    response.headers.clear();
    std::size_t headBytes = line.size();
    std::string length;
    for (;;) {
        if (headBytes >= kMaxHeadBytes) return c.fail(Failure::Weird);
        if (!c.readLine(line, kMaxHeadBytes - headBytes)) return false;
        headBytes += line.size() + 2;
        if (line.empty()) return true;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = trim(lower(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        if (name == "content-length") {
            if (!length.empty() && length != value) return c.fail(Failure::Weird);
            length = value;
        }
        response.headers[name] = value;
    }
}

bool readChunked(Connection& c, std::string& body) {
    std::string line;
    for (;;) {
        if (!c.readLine(line, 1024)) return false;
        const std::string size = trim(line.substr(0, line.find(';')));
        if (size.empty() || size.size() > 15 ||
            !std::all_of(size.begin(), size.end(),
                         [](unsigned char ch) { return std::isxdigit(ch); }))
            return c.fail(Failure::Weird);
        const std::size_t n = std::stoull(size, nullptr, 16);
        if (n == 0) break;
        if (body.size() + n > kMaxReplyBytes) return c.fail(Failure::TooLarge);
        if (!c.readBytes(n, body) || !c.readLine(line, 2)) return false;
        if (!line.empty()) return c.fail(Failure::Weird);
    }
    // The trailer, up to its empty line.
    std::size_t trailer = 0;
    do {
        if (trailer >= kMaxHeadBytes) return c.fail(Failure::Weird);
        if (!c.readLine(line, kMaxHeadBytes - trailer)) return false;
        trailer += line.size() + 2;
    } while (!line.empty());
    return true;
}

bool readBody(Connection& c, HttpResponse& response) {
    const long s = response.status;
    if (s == 204 || s == 304) return true;
    const std::string coding = lower(response.header("transfer-encoding"));
    if (!coding.empty()) {
        const std::size_t comma = coding.rfind(',');
        if (trim(comma == std::string::npos ? coding : coding.substr(comma + 1)) == "chunked")
            return readChunked(c, response.body);
        return c.readToEnd(response.body, kMaxReplyBytes);
    }
    const std::string length = response.header("content-length");
    if (length.empty()) return c.readToEnd(response.body, kMaxReplyBytes);
    std::size_t n = 0;
    if (!parseDecimal(length, n)) return c.fail(Failure::Weird);
    if (n > kMaxReplyBytes) return c.fail(Failure::TooLarge);
    return c.readBytes(n, response.body);
}

std::string describe(Failure why, const Connection& c, const HttpRequest& request,
                     const Address& address) {
    const std::string& peer = address.peer;
    const std::string os = lowerFirst(std::strerror(c.osError()));
    switch (why) {
        case Failure::Resolve:
            return "cannot resolve the host of " + peer;
        case Failure::Connect:
            return "cannot connect to " + peer + " (" + os + ")";
        case Failure::Timeout:
            return "no reply from " + peer + " within " + std::to_string(request.timeoutSeconds) +
                   " s";
        case Failure::TooLarge:
            return "the reply from " + peer + " is larger than 4 MiB";
        case Failure::Nothing:
            return peer + " closed the connection without a reply";
        case Failure::Partial:
            return "the request to " + peer + " failed (the reply ended early)";
        case Failure::Weird:
            return "the request to " + peer + " failed (malformed reply)";
        case Failure::System:
        case Failure::None:
            break;
    }
    return "the request to " + peer + " failed (" + os + ")";
}

HttpResponse plainPerform(const HttpRequest& request, const Address& address) {
    const long seconds = request.timeoutSeconds > 0 ? request.timeoutSeconds : 24L * 3600;
    Connection c(Clock::now() + std::chrono::seconds(seconds));
    HttpResponse response;
    bool ok = c.open(address) && c.sendAll(requestText(request, address));
    // Interim replies (100 Continue and the like) are passed over.
    while (ok && (ok = readHead(c, response)) && response.status < 200) {
        if (response.status == 101) ok = c.fail(Failure::Weird);
    }
    ok = ok && readBody(c, response);
    if (ok) return response;

    Failure why = c.failure();
    if (why == Failure::Partial && !c.anyReceived()) why = Failure::Nothing;
    t_lastFailure = describe(why, c, request, address);
    if (why == Failure::TooLarge)
        diagLog("http: reply larger than 4 MiB refused");
    else
        diagLogf("http: transfer failed: %s", t_lastFailure.c_str());
    return HttpResponse{};
}

// --- https through libcurl -------------------------------------------------------------

struct Transfer {
    HttpResponse response;
    bool tooLarge = false;
};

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

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after "100 Continue" or a redirect): start afresh.
        t->response.headers.clear();
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return n;
    t->response.headers[trim(lower(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    return n;
}

// The failure of a transfer in words, naming the peer.
std::string describeCurlFailure(const CurlLibrary& lib, CURL* curl, CURLcode rc,
                                const HttpRequest& request, const Address& address, bool tooLarge) {
    const std::string& peer = address.peer;
    long osErrno = 0;
    lib.easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
    const std::string why = osErrno != 0 ? lowerFirst(std::strerror(static_cast<int>(osErrno)))
                                         : lowerFirst(lib.easy_strerror(rc));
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

HttpResponse curlPerform(const HttpRequest& request, const Address& address) {
    std::string error;
    const CurlLibrary* lib = CurlLibrary::get(&error);
    Transfer transfer;
    if (!lib) {
        diagLogf("http: %s", error.c_str());
        t_lastFailure = "cannot use the address " + request.url + " (" + error + ")";
        return transfer.response;
    }
    CURL* curl = lib->easy_init();
    if (!curl) {
        diagLog("http: cannot create a transfer handle");
        t_lastFailure = "cannot create a transfer handle";
        return transfer.response;
    }

    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers) {
        if (!sendable(name, value)) continue;
        // "Name;" sends an empty header, "Name: value" a normal one.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        headers = lib->slist_append(headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip for POST bodies.
    headers = lib->slist_append(headers, "Expect:");

    lib->easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    lib->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    lib->easy_setopt(curl, CURLOPT_TIMEOUT, request.timeoutSeconds);
    lib->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, request.timeoutSeconds);
    lib->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    lib->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    lib->easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
    lib->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    lib->easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    lib->easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    lib->easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    lib->easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (request.method == "POST") {
        lib->easy_setopt(curl, CURLOPT_POST, 1L);
        lib->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        lib->easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else {
        lib->easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = lib->easy_perform(curl);
    if (rc == CURLE_OK) {
        long status = 0;
        lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = status;
    } else {
        t_lastFailure = describeCurlFailure(*lib, curl, rc, request, address, transfer.tooLarge);
        if (transfer.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
            diagLog("http: reply larger than 4 MiB refused");
        else
            diagLogf("http: transfer failed: %s", lib->easy_strerror(rc));
        transfer.response = HttpResponse{};
    }

    lib->slist_free_all(headers);
    lib->easy_cleanup(curl);
    return std::move(transfer.response);
}

}  // namespace

std::string lastFailure() {
    return t_lastFailure;
}

HttpResponse httpPerform(const HttpRequest& request) {
    t_lastFailure.clear();
    const Address address = parseUrl(request.url);
    if (!address.why.empty()) {
        t_lastFailure = "cannot use the address " + request.url + " (" + address.why + ")";
        diagLogf("http: transfer failed: %s", address.why.c_str());
        return HttpResponse{};
    }
    HttpResponse response =
        address.scheme == "https" ? curlPerform(request, address) : plainPerform(request, address);
    if (response.status >= 400 && response.status < 600)
        t_lastFailure = address.peer + " answered HTTP status " + std::to_string(response.status);
    return response;
}

}  // namespace WebAPI
