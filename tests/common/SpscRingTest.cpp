// The lock-free ring between two threads: order, a full ring, entries taken back by the
// producer, positions wrapping; and a producer and a consumer at once, with the producer
// taking back entries too, each entry taken exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "SpscRing.h"

namespace {

// An entry of more than one word, so that a torn copy would show.
struct Entry {
    uint64_t seq;
    uint64_t check;  // ~seq
    int32_t small;
};

Entry entry(uint64_t seq) {
    return Entry{seq, ~seq, static_cast<int32_t>(seq % 1000)};
}

bool whole(const Entry& e) {
    return e.check == ~e.seq && e.small == static_cast<int32_t>(e.seq % 1000);
}

TEST(SpscRing, TakesInOrderAndRefusesWhenFull) {
    SpscRing<Entry, 4> ring;
    Entry out{};
    EXPECT_FALSE(ring.pop(out));
    for (uint64_t i = 0; i < 4; ++i) EXPECT_TRUE(ring.push(entry(i)));
    EXPECT_FALSE(ring.push(entry(4)));
    EXPECT_EQ(ring.size(), 4u);
    for (uint64_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(ring.pop(out));
        EXPECT_EQ(out.seq, i);
        EXPECT_TRUE(whole(out));
    }
    EXPECT_FALSE(ring.pop(out));
    EXPECT_EQ(ring.size(), 0u);
}

TEST(SpscRing, PopIfTakesOnlyWhatIsWantedFromTheOldestEnd) {
    SpscRing<Entry, 8> ring;
    for (uint64_t i = 0; i < 5; ++i) ring.push(entry(i));
    Entry out{};
    const auto below3 = [](const Entry& e) { return e.seq < 3; };
    int taken = 0;
    while (ring.popIf(out, below3)) {
        EXPECT_EQ(out.seq, uint64_t(taken));
        ++taken;
    }
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(ring.size(), 2u);
    // The first entry not wanted stays, and so do the ones behind it.
    ASSERT_TRUE(ring.pop(out));
    EXPECT_EQ(out.seq, 3u);
}

TEST(SpscRing, PositionsWrapAroundTheSlots) {
    SpscRing<Entry, 4> ring;
    Entry out{};
    for (uint64_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE(ring.push(entry(i)));
        if (i % 3 == 2) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_TRUE(ring.pop(out));
                EXPECT_TRUE(whole(out));
            }
        }
    }
    EXPECT_EQ(ring.size(), 1u);
}

// The producer pushes 0, 1, 2, ... and takes back every entry that waits behind more than
// 6 others; the consumer takes the rest. Between them every entry is taken once, each side
// in order, none torn.
TEST(SpscRing, ProducerAndConsumerAtOnceTakeEachEntryOnce) {
    constexpr uint64_t kCount = 200000;
    SpscRing<Entry, 8> ring;
    std::atomic<bool> done{false};
    std::vector<uint64_t> consumed;
    consumed.reserve(kCount);
    std::thread consumer([&] {
        Entry out{};
        for (;;) {
            const bool finished = done.load();
            while (ring.pop(out)) {
                ASSERT_TRUE(whole(out));
                consumed.push_back(out.seq);
            }
            if (finished) return;
            std::this_thread::yield();
        }
    });
    std::vector<uint64_t> withdrawn;
    Entry out{};
    for (uint64_t i = 0; i < kCount; ++i) {
        while (ring.size() > 6 && ring.popIf(out, [&](const Entry& e) { return e.seq + 6 < i; })) {
            ASSERT_TRUE(whole(out));
            withdrawn.push_back(out.seq);
        }
        while (!ring.push(entry(i))) {
            if (ring.pop(out)) withdrawn.push_back(out.seq);
        }
    }
    done = true;
    consumer.join();

    std::vector<int> times(kCount, 0);
    for (const auto* side : {&consumed, &withdrawn}) {
        for (size_t k = 0; k < side->size(); ++k) {
            ++times[(*side)[k]];
            if (k > 0) {
                EXPECT_LT((*side)[k - 1], (*side)[k]);
            }
        }
    }
    for (uint64_t i = 0; i < kCount; ++i) ASSERT_EQ(times[i], 1) << "entry " << i;
    EXPECT_EQ(consumed.size() + withdrawn.size(), kCount);
}

}  // namespace
