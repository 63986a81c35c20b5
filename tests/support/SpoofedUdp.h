// UDP datagrams on loopback with a source address and port of the test's choosing, sent
// through a raw socket: what an attacker on the path would send as another party.
// Needs CAP_NET_RAW; available() tells, and why() says why not.
//
// Threads: one owner.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

class SpoofedUdp {
  public:
    SpoofedUdp() {
        m_fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
        if (m_fd < 0) m_why = std::string("no raw socket: ") + std::strerror(errno);
    }
    ~SpoofedUdp() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SpoofedUdp(const SpoofedUdp&) = delete;
    SpoofedUdp& operator=(const SpoofedUdp&) = delete;

    bool available() const { return m_fd >= 0; }
    const std::string& why() const { return m_why; }

    // One datagram from 127.0.0.1:fromPort to 127.0.0.1:toPort.
    bool send(int fromPort, int toPort, const std::vector<std::uint8_t>& payload) {
        if (m_fd < 0) return false;
        std::vector<std::uint8_t> d(sizeof(iphdr) + sizeof(udphdr) + payload.size());
        auto* ip = reinterpret_cast<iphdr*>(d.data());
        ip->version = 4;
        ip->ihl = 5;
        ip->ttl = 64;
        ip->protocol = IPPROTO_UDP;
        ip->tot_len = htons(std::uint16_t(d.size()));
        ip->saddr = htonl(INADDR_LOOPBACK);
        ip->daddr = htonl(INADDR_LOOPBACK);
        auto* udp = reinterpret_cast<udphdr*>(d.data() + sizeof(iphdr));
        udp->source = htons(std::uint16_t(fromPort));
        udp->dest = htons(std::uint16_t(toPort));
        udp->len = htons(std::uint16_t(sizeof(udphdr) + payload.size()));
        udp->check = 0;  // none: allowed for UDP over IPv4
        std::memcpy(d.data() + sizeof(iphdr) + sizeof(udphdr), payload.data(), payload.size());
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(m_fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               ssize_t(d.size());
    }

  private:
    int m_fd = -1;
    std::string m_why;
};

}  // namespace testsupport
