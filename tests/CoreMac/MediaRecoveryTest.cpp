// The receive path after forged media, on a simulated clock: the far end's packets every
// 20 ms (their payload carries their number), forged packets as each case sends them, the
// receive rule, the jitter buffer and a playout read every 20 ms, as the receive and output
// threads run them. The figure of a case: from how long after the injection's end every
// packet of the far end is heard, and heard in time (no later than in the same call without
// the injection, give or take two playout slots).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "JitterBuffer.h"
#include "MediaPacket.h"

namespace {

constexpr std::int64_t kMs = 1000;  // microseconds
constexpr std::int64_t kSlotUs = 20 * kMs;
constexpr int kGenuinePackets = 250;  // 5 s
constexpr std::uint16_t kForgedTag = 0xFFFF;

struct Datagram {
    std::int64_t atUs;
    std::uint32_t seq;
    std::uint16_t tag;  // genuine: its index in the far end's stream; forged: kForgedTag
};

std::vector<std::uint8_t> packetOf(const Datagram& d, std::uint16_t previousTag) {
    std::uint8_t payload[kPayloadSize] = {}, previous[kPayloadSize] = {};
    payload[0] = std::uint8_t(d.tag >> 8);
    payload[1] = std::uint8_t(d.tag);
    previous[0] = std::uint8_t(previousTag >> 8);
    previous[1] = std::uint8_t(previousTag);
    std::vector<std::uint8_t> p(kRedundantPacketSize);
    buildMediaPacket(p.data(), d.seq, payload, previous, true);
    return p;
}

std::uint16_t tagOf(const std::uint8_t* frame) {
    return std::uint16_t(frame[kPacketHeaderSize] << 8 | frame[kPacketHeaderSize + 1]);
}

// The far end: packet i sent at 20 ms × i with up to 4 ms of network jitter, numbered from
// 0, or from `jumpTo` on from packet `jumpAt`.
std::vector<Datagram> genuine(int jumpAt = -1, std::uint32_t jumpBy = 0) {
    std::vector<Datagram> d;
    std::mt19937 rng(7);
    for (int i = 0; i < kGenuinePackets; ++i) {
        const std::uint32_t seq = std::uint32_t(i) + (jumpAt >= 0 && i >= jumpAt ? jumpBy : 0);
        d.push_back({i * kSlotUs + std::int64_t(rng() % 4000), seq, std::uint16_t(i)});
    }
    return d;
}

// When each genuine packet (by index) was played, in microseconds.
std::map<int, std::int64_t> play(std::vector<Datagram> datagrams) {
    std::stable_sort(datagrams.begin(), datagrams.end(),
                     [](const Datagram& a, const Datagram& b) { return a.atUs < b.atUs; });
    MediaPacketFilter filter(true);
    JitterBuffer jitter;
    std::map<int, std::int64_t> played;
    std::map<std::uint16_t, std::uint16_t> previousTag;  // per tag kind, for redundancy
    std::size_t next = 0;
    const std::int64_t end = (kGenuinePackets + 60) * kSlotUs;
    for (std::int64_t slot = 10 * kMs; slot < end; slot += kSlotUs) {
        for (; next < datagrams.size() && datagrams[next].atUs <= slot; ++next) {
            const Datagram& d = datagrams[next];
            const std::uint16_t before =
                d.tag == kForgedTag ? kForgedTag : std::uint16_t(d.tag - 1);
            const auto p = packetOf(d, before);
            const auto r = filter.accept(p.data(), int(p.size()), d.atUs);
            if (r.verdict == MediaPacketFilter::Verdict::Accepted) pushAccepted(jitter, r);
        }
        std::uint8_t frame[kPacketSize];
        if (jitter.ReadNext(frame) == JitterBuffer::Read::Frame && tagOf(frame) != kForgedTag)
            played.emplace(tagOf(frame), slot);
    }
    return played;
}

struct RecoveryCase {
    const char* name;
    std::function<std::vector<Datagram>()> forged;
    std::int64_t injectionStartUs, injectionEndUs;
    int jumpAt = -1;  // the far end's own numbering jumps at this packet
};

void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Datagram> runOf(std::uint32_t first, int count, std::int64_t fromUs,
                            std::int64_t stepUs) {
    std::vector<Datagram> d;
    for (int i = 0; i < count; ++i)
        d.push_back({fromUs + i * stepUs, first + std::uint32_t(i), kForgedTag});
    return d;
}

class MediaRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(MediaRecovery, SpeechIsHeardAgainWithin200Ms) {
    const RecoveryCase& c = GetParam();
    const auto clean = play(genuine());
    auto datagrams = c.jumpAt >= 0 ? genuine(c.jumpAt, 1000000) : genuine();
    const auto forged = c.forged();
    datagrams.insert(datagrams.end(), forged.begin(), forged.end());
    const auto heard = play(datagrams);

