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
    std::uint8_t type = kPacketType;
    std::uint8_t payloadLength = kPayloadSize;
    std::int64_t atUs = -1;  // arrival time; by default 20 ms after the one before
};

struct ReceiveCase {
    const char* name;
    std::vector<Arrival> arrivals;
    // Pushed frames: the number handed out, and whether the frame was rebuilt from
    // redundancy.
    std::vector<std::pair<std::uint32_t, bool>> pushed;
    int late;
    int malformed;
    int held = 0;
    int resynchronised = 0;
};

void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

// `count` arrivals numbered from `first`, `stepUs` apart from `atUs` on.
std::vector<Arrival> run(std::uint32_t first, int count, std::int64_t atUs,
                         std::int64_t stepUs = 20000, int length = 47) {
    std::vector<Arrival> a;
    for (int i = 0; i < count; ++i)
        a.push_back(
            {first + std::uint32_t(i), length, kPacketType, kPayloadSize, atUs + i * stepUs});
    return a;
}

std::vector<Arrival> operator+(std::vector<Arrival> a, const std::vector<Arrival>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Two runs interleaved, one packet of each in turn.
std::vector<Arrival> interleaved(const std::vector<Arrival>& a, const std::vector<Arrival>& b) {
    std::vector<Arrival> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i < a.size()) out.push_back(a[i]);
        if (i < b.size()) out.push_back(b[i]);
    }
    return out;
}

// Frames numbered from `first`, none rebuilt.
std::vector<std::pair<std::uint32_t, bool>> frames(std::uint32_t first, int count) {
    std::vector<std::pair<std::uint32_t, bool>> f;
    for (int i = 0; i < count; ++i) f.emplace_back(first + std::uint32_t(i), false);
    return f;
}

std::vector<std::pair<std::uint32_t, bool>> operator+(
    std::vector<std::pair<std::uint32_t, bool>> a,
    const std::vector<std::pair<std::uint32_t, bool>>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ReceiveRule : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveRule, PushesTheExpectedFrames) {
    const ReceiveCase& c = GetParam();
    MediaPacketFilter filter(true);
    std::vector<std::pair<std::uint32_t, bool>> pushed;
    int late = 0, malformed = 0, held = 0, resynchronised = 0;
    std::int64_t at = 0;
    for (const Arrival& a : c.arrivals) {
        at = a.atUs >= 0 ? a.atUs : at + 20000;
        auto p = packet(a.seq, a.length, std::uint8_t(a.seq * 3));
        if (a.length > 0) p[0] = a.type;
        if (a.length > 6) p[6] = a.payloadLength;
        const auto r = filter.accept(p.data(), a.length, at);
        if (r.verdict == MediaPacketFilter::Verdict::Late) ++late;
        if (r.verdict == MediaPacketFilter::Verdict::Malformed) ++malformed;
        if (r.verdict == MediaPacketFilter::Verdict::Held) ++held;
        if (r.verdict != MediaPacketFilter::Verdict::Accepted) {
            EXPECT_FALSE(r.rebuilt);
            EXPECT_EQ(r.frameCount, 0);
            continue;
        }
        if (r.resynchronised) ++resynchronised;
        ASSERT_GE(r.frameCount, r.rebuilt ? 2 : 1);
        if (r.rebuilt) {
            // Header bytes 0, 1 and 6 of the packet, the redundant payload.
            EXPECT_EQ(r.frames[0][0], p[0]);
            EXPECT_EQ(r.frames[0][1], p[1]);
            EXPECT_EQ(r.frames[0][6], p[6]);
            EXPECT_EQ(0, std::memcmp(r.frames[0] + 7, p.data() + 27, 20));
        }
        for (int i = 0; i < r.frameCount; ++i)
            pushed.emplace_back(get_sequence_id(r.frames[i]), r.rebuilt && i == 0);
        // The packet itself goes last, with its own payload.
        EXPECT_EQ(0, std::memcmp(r.frames[r.frameCount - 1] + 7, p.data() + 7, 20));
    }
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(late, c.late);
    EXPECT_EQ(malformed, c.malformed);
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(resynchronised, c.resynchronised);
}

