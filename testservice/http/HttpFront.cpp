#include "HttpFront.h"

#include <httplib.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "Log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kNever = Clock::time_point::max();
constexpr auto kTick = std::chrono::milliseconds(200);
// Out of descriptors: accepting waits this long instead of spinning on the listener.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// The library serves one accepted connection through a private member function and
// offers no public way to hand it a socket accepted elsewhere. An explicit
// instantiation may name a private member; the friend function below hands out the
// pointer to it.
using ProcessSocket = bool (httplib::Server::*)(socket_t);
ProcessSocket processSocket();
template <ProcessSocket P>
struct ProcessSocketAccess {
    friend ProcessSocket processSocket() { return P; }
};
template struct ProcessSocketAccess<&httplib::Server::process_and_close_socket>;

// What the accept loop looks at before a worker takes a connection: a request head and
// a body up to the body cap, with room to spare.
constexpr std::size_t kPeekBytes = 80 * 1024;
// The receive buffer of a connection: room for kPeekBytes in the window, so that a
// client's whole request can arrive while nothing reads it.
constexpr int kReceiveBuffer = 256 * 1024;

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether the start of a connection's input is worth a worker: a whole request head and
// the body its Content-Length announces. Also when waiting cannot help, and the library
// is left to answer: input that does not begin as a request line ("METHOD "; a TLS
// greeting, say), a head or body beyond what is looked at, a body not counted by length,
// a client that waits for "100 Continue", or a client that has stopped sending.
bool readyForWorker(std::string_view data, bool peerDoneSending) {
    if (peerDoneSending) return true;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == ' ' && i > 0) break;
        if (data[i] < 'A' || data[i] > 'Z' || i >= 16) return true;
    }
    const std::size_t end = data.find("\r\n\r\n");
    if (end == std::string_view::npos) return data.size() >= kPeekBytes;
    std::string_view head = data.substr(0, end + 2);
    std::size_t length = 0;
    head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));  // the request line
    while (!head.empty()) {
        const std::size_t eol = head.find("\r\n");
        std::string_view line = head.substr(0, eol);
        head.remove_prefix(std::min(head.size(), eol + 2));
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return true;  // the library refuses it
        const std::string_view name = line.substr(0, colon);
        if (sameName(name, "Transfer-Encoding") || sameName(name, "Content-Encoding") ||
            sameName(name, "Expect"))
            return true;
        if (sameName(name, "Content-Length")) {
            std::string_view v = line.substr(colon + 1);
            while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
            while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
            if (v.empty() || v.size() > 9 ||
                v.find_first_not_of("0123456789") != std::string_view::npos)
                return true;
            length = std::stoul(std::string(v));
        }
    }
    const std::size_t whole = end + 4 + length;
    return whole > kPeekBytes || data.size() >= whole;
}

// The peer's address alone (no port), as the key of the per-peer count.
std::string peerKey(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        return std::string(reinterpret_cast<const char*>(&v4.sin_addr), sizeof v4.sin_addr);
    }
    if (a.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
        return std::string(reinterpret_cast<const char*>(&v6.sin6_addr), sizeof v6.sin6_addr);
    }
    return {};
}

}  // namespace

struct HttpFront::Conn {
    int fd = -1;       // handed to the library once a worker takes it; it closes it then
    int watchFd = -1;  // a duplicate for shutting the socket down, made when queued
    std::string peer;
    Clock::time_point deadline = kNever;
    std::list<std::shared_ptr<Conn>>::iterator waitingAt;  // while waiting
    bool cut = false;
};

namespace {
struct Current {
    HttpFront* front = nullptr;
    std::mutex* mutex = nullptr;
    HttpFront::Limits* limits = nullptr;
    void* conn = nullptr;
};
thread_local Current t_current;
}  // namespace

int HttpFront::defaultWorkers() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<int>(std::max(64u, 4 * cores));
}

HttpFront::HttpFront(httplib::Server& server, Limits limits) : m_server(server), m_limits(limits) {
    if (m_limits.workers <= 0) m_limits.workers = defaultWorkers();
}

HttpFront::~HttpFront() {
    stop();
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    if (m_epollFd >= 0) ::close(m_epollFd);
}

