// The receive path (MediaPacketFilter, then the jitter buffer) fed by a far end that sends
// on a clock of its own, read by playout every 20 ms, on simulated time: ten minutes of
// packets each. Whatever the far end's rate within 1 % of ours, the heard audio never
// stops: no second without a played frame, no run of concealed slots longer than the
// deepest pre-buffering, and every packet played but the ones the rate difference leaves
// no slot for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include "JitterBuffer.h"
#include "MediaPacket.h"

namespace {

int64_t FixedSeconds() {
    return 1000;
}

constexpr int64_t kReadPeriodUs = 20000;
constexpr int kPackets = 30000;  // ten minutes at 50 a second
constexpr int kReadsPerSecond = 50;

struct ClockCase {
    const char* name;
    int64_t sendPeriodUs;  // the far end's packet time on our clock
    int64_t phaseUs;       // when its first packet arrives
    int64_t jitterUs;      // each arrival up to this much late (0: none)
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

struct Playout {
    int frames = 0;         // reads that played a frame
    int concealed = 0;      // reads after playout began that played none
    int longestGap = 0;     // longest run of such reads
    int silentSeconds = 0;  // whole seconds of reads without a frame
    int firstSilentSecond = -1;
    int pushes = 0;  // frames put into the buffer
    int reads = 0;
};

// Runs one far end until its last packet has had time to be played.
Playout Simulate(const ClockCase& c) {
    JitterBuffer jb(&FixedSeconds);
    MediaPacketFilter filter(true);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int64_t> jitter(0, c.jitterUs);
    uint8_t previous[kPayloadSize] = {};
    uint8_t payload[kPayloadSize] = {};
    Playout p;
    int sent = 0;
    int64_t nextArrival = c.phaseUs + (c.jitterUs > 0 ? jitter(rng) : 0);
    int64_t nextRead = kReadPeriodUs;
    bool started = false;
    int gap = 0;
    int framesThisSecond = 0;
    int readsThisSecond = 0;
    const int64_t end = c.phaseUs + int64_t(kPackets) * c.sendPeriodUs;
    while (nextRead < end) {
        if (sent < kPackets && nextArrival <= nextRead) {
            for (int i = 0; i < kPayloadSize; ++i) payload[i] = uint8_t(sent + i);
            uint8_t packet[kRedundantPacketSize];
            const int length = buildMediaPacket(packet, uint32_t(sent), payload, previous, true);
            std::copy(payload, payload + kPayloadSize, previous);
            const MediaPacketFilter::Result r = filter.accept(packet, length, nextArrival);
            if (r.verdict == MediaPacketFilter::Verdict::Accepted) {
                pushAccepted(jb, r);
                p.pushes += r.frameCount;
            }
            ++sent;
            // Arrivals keep their order: the jitter is below one packet time.
            nextArrival =
                c.phaseUs + int64_t(sent) * c.sendPeriodUs + (c.jitterUs > 0 ? jitter(rng) : 0);
            continue;
        }
        uint8_t out[kPacketSize];
        const JitterBuffer::Read read = jb.ReadNext(out);
        nextRead += kReadPeriodUs;
        ++p.reads;
        if (read == JitterBuffer::Read::Frame) {
            started = true;
            ++p.frames;
            ++framesThisSecond;
            gap = 0;
        } else if (started) {
            ++p.concealed;
            p.longestGap = std::max(p.longestGap, ++gap);
        }
        if (started && ++readsThisSecond == kReadsPerSecond) {
            if (framesThisSecond == 0) {
                if (p.firstSilentSecond < 0) p.firstSilentSecond = p.reads / kReadsPerSecond;
                ++p.silentSeconds;
            }
            readsThisSecond = 0;
            framesThisSecond = 0;
        }
    }
    return p;
}

class JitterBufferClockTest : public ::testing::TestWithParam<ClockCase> {};

}  // namespace

TEST_P(JitterBufferClockTest, FarEndOnItsOwnClockPlaysThroughout) {
    const ClockCase& c = GetParam();
    const Playout p = Simulate(c);
    EXPECT_EQ(p.silentSeconds, 0) << "first silent second " << p.firstSilentSecond;
    // The longest the design leaves the listener without a frame: an underrun, then
    // pre-buffering up to half the deepest target depth.
    EXPECT_LE(p.longestGap, JitterBuffer::kMaxDepth / 2 + 1);
    // A faster far end sends more packets than there are slots, a slower one fewer:
    // beyond that difference, and the depth held at the end, nothing is lost.
    const int slots = p.reads;
    const int lost = std::max(0, kPackets - slots) + JitterBuffer::kMaxDepth;
    EXPECT_GE(p.frames, kPackets - lost - kPackets / 100)
        << "pushed " << p.pushes << ", concealed " << p.concealed;
    // Concealed slots are the slower far end's missing packets and a few refills.
    const int missingSlots = std::max(0, slots - kPackets);
    EXPECT_LE(p.concealed, missingSlots + kPackets / 100 + JitterBuffer::kMaxDepth)
        << "frames " << p.frames;
}

INSTANTIATE_TEST_SUITE_P(Rates, JitterBufferClockTest,
                         ::testing::Values(ClockCase{"Same20ms", 20000, 7000, 0},
                                           ClockCase{"Same20msArrivingWithReads", 20000, 0, 0},
                                           ClockCase{"Fast19_8ms", 19800, 7000, 0},
                                           ClockCase{"Fast19_9ms", 19900, 3000, 0},
                                           ClockCase{"Slow20_2ms", 20200, 7000, 0},
                                           ClockCase{"Slow20_1ms", 20100, 11000, 0},
                                           ClockCase{"Same20msWithJitter", 20000, 7000, 15000},
                                           ClockCase{"Fast19_8msWithJitter", 19800, 2000, 15000},
                                           ClockCase{"Slow20_2msWithJitter", 20200, 2000, 15000}),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                             return std::string(info.param.name);
                         });
