/*
 * Checks NotificationCenter on local instances, so no test sees another's observers. Observers are
 * added under a name, a post calls those of that name before it returns, and a token or the end of
 * a ScopedObserver's scope takes one out again. Removal during a delivery and posts from several
 * threads at once are covered too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "NotificationCenter.h"

TEST(NotificationCenter, DeliversSynchronouslyToObserversOfTheName) {
    NotificationCenter center;
    std::vector<std::string> seen;
    auto t1 = center.addObserver(nf::kVoipCleared,
                                 [&](const Notification& n) { seen.push_back("a:" + n.text); });
    auto t2 = center.addObserver(nf::kVoipCleared,
                                 [&](const Notification& n) { seen.push_back("b:" + n.text); });
    // The token is dropped, which leaves the observer registered; "esta" missing from seen shows
    // that posts are matched by name.
    center.addObserver(nf::kVoipEsta, [&](const Notification&) { seen.push_back("esta"); });

    center.post(nf::kVoipCleared, "主叫挂断");
    EXPECT_EQ(seen, (std::vector<std::string>{"a:主叫挂断", "b:主叫挂断"}));

    center.removeObserver(t1);
    seen.clear();
    center.post(nf::kVoipCleared, "通话结束");
    EXPECT_EQ(seen, (std::vector<std::string>{"b:通话结束"}));
    center.removeObserver(t2);
    EXPECT_EQ(center.observerCount(nf::kVoipCleared), 0u);
}

TEST(NotificationCenter, PostingANameWithoutObserversDoesNothing) {
    NotificationCenter center;
    center.post(nf::kVoipRing);
    center.post(nf::kVoiRefused, {}, {{"ErrorCode", "105"}, {"ErrorMsg", "x"}});
    SUCCEED();
}

TEST(NotificationCenter, CarriesADictionary) {
    NotificationCenter center;
    std::map<std::string, std::string> got;
    center.addObserver(nf::kVoiRefused, [&](const Notification& n) { got = n.dict; });
    center.post(nf::kVoiRefused, {}, {{"ErrorCode", "106"}, {"ErrorMsg", "余额不足"}});
    EXPECT_EQ(got.at("ErrorCode"), "106");
    EXPECT_EQ(got.at("ErrorMsg"), "余额不足");
}

TEST(NotificationCenter, ObserverMayRemoveAnotherDuringDelivery) {
    NotificationCenter center;
    int second = 0;
    // Declared before either observer: the first lambda captures it by reference and reads it only
    // at the post, when it holds the second token.
    NotificationCenter::Token t2 = 0;
    center.addObserver(nf::kSoundStop, [&](const Notification&) { center.removeObserver(t2); });
    t2 = center.addObserver(nf::kSoundStop, [&](const Notification&) { ++second; });
    center.post(nf::kSoundStop);
    // The observer added first removes the second before its turn, so delivery must notice the
    // removal; calling blindly from a list copied at the start would give 1.
    EXPECT_EQ(second, 0);
}

TEST(NotificationCenter, ScopedObserverRemovesItself) {
    NotificationCenter center;
    int count = 0;
    {
        ScopedObserver o(
            nf::kSoundStart, [&](const Notification&) { ++count; }, center);
        center.post(nf::kSoundStart);
    }
    center.post(nf::kSoundStart);
    EXPECT_EQ(count, 1);
}

TEST(NotificationCenter, PostsFromManyThreadsReachEveryObserver) {
    NotificationCenter center;
    // Atomic because the callback can run on several posting threads at once; 8 threads of 1000
    // posts give 8000.
    std::atomic<int> count{0};
    center.addObserver(nf::kVoipClosed, [&](const Notification&) { ++count; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int j = 0; j < 1000; ++j) center.post(nf::kVoipClosed);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(count.load(), 8000);
}