bool HttpFront::bind(const std::string& host, int port) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    if (m_wakeFd < 0 || m_epollFd < 0) return false;
    // The library makes and binds the socket (so that it counts as a server socket for
    // its keep-alive loop); the listening and accepting are done here.
    int fd = -1;
    m_server.set_socket_options([&fd](socket_t s) {
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        fd = s;
    });
    if (port == 0) {
        port = m_server.bind_to_any_port(host);
        if (port <= 0) return false;
    } else if (!m_server.bind_to_port(host, port)) {
        return false;
    }
    if (fd < 0 || ::listen(fd, m_limits.backlog) != 0) return false;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_listenFd = fd;
    m_port = port;
    return true;
}

void HttpFront::requestReceived() {
    if (!t_current.conn) return;
    std::lock_guard lock(*t_current.mutex);
    static_cast<Conn*>(t_current.conn)->deadline = kNever;
}

void HttpFront::replied(bool close) {
    if (!t_current.conn) return;
    std::lock_guard lock(*t_current.mutex);
    auto* c = static_cast<Conn*>(t_current.conn);
    c->deadline =
        close ? Clock::now()
              : Clock::now() + t_current.limits->keepAliveIdle + t_current.limits->requestTime;
}

HttpFront::Counters HttpFront::counters() const {
    std::lock_guard lock(m_mutex);
    return m_counters;
}

void HttpFront::dropUnserved(Conn& c) {
    if (c.fd >= 0) ::close(c.fd);
    if (c.watchFd >= 0) ::close(c.watchFd);
    c.fd = c.watchFd = -1;
    if (auto it = m_perPeer.find(c.peer); it != m_perPeer.end() && --it->second == 0)
        m_perPeer.erase(it);
    --m_open;
}

void HttpFront::worker() {
    for (;;) {
        ConnPtr c;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;  // stopping
            c = std::move(m_queue.front());
            m_queue.pop_front();
            if (m_stopping || c->cut) {
                // Never served: the library does not own it yet.
                m_live.erase(c.get());
                dropUnserved(*c);
                continue;
            }
        }
        t_current = Current{this, &m_mutex, &m_limits, c.get()};
        (m_server.*processSocket())(c->fd);
        t_current = Current{};
        std::lock_guard lock(m_mutex);
        c->fd = -1;  // closed by the library
        m_live.erase(c.get());
        dropUnserved(*c);
    }
}

void HttpFront::cutExpired(Clock::time_point now) {
    // Every waiting connection has the same time from its accept: the oldest goes first.
    while (!m_waiting.empty() && m_waiting.front()->deadline <= now) {
        std::lock_guard lock(m_mutex);
        dropUnserved(*m_waiting.front());
        m_waiting.pop_front();
        ++m_counters.cut;
        ++m_tally.cut;
    }
    std::lock_guard lock(m_mutex);
    for (auto& [key, c] : m_live) {
        if (c->cut || c->deadline > now) continue;
        c->cut = true;
        ++m_counters.cut;
        ++m_tally.cut;
        // A queued one is closed by the worker that takes it; this ends a served one.
        ::shutdown(c->watchFd, SHUT_RDWR);
    }
}

bool HttpFront::evictOldestWaiting(const std::string* peer) {
    auto it = m_waiting.begin();
    if (peer)
        while (it != m_waiting.end() && (*it)->peer != *peer) ++it;
    if (it == m_waiting.end()) return false;
    std::lock_guard lock(m_mutex);
    dropUnserved(**it);
    m_waiting.erase(it);
    ++m_counters.evicted;
    ++m_tally.evicted;
    return true;
}