    // The last packet sent after the injection's end that was not heard in time.
    int from = -1, lost = 0, lostDuring = 0;
    for (int i = 0; i < kGenuinePackets; ++i) {
        const auto h = heard.find(i), k = clean.find(i);
        ASSERT_NE(k, clean.end()) << "packet " << i << " not played without the injection";
        const bool inTime = h != heard.end() && h->second <= k->second + 2 * kSlotUs;
        if (i * kSlotUs < c.injectionStartUs || inTime) continue;
        if (i * kSlotUs < c.injectionEndUs) {
            ++lostDuring;
            continue;
        }
        from = i;
        ++lost;
    }
    const std::int64_t backAfterUs =
        from < 0 ? 0 : std::max<std::int64_t>(0, (from + 1) * kSlotUs - c.injectionEndUs);
    std::printf(
        "%s: heard again %lld ms after the injection's end; packets not heard in time: "
        "%d during it, %d after it\n",
        c.name, static_cast<long long>(backAfterUs / kMs), lostDuring, lost);
    EXPECT_LE(backAfterUs, 200 * kMs);
    // Whatever happened, the end of the call is heard.
    EXPECT_TRUE(heard.count(kGenuinePackets - 1));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MediaRecovery,
    ::testing::Values(
        RecoveryCase{"FirstPacketForged", [] { return runOf(0x40000000u, 1, -1 * kMs, 0); },
                     -1 * kMs, -1 * kMs},
        RecoveryCase{"ThreeAhead", [] { return runOf(50 + 1000, 3, 1000 * kMs + 500, 100); },
                     1000 * kMs, 1001 * kMs},
        RecoveryCase{"BlindAhead", [] { return runOf(0x40000000u, 3, 1000 * kMs + 500, 100); },
                     1000 * kMs, 1001 * kMs},
        RecoveryCase{"FiveAheadInABurst",
                     [] { return runOf(0x40000000u, 5, 1000 * kMs + 500, 100); }, 1000 * kMs,
                     1001 * kMs},
        // For a second, a forged stream as steady as the far end's, and forged packets of
        // random numbers between.
        RecoveryCase{"Interleaved",
                     [] {
                         auto d = runOf(0x40000000u, 50, 1000 * kMs + 10 * kMs, kSlotUs);
                         std::mt19937 rng(9);
                         for (int i = 0; i < 50; ++i)
                             d.push_back({1000 * kMs + 15 * kMs + i * kSlotUs, std::uint32_t(rng()),
                                          kForgedTag});
                         return d;
                     },
                     1000 * kMs, 2000 * kMs},
        // Half a second of a forged stream twice as steady as the far end's: it plays, and
        // the far end's comes back when it ends.
        RecoveryCase{"SteadierForgedStream",
                     [] { return runOf(0x40000000u, 50, 1000 * kMs + 5 * kMs, 10 * kMs); },
                     1000 * kMs, 1500 * kMs},
        // No forgery: the far end's own numbering jumps a million ahead at 1 s.
        RecoveryCase{"AGenuineJumpIsFollowed", [] { return std::vector<Datagram>{}; }, 1000 * kMs,
                     1000 * kMs, 50}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
