/*
 * Speaks just enough HTTP by hand to record requests and send back any bytes as a reply. One
 * thread polls the listener and hands each accepted connection to serve(), which reads the head
 * and body, stores the request and sends the reply set at that moment. m_mutex guards the reply
 * and the stored requests between that thread and the callers, while m_stop ends the loop.
 */
#include "WireRecorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

// Names match without regard to case and the first of several wins. An absent header and an empty
// one both give an empty string; hasHeader() tells them apart.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return std::string();
}

bool RecordedRequest::hasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

// --- WireRecorder -----------------------------------------------------------------

int listenOnLoopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    // The address was bound with port 0, so the port the kernel chose has to be read back.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
}

namespace {

// Reads more bytes into buf; false on end of stream, error or 10 s of silence.
bool readMore(int fd, std::string& buf) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10000) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

WireRecorder::WireRecorder(std::string replyBody)
    : WireRecorder(Reply{200, "Content-Type: application/json\r\n", std::move(replyBody), {}}) {}

WireRecorder::WireRecorder(Reply reply) : m_reply(std::move(reply)) {
    m_fd = listenOnLoopback(&m_port);
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd pfd{m_fd, POLLIN, 0};
            // The 100 ms limit lets the thread notice m_stop when nobody connects.
            if (poll(&pfd, 1, 100) <= 0) continue;
            int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            close(c);
        }
    });
}

WireRecorder::~WireRecorder() {
    m_stop = true;
    m_thread.join();
    close(m_fd);
}

void WireRecorder::serve(int client) {
    std::string buf;
    std::size_t headEnd;
    // The whole buffer is searched each time, as the blank line may be split across two reads. A
    // client that stops before it leaves no record.
    while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos)
        if (!readMore(client, buf)) return;
    RecordedRequest rec;
    std::istringstream head(buf.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream requestLine(line);
    requestLine >> rec.method >> rec.path;
    std::size_t contentLength = 0;
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // For a blank value nothing is found and npos erases it all, so the header is kept with an
        // empty value.
        value.erase(0, value.find_first_not_of(" \t"));
        rec.headers.emplace_back(line.substr(0, colon), value);
        if (strcasecmp(rec.headers.back().first.c_str(), "Content-Length") == 0)
            contentLength = std::strtoul(value.c_str(), nullptr, 10);
    }
    // Bytes read past the head already belong to the body: with a Content-Length of 10 and 6 bytes
    // here, the loop waits for 4 more.
    rec.body = buf.substr(headEnd + 4);
    while (rec.body.size() < contentLength)
        if (!readMore(client, rec.body)) return;
    Reply r;
    {
        // Storing before sending means a client that has its reply finds its request in
        // requests(). The reply is copied so that sending needs no lock.
        std::lock_guard lock(m_mutex);
        if (m_requests.size() < 1000) m_requests.push_back(rec);
        r = m_reply;
    }
    const std::string reply =
        r.raw ? *r.raw
              : "HTTP/1.1 " + std::to_string(r.status) + (r.status == 200 ? " OK" : " Reply") +
                    "\r\n" + r.headers + "Content-Length: " + std::to_string(r.body.size()) +
                    "\r\nConnection: close\r\n\r\n" + r.body;
    std::size_t sent = 0;
    while (sent < reply.size()) {
        // send may take only part of the reply, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would end the process.
        ssize_t n = send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

void WireRecorder::setReply(Reply reply) {
    std::lock_guard lock(m_mutex);
    m_reply = std::move(reply);
}

QString WireRecorder::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

std::vector<RecordedRequest> WireRecorder::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}
