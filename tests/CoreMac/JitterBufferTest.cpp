#include "JitterBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

int64_t g_now = 1000;
int64_t FakeSeconds() {
    return g_now;
}

using Packet = std::array<uint8_t, 47>;

Packet MakePacket(uint32_t seq) {
    Packet p{};
    p[0] = 0x80;
    p[2] = uint8_t(seq >> 24);
    p[3] = uint8_t(seq >> 16);
    p[4] = uint8_t(seq >> 8);
    p[5] = uint8_t(seq);
    for (size_t i = 7; i < p.size(); ++i) p[i] = uint8_t(seq + i);
    return p;
}

class JitterBufferTest : public ::testing::Test {
  protected:
    void SetUp() override { g_now = 1000; }

    void Push(uint32_t seq) {
        Packet p = MakePacket(seq);
        jb.Push(p.data(), p.size());
    }
    // Reads one frame; returns its sequence number or -1 when none was delivered.
    int64_t Read() {
        uint8_t out[27];
        if (!jb.ReadData(out)) return -1;
        return FrameList::SequenceOf(out);
    }

    JitterBuffer jb{&FakeSeconds};
    uint32_t next = 1;
};

}  // namespace

TEST_F(JitterBufferTest, PreBuffersUntilHalfTheDepth) {
    EXPECT_EQ(jb.GetMaxDepth(), 18);
    const std::vector<uint32_t> order = {105, 101, 108, 103, 100, 107, 102, 106};
    for (uint32_t s : order) {
        Push(s);
        EXPECT_EQ(Read(), -1) << "depth " << jb.GetCurDepth();
    }
    EXPECT_EQ(jb.GetCurDepth(), 8);
    Push(104);
    EXPECT_EQ(Read(), 100);
    EXPECT_FALSE(jb.IsPreBuffering());
    EXPECT_EQ(jb.GetCurDepth(), 8);
}

TEST_F(JitterBufferTest, ReordersBySequenceAndSkipsGaps) {
    for (uint32_t s : {10u, 12u, 11u, 13u, 14u, 15u, 20u, 17u, 16u}) Push(s);
    std::vector<int64_t> reads;
    for (int i = 0; i < 9; ++i) reads.push_back(Read());
    EXPECT_EQ(reads, (std::vector<int64_t>{10, 11, 12, 13, 14, 15, 16, 17, 20}));
    // Empty: the next read fails and pre-buffering starts again.
    EXPECT_EQ(Read(), -1);
    EXPECT_TRUE(jb.IsPreBuffering());
}

TEST_F(JitterBufferTest, LateFrameIsStillPlayed) {
    for (uint32_t s = 20; s < 29; ++s) Push(s);
    EXPECT_EQ(Read(), 20);
    EXPECT_EQ(Read(), 21);
    Push(5);  // below frames already played
    EXPECT_EQ(Read(), 5);
    EXPECT_EQ(Read(), 22);
}

TEST_F(JitterBufferTest, FullBufferDropsSmallestFrame) {
    for (uint32_t s = 1; s <= 18; ++s) Push(s);
    EXPECT_EQ(jb.GetCurDepth(), 18);
    Push(19);
    EXPECT_EQ(jb.GetCurDepth(), 18);
    EXPECT_EQ(Read(), 2);
}

TEST_F(JitterBufferTest, ShortPacketIsIgnored) {
    Packet p = MakePacket(1);
    jb.Push(p.data(), 26);
    EXPECT_EQ(jb.GetCurDepth(), 0);
}

TEST_F(JitterBufferTest, SetDelayLimitsAndDiscards) {
    struct Case {
        int32_t request;
        int32_t expected;
    };
    for (Case c :
         std::vector<Case>{{40, 30}, {31, 30}, {30, 30}, {2, 6}, {5, 6}, {6, 6}, {10, 10}}) {
        jb.SetDelay(c.request);
        EXPECT_EQ(jb.GetMaxDepth(), c.expected) << "SetDelay(" << c.request << ")";
    }
    jb.SetDelay(18);
    for (uint32_t s : {14u, 3u, 9u, 1u, 12u, 5u, 7u, 11u, 2u, 13u, 4u, 8u, 10u, 6u}) Push(s);
    ASSERT_EQ(jb.GetCurDepth(), 14);
    jb.SetDelay(10);
    EXPECT_EQ(jb.GetCurDepth(), 10);
    EXPECT_EQ(Read(), 5);  // 1..4 were discarded
}

// Twenty pushes into a buffer that starts full (maxDepth 18), of which `full` find it
// full; a read before each of the others makes room.
struct PushWindowCase {
    int full;
    int64_t ringAgo;  // seconds since UpdateRingTime when the window closes; -1: never
    int32_t expectedRise;
};

void PrintTo(const PushWindowCase& c, std::ostream* os) {
    *os << c.full << " full of 20, ring time " << c.ringAgo << " s ago, rise " << c.expectedRise;
}

class PushWindowTest : public JitterBufferTest,
                       public ::testing::WithParamInterface<PushWindowCase> {};

