// A bare signalling and media client for testing the service's VoIP side: blocking
// POSIX sockets with time-outs, requests encrypted as the client writes them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Public.h"
#include "Signalling.h"

namespace calltest {

// The wire form of a request of any length, encrypted as the client encrypts its
// requests (the client itself stops at Public::kMaxPlainBytes of text); empty on failure.
inline std::string wireOfAnyLength(const QString& text) {
    const QByteArray plain = text.toUtf8();
    // The encrypt call gets no capacity, so the buffer must be large enough beforehand: twice the
    // UTF-8 length plus 64, which is 264 bytes for 100 bytes of text and still 64 for an empty
    // one.
    std::vector<std::uint8_t> out(2 * static_cast<std::size_t>(plain.size()) + 64);
    std::int32_t n = 0;
    if (!Public::TEAEncryptWrapper(reinterpret_cast<const std::uint8_t*>(plain.constData()),
                                   static_cast<std::int32_t>(plain.size()),
                                   reinterpret_cast<const std::uint8_t*>(BuildConfig::kCommandKey),
                                   out.data(), &n))
        return {};
    // Only the n bytes the encryption reported belong to the request; the rest of the buffer is
    // unused room.
    return std::string(out.begin(), out.begin() + n);
}

// One TCP connection to the loopback address. Everything received goes through fill() into
// m_buffer, from which readAck() cuts whole acks. The socket itself blocks; the time-outs come
// from polling before each read.
class RawSignalClient {
  public:
    // from: the local address to connect from (any loopback address).
    explicit RawSignalClient(int port, const char* from = nullptr) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (from) {
            // The local port stays zero, so the system picks a free one and only the source
            // address is fixed.
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect is only recorded here, so a test checks connected() before it relies on
        // the connection.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~RawSignalClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // The object owns the descriptor; a copy would close it a second time.
    RawSignalClient(const RawSignalClient&) = delete;
    RawSignalClient& operator=(const RawSignalClient&) = delete;

    bool connected() const { return m_connected; }
    bool sendRaw(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into a false result instead of a
        // SIGPIPE that would end the test process. A partial send also counts as failure.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool sendRequest(const QString& text) {
        return sendRaw(Signalling::encodeRequest(text).toStdString());
    }
    bool invite(const QString& user, const QString& password, const QString& to) {
        return sendRequest(
            Signalling::buildInvite("anonymous", user, Signalling::pinDigest(password), to));
    }
    // The next ack, or no value when none is complete within the time.
    std::optional<std::string> readAck(int timeoutMs = 5000) {
        // One deadline covers the whole call, so an ack that trickles in does not extend the wait
        // with each piece.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The buffer is searched before the socket is read, because one read may bring several
            // acks. With two acks buffered, the first call returns one and the next call returns
            // the other without waiting.
            auto end = m_buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string ack = m_buffer.substr(0, end + 4);
                m_buffer.erase(0, end + 4);
                return ack;
            }
            // An incomplete ack stays in m_buffer, and a later call can complete it.
            if (!fill(deadline)) return std::nullopt;
        }
    }
    // True when the server closes the connection within the time.
    bool closedByServer(int timeoutMs = 5000) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Data that arrives before the close is kept in m_buffer, so readAck() can still return it
        // afterwards.
        while (fill(deadline)) {
        }
        // fill() also returns false on a time-out, so m_eof is what tells a close from a server
        // that merely stayed quiet.
        return m_eof;
    }
    // Whether the end came as a reset rather than an orderly close.
    bool resetByServer() const { return m_reset; }
    // The descriptor still belongs to this object; a caller must not close it.
    int fd() const { return m_fd; }

  private:
    bool fill(std::chrono::steady_clock::time_point deadline) {
        if (m_eof) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // A negative time-out would make poll() wait without limit, so an expired deadline has to
        // stop here. Less than a whole millisecond left rounds down to zero and counts as expired.
        if (left <= 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        // Zero bytes mean an orderly close. An error ends the connection too, but only ECONNRESET
        // is recorded as a reset.
        if (n <= 0) {
            m_reset = n < 0 && errno == ECONNRESET;
            m_eof = true;
            return false;
        }
        m_buffer.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_eof = false;
    bool m_reset = false;
    std::string m_buffer;
};

// A media socket that speaks the 27/47-byte packets.
class RawMedia {
  public:
    explicit RawMedia(const char* bindAddress = "127.0.0.1") {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so the system assigns a free one, which port() reads back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, bindAddress, &a.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~RawMedia() { ::close(m_fd); }
    RawMedia(const RawMedia&) = delete;
    RawMedia& operator=(const RawMedia&) = delete;

    // The local port, 0 when the socket has none.
    int port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
        return ntohs(a.sin_port);
    }

    // Bytes 2 to 5 carry the sequence number, highest byte first, and bytes 7 to 26 the fill
    // value; what follows stays zero. The length must be at least 7, as the first seven bytes are
    // written without a check, while the fill stops at a shorter end.
    static std::vector<std::uint8_t> packet(std::uint32_t seq, std::uint8_t fill,
                                            std::size_t length = 47) {
        std::vector<std::uint8_t> p(length, 0);
        p[0] = 0x86;
        // Each assignment keeps the low eight bits of the shifted value: sequence 258 becomes 0,
        // 0, 1, 2.
        p[2] = seq >> 24;
        p[3] = seq >> 16;
        p[4] = seq >> 8;
        p[5] = seq;
        p[6] = 20;
        for (std::size_t i = 7; i < 27 && i < length; ++i) p[i] = fill;
        return p;
    }
    void sendTo(int port, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Every datagram that arrives within the time.
    std::vector<std::vector<std::uint8_t>> receive(int timeoutMs, std::size_t atMost = 100000) {
        std::vector<std::vector<std::uint8_t>> out;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Reaching atMost returns at once, without waiting out the time.
        while (out.size() < atMost) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            if (left <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            std::uint8_t buf[512];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // An empty datagram is not added, and one longer than 512 bytes is cut to the buffer.
            if (n > 0) out.emplace_back(buf, buf + n);
        }
        return out;
    }
    // The reverse of packet(), for data of at least six bytes. The casts come before the shifts so
    // that a high first byte does not overflow a signed int.
    static std::uint32_t seqOf(const std::vector<std::uint8_t>& p) {
        return std::uint32_t(p[2]) << 24 | std::uint32_t(p[3]) << 16 | std::uint32_t(p[4]) << 8 |
               p[5];
    }

  private:
    int m_fd = -1;
};

inline int portOfAck(const std::string& ack) {
    return Signalling::parseAck(QString::fromStdString(ack)).port;
}

}  // namespace calltest
