// The far end of a media test or bench: a UDP socket on loopback that sends every
// datagram back to where it came from, dropping a share of them at random. It runs on a
// thread of its own, or in a child process of its own (Where::OwnProcess) so that the CPU
// and wake-up figures of the calling process are the client's alone. Made, read and
// destroyed on one thread; the counters may be read while it runs.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "UdpSocket.h"

namespace testsupport {

class EchoPeer {
  public:
    enum class Where { OwnThread, OwnProcess };

    explicit EchoPeer(double lossRate = 0.0, unsigned seed = 1, Where where = Where::OwnThread);
    ~EchoPeer();
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    int port() const { return m_socket.port(); }
    std::uint64_t echoed() const;
    std::uint64_t lost() const;
    // Sequence numbers of the dropped packets (the first 100 000).
    std::vector<std::uint32_t> lostSequences() const;

  private:
    struct Shared;
    void run();

    UdpSocket m_socket;
    double m_loss;
    unsigned m_seed;
    Shared* m_shared = nullptr;  // shared memory, seen by a child process too
    std::thread m_thread;
    pid_t m_child = -1;
};

}  // namespace testsupport
