// The media channel's network side over real loopback UDP sockets.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "FileAudioDevice.h"
#include "Log.h"
#include "MediaPacket.h"
#include "MediaTestSupport.h"
#include "NotificationCenter.h"
#include "SoundChannel.h"
#include "ThreadWakeups.h"
#include "WavFile.h"

using namespace mediatest;

namespace {

std::vector<std::uint8_t> mediaPacket(std::uint32_t seq, int length) {
    std::vector<std::uint8_t> p(std::size_t(std::max(length, kRedundantPacketSize)), 0);
    std::uint8_t payload[kPayloadSize], previous[kPayloadSize];
    std::memset(payload, int(seq & 0xFF), sizeof payload);
    std::memset(previous, int((seq - 1) & 0xFF), sizeof previous);
    buildMediaPacket(p.data(), seq, payload, previous, true);
    p.resize(std::size_t(length));
    return p;
}

bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

}  // namespace

TEST(SoundChannelNetwork, SentPacketsCarryTheSequenceAndThePreviousPayload) {
    const auto dir = scratchDir("packets");
    const auto input = dir / "tone.wav";
    ASSERT_TRUE(writeWav(input.string(), 48000, tone(440, 6000, 48000, 48000 * 20)));
    UdpSocket server;
    SoundChannel channel(std::make_shared<FileAudioDevice>(input.string(), ""));
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    channel.start("127.0.0.1", server.port());

    std::vector<std::vector<std::uint8_t>> got;
    while (got.size() < 20) {
        auto p = server.receive(20000);
        ASSERT_FALSE(p.empty()) << "no packet within 20 s after " << got.size();
        got.push_back(std::move(p));
    }
    channel.stop();

    const std::vector<std::uint8_t> zeros(20, 0);
    for (std::size_t i = 0; i < got.size(); ++i) {
        const auto& p = got[i];
        ASSERT_EQ(p.size(), 47u) << "packet " << i;
        EXPECT_EQ(p[0], 0x86);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[6], 20);
        EXPECT_EQ(get_sequence_id(p.data()), i);
        const std::vector<std::uint8_t> previous(p.begin() + 27, p.end());
        if (i == 0) {
            EXPECT_EQ(previous, zeros);
        } else {
            EXPECT_EQ(previous,
                      std::vector<std::uint8_t>(got[i - 1].begin() + 7, got[i - 1].begin() + 27))
                << "packet " << i;
        }
    }
    EXPECT_GE(channel.statistics().packetsSent, 20u);
}

// What the receive thread does with arriving datagrams, seen through its counters and the
// jitter depth (the hand-driven device never reads, so the depth counts the pushes).
struct ServerDatagram {
    std::uint32_t seq;
    int length;
    std::uint8_t type = kPacketType;
};

struct ChannelReceiveCase {
    const char* name;
    std::vector<ServerDatagram> fromServer;
    int foreign;  // 47-byte packets from another address
    std::uint64_t received, rebuilt, late, dropped;
    int depth;
    int otherPort = 0;  // 47-byte packets from the server's address on another port
    std::uint64_t resynchronised = 0;
};

