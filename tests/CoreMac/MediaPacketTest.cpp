/*
 * Checks the media packet format and the filter that decides what happens to each arriving
 * datagram. A packet is a 7-byte header, with the sequence number in bytes 2 to 5 and the payload
 * length in byte 6, then a 20-byte payload and, in the 47-byte form, the previous payload again.
 * MediaPacketFilter carries state from one accept call to the next, so each test feeds one filter
 * in arrival order. With redundancy on, an accepted 47-byte packet that follows a gap also yields
 * the frame before it, and that frame is to be pushed first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "MediaPacket.h"

namespace {

// Builds the full 47-byte form and then cuts it to length: 27 leaves a packet without redundancy,
// other shorter lengths serve as malformed input, and 0 gives an empty vector. The redundant part
// is filled with fill - 1, wrapping from 0 to 255, so that it differs from the payload.
std::vector<std::uint8_t> packet(std::uint32_t seq, int length, std::uint8_t fill) {
    std::vector<std::uint8_t> p(kRedundantPacketSize, 0);
    std::uint8_t payload[kPayloadSize], previous[kPayloadSize];
    std::memset(payload, fill, sizeof payload);
    std::memset(previous, std::uint8_t(fill - 1), sizeof previous);
    buildMediaPacket(p.data(), seq, payload, previous, true);
    p.resize(std::size_t(length));
    return p;
}

}  // namespace

TEST(MediaPacket, SequenceFieldIsBigEndianAndTouchesNothingElse) {
    std::uint8_t p[kPacketSize];
    // The pattern makes a write just outside bytes 2 to 5 visible, and four different bytes in the
    // number show their order.
    std::memset(p, 0xAA, sizeof p);
    set_sequence_id(p, 0x01020304u);
    EXPECT_EQ(p[1], 0xAA);
    EXPECT_EQ(p[2], 0x01);
    EXPECT_EQ(p[3], 0x02);
    EXPECT_EQ(p[4], 0x03);
    EXPECT_EQ(p[5], 0x04);
    EXPECT_EQ(p[6], 0xAA);
    EXPECT_EQ(get_sequence_id(p), 0x01020304u);
    set_sequence_id(p, 0xFFFFFFFEu);
    EXPECT_EQ(get_sequence_id(p), 0xFFFFFFFEu);
}

TEST(MediaPacket, BuildsBothLayouts) {
    std::uint8_t payload[kPayloadSize], previous[kPayloadSize];
    for (int i = 0; i < kPayloadSize; ++i) {
        // The two payloads hold 1 to 20 and 100 to 119, with no value in common, so copying the
        // wrong one shows.
        payload[i] = std::uint8_t(i + 1);
        previous[i] = std::uint8_t(100 + i);
    }
    std::uint8_t p[kRedundantPacketSize] = {};
    ASSERT_EQ(buildMediaPacket(p, 7, payload, previous, true), 47);
    EXPECT_EQ(p[0], 0x86);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(get_sequence_id(p), 7u);
    // Byte 6 gives the length of one payload, 20, even though this packet carries two.
    EXPECT_EQ(p[6], 20);
    EXPECT_EQ(0, std::memcmp(p + 7, payload, 20));
    EXPECT_EQ(0, std::memcmp(p + 27, previous, 20));

    std::uint8_t q[kRedundantPacketSize] = {};
    ASSERT_EQ(buildMediaPacket(q, 8, payload, previous, false), 27);
    EXPECT_EQ(0, std::memcmp(q + 7, payload, 20));
    // The short form is handed a previous payload too but must not write it: the packet ends at 7
    // + 20 = 27 bytes.
    for (int i = 27; i < 47; ++i) EXPECT_EQ(q[i], 0) << "byte " << i;
}

// The receive rule as a table: the packets that arrive and the frames pushed for them.
struct Arrival {
    std::uint32_t seq;
    int length;
    // The defaults make a valid header; a row overrides them to test the check of that byte.
    std::uint8_t type = kPacketType;
    std::uint8_t payloadLength = kPayloadSize;
};

struct ReceiveCase {
    const char* name;
    std::vector<Arrival> arrivals;
    // Pushed frames: sequence, and whether the frame was rebuilt from redundancy.
    std::vector<std::pair<std::uint32_t, bool>> pushed;
    // Expected number of packets with the verdict late, then malformed, then ahead; resynchronised
    // counts accepted packets that moved the filter to a new numbering.
    int late;
    int malformed;
    int ahead = 0;
    int resynchronised = 0;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveRule : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveRule, PushesTheExpectedFrames) {
    const ReceiveCase& c = GetParam();
    MediaPacketFilter filter(true);
    std::vector<std::pair<std::uint32_t, bool>> pushed;
    int late = 0, malformed = 0, ahead = 0, resynchronised = 0;
    for (const Arrival& a : c.arrivals) {
        // For sequence 8 the payload is 24 and the redundant part 23, while packet 7 itself
        // carries 21. A rebuilt frame can thus be traced to the packet that brought it.
        auto p = packet(a.seq, a.length, std::uint8_t(a.seq * 3));
        if (a.length > 0) p[0] = a.type;
        if (a.length > 6) p[6] = a.payloadLength;
        const auto r = filter.accept(p.data(), a.length);
        if (r.verdict == MediaPacketFilter::Verdict::Late) ++late;
        if (r.verdict == MediaPacketFilter::Verdict::Malformed) ++malformed;
        if (r.verdict == MediaPacketFilter::Verdict::Ahead) ++ahead;
        // A packet that is not accepted pushes nothing, and must not offer a rebuilt frame either.
        if (r.verdict != MediaPacketFilter::Verdict::Accepted) {
            EXPECT_FALSE(r.rebuilt);
            continue;
        }
        if (r.resynchronised) ++resynchronised;
        if (r.rebuilt) {
            // Header bytes 0, 1 and 6 of the packet, sequence s - 1, the redundant payload.
            EXPECT_EQ(r.rebuiltFrame[0], p[0]);
            EXPECT_EQ(r.rebuiltFrame[1], p[1]);
            EXPECT_EQ(r.rebuiltFrame[6], p[6]);
            EXPECT_EQ(0, std::memcmp(r.rebuiltFrame + 7, p.data() + 27, 20));
            // The rebuilt frame goes before the packet that carried it, so the pushed numbers stay
            // in order: 7 before 8.
            pushed.emplace_back(get_sequence_id(r.rebuiltFrame), true);
        }
        pushed.emplace_back(get_sequence_id(p.data()), false);
    }
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(late, c.late);
    EXPECT_EQ(malformed, c.malformed);
    EXPECT_EQ(ahead, c.ahead);
    EXPECT_EQ(resynchronised, c.resynchronised);
}

// Still positive as a signed 32-bit number, so it counts as far ahead and not as late.
constexpr std::uint32_t kFar = 0x7FFFFF00u;  // a forged jump to near the top of the numbers

// The rows fix the rule's limits. After 5, a jump of 30 to 35 is taken at once, while one of 31 to
// 36 is held back. After 1000 and 1001 are held back, 1002 completes the run: it is accepted with
// 1001 rebuilt, and 1000 is lost. The numbers after the pushed frames are late, malformed, ahead
// and resynchronised.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveRule,
    ::testing::Values(
        ReceiveCase{"GapOfOneIsRebuilt",
                    {{5, 47}, {6, 47}, {8, 47}},
                    {{5, false}, {6, false}, {7, true}, {8, false}},
                    0,
                    0},
        ReceiveCase{"LongGapRebuildsOnlyThePacketBefore",
                    {{5, 47}, {9, 47}},
                    {{5, false}, {8, true}, {9, false}},
                    0,
                    0},
        ReceiveCase{
            "LatePacketIsDropped", {{5, 47}, {6, 47}, {4, 47}}, {{5, false}, {6, false}}, 1, 0},
        ReceiveCase{"RepeatIsPushedAgain", {{5, 47}, {5, 47}}, {{5, false}, {5, false}}, 0, 0},
        ReceiveCase{"ShortPacketCannotRebuild", {{5, 47}, {8, 27}}, {{5, false}, {8, false}}, 0, 0},
        ReceiveCase{"WrongLengthsChangeNothing",
                    {{5, 47}, {9, 30}, {9, 0}, {9, 46}, {6, 47}},
                    {{5, false}, {6, false}},
                    0,
                    3},
        ReceiveCase{"FirstPacketIsTakenAsItIs", {{100, 47}, {99, 47}}, {{100, false}}, 1, 0},
        // The type and payload-length bytes must be those of a media packet, at both sizes.
        ReceiveCase{"WrongTypeOrPayloadLengthChangesNothing",
                    {{5, 47},
                     {9, 47, 0x00},
                     {9, 27, 0x87},
                     {9, 47, kPacketType, 40},
                     {9, 27, kPacketType, 0},
                     {6, 27}},
                    {{5, false}, {6, false}},
                    0,
                    4},
        ReceiveCase{"OnePacketFarAheadIsDropped",
                    {{5, 47}, {kFar, 47}, {6, 47}, {7, 47}},
                    {{5, false}, {6, false}, {7, false}},
                    0,
                    0,
                    1},
        ReceiveCase{"JumpUpToTheBoundIsTaken",
                    {{5, 47}, {35, 47}, {36, 47}},
                    {{5, false}, {34, true}, {35, false}, {36, false}},
                    0,
                    0},
        ReceiveCase{"JumpJustBeyondTheBoundIsHeldBack",
                    {{5, 47}, {36, 47}, {6, 47}},
                    {{5, false}, {6, false}},
                    0,
                    0,
                    1},
        // Three consecutive numbers confirm the new position: the third is taken with the
        // second rebuilt from it, and the old numbering is late from then on.
        ReceiveCase{"ConfirmedJumpIsFollowed",
                    {{5, 47}, {1000, 47}, {1001, 47}, {1002, 47}, {1003, 47}, {6, 47}},
                    {{5, false}, {1001, true}, {1002, false}, {1003, false}},
                    1,
                    0,
                    2,
                    1},
        ReceiveCase{"ConfirmedJumpOfShortPacketsRebuildsNothing",
                    {{5, 27}, {1000, 27}, {1001, 27}, {1002, 27}},
                    {{5, false}, {1002, false}},
                    0,
                    0,
                    2,
                    1},
        // A packet of the current numbering between them breaks the run.
        ReceiveCase{"RunInterruptedByTheCurrentNumberingIsNoConfirmation",
                    {{5, 47}, {1000, 47}, {1001, 47}, {6, 47}, {1002, 47}, {7, 47}},
                    {{5, false}, {6, false}, {7, false}},
                    0,
                    0,
                    3},
        // So does a number out of the run: it starts a run of its own.
        ReceiveCase{"RunWithAGapStartsAgain",
                    {{5, 47}, {1000, 47}, {1002, 47}, {1003, 47}, {1004, 47}},
                    {{5, false}, {1003, true}, {1004, false}},
                    0,
                    0,
                    3,
                    1},
        // Neither late nor malformed packets break a run.
        ReceiveCase{"LateAndMalformedPacketsDoNotBreakARun",
                    {{5, 47}, {1000, 47}, {4, 47}, {1001, 30}, {1001, 47}, {1002, 47}},
                    {{5, false}, {1001, true}, {1002, false}},
                    1,
                    1,
                    2,
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// Random 27- and 47-byte datagrams between the packets of a stream, some with the header
// of a media packet and a random sequence number: the stream's packets are all pushed.
TEST(MediaPacketFilter, RandomDatagramsDoNotDisturbTheStream) {
    // A fixed seed gives the same datagrams on every run.
    std::mt19937 rng(20);
    MediaPacketFilter filter(true);
    std::vector<std::uint32_t> pushed, expected;
    int taken = 0;
    for (std::uint32_t seq = 100; seq < 200; ++seq) {
        const auto p = packet(seq, 47, 1);
        const auto r = filter.accept(p.data(), 47);
        // A stream packet that came with a rebuilt frame would mean the junk had disturbed the
        // filter's position; it is left out here, so the comparison at the end fails.
        if (r.verdict == MediaPacketFilter::Verdict::Accepted && !r.rebuilt) pushed.push_back(seq);
        expected.push_back(seq);
        for (int i = 0; i < 10; ++i) {
            std::vector<std::uint8_t> junk(rng() % 2 ? kPacketSize : kRedundantPacketSize);
            for (auto& b : junk) b = std::uint8_t(rng());
            // Half of the junk passes the checks of type and payload length, so only its sequence
            // number can get it rejected.
            if (i % 2) {
                junk[0] = kPacketType;
                junk[6] = kPayloadSize;
            }
            const auto r = filter.accept(junk.data(), int(junk.size()));
            if (r.verdict == MediaPacketFilter::Verdict::Accepted) ++taken;
        }
    }
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(pushed, expected);
}

TEST(MediaPacketFilter, WithoutRedundancyEveryPacketIsPushed) {
    MediaPacketFilter filter(false);
    std::vector<std::uint32_t> pushed;
    // The gap before 8 yields no rebuilt 7 although the packet carries redundancy, and 4 is
    // accepted after 8 where a filter with redundancy would call it late.
    for (std::uint32_t seq : {5u, 8u, 4u}) {
        const auto p = packet(seq, 47, 1);
        const auto r = filter.accept(p.data(), 47);
        ASSERT_EQ(r.verdict, MediaPacketFilter::Verdict::Accepted);
        EXPECT_FALSE(r.rebuilt);
        pushed.push_back(seq);
    }
    EXPECT_EQ(pushed, (std::vector<std::uint32_t>{5, 8, 4}));
}

// The shape and the bound on a jump hold without redundancy too: the jitter buffer would
// otherwise play a forged number and take every genuine one after it as stale.
TEST(MediaPacketFilter, WithoutRedundancyMalformedAndFarAheadAreDropped) {
    MediaPacketFilter filter(false);
    auto bad = packet(6, 27, 1);
    // Number 6 is the one due next, so only the type byte can be the reason for the refusal.
    bad[0] = 0;
    const auto first = packet(5, 27, 1), far = packet(kFar, 27, 1), next = packet(6, 27, 1);
    EXPECT_EQ(filter.accept(first.data(), 27).verdict, MediaPacketFilter::Verdict::Accepted);
    EXPECT_EQ(filter.accept(bad.data(), 27).verdict, MediaPacketFilter::Verdict::Malformed);
    EXPECT_EQ(filter.accept(far.data(), 27).verdict, MediaPacketFilter::Verdict::Ahead);
    EXPECT_EQ(filter.accept(next.data(), 27).verdict, MediaPacketFilter::Verdict::Accepted);
}

TEST(MediaPacketFilter, ComparesAsSigned32BitWithoutOverflow) {
    MediaPacketFilter filter(true);
    // The largest signed 32-bit number: adding 1 or a jump bound to it in signed 32-bit arithmetic
    // would overflow.
    const auto a = packet(0x7FFFFFFFu, 47, 1);
    ASSERT_EQ(filter.accept(a.data(), 47).verdict, MediaPacketFilter::Verdict::Accepted);
    // 0x80000000 is negative as a signed number: below the last one, hence late.
    const auto b = packet(0x80000000u, 47, 2);
    EXPECT_EQ(filter.accept(b.data(), 47).verdict, MediaPacketFilter::Verdict::Late);
}