// Still positive as a signed 32-bit number, so it counts as far ahead and not as late.
constexpr std::uint32_t kFar = 0x7FFFFF00u;  // a forged jump to near the top of the numbers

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
        ReceiveCase{"OnePacketFarAheadIsHeld",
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
        ReceiveCase{"JumpJustBeyondTheBoundIsHeld",
                    {{5, 47}, {36, 47}, {6, 47}},
                    {{5, false}, {6, false}},
                    0,
                    0,
                    1},
        ReceiveCase{"FarBelowIsHeldNotLate",
                    {{100, 47}, {69, 47}, {70, 47}, {101, 47}},
                    {{100, false}, {101, false}},
                    1,
                    0,
                    1},
        // A forged packet before the first genuine one: the genuine stream outweighs it at
        // its fifth packet, and its held frames are numbered on from the forged one.
        ReceiveCase{
            "FirstPacketForgedFarAheadGivesWay",
            std::vector<Arrival>{{kFar, 47, kPacketType, kPayloadSize, 0}} + run(0, 7, 10000),
            frames(kFar, 1) + frames(kFar + 1, 7), 0, 0, 4, 1},
        ReceiveCase{"FirstPacketForgedFarBelowGivesWay",
                    std::vector<Arrival>{{0x80000000u, 47, kPacketType, kPayloadSize, 0}} +
                        run(1000, 6, 10000),
                    frames(0x80000000u, 1) + frames(0x80000001u, 6), 0, 0, 4, 1},
        // Three consecutive numbers far ahead, in the middle of a steady stream, or five in
        // a burst: the stream plays on with every packet.
        ReceiveCase{"ThreeFarAheadAreHeld",
                    run(0, 10, 0) + run(0x40000000u, 3, 190000, 100) + run(10, 5, 200000),
                    frames(0, 15), 0, 0, 3},
        ReceiveCase{"FiveFarAheadInABurstAreHeld",
                    run(0, 10, 0) + run(kFar, 5, 190000, 100) + run(10, 5, 200000), frames(0, 15),
                    0, 0, 5},
        // A forged stream as steady as the genuine one, interleaved with it: the one
        // playing stays.
        ReceiveCase{"AsSteadyAForgedStreamDoesNotTakeOver",
                    interleaved(run(0, 20, 0), run(kFar, 20, 10000)), frames(0, 20), 0, 0, 20},
        // The numbering really jumps: the new one outweighs the old once the old one's
        // packets leave the window, at its seventh packet, and nothing of it is lost.
        ReceiveCase{"AGenuineJumpIsFollowed",
                    run(0, 10, 0) + run(1000, 8, 200000) + run(10, 1, 360000),
                    frames(0, 10) + frames(10, 8), 0, 0, 7, 1},
        ReceiveCase{"AGenuineJumpOfShortPacketsRebuildsNothing",
                    run(0, 10, 0, 20000, 27) + run(1000, 2, 200000, 20000, 27) +
                        run(1003, 6, 240000, 20000, 27),
                    frames(0, 10) +
                        std::vector<std::pair<std::uint32_t, bool>>{{10, false},
                                                                    {11, false},
                                                                    {13, false},
                                                                    {14, false},
                                                                    {15, false},
                                                                    {16, false},
                                                                    {17, false},
                                                                    {18, false}},
                    0, 0, 6, 1},
        // A step of more than kRunStep starts a run of its own.
        ReceiveCase{"ARunWithALongGapStartsAgain",
                    std::vector<Arrival>{{5, 47, kPacketType, kPayloadSize, 0}} +
                        run(1000, 2, 20000) + run(1007, 5, 60000),
                    frames(5, 1) + frames(6, 5), 0, 0, 6, 1},
        // Neither late nor malformed packets break a run.
        ReceiveCase{"LateAndMalformedPacketsDoNotBreakARun",
                    {{5, 47, kPacketType, kPayloadSize, 0},
                     {1000, 47},
                     {4, 47},
                     {1001, 30},
                     {1001, 47},
                     {1002, 47},
                     {1003, 47},
                     {1004, 47}},
                    frames(5, 1) + frames(6, 5),
                    1,
                    1,
                    4,
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

// Random 27- and 47-byte datagrams between the packets of a stream, some with the header
// of a media packet and a random sequence number: the stream's packets are all pushed.
TEST(MediaPacketFilter, RandomDatagramsDoNotDisturbTheStream) {
    std::mt19937 rng(20);
    MediaPacketFilter filter(true);
    std::vector<std::uint32_t> pushed, expected;
    int taken = 0;
    for (std::uint32_t seq = 100; seq < 200; ++seq) {
        const auto p = packet(seq, 47, 1);
        const auto r = filter.accept(p.data(), 47, std::int64_t(seq) * 20000);
        if (r.verdict == MediaPacketFilter::Verdict::Accepted && !r.rebuilt) pushed.push_back(seq);
        expected.push_back(seq);
        for (int i = 0; i < 10; ++i) {
            std::vector<std::uint8_t> junk(rng() % 2 ? kPacketSize : kRedundantPacketSize);
            for (auto& b : junk) b = std::uint8_t(rng());
            if (i % 2) {
                junk[0] = kPacketType;
                junk[6] = kPayloadSize;
            }
            const auto r = filter.accept(junk.data(), int(junk.size()), std::int64_t(seq) * 20000);
            if (r.verdict == MediaPacketFilter::Verdict::Accepted) ++taken;
        }
    }
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(pushed, expected);
}

TEST(MediaPacketFilter, WithoutRedundancyEveryPacketIsPushed) {
    MediaPacketFilter filter(false);
    std::vector<std::uint32_t> pushed;
    for (std::uint32_t seq : {5u, 8u, 4u}) {
        const auto p = packet(seq, 47, 1);
        const auto r = filter.accept(p.data(), 47, std::int64_t(seq) * 20000);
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
    bad[0] = 0;
    const auto first = packet(5, 27, 1), far = packet(kFar, 27, 1), next = packet(6, 27, 1);
    EXPECT_EQ(filter.accept(first.data(), 27, 0).verdict, MediaPacketFilter::Verdict::Accepted);
    EXPECT_EQ(filter.accept(bad.data(), 27, 1).verdict, MediaPacketFilter::Verdict::Malformed);
    EXPECT_EQ(filter.accept(far.data(), 27, 2).verdict, MediaPacketFilter::Verdict::Held);
    EXPECT_EQ(filter.accept(next.data(), 27, 3).verdict, MediaPacketFilter::Verdict::Accepted);
}

TEST(MediaPacketFilter, ComparesAsSigned32BitWithoutOverflow) {
    MediaPacketFilter filter(true);
    const auto a = packet(0x7FFFFFFFu, 47, 1);
    ASSERT_EQ(filter.accept(a.data(), 47, 0).verdict, MediaPacketFilter::Verdict::Accepted);
    // 0x80000000 is negative as a signed number: far below the last one, another numbering.
    const auto b = packet(0x80000000u, 47, 2);
    EXPECT_EQ(filter.accept(b.data(), 47, 20000).verdict, MediaPacketFilter::Verdict::Held);
    const auto c = packet(0x7FFFFFFEu, 47, 3);
    EXPECT_EQ(filter.accept(c.data(), 47, 40000).verdict, MediaPacketFilter::Verdict::Late);
}
