// For the service client's fuzz targets: an HTTP server on 127.0.0.1 in this process
// that answers every request with the reply the target set last, and a scratch home
// (settings and preferences in a throw-away folder, no keyring) set up before the
// settings store is first used.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QString>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "UserInfoManager.h"

namespace fuzzing {

class ReplyServer {
  public:
    struct Reply {
        int status = 200;
        std::string headers;  // extra header lines, each ending in CR LF
        std::string body;
    };

    ReplyServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 64);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        std::thread([this] { serve(); }).detach();  // lives as long as the process
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    void set(Reply reply) {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }

  private:
    void serve() {
        for (;;) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            answer(c);
            ::close(c);
        }
    }
    // Reads the head and the announced body (with a time bound), then answers.
    void answer(int c) {
        std::string in;
        std::size_t need = std::string::npos;
        for (;;) {
            if (need == std::string::npos) {
                const auto end = in.find("\r\n\r\n");
                if (end != std::string::npos) {
                    std::size_t length = 0;
                    std::string head = in.substr(0, end);
                    for (char& ch : head) ch = static_cast<char>(std::tolower(ch));
                    const auto cl = head.find("content-length:");
                    if (cl != std::string::npos)
                        length = std::strtoul(head.c_str() + cl + 15, nullptr, 10);
                    need = end + 4 + length;
                }
            }
            if (need != std::string::npos && in.size() >= need) break;
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) return;
            char buf[8192];
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<std::size_t>(n));
        }
        Reply r;
        {
            std::lock_guard lock(m_mutex);
            r = m_reply;
        }
        const std::string out =
            "HTTP/1.1 " + std::to_string(r.status) +
            " X\r\nConnection: close\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n" +
            r.headers + "\r\n" + r.body;
        std::size_t sent = 0;
        while (sent < out.size()) {
            const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::mutex m_mutex;
    Reply m_reply;
};

// Settings, preferences and documents in a fresh folder; the keyring unreachable, so
// credentials stay in memory. Call before anything touches the settings store.
inline void useScratchHome() {
    const QString base = QDir("/dev/shm").exists() ? "/dev/shm" : "/tmp";
    const QString dir = QString("%1/netphone-fuzz-home-%2").arg(base).arg(getpid());
    QDir(dir).removeRecursively();
    for (const char* sub : {"config", "data", "cache", "home/Documents"})
        QDir().mkpath(dir + "/" + sub);
    setenv("XDG_CONFIG_HOME", (dir + "/config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", (dir + "/cache").toUtf8().constData(), 1);
    setenv("HOME", (dir + "/home").toUtf8().constData(), 1);
    setenv("XDG_DOCUMENTS_DIR", (dir + "/home/Documents").toUtf8().constData(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/netphone-fuzz", 1);
}

// One server for the process, with the client pointed at it.
inline ReplyServer& replyServer() {
    static ReplyServer* server = [] {
        useScratchHome();
        auto* s = new ReplyServer;
        UserInfoManager::setDomainOverride(s->url());
        return s;
    }();
    return *server;
}

}  // namespace fuzzing
