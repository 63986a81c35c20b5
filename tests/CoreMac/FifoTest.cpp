/*
 * Tests a queue of fixed-size frames, where Create sets the number of places and the bytes per
 * frame, Push copies a frame in and Pop copies the oldest one out. A push to a full queue drops
 * the oldest frame instead of failing. The last test covers LockedFifo, which adds a mutex and a
 * count that can be read without it.
 */
#include "FIFO.h"

#include <gtest/gtest.h>

#include "LockedFifo.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

namespace {
// All bytes are equal, so comparing whole arrays also reveals a frame that was copied only in
// part.
std::array<uint8_t, 20> Frame(uint8_t value) {
    std::array<uint8_t, 20> f;
    f.fill(value);
    return f;
}
}  // namespace

TEST(FifoTest, FullFifoOverwritesOldestFrame) {
    FIFO fifo;
    fifo.Create(8, 20);
    for (uint8_t i = 1; i <= 9; ++i) fifo.Push(Frame(i).data(), 20);
    EXPECT_EQ(fifo.GetBufferCount(), 8);
    // The sequence counts pushes, not frames held: nine here, although frame 1 was overwritten and
    // only 2 to 9 remain.
    EXPECT_EQ(fifo.GetSequence(), 9);
    std::array<uint8_t, 20> out{};
    for (uint8_t expected = 2; expected <= 9; ++expected) {
        ASSERT_TRUE(fifo.Pop(out.data()));
        EXPECT_EQ(out, Frame(expected));
    }
    EXPECT_EQ(fifo.GetBufferCount(), 0);
}

TEST(FifoTest, EmptyPopZeroesDestination) {
    FIFO fifo;
    fifo.Create(4, 20);
    // Filled beforehand so that the zeroing shows.
    std::array<uint8_t, 20> out = Frame(0xAA);
    EXPECT_FALSE(fifo.Pop(out.data()));
    EXPECT_EQ(out, Frame(0));
}

TEST(FifoTest, BeforeCreateNothingHappens) {
    FIFO fifo;
    fifo.Push(Frame(1).data(), 20);
    std::array<uint8_t, 20> out = Frame(0xAA);
    EXPECT_FALSE(fifo.Pop(out.data()));
    // Unlike a pop from an empty queue after Create, this one leaves the destination untouched.
    EXPECT_EQ(out, Frame(0xAA));
    EXPECT_EQ(fifo.GetBufferCount(), 0);
    EXPECT_EQ(fifo.GetMaxCount(), 0);
    EXPECT_EQ(fifo.GetSequence(), 0);
}

TEST(FifoTest, NodesAreConservedThroughPushesAndPops) {
    FIFO fifo;
    fifo.Create(16, 320);
    EXPECT_EQ(fifo.GetMaxCount(), 16);
    // A fixed seed repeats the same run each time. Pushes outnumber pops about two to one, so the
    // 16 places fill up and overwriting is exercised too.
    std::mt19937 rng(7);
    uint8_t buf[320] = {};
    for (int i = 0; i < 2000; ++i) {
        if (rng() % 3 != 0) {
            fifo.Push(buf, 320);
        } else {
            fifo.Pop(buf);
        }
        // Each node is either free or queued; a sum that differs from the maximum means one was
        // lost or listed twice.
        ASSERT_EQ(fifo.GetFreeCount() + fifo.GetBufferCount(), fifo.GetMaxCount());
    }
}

TEST(FifoTest, PopsInPushOrderAndShortPushKeepsFrameSize) {
    FIFO fifo;
    fifo.Create(8, 20);
    fifo.Push(Frame(1).data(), 20);
    const uint8_t shortFrame[5] = {7, 7, 7, 7, 7};
    fifo.Push(shortFrame, 5);
    std::array<uint8_t, 20> out{};
    ASSERT_TRUE(fifo.Pop(out.data()));
    EXPECT_EQ(out, Frame(1));
    ASSERT_TRUE(fifo.Pop(out.data()));
    // Only the five bytes pushed are compared; what the other 15 hold is left open.
    EXPECT_EQ(0, std::memcmp(out.data(), shortFrame, 5));
}

TEST(FifoTest, OverlongPushIsCutToFrameSize) {
    FIFO fifo;
    fifo.Create(2, 20);
    uint8_t big[64];
    std::memset(big, 3, sizeof big);
    fifo.Push(big, 64);  // must not write past the 20-byte node
    std::array<uint8_t, 20> out{};
    ASSERT_TRUE(fifo.Pop(out.data()));
    EXPECT_EQ(out, Frame(3));
}

TEST(FifoTest, CreateAgainDiscardsQueuedFrames) {
    FIFO fifo;
    fifo.Create(8, 20);
    for (uint8_t i = 0; i < 5; ++i) fifo.Push(Frame(i).data(), 20);
    // Both the number of places and the frame size change, so the old nodes cannot simply be kept.
    fifo.Create(4, 10);
    EXPECT_EQ(fifo.GetBufferCount(), 0);
    EXPECT_EQ(fifo.GetFreeCount(), 4);
    EXPECT_EQ(fifo.GetMaxCount(), 4);
    EXPECT_EQ(fifo.GetBufSize(), 10);
}

// The unlocked count follows every push and pop, the overwrite of a full queue and the
// pop of an empty one; Push reports the count it found, so a full queue shows as full.
TEST(LockedFifoTest, PushReportsCountBeforeAndQueuedFollowsEveryChange) {
    LockedFifo fifo;
    fifo.Create(3, 20);
    EXPECT_EQ(fifo.GetQueued(), 0);
    // Pushes 4 and 5 both find three frames and each replaces the oldest, which leaves 3, 4 and 5
    // for the pops below.
    const int32_t before[] = {0, 1, 2, 3, 3};
    for (uint8_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fifo.Push(Frame(i + 1).data(), 20), before[i]) << "push " << int(i + 1);
        EXPECT_EQ(fifo.GetQueued(), std::min(i + 1, 3));
    }
    std::array<uint8_t, 20> out{};
    for (uint8_t expected = 3; expected <= 5; ++expected) {
        ASSERT_TRUE(fifo.Pop(out.data()));
        EXPECT_EQ(out, Frame(expected));
        EXPECT_EQ(fifo.GetQueued(), 5 - expected);
        EXPECT_EQ(fifo.GetBufferCount(), 5 - expected);
    }
    // A failed pop must not take the count below zero.
    EXPECT_FALSE(fifo.Pop(out.data()));
    EXPECT_EQ(fifo.GetQueued(), 0);
    {
        // The Locked methods leave locking to the caller. The block releases the mutex before the
        // calls that follow it.
        MutexLock lock(fifo.GetMutex());
        fifo.PushLocked(Frame(7).data(), 20);
        EXPECT_EQ(fifo.GetBufferCountLocked(), 1);
    }
    EXPECT_EQ(fifo.GetQueued(), 1);
    // One frame is still queued, so this checks that Create resets the unlocked count as well.
    fifo.Create(3, 20);
    EXPECT_EQ(fifo.GetQueued(), 0);
}