void HttpFront::acceptAll(Clock::time_point now) {
    for (int i = 0; i < 64; ++i) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd =
            ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // A descriptor of a connection that has said nothing makes room.
                if (evictOldestWaiting()) continue;
                m_acceptPausedUntil = now + kAcceptPause;
                ++m_tally.deferred;
            }
            break;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        c->peer = peerKey(peer);
        c->deadline = now + m_limits.firstRequestTime;
        std::unique_lock lock(m_mutex);
        bool peerFull = m_perPeer[c->peer] >= m_limits.maxPerPeer;
        if (peerFull) {
            // The oldest of that address without a request makes room: on loopback every
            // local user shares one address.
            lock.unlock();
            const bool evicted = evictOldestWaiting(&c->peer);
            lock.lock();
            peerFull = !evicted;
        }
        if (!peerFull && m_open >= m_limits.maxConnections) {
            lock.unlock();
            evictOldestWaiting();
            lock.lock();
        }
        if (peerFull || m_open >= m_limits.maxConnections) {
            if (m_perPeer[c->peer] == 0) m_perPeer.erase(c->peer);
            ++m_counters.refused;
            ++m_tally.refused;
            ::close(fd);
            continue;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        // Edge-triggered: the input is only looked at, not read, until it is a request.
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
        ev.data.ptr = c.get();
        if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ++m_counters.refused;
            ++m_tally.deferred;
            ::close(fd);
            continue;
        }
        ++m_perPeer[c->peer];
        ++m_open;
        ++m_counters.accepted;
        lock.unlock();
        m_waiting.push_back(std::move(c));
        m_waiting.back()->waitingAt = std::prev(m_waiting.end());
    }
}

void HttpFront::queueSpoken(Clock::time_point now) {
    epoll_event events[256];
    const int n = ::epoll_wait(m_epollFd, events, 256, 0);
    bool queued = false;
    m_peek.resize(kPeekBytes);
    for (int i = 0; i < n; ++i) {
        // Each is still waiting: a connection closed since the last wait left the set.
        auto* conn = static_cast<Conn*>(events[i].data.ptr);
        const ssize_t got = ::recv(conn->fd, m_peek.data(), m_peek.size(), MSG_PEEK | MSG_DONTWAIT);
        const bool gone = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
        if (got < 0 && !gone) continue;
        if (!gone && !readyForWorker(std::string_view(m_peek.data(), static_cast<std::size_t>(got)),
                                     (events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0))
            continue;
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, conn->fd, nullptr);
        ConnPtr c = std::move(*conn->waitingAt);
        m_waiting.erase(conn->waitingAt);
        std::lock_guard lock(m_mutex);
        c->watchFd = gone ? -1 : ::fcntl(c->fd, F_DUPFD_CLOEXEC, 0);
        if (c->watchFd < 0) {
            dropUnserved(*c);
            if (!gone) {
                ++m_counters.refused;
                ++m_tally.deferred;
            }
            continue;
        }
        // The request is in: from here it has the time of any request to be read, and
        // waiting for a busy worker does not count against it.
        c->deadline = std::max(c->deadline, now + m_limits.requestTime);
        m_live.emplace(c.get(), c);
        m_queue.push_back(std::move(c));
        queued = true;
    }
    if (queued) m_wake.notify_all();
}

void HttpFront::logRefusals(Clock::time_point now) {
    if (const std::string line = m_tally.takeLine(now, "http", "whole request"); !line.empty())
        diagLog(line);
}

bool HttpFront::run() {
    if (m_listenFd < 0) return false;
    for (int i = 0; i < m_limits.workers; ++i) m_workers.emplace_back([this] { worker(); });
    bool ok = true;
    for (;;) {
        auto now = Clock::now();
        const bool accepting = now >= m_acceptPausedUntil;
        pollfd fds[3] = {{m_wakeFd, POLLIN, 0},
                         {m_listenFd, short(accepting ? POLLIN : 0), 0},
                         {m_epollFd, POLLIN, 0}};
        const int rc = ::poll(fds, 3, static_cast<int>(kTick.count()));
        if (rc < 0 && errno != EINTR) {
            diagLogf("http: poll: %s", std::strerror(errno));
            ok = false;
            break;
        }
        if (fds[0].revents & POLLIN) break;
        now = Clock::now();
        if (fds[2].revents & POLLIN) queueSpoken(now);
        if (fds[1].revents & POLLIN) acceptAll(now);
        cutExpired(now);
        logRefusals(now);
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& [key, c] : m_live) ::shutdown(c->watchFd, SHUT_RDWR);
        for (auto& c : m_waiting) dropUnserved(*c);
        m_waiting.clear();
    }
    m_wake.notify_all();
    for (auto& t : m_workers) t.join();
    m_workers.clear();
    return ok;
}

void HttpFront::stop() {
    if (m_wakeFd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
}
