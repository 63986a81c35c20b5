// The single-instance holder, with either thread policy: first use creates, a second
// create() is refused, a make function that refuses is asked again, a test reset forgets
// the instance so that the next use reads the environment afresh; and, with the lock,
// concurrent first use from several threads makes one instance.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "SharedInstance.h"
#include "SingleInstances.h"

namespace {

constexpr const char* kEnv = "NETPHONE_SHARED_INSTANCE_PROBE";

// What the holder holds: records the environment of the moment it was made.
template <class Threads>
struct Probe {
    std::string env;
    static inline std::atomic<int> made{0};
    static inline std::atomic<int> destroyed{0};
    static inline std::atomic<int> afterResets{0};
    static inline bool refuse = false;
    static inline Probe* global = nullptr;  // the class's global reference

    Probe() {
        const char* value = std::getenv(kEnv);
        env = value ? value : "";
    }
    ~Probe() { destroyed.fetch_add(1); }

    static Probe* make() {
        if (refuse) return nullptr;
        made.fetch_add(1);
        return new Probe();
    }
    static void afterReset() { afterResets.fetch_add(1); }
};

template <class Threads>
std::string policyName() {
    return std::is_same_v<Threads, SharedInstanceAnyThread> ? "AnyThread" : "OneThread";
}

// The holder of each policy, with a reset name of its own.
template <class Threads>
SharedInstance<Probe<Threads>, Threads>& holder() {
    using P = Probe<Threads>;
    static const std::string resetName = "Probe" + policyName<Threads>();
    static SharedInstance<P, Threads> h(&P::global, resetName.c_str(), &P::afterReset);
    return h;
}

template <class Threads>
class SharedInstanceTest : public testing::Test {
  protected:
    using P = Probe<Threads>;

    void SetUp() override {
        ::setenv(kEnv, "first", 1);
        P::refuse = false;
        SingleInstances::resetForTests();
        P::made = 0;
        P::destroyed = 0;
        P::afterResets = 0;
    }
    void TearDown() override { ::unsetenv(kEnv); }

    static P* get() { return holder<Threads>().get(&P::make); }
    static P* create() { return holder<Threads>().create(&P::make); }
};

struct PolicyNames {
    template <class T>
    static std::string GetName(int) {
        return policyName<T>();
    }
};

using Policies = testing::Types<SharedInstanceAnyThread, SharedInstanceOneThread>;
TYPED_TEST_SUITE(SharedInstanceTest, Policies, PolicyNames);

TYPED_TEST(SharedInstanceTest, FirstUseCreatesAndLaterUsesGetTheSameOne) {
    using P = typename TestFixture::P;
    EXPECT_EQ(P::global, nullptr);
    P* first = this->get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(P::global, first);
    EXPECT_EQ(this->get(), first);
    EXPECT_EQ(P::made, 1);
}

TYPED_TEST(SharedInstanceTest, SecondCreateIsRefused) {
    using P = typename TestFixture::P;
    P* first = this->get();
    EXPECT_EQ(this->create(), nullptr);
    EXPECT_EQ(this->get(), first);
    EXPECT_EQ(P::made, 1);
}

TYPED_TEST(SharedInstanceTest, CreateFirstMakesTheSharedOne) {
    using P = typename TestFixture::P;
    P* made = this->create();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(this->get(), made);
    EXPECT_EQ(this->create(), nullptr);
    EXPECT_EQ(P::made, 1);
}

TYPED_TEST(SharedInstanceTest, RefusedMakeIsAskedAgainOnNextUse) {
    using P = typename TestFixture::P;
    P::refuse = true;
    EXPECT_EQ(this->get(), nullptr);
    EXPECT_EQ(this->create(), nullptr);
    EXPECT_EQ(P::global, nullptr);
    P::refuse = false;
    P* made = this->get();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(P::global, made);
}

TYPED_TEST(SharedInstanceTest, ResetForgetsAndTheNextUseReadsTheEnvironmentAfresh) {
    using P = typename TestFixture::P;
    EXPECT_EQ(this->get()->env, "first");
    ::setenv(kEnv, "second", 1);
    EXPECT_EQ(this->get()->env, "first");  // kept for the life of the instance

    SingleInstances::resetForTests();
    EXPECT_EQ(P::global, nullptr);
    EXPECT_EQ(P::destroyed, 1);
    EXPECT_EQ(P::afterResets, 1);
    EXPECT_EQ(this->get()->env, "second");
    EXPECT_EQ(this->create(), nullptr);
    EXPECT_EQ(P::made, 2);
}

// A holder without a reset name keeps its instance through a test reset.
TEST(SharedInstanceWithoutReset, KeepsItsInstance) {
    using P = Probe<void>;
    static SharedInstance<P, SharedInstanceOneThread> kept;
    P* first = kept.get(&P::make);
    ASSERT_NE(first, nullptr);
    SingleInstances::resetForTests();
    EXPECT_EQ(kept.get(&P::make), first);
    EXPECT_EQ(kept.create(&P::make), nullptr);
    EXPECT_EQ(P::destroyed, 0);
    EXPECT_EQ(P::global, nullptr);  // held by the holder itself
}

// Threads that all use the holder first at once, and again racing to create.
TEST(SharedInstanceLocked, ConcurrentFirstUseMakesOneInstance) {
    using P = Probe<SharedInstanceAnyThread>;
    constexpr int kThreads = 8;
    for (int round = 0; round < 20; ++round) {
        SingleInstances::resetForTests();
        P::made = 0;
        std::vector<P*> seen(kThreads, nullptr);
        std::vector<P*> created(kThreads, nullptr);
        std::latch go(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] {
                go.arrive_and_wait();
                if (i % 2) created[i] = holder<SharedInstanceAnyThread>().create(&P::make);
                seen[i] = holder<SharedInstanceAnyThread>().get(&P::make);
            });
        for (std::thread& t : threads) t.join();
        ASSERT_EQ(P::made, 1) << "round " << round;
        for (P* p : seen) EXPECT_EQ(p, P::global);
        int creators = 0;
        for (P* p : created) {
            if (p) {
                ++creators;
                EXPECT_EQ(p, P::global);
            }
        }
        EXPECT_LE(creators, 1);
    }
}

}  // namespace
