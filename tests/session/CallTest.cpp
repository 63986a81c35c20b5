// Session::Call against a real netphone-service over loopback: the typed signals of one
// call, each once and in order, the established clock, the failure decision, and the
// record the call writes.
#include <gtest/gtest.h>

#include "Call.h"
#include "CallManager.h"
#include "CallTestSupport.h"
#include "ClosedPort.h"
#include "MyDb.h"
#include "UserInfoManager.h"

using namespace calltest;
using Kind = Session::CallOutcome::Kind;

namespace {

class CallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        home = std::make_unique<ScratchHome>();
        CallManager::setAudioSettings(AudioSettings::files({}, {}));
        UserInfoManager::sharedInstance()->saveName("alice_test", "secret1");
    }

    std::unique_ptr<ServiceProcess> startService() {
        auto s = std::make_unique<ServiceProcess>(
            QStringList{"--account", "alice_test:secret1:5.00", "--account", "broke_user:secret2:0",
                        "--ring-ms", "100", "--answer-ms", "200"});
        EXPECT_TRUE(s->ready());
        return s;
    }

    // The names of the call's signals, in the order they came.
    struct Events {
        explicit Events(Session::Call& call) {
            QObject::connect(&call, &Session::Call::ringing,
                             [this] { names.push_back("ringing"); });
            QObject::connect(&call, &Session::Call::established,
                             [this] { names.push_back("established"); });
            QObject::connect(&call, &Session::Call::refused,
                             [this](const Session::RefusalRecord& r) {
                                 names.push_back("refused");
                                 refusal = r;
                             });
            QObject::connect(&call, &Session::Call::ended,
                             [this](const Session::CallOutcome& o, std::optional<int32_t> s) {
                                 names.push_back("ended");
                                 outcome = o;
                                 seconds = s;
                                 endedAt.start();
                             });
        }
        std::vector<std::string> names;
        Session::RefusalRecord refusal;
        Session::CallOutcome outcome;
        std::optional<int32_t> seconds;
        QElapsedTimer endedAt;
    };

    std::unique_ptr<ScratchHome> home;
};

TEST_F(CallTest, HungUpCallSignalsOnceInOrderAndRecordsItsDuration) {
    auto service = startService();
    Session::Call call("13912345678");
    Events events(call);
    ASSERT_TRUE(call.place({service->voipHost(), service->voipPort()}));
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.isEstablished(); }));
    EXPECT_TRUE(call.everConnected());
    EXPECT_GE(call.setupMs(), 0);
    // The clock runs from "established".
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.establishedSeconds() >= 1; }, 10000));
    call.hangUp();
    EXPECT_FALSE(call.manager());  // given up at the hang-up; it ends by itself
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasEnded(); }));
    EXPECT_EQ(events.outcome.kind, Kind::HungUp);
    EXPECT_FALSE(events.outcome.failed());
    ASSERT_TRUE(events.seconds);
    EXPECT_GE(*events.seconds, 1);
    // The clock stopped at the end.
    const std::optional<int32_t> atEnd = call.establishedSeconds();
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasFinished(); }));
    EXPECT_EQ(call.establishedSeconds(), atEnd);
    EXPECT_EQ(events.names, (std::vector<std::string>{"ringing", "established", "ended"}));

    // The record: the number and the duration, the cost given.
    ASSERT_TRUE(call.recordNow(QStringLiteral("0.10")));
    const QList<CallRecord> records = MyDb::sharedInstance()->readArrayFromDisk();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first()._phone(), QStringLiteral("13912345678"));
    EXPECT_EQ(records.first()._seconds(), QString::number(*atEnd));
    EXPECT_EQ(records.first()._cost(), QStringLiteral("0.10"));
}

TEST_F(CallTest, RefusalComesWithItsRecordAndEndsAtTheClearing) {
    auto service = startService();
    UserInfoManager::sharedInstance()->saveName("broke_user", "secret2");
    Session::Call call("13912345678");
    Events events(call);
    ASSERT_TRUE(call.place({service->voipHost(), service->voipPort()}));
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasEnded(); }, 10000));
    EXPECT_EQ(events.names.back(), "ended");
    EXPECT_EQ(std::count(events.names.begin(), events.names.end(), "refused"), 1);
    EXPECT_EQ(events.refusal.code, QStringLiteral("422"));
    EXPECT_EQ(events.refusal.message, QStringLiteral("您的话费不足本次通,请及时充值"));
    EXPECT_EQ(events.outcome.kind, Kind::Refused);
    EXPECT_EQ(events.outcome.reason, QStringLiteral("主叫挂断"));  // the manager's clearing
    EXPECT_FALSE(events.seconds);
    EXPECT_TRUE(call.isRefused());
}