void PrintTo(const ChannelReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ChannelReceive : public ::testing::TestWithParam<ChannelReceiveCase> {};

TEST_P(ChannelReceive, CountsAndStores) {
    const auto& c = GetParam();
    auto device = std::make_shared<ManualAudioDevice>();
    UdpSocket server;
    UdpSocket stranger("127.0.0.2");
    ASSERT_GE(stranger.fd(), 0);
    UdpSocket neighbour;  // the server's address, another port
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    channel.start();
    const int port = channel.localPort();
    ASSERT_GT(port, 0);

    std::size_t expected = 0;
    // Foreign packets first: had they counted, they would change what follows.
    for (int i = 0; i < c.foreign; ++i, ++expected) stranger.sendTo(port, mediaPacket(6, 47));
    for (int i = 0; i < c.otherPort; ++i, ++expected) neighbour.sendTo(port, mediaPacket(6, 47));
    for (const ServerDatagram& d : c.fromServer) {
        auto p = mediaPacket(d.seq, d.length);
        p[0] = d.type;
        server.sendTo(port, p);
        ++expected;
    }
    ASSERT_TRUE(waitUntil([&] {
        const auto s = channel.statistics();
        return s.packetsReceived + s.packetsLate + s.packetsDropped >= expected;
    }));
    const auto s = channel.statistics();
    EXPECT_EQ(s.packetsReceived, c.received);
    EXPECT_EQ(s.packetsRebuilt, c.rebuilt);
    EXPECT_EQ(s.packetsLate, c.late);
    EXPECT_EQ(s.packetsDropped, c.dropped);
    EXPECT_EQ(s.resynchronised, c.resynchronised);
    EXPECT_EQ(s.jitterDepth, c.depth);
    EXPECT_EQ(s.maxJitterDepth, c.depth);
    channel.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChannelReceive,
    ::testing::Values(
        ChannelReceiveCase{"GapOfOne", {{5, 47}, {6, 47}, {8, 47}}, 0, 3, 1, 0, 0, 4},
        ChannelReceiveCase{"LongGap", {{5, 47}, {9, 47}}, 0, 2, 1, 0, 0, 3},
        ChannelReceiveCase{"Late", {{5, 47}, {6, 47}, {4, 47}}, 0, 2, 0, 1, 0, 2},
        ChannelReceiveCase{"Repeat", {{5, 47}, {5, 47}}, 0, 2, 0, 0, 0, 2},
        // Neither the 30-byte datagram nor the foreign 6 moves the last sequence: 6
        // from the server afterwards is the next packet, not a gap.
        ChannelReceiveCase{"MalformedAndForeign", {{5, 47}, {6, 30}, {6, 47}}, 2, 2, 0, 0, 3, 2},
        // Nor do packets from the server's address on a port it did not announce,
        // nor one of the server's own with a wrong type byte.
        ChannelReceiveCase{
            "OtherPortAndWrongType", {{5, 47}, {6, 47, 0x00}, {6, 47}}, 0, 2, 0, 0, 4, 2, 3},
        // A packet far ahead is dropped; the stream goes on.
        ChannelReceiveCase{"FarAhead", {{5, 47}, {0x7FFFFF00u, 47}, {6, 47}}, 0, 2, 0, 0, 1, 2},
        // Three in a row far ahead are held: the stream goes on.
        ChannelReceiveCase{"ThreeFarAheadAreHeld",
                           {{5, 47}, {1000, 47}, {1001, 47}, {1002, 47}, {6, 47}},
                           0,
                           2,
                           0,
                           0,
                           3,
                           2},
        // Five in a row outweigh the one packet of the stream: they are taken, numbered on
        // from it, and the old numbering is held from then on.
        ChannelReceiveCase{
            "ARunOfFiveTakesOver",
            {{5, 47}, {1000, 47}, {1001, 47}, {1002, 47}, {1003, 47}, {1004, 47}, {6, 47}},
            0,
            2,
            0,
            0,
            5,
            6,
            0,
            1}),
    [](const auto& info) { return std::string(info.param.name); });

// A packet that comes after a newer one: the standard mode drops it; the low-delay mode
// still stores it for its slot (5, then 8 with 7 rebuilt from it, then the late 6).
TEST(SoundChannelPlayout, LowDelayKeepsALateFrameForItsSlot) {
    for (const PlayoutMode mode : {PlayoutMode::Standard, PlayoutMode::LowDelay}) {
        auto device = std::make_shared<ManualAudioDevice>();
        UdpSocket server;
        SoundChannel channel(device);
        channel.setPlayoutMode(mode);
        ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
        channel.start();
        const int port = channel.localPort();
        for (std::uint32_t seq : {5u, 8u, 6u}) server.sendTo(port, mediaPacket(seq, 47));
        ASSERT_TRUE(waitUntil([&] {
            const auto s = channel.statistics();
            return s.packetsReceived + s.packetsLate >= 3;
        }));
        const auto s = channel.statistics();
        EXPECT_EQ(s.playoutMode, mode);
        EXPECT_EQ(s.packetsLate, 1u);
        EXPECT_EQ(s.packetsRebuilt, 1u);
        EXPECT_EQ(s.jitterDepth, mode == PlayoutMode::LowDelay ? 4 : 3);
        channel.stop();
    }
}

TEST(SoundChannelLifecycle, StopTwicePostsTwiceAndClosesTheSocketOnce) {
    int starts = 0, stops = 0;
    ScopedObserver onStart(nf::kSoundStart, [&](const Notification&) { ++starts; });
    ScopedObserver onStop(nf::kSoundStop, [&](const Notification&) { ++stops; });
    auto device = std::make_shared<ManualAudioDevice>();
    UdpSocket server;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(server.port()));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    {
        SoundChannel channel(device);
        ASSERT_TRUE(channel.createBySocket(fd, addr, true));
        channel.start();
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(SoundChannel::getSoundChannelStartFlag(), 1);
        // The receive thread is blocked in recvfrom(); stop() must still return.
        channel.stop();
        EXPECT_EQ(SoundChannel::getSoundChannelStartFlag(), 0);
        EXPECT_FALSE(isOpen(fd));
        // The next descriptor made reuses the number; a second stop must leave it alone.
        const int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(other, 0);
        channel.stop();
        EXPECT_TRUE(isOpen(other));
        EXPECT_EQ(stops, 2);
        ::close(other);
    }
    EXPECT_EQ(stops, 3);  // destruction stops once more
    EXPECT_EQ(starts, 1);
}

