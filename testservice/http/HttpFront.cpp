#include "HttpFront.h"

#include <httplib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Log.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kNever = Clock::time_point::max();
constexpr auto kTick = std::chrono::milliseconds(200);
// Out of descriptors: accepting waits this long instead of spinning on the listener.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kRefusalLogGap = std::chrono::seconds(1);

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

}  // namespace

struct HttpFront::Conn {
    int fd = -1;       // handed to the library, which closes it
    int watchFd = -1;  // a duplicate for shutting the socket down, closed here
    Clock::time_point deadline = kNever;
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

HttpFront::HttpFront(httplib::Server& server, Limits limits) : m_server(server), m_limits(limits) {}

HttpFront::~HttpFront() {
    stop();
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool HttpFront::bind(const std::string& host, int port) {
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) return false;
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

void HttpFront::worker() {
    for (;;) {
        std::shared_ptr<Conn> c;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty()) return;  // stopping
            c = std::move(m_queue.front());
            m_queue.pop_front();
            if (m_stopping) {
                // Never served: the library does not own it yet.
                ::close(c->fd);
                ::close(c->watchFd);
                m_live.erase(c.get());
                continue;
            }
        }
        {
            // The time to receive the request counts from here, not from the accept:
            // a connection that waited for a worker has had no chance to speak.
            std::lock_guard lock(m_mutex);
            if (!c->cut) c->deadline = Clock::now() + m_limits.requestTime;
        }
        t_current = Current{this, &m_mutex, &m_limits, c.get()};
        (m_server.*processSocket())(c->fd);
        t_current = Current{};
        std::lock_guard lock(m_mutex);
        ::close(c->watchFd);
        m_live.erase(c.get());
    }
}

void HttpFront::cutExpired(Clock::time_point now) {
    std::lock_guard lock(m_mutex);
    for (auto& [key, c] : m_live) {
        if (c->cut || c->deadline > now) continue;
        c->cut = true;
        ++m_counters.cut;
        ::shutdown(c->watchFd, SHUT_RDWR);
    }
}

void HttpFront::acceptAll(Clock::time_point now) {
    for (int i = 0; i < 64; ++i) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                m_acceptPausedUntil = now + kAcceptPause;
                ++m_refusalsSinceLog;
            }
            break;
        }
        std::unique_lock lock(m_mutex);
        const int watchFd =
            m_queue.size() < m_limits.maxQueued ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (watchFd < 0) {
            ++m_counters.refused;
            ++m_refusalsSinceLog;
            ::close(fd);
            continue;
        }
        auto c = std::make_shared<Conn>();
        c->fd = fd;
        c->watchFd = watchFd;
        c->deadline = kNever;  // set when a worker takes it
        m_live.emplace(c.get(), c);
        m_queue.push_back(std::move(c));
        ++m_counters.accepted;
        lock.unlock();
        m_wake.notify_one();
    }
    if (m_refusalsSinceLog > 0 && now - m_lastRefusalLog >= kRefusalLogGap) {
        diagLogf("http: %llu connections refused or deferred (queue full or out of descriptors)",
                 static_cast<unsigned long long>(m_refusalsSinceLog));
        m_refusalsSinceLog = 0;
        m_lastRefusalLog = now;
    }
}

bool HttpFront::run() {
    if (m_listenFd < 0) return false;
    for (int i = 0; i < m_limits.workers; ++i) m_workers.emplace_back([this] { worker(); });
    bool ok = true;
    for (;;) {
        auto now = Clock::now();
        const bool accepting = now >= m_acceptPausedUntil;
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_listenFd, short(accepting ? POLLIN : 0), 0}};
        const int rc = ::poll(fds, 2, static_cast<int>(kTick.count()));
        if (rc < 0 && errno != EINTR) {
            diagLogf("http: poll: %s", std::strerror(errno));
            ok = false;
            break;
        }
        if (fds[0].revents & POLLIN) break;
        now = Clock::now();
        if (fds[1].revents & POLLIN) acceptAll(now);
        cutExpired(now);
    }
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (auto& [key, c] : m_live) ::shutdown(c->watchFd, SHUT_RDWR);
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
