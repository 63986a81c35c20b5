// The event count the engine's threads sleep on.
#include "WakeEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "ThreadWakeups.h"

// A sleeper reads the epoch, tests its condition and then sleeps on the value it read. No second
// thread exists here, so wait() can return only because the earlier notify() still counts; a lost
// one would leave the test hanging.
TEST(WakeEvent, ANotifyAfterTheEpochWasReadIsNeverLost) {
    WakeEvent e;
    const std::uint32_t seen = e.epoch();
    e.notify();  // between the test of a condition and the sleep
    e.wait(seen);
    // Waiting again on the same old epoch returns at once as well, since a wait uses nothing up.
    // True means notified, false means the deadline came first.
    EXPECT_TRUE(e.waitUntil(seen, WakeEvent::nowNs() + 60'000'000'000));
    EXPECT_NE(e.epoch(), seen);
}

TEST(WakeEvent, TimedWaitEndsAtItsDeadline) {
    WakeEvent e;
    const std::int64_t deadline = WakeEvent::nowNs() + 30'000'000;
    EXPECT_FALSE(e.waitUntil(e.epoch(), deadline));
    EXPECT_GE(WakeEvent::nowNs(), deadline);
    // A deadline already passed returns at once.
    EXPECT_FALSE(e.waitUntil(e.epoch(), WakeEvent::nowNs() - 1));
}

TEST(WakeEvent, NotifyWakesEverySleeper) {
    WakeEvent e;
    std::atomic<int> asleep{0};
    // Read before either thread starts. The counter rises just before the sleep, so notify() may
    // come in between, and the old epoch still releases both.
    const std::uint32_t seen = e.epoch();
    auto sleeper = [&] {
        ++asleep;
        e.wait(seen);
    };
    auto timed = [&] {
        ++asleep;
        return e.waitUntil(seen, WakeEvent::nowNs() + 60'000'000'000);
    };
    auto a = std::async(std::launch::async, sleeper);
    auto b = std::async(std::launch::async, timed);
    while (asleep.load() < 2) std::this_thread::yield();
    e.notify();
    // The 20 s bound is shorter than the timed sleeper's 60 s, so being ready here means that the
    // notify woke it.
    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_EQ(b.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(b.get());
}

TEST(ThreadWakeups, CountsTheSwitchesOfEachThreadAndOfTheProcess) {
    WakeupMeter meter;
    meter.begin();
    std::thread sleeper([] {
        for (int i = 0; i < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    sleeper.join();  // ended before end(): still in the process total
    meter.end();
    EXPECT_TRUE(meter.measured());
    EXPECT_GT(meter.seconds(), 0.0);
    // Rate times duration gives back the count: 20 sleeps make at least 20 switches.
    EXPECT_GE(meter.perSecond() * meter.seconds(), 20.0);
    bool found = false;
    for (const ThreadSwitches& t : readThreadSwitches()) found = found || t.switches > 0;
    EXPECT_TRUE(found);
    meter.end();  // a second end changes nothing
    EXPECT_GE(meter.perSecond() * meter.seconds(), 20.0);
}