// A server that cannot be reached: the call is over as soon as the connection closes (no
// wait for the manager's clearing a second later), and it hangs itself up.
TEST_F(CallTest, ConnectionNeverMadeEndsAtOnceAsNeverConnected) {
    Session::Call call("13912345678");
    Events events(call);
    int closed = 0;
    QObject::connect(&call, &Session::Call::closed, [&closed] { ++closed; });
    ASSERT_TRUE(call.place({"127.0.0.1", testsupport::closedPort()}));
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasEnded(); }, 10000));
    EXPECT_EQ(events.outcome.kind, Kind::NeverConnected);
    EXPECT_TRUE(events.outcome.failed());
    EXPECT_FALSE(events.seconds);
    EXPECT_TRUE(call.isHungUp());
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(call.everConnected());
    // The manager's clearing a second later changes nothing.
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasFinished(); }));
    EXPECT_EQ(events.names, (std::vector<std::string>{"ended"}));
    EXPECT_EQ(events.outcome.kind, Kind::NeverConnected);
}

// No attempt can start (no usable server): ended() comes before place() returns.
TEST_F(CallTest, AttemptThatCannotStartEndsBeforePlaceReturns) {
    Session::Call call("13912345678");
    Events events(call);
    EXPECT_FALSE(call.place({QString(), 0}));
    EXPECT_EQ(events.names, (std::vector<std::string>{"ended"}));
    EXPECT_EQ(events.outcome.kind, Kind::NeverConnected);
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasFinished(); }));
}

// The service stops while the call is established: the call is lost, with its duration,
// at once.
TEST_F(CallTest, ServiceGoneMidCallIsALostCallWithItsDuration) {
    auto service = startService();
    Session::Call call("13912345678");
    Events events(call);
    ASSERT_TRUE(call.place({service->voipHost(), service->voipPort()}));
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.isEstablished(); }));
    service->terminate();
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasEnded(); }, 10000));
    EXPECT_EQ(events.outcome.kind, Kind::Lost);
    EXPECT_TRUE(events.seconds);
    EXPECT_TRUE(call.isHungUp());
    ASSERT_TRUE(testsupport::waitEvents([&] { return call.hasFinished(); }));
    EXPECT_EQ(events.names, (std::vector<std::string>{"ringing", "established", "ended"}));
}

// Two calls at once: each follows its own manager only.
TEST_F(CallTest, EachCallHearsItsOwnManagerOnly) {
    auto service = startService();
    Session::Call first("13912345678");
    Events a(first);
    ASSERT_TRUE(first.place({service->voipHost(), service->voipPort()}));
    ASSERT_TRUE(testsupport::waitEvents([&] { return first.isEstablished(); }));
    first.hangUp();
    // The next call starts within the second the first one's manager still has.
    Session::Call second("13987654321");
    Events b(second);
    ASSERT_TRUE(second.place({service->voipHost(), service->voipPort()}));
    ASSERT_TRUE(testsupport::waitEvents([&] { return first.hasFinished(); }));
    EXPECT_EQ(a.outcome.kind, Kind::HungUp);
    EXPECT_FALSE(second.hasEnded());
    ASSERT_TRUE(testsupport::waitEvents([&] { return second.isEstablished(); }));
    second.hangUp();
    ASSERT_TRUE(testsupport::waitEvents([&] { return second.hasFinished(); }));
    EXPECT_EQ(b.names, (std::vector<std::string>{"ringing", "established", "ended"}));
    EXPECT_EQ(a.names, (std::vector<std::string>{"ringing", "established", "ended"}));
}

TEST(CallCost, ABalanceThatWentUpLeavesTheCostUnknown) {
    struct Case {
        const char *before, *after;
        std::optional<QString> cost;
    };
    for (const Case& c : std::vector<Case>{{"5.00", "4.90", "0.10"},
                                           {"5.00", "5.00", "0.00"},
                                           {"4.90", "5.00", std::nullopt},  // a top-up
                                           {"5.00", "四元", std::nullopt}})
        EXPECT_EQ(Session::costBetween(c.before, c.after), c.cost) << c.before << " " << c.after;
}

}  // namespace