TEST(SoundChannelLifecycle, AfterTheReceiveThreadEndsNothingIsSent) {
    auto device = std::make_shared<ManualAudioDevice>();
    UdpSocket server;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(server.port()));
    inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createBySocket(fd, addr, false));
    channel.start();

    std::uint8_t payload[kPayloadSize] = {1, 2, 3};
    std::uint8_t previous[kPayloadSize] = {};
    channel.writePayload(payload, previous);
    const auto first = server.receive(20000);
    ASSERT_EQ(first.size(), 27u);
    EXPECT_EQ(get_sequence_id(first.data()), 0u);

    // The socket stops delivering: the receive thread ends and clears the run flag.
    // (On an unconnected UDP socket shutdown() reports ENOTCONN, yet wakes the reader.)
    ::shutdown(fd, SHUT_RD);
    ASSERT_TRUE(waitUntil([] { return SoundChannel::getSoundChannelStartFlag() == 0; }));
    channel.writePayload(payload, previous);
    EXPECT_TRUE(server.receive(300).empty());
    EXPECT_EQ(channel.statistics().packetsSent, 1u);
    // The thread that ended on its own left the descriptor to stop(), which closes it.
    EXPECT_TRUE(isOpen(fd));
    channel.stop();
    EXPECT_FALSE(isOpen(fd));
}

TEST(SoundChannelLifecycle, WithoutASocketNothingRunsOrIsSent) {
    auto device = std::make_shared<ManualAudioDevice>();
    SoundChannel channel(device);
    EXPECT_FALSE(channel.createByServer("127.0.0.1", 70000));
    EXPECT_FALSE(channel.createByServer("not-an-address", 4000));
    channel.start();
    ASSERT_TRUE(waitUntil([] { return SoundChannel::getSoundChannelStartFlag() == 0; }));
    std::uint8_t payload[kPayloadSize] = {};
    channel.writePayload(payload, payload);
    EXPECT_EQ(channel.statistics().packetsSent, 0u);
    EXPECT_EQ(channel.localPort(), 0);
    // Audio still runs until stop.
    EXPECT_TRUE(device->outputStarted);
    channel.stop();
    EXPECT_FALSE(device->outputStarted);
}

// Stopping is a diagnostic line of the log (stderr here), never a line on standard output.
TEST(SoundChannelLifecycle, StopIsLoggedNotPrinted) {
    auto device = std::make_shared<ManualAudioDevice>();
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", 4000));
    channel.start();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    channel.stop();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("stop sound channel"), std::string::npos) << err;
}

TEST(SoundChannelLifecycle, CreateBySocketRejectsABadDescriptor) {
    SoundChannel channel(std::make_shared<ManualAudioDevice>());
    sockaddr_in addr{};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(channel.createBySocket(-1, addr, true));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("setsockopt"), std::string::npos);
}

// A running call's threads all wait somewhere: the send thread in its pacing or in Out,
// the echo canceller's thread for its next pair, the receive thread in recvfrom(), the
// file device's clock thread for its next period. stop() wakes each at once: in particular
// Out ends without timing out (which would log "outBuffer buffering" about 100 ms later),
// and every engine thread is gone when stop() returns.
TEST(SoundChannelLifecycle, StopWakesEveryWaitingThreadAndJoinsIt) {
    const auto dir = scratchDir("stop-waits");
    const auto input = dir / "tone.wav";
    ASSERT_TRUE(writeWav(input.string(), 48000, tone(440, 6000, 48000, 48000 * 20)));
    EchoPeer peer;
    SoundChannel channel(std::make_shared<FileAudioDevice>(input.string(), ""));
    ASSERT_TRUE(channel.createByServer("127.0.0.1", peer.port()));
    channel.start();
    ASSERT_TRUE(waitUntil([&] {
        const SoundChannelStats s = channel.statistics();
        return s.packetsSent >= 20 && s.packetsReceived >= 10;
    }));
    auto engineThreads = [] {
        int n = 0;
        for (const ThreadSwitches& t : readThreadSwitches()) n += t.name.rfind("np-", 0) == 0;
        return n;
    };
    EXPECT_EQ(engineThreads(), 4);  // send, receive, echo canceller, the file device's clock

    diagLogSetStderr(true);
    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    channel.stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("outBuffer buffering"), std::string::npos) << err;
    EXPECT_EQ(engineThreads(), 0);
    EXPECT_LT(took, std::chrono::seconds(5));
}
