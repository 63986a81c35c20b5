/*
 * Echoes UDP datagrams until told to stop, dropping some by a seeded random draw. The constructor
 * puts the flags and counters in a shared anonymous mapping and then starts run() on a thread or
 * in a forked child, so the getters read the same memory in both cases. If the mapping fails,
 * nothing is started and the getters report zero or an empty list.
 */
#include "EchoPeer.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <random>

#include "MediaPacket.h"

namespace testsupport {

namespace {
constexpr std::size_t kLostKept = 100000;
}

struct EchoPeer::Shared {
    std::atomic<bool> run{true};
    std::atomic<std::uint64_t> echoed{0}, lost{0};
    std::atomic<std::size_t> lostCount{0};
    std::uint32_t lostSeq[kLostKept];
};

EchoPeer::EchoPeer(double lossRate, unsigned seed, Where where) : m_loss(lossRate), m_seed(seed) {
    // A receive gives up after 100 ms, so run() gets to look at the stop flag even when no
    // datagrams arrive.
    timeval tv{0, 100000};
    setsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    void* shared =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return;
    m_shared = new (shared) Shared;
    if (where == Where::OwnThread) {
        m_thread = std::thread([this] { run(); });
        return;
    }
    // Made before the caller's other threads exist; the child only makes system calls.
    m_child = fork();
    if (m_child == 0) {
        prctl(PR_SET_NAME, "echo-peer");
        run();
        // Leaves without running the exit handlers and stdio flushes copied from the parent.
        _exit(0);
    }
}

EchoPeer::~EchoPeer() {
    // The echo loop must have ended before the mapping goes, since it reads the flag there on each
    // pass.
    if (m_shared) m_shared->run.store(false);
    if (m_thread.joinable()) m_thread.join();
    if (m_child > 0) waitpid(m_child, nullptr, 0);
    if (m_shared) {
        m_shared->~Shared();
        munmap(m_shared, sizeof(Shared));
    }
}

std::uint64_t EchoPeer::echoed() const {
    return m_shared ? m_shared->echoed.load() : 0;
}

std::uint64_t EchoPeer::lost() const {
    return m_shared ? m_shared->lost.load() : 0;
}

std::vector<std::uint32_t> EchoPeer::lostSequences() const {
    std::vector<std::uint32_t> v;
    if (!m_shared) return v;
    const std::size_t n = m_shared->lostCount.load();
    for (std::size_t i = 0; i < n && i < kLostKept; ++i) v.push_back(m_shared->lostSeq[i]);
    return v;
}

void EchoPeer::run() {
    std::mt19937 rng(m_seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::uint8_t buf[2048];
    while (m_shared->run.load()) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(m_socket.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        if (m_loss > 0 && uniform(rng) < m_loss) {
            ++m_shared->lost;
            const std::size_t i = m_shared->lostCount.load();
            // Later or shorter drops still count in lost(), which can therefore exceed the size of
            // lostSequences().
            if (i < kLostKept && n >= 6) {
                m_shared->lostSeq[i] = get_sequence_id(buf);
                // Stored after the entry, so a concurrent reader never counts a slot that is still
                // unwritten.
                m_shared->lostCount.store(i + 1);
            }
            continue;
        }
        sendto(m_socket.fd(), buf, std::size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
        ++m_shared->echoed;
    }
}

}  // namespace testsupport