TEST_P(PushWindowTest, WindowAdjustsDepth) {
    const PushWindowCase c = GetParam();
    if (c.ringAgo >= 0) {
        jb.UpdateRingTime();
        g_now += 1;
        jb.UpdateRingTime();  // records only once
        g_now -= 1;
    }
    // First window: 18 pushes into room, 2 into a full buffer: no change.
    for (int i = 0; i < 20; ++i) Push(next++);
    ASSERT_EQ(jb.GetMaxDepth(), 18);
    ASSERT_EQ(jb.GetCurDepth(), 18);

    for (int i = 0; i < 20; ++i) {
        if (i == 19 && c.ringAgo >= 0) g_now = 1000 + c.ringAgo;
        if (i >= c.full) {
            ASSERT_NE(Read(), -1);
        }
        Push(next++);
        if (i < 19) {
            ASSERT_EQ(jb.GetMaxDepth(), 18);
        }
    }
    EXPECT_EQ(jb.GetMaxDepth(), 18 + c.expectedRise);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PushWindowTest,
    ::testing::Values(PushWindowCase{0, -1, 0}, PushWindowCase{2, -1, 0}, PushWindowCase{3, -1, 1},
                      PushWindowCase{4, -1, 1}, PushWindowCase{5, -1, 2}, PushWindowCase{10, -1, 2},
                      PushWindowCase{11, -1, 0}, PushWindowCase{15, -1, 0},
                      PushWindowCase{20, -1, 0}, PushWindowCase{3, 3, 1}, PushWindowCase{10, 3, 2},
                      PushWindowCase{11, 3, 3}, PushWindowCase{14, 3, 3}, PushWindowCase{15, 3, 4},
                      PushWindowCase{20, 5, 4}, PushWindowCase{15, 2, 0}, PushWindowCase{11, 2, 0}),
    [](const ::testing::TestParamInfo<PushWindowCase>& info) {
        const PushWindowCase& c = info.param;
        return std::to_string(c.full) + "full_ring" +
               (c.ringAgo < 0 ? std::string("None") : std::to_string(c.ringAgo) + "s");
    });

TEST_F(JitterBufferTest, LongUninterruptedPlayoutLowersDepth) {
    for (int i = 0; i < 9; ++i) Push(next++);
    ASSERT_NE(Read(), -1);  // ends pre-buffering, not counted
    for (int i = 0; i < 300; ++i) {
        Push(next++);
        ASSERT_NE(Read(), -1);
    }
    // Run dry: the empty read restarts pre-buffering and the count.
    while (Read() != -1) {
    }
    ASSERT_TRUE(jb.IsPreBuffering());
    EXPECT_EQ(jb.GetMaxDepth(), 18);

    for (int i = 0; i < 9; ++i) Push(next++);
    ASSERT_NE(Read(), -1);
    for (int i = 0; i < 359; ++i) {
        Push(next++);
        ASSERT_NE(Read(), -1);
    }
    EXPECT_EQ(jb.GetMaxDepth(), 18);
    Push(next++);
    ASSERT_NE(Read(), -1);
    EXPECT_EQ(jb.GetMaxDepth(), 17);
}

TEST_F(JitterBufferTest, DepthStaysWithinBounds) {
    jb.UpdateRingTime();
    g_now += 10;
    std::mt19937 rng(42);
    int32_t highest = 0;
    int32_t lowest = 100;
    // Bursts that overfill the buffer, then long steady stretches that never run dry.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 400; ++i) Push(next++);
        for (int i = 0; i < 12000; ++i) {
            if (jb.GetCurDepth() < 2 || rng() % 2 == 0) Push(next++);
            Read();
            ASSERT_GE(jb.GetMaxDepth(), 6);
            ASSERT_LE(jb.GetMaxDepth(), 30);
            ASSERT_LE(jb.GetCurDepth(), jb.GetMaxDepth());
            highest = std::max(highest, jb.GetMaxDepth());
            lowest = std::min(lowest, jb.GetMaxDepth());
        }
    }
    EXPECT_EQ(highest, 30);
    EXPECT_EQ(lowest, 6);
}

// The playout read keeps the timeline: each read is one 20 ms slot of the sequence.
struct ReadNextCase {
    const char* name;
    std::vector<int64_t> pushes;  // pushed before the reads; -1: one read happens here
    std::vector<int64_t> reads;   // sequence read, -1 Missing (concealed slot), -2 Empty
};

class ReadNextTest : public JitterBufferTest, public ::testing::WithParamInterface<ReadNextCase> {
  protected:
    int64_t ReadNext() {
        uint8_t out[27];
        switch (jb.ReadNext(out)) {
            case JitterBuffer::Read::Frame:
                return FrameList::SequenceOf(out);
            case JitterBuffer::Read::Missing:
                return -1;
            case JitterBuffer::Read::Empty:
                return -2;
        }
        return -3;
    }
};

