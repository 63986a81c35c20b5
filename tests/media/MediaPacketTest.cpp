/*
 * Pins down the byte layout of media packets and the rule by which MediaPacketFilter accepts,
 * drops or rebuilds them. The packet() helper makes real datagrams with buildMediaPacket and cuts
 * them to the wanted length. ReceiveRule feeds the arrivals of one table row to a single filter
 * and compares the pushed frames, in order, with the row. The filter remembers what it has
 * accepted, so the order of arrivals is part of each case.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MediaPacket.h"

namespace {

// The packet is built at full size and cut afterwards, so buildMediaPacket has room for both
// payloads whatever the length asked for. The redundant payload is filled with fill - 1 to tell it
// from the main one. A length of 27 drops it entirely, 30 leaves three bytes of it, and 0 gives an
// empty vector.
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
    // The 0xAA filling would reveal a write to the bytes next to the field, which takes up bytes 2
    // to 5.
    std::memset(p, 0xAA, sizeof p);
    set_sequence_id(p, 0x01020304u);
    EXPECT_EQ(p[1], 0xAA);
    EXPECT_EQ(p[2], 0x01);
    EXPECT_EQ(p[3], 0x02);
    EXPECT_EQ(p[4], 0x03);
    EXPECT_EQ(p[5], 0x04);
    EXPECT_EQ(p[6], 0xAA);
    EXPECT_EQ(get_sequence_id(p), 0x01020304u);
    // A value with its top bit set must come back whole, without being changed by sign extension
    // of its bytes.
    set_sequence_id(p, 0xFFFFFFFEu);
    EXPECT_EQ(get_sequence_id(p), 0xFFFFFFFEu);
}

TEST(MediaPacket, BuildsBothLayouts) {
    std::uint8_t payload[kPayloadSize], previous[kPayloadSize];
    for (int i = 0; i < kPayloadSize; ++i) {
        payload[i] = std::uint8_t(i + 1);
        previous[i] = std::uint8_t(100 + i);
    }
    std::uint8_t p[kRedundantPacketSize] = {};
    // 47 is 7 header bytes plus two payloads of 20; without redundancy it is 7 + 20 = 27.
    ASSERT_EQ(buildMediaPacket(p, 7, payload, previous, true), 47);
    EXPECT_EQ(p[0], 0x86);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(get_sequence_id(p), 7u);
    EXPECT_EQ(p[6], 20);
    EXPECT_EQ(0, std::memcmp(p + 7, payload, 20));
    EXPECT_EQ(0, std::memcmp(p + 27, previous, 20));

    // Full size and zeroed, so the loop below can show that the previous payload was not written.
    std::uint8_t q[kRedundantPacketSize] = {};
    ASSERT_EQ(buildMediaPacket(q, 8, payload, previous, false), 27);
    EXPECT_EQ(0, std::memcmp(q + 7, payload, 20));
    for (int i = 27; i < 47; ++i) EXPECT_EQ(q[i], 0) << "byte " << i;
}

// The receive rule as a table: the packets that arrive and the frames pushed for them.
struct ReceiveCase {
    // Also becomes the suffix of the test's name, so GoogleTest needs it to be unique and made of
    // letters, digits and underscores.
    const char* name;
    std::vector<std::pair<std::uint32_t, int>> arrivals;  // sequence, length
    // Pushed frames: sequence, and whether the frame was rebuilt from redundancy.
    std::vector<std::pair<std::uint32_t, bool>> pushed;
    int late;
    int malformed;
};

// GoogleTest finds this by overload and prints the case name in place of a dump of the object's
// bytes.
void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveRule : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveRule, PushesTheExpectedFrames) {
    const ReceiveCase& c = GetParam();
    MediaPacketFilter filter(true);
    std::vector<std::pair<std::uint32_t, bool>> pushed;
    int late = 0, malformed = 0;
    for (auto [seq, length] : c.arrivals) {
        // For sequence 8 the payload bytes are 24 and the redundant ones 23, so copying the wrong
        // half into a rebuilt frame would show.
        const auto p = packet(seq, length, std::uint8_t(seq * 3));
        const auto r = filter.accept(p.data(), length);
        if (r.verdict == MediaPacketFilter::Verdict::Late) ++late;
        if (r.verdict == MediaPacketFilter::Verdict::Malformed) ++malformed;
        if (r.verdict != MediaPacketFilter::Verdict::Accepted) continue;
        // The rebuilt frame is recorded before the packet that carried it, since it holds the
        // earlier sequence: after 6, packet 8 gives 7 and then 8.
        if (r.rebuilt) {
            // Header bytes 0, 1 and 6 of the packet, sequence s - 1, the redundant payload.
            EXPECT_EQ(r.rebuiltFrame[0], p[0]);
            EXPECT_EQ(r.rebuiltFrame[1], p[1]);
            EXPECT_EQ(r.rebuiltFrame[6], p[6]);
            EXPECT_EQ(0, std::memcmp(r.rebuiltFrame + 7, p.data() + 27, 20));
            pushed.emplace_back(get_sequence_id(r.rebuiltFrame), true);
        }
        pushed.emplace_back(get_sequence_id(p.data()), false);
    }
    EXPECT_EQ(pushed, c.pushed);
    EXPECT_EQ(late, c.late);
    EXPECT_EQ(malformed, c.malformed);
}

// A packet carries only one earlier payload, so 9 after 5 brings back 8 while 6 and 7 stay lost.
// Late means strictly below the last accepted number, hence a repeated 5 is pushed again. In the
// wrong-length row, lengths 30, 0 and 46 count as malformed and must not move the last number to
// 9, or the 6 that follows would be late.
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
        ReceiveCase{"FirstPacketIsTakenAsItIs", {{100, 47}, {99, 47}}, {{100, false}}, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MediaPacketFilter, WithoutRedundancyEveryPacketIsPushed) {
    MediaPacketFilter filter(false);
    std::vector<std::uint32_t> pushed;
    // With redundancy on, the same arrivals would rebuild 7 and drop 4 as late; here the full
    // length of 47 changes nothing.
    for (std::uint32_t seq : {5u, 8u, 4u}) {
        const auto p = packet(seq, 47, 1);
        const auto r = filter.accept(p.data(), 47);
        ASSERT_EQ(r.verdict, MediaPacketFilter::Verdict::Accepted);
        EXPECT_FALSE(r.rebuilt);
        pushed.push_back(seq);
    }
    EXPECT_EQ(pushed, (std::vector<std::uint32_t>{5, 8, 4}));
}

TEST(MediaPacketFilter, ComparesAsSigned32BitWithoutOverflow) {
    MediaPacketFilter filter(true);
    // The largest positive signed 32-bit value; the packet after it is its direct successor when
    // counted unsigned.
    const auto a = packet(0x7FFFFFFFu, 47, 1);
    ASSERT_EQ(filter.accept(a.data(), 47).verdict, MediaPacketFilter::Verdict::Accepted);
    // 0x80000000 is negative as a signed number: below the last one, hence late.
    const auto b = packet(0x80000000u, 47, 2);
    EXPECT_EQ(filter.accept(b.data(), 47).verdict, MediaPacketFilter::Verdict::Late);
}