TEST_P(ReadNextTest, PlaysEachNumberInItsSlot) {
    const ReadNextCase& c = GetParam();
    std::vector<int64_t> reads;
    for (int64_t p : c.pushes) {
        if (p < 0) {
            reads.push_back(ReadNext());
        } else {
            Push(uint32_t(p));
        }
    }
    while (reads.size() < c.reads.size()) reads.push_back(ReadNext());
    EXPECT_EQ(reads, c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadNextTest,
    ::testing::Values(
        // A lost number is a concealed slot; the later frames keep their own slots.
        ReadNextCase{"GapIsConcealedInPlace",
                     {10, 11, 13, 14, 15, 16, 17, 18, 19},
                     {10, 11, -1, 13, 14, 15, 16, 17, 18, 19, -2}},
        ReadNextCase{"TwoMissingTwoSlots",
                     {10, 11, 14, 15, 16, 17, 18, 19, 20},
                     {10, 11, -1, -1, 14, 15, 16, 17, 18, 19, 20, -2}},
        // A frame that comes after its successors were played, or a repeat, is discarded.
        ReadNextCase{"LateAndRepeatedFramesAreDiscarded",
                     {20, 21, 22, 23, 24, 25, 26, 27, 28, -1, -1, 5, 21, 22},
                     {20, 21, 22, 23, 24, 25, 26, 27, 28, -2}},
        // A reordered frame that is still in time plays in its slot.
        ReadNextCase{"ReorderedFrameInTime",
                     {10, 11, 13, 14, 15, 16, 17, 18, 19, -1, -1, 12},
                     {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, -2}},
        // A jump longer than the concealed run is played at once, as a new start.
        ReadNextCase{"LongJumpPlaysAtOnce",
                     {10, 11, 12, 13, 14, 15, 16, 17, 30},
                     {10, 11, 12, 13, 14, 15, 16, 17, 30, -2}},
        // A full buffer has no room for a missing number: what is there plays at once.
        ReadNextCase{"FullBufferSkipsTheGap",
                     {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, -1, 20},
                     {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, -2}},
        // A push into a full buffer takes the number due next; the next one plays.
        ReadNextCase{"FullPushTakesTheNumberDue",
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, -1, 19, 20},
                     {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, -2}},
        // After running dry, playout starts again from whatever is stored.
        ReadNextCase{"RestartAfterUnderrun",
                     {1,  2,  3,  4,  5,  6,  7,  8,  9,  -1, -1, -1, -1, -1,
                      -1, -1, -1, -1, -1, 14, 15, 16, 17, 18, 19, 20, 21, 22},
                     {1, 2, 3, 4, 5, 6, 7, 8, 9, -2, 14, 15, 16, 17, 18, 19, 20, 21, 22, -2}}),
    [](const ::testing::TestParamInfo<ReadNextCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(JitterBufferTest, ReadNextCountsDiscardedFramesAndKeepsTheReadWindow) {
    for (uint32_t s = 1; s <= 9; ++s) Push(s);
    uint8_t out[27];
    ASSERT_EQ(jb.ReadNext(out), JitterBuffer::Read::Frame);
    Push(1);  // a repeat of a played number
    ASSERT_EQ(jb.ReadNext(out), JitterBuffer::Read::Frame);
    EXPECT_EQ(FrameList::SequenceOf(out), 2u);
    EXPECT_EQ(jb.GetStaleCount(), 1u);
    // Concealed slots count as reads that found audio: 360 of them, with a gap in every
    // other slot, still lower the depth by one.
    uint32_t seq = 10;
    for (uint32_t s = 3; s < seq; ++s) ASSERT_NE(jb.ReadNext(out), JitterBuffer::Read::Empty);
    int reads = 0;
    while (reads < 400 && jb.GetMaxDepth() == 18) {
        Push(seq);
        seq += 2;
        ASSERT_NE(jb.ReadNext(out), JitterBuffer::Read::Empty) << reads;
        ++reads;
    }
    EXPECT_EQ(jb.GetMaxDepth(), 17);
    EXPECT_EQ(8 + reads, 360);  // the reads of 2 to 9 were the window's first 8
}

TEST_F(JitterBufferTest, DropsAreCountedByKind) {
    for (uint32_t s = 1; s <= 19; ++s) Push(s);  // the 19th push drops number 1
    EXPECT_EQ(jb.GetOverflowCount(), 1u);
    EXPECT_EQ(jb.GetCurDepth(), 18);
    jb.SetDelay(10);  // drops 2 to 9
    EXPECT_EQ(jb.GetTrimmedCount(), 8u);
    uint8_t out[27];
    ASSERT_EQ(jb.ReadNext(out), JitterBuffer::Read::Frame);
    EXPECT_EQ(FrameList::SequenceOf(out), 10u);
    Push(20);
    Push(21);  // full again: number 11, the one due, makes room
    EXPECT_EQ(jb.GetOverflowCount(), 2u);
    ASSERT_EQ(jb.ReadNext(out), JitterBuffer::Read::Frame);
    EXPECT_EQ(FrameList::SequenceOf(out), 12u);
    EXPECT_EQ(jb.GetSkippedCount(), 1u);
    EXPECT_EQ(jb.GetStaleCount(), 0u);
}
