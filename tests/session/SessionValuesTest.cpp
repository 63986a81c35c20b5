// The plain values of src/session behind a call's extras: what each call cost from the
// balance replies around it, that cost kept in the call's own record, the month's figures
// of the call log, and the line-quality levels. Moved here from the screens' tests
// (BalanceExtrasTest), since they test the session's values, not a screen; the cost cases
// follow the rule that every billed call's cost reaches its row.
#include <gtest/gtest.h>

#include <QDate>

#include "AccountSession.h"
#include "CallCostTracker.h"
#include "CallPlacement.h"
#include "CallQuality.h"
#include "MyDb.h"
#include "ScratchHome.h"

using Session::CallCostTracker;
using Session::CallQuality;
using Session::Quality;

namespace {

const QString n1 = QStringLiteral("13912345678"), n2 = QStringLiteral("13987654321");

CallRecord recordOf(const QString& number, const QString& clock) {
    CallRecord r(number, QStringLiteral("2027-01-03"));
    r.set_clock(clock);
    r.set_seconds(QStringLiteral("30"));
    return r;
}

TEST(CallCostTracker, OnTimeTheFirstReplyAfterTheEndGivesTheFigureOnce) {
    CallCostTracker t;
    const uint64_t s1 = t.callStarted(n1, QStringLiteral("5.00"));
    t.callEnded(s1, 65, recordOf(n1, "09:00"));
    EXPECT_TRUE(t.awaiting(s1));
    const uint64_t ticket = t.requestStarted();
    const auto figure = t.balanceArrived(ticket, QStringLiteral("4.90"));
    ASSERT_TRUE(figure);
    EXPECT_EQ(figure->serial, s1);
    EXPECT_EQ(figure->number, n1);
    EXPECT_EQ(figure->seconds, 65);
    EXPECT_EQ(figure->cost, QStringLiteral("0.10"));
    EXPECT_EQ(figure->record, recordOf(n1, "09:00"));
    EXPECT_FALSE(t.balanceArrived(ticket, QStringLiteral("4.90")));
    EXPECT_FALSE(t.awaiting());
    // The next call starts from that balance.
    const uint64_t s2 = t.callStarted(n2, QStringLiteral("4.90"));
    t.callEnded(s2, 10, recordOf(n2, "09:05"));
    const auto next = t.balanceArrived(t.requestStarted(), QStringLiteral("4.60"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->cost, QStringLiteral("0.30"));
    EXPECT_EQ(next->number, n2);
}

// The next call started within the two seconds: the first call's balance comes while the
// second runs (the service charges a call when it ends), and each call gets its own cost.
TEST(CallCostTracker, NextCallStartedSoonAfterEachGetsItsCost) {
    CallCostTracker t;
    const uint64_t s1 = t.callStarted(n1, QStringLiteral("5.00"));
    t.callEnded(s1, 30, recordOf(n1, "09:00"));
    const uint64_t first = t.requestStarted();
    const uint64_t s2 = t.callStarted(n2, QStringLiteral("5.00"));  // the old balance on show
    const auto one = t.balanceArrived(first, QStringLiteral("4.90"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->serial, s1);
    EXPECT_EQ(one->cost, QStringLiteral("0.10"));
    t.callEnded(s2, 30, recordOf(n2, "09:01"));
    const auto two = t.balanceArrived(t.requestStarted(), QStringLiteral("4.70"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->serial, s2);
    EXPECT_EQ(two->cost, QStringLiteral("0.20"));
}

// A call hung up moments ago, whose end had not come when the next started.
TEST(CallCostTracker, CallStartedBeforeThePreviousEndedStillGetsBoth) {
    CallCostTracker t;
    const uint64_t s1 = t.callStarted(n1, QStringLiteral("5.00"));
    const uint64_t s2 = t.callStarted(n2, QStringLiteral("5.00"));
    t.callEnded(s1, 20, recordOf(n1, "09:00"));
    const auto one = t.balanceArrived(t.requestStarted(), QStringLiteral("4.90"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->serial, s1);
    t.callEnded(s2, 20, recordOf(n2, "09:01"));
    const auto two = t.balanceArrived(t.requestStarted(), QStringLiteral("4.80"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->cost, QStringLiteral("0.10"));
}

TEST(CallCostTracker, FailedRepliesLateRepliesAndSums) {
    {  // A failed reply gives nothing; the next successful one still settles the call.
        CallCostTracker t;
        const uint64_t s = t.callStarted(n1, QStringLiteral("5.00"));
        t.callEnded(s, 20, recordOf(n1, "09:00"));
        EXPECT_FALSE(t.balanceArrived(t.requestStarted(), QString()));
        const auto later = t.balanceArrived(t.requestStarted(), QStringLiteral("4.90"));
        ASSERT_TRUE(later);
        EXPECT_EQ(later->cost, QStringLiteral("0.10"));
    }
    {  // Two calls settled by one reply: their sum cannot be split, neither gets a figure,
       // and the next call starts from that reply.
        CallCostTracker t;
        const uint64_t s1 = t.callStarted(n1, QStringLiteral("5.00"));
        t.callEnded(s1, 20, recordOf(n1, "09:00"));
        const uint64_t s2 = t.callStarted(n2, QStringLiteral("5.00"));
        t.callEnded(s2, 20, recordOf(n2, "09:01"));
        EXPECT_FALSE(t.balanceArrived(t.requestStarted(), QStringLiteral("4.80")));
        EXPECT_FALSE(t.awaiting());
        const uint64_t s3 = t.callStarted(n1, QStringLiteral("4.80"));
        t.callEnded(s3, 20, recordOf(n1, "09:02"));
        const auto three = t.balanceArrived(t.requestStarted(), QStringLiteral("4.70"));
        ASSERT_TRUE(three);
        EXPECT_EQ(three->cost, QStringLiteral("0.10"));
    }
    {  // A reply older than one already counted is ignored.
        CallCostTracker t;
        const uint64_t s1 = t.callStarted(n1, QStringLiteral("5.00"));
        t.callEnded(s1, 20, recordOf(n1, "09:00"));
        const uint64_t old = t.requestStarted();
        const uint64_t s2 = t.callStarted(n2, QStringLiteral("5.00"));
        t.callEnded(s2, 20, recordOf(n2, "09:01"));
        const uint64_t newer = t.requestStarted();
        EXPECT_FALSE(t.balanceArrived(newer, QStringLiteral("4.80")));  // a sum
        EXPECT_FALSE(t.balanceArrived(old, QStringLiteral("4.90")));
    }
}

TEST(CallCostTracker, NothingToTrustGivesNoFigure) {
    CallCostTracker t;
    // No balance read before the call.
    uint64_t s = t.callStarted(n1, QString());
    t.callEnded(s, 20, recordOf(n1, "09:00"));
    EXPECT_FALSE(t.balanceArrived(t.requestStarted(), QStringLiteral("4.90")));
    // A balance that is no amount.
    s = t.callStarted(n1, QStringLiteral("4.90"));
    t.callEnded(s, 20, recordOf(n1, "09:01"));
    EXPECT_FALSE(t.balanceArrived(t.requestStarted(), QStringLiteral("四元")));
    // A top-up during the call.
    s = t.callStarted(n1, QStringLiteral("1.00"));
    t.callEnded(s, 20, recordOf(n1, "09:02"));
    EXPECT_FALSE(t.balanceArrived(t.requestStarted(), QStringLiteral("21.00")));
    // An attempt never established costs nothing and waits for nothing.
    s = t.callStarted(n1, QStringLiteral("21.00"));
    t.callEnded(s, std::nullopt, recordOf(n1, "09:03"));
    EXPECT_FALSE(t.awaiting(s));
    EXPECT_FALSE(t.awaiting());
    EXPECT_FALSE(t.balanceArrived(t.requestStarted(), QStringLiteral("21.00")));
}

class CostInTheRecord : public ::testing::Test {
  protected:
    ScratchHome home;
};

TEST_F(CostInTheRecord, GoesIntoTheLastRecordOnly) {
    MyDb* db = MyDb::sharedInstance();
    const CallRecord older(QStringLiteral("13800000001"), QStringLiteral("2026-12-01"));
    const CallRecord costed(QStringLiteral("13800000002"), QStringLiteral("2026-12-02"),
                            QStringLiteral("0.30"));
    const CallRecord last(QStringLiteral("13912345678"), QStringLiteral("2026-12-03"));
    ASSERT_TRUE(db->writeArrayToDisk({older, costed, last}));

    // Another number, or a record that has its cost already: nothing changes.
    EXPECT_FALSE(
        Session::addCostToLastRecord(QStringLiteral("13800000001"), QStringLiteral("0.10")));
    EXPECT_EQ(db->readArrayFromDisk(), (QList<CallRecord>{older, costed, last}));

    EXPECT_TRUE(
        Session::addCostToLastRecord(QStringLiteral("13912345678"), QStringLiteral("0.10")));
    const QList<CallRecord> records = db->readArrayFromDisk();
    ASSERT_EQ(records.size(), 3);  // updated in place, not appended
    EXPECT_EQ(records.at(0), older);
    EXPECT_TRUE(records.at(0)._cost().isNull());
    EXPECT_EQ(records.at(1), costed);
    EXPECT_EQ(records.at(2), CallRecord(last._phone(), last._time(), QStringLiteral("0.10")));
    // Once only.
    EXPECT_FALSE(
        Session::addCostToLastRecord(QStringLiteral("13912345678"), QStringLiteral("0.20")));
    EXPECT_EQ(db->readArrayFromDisk().last()._cost(), QStringLiteral("0.10"));

    // No log at all.
    ASSERT_TRUE(db->writeArrayToDisk({}));
    EXPECT_FALSE(
        Session::addCostToLastRecord(QStringLiteral("13912345678"), QStringLiteral("0.10")));
    EXPECT_TRUE(db->readArrayFromDisk().isEmpty());
}

// A call's cost goes into that call's own record, also when a later call's record came
// after it.
TEST_F(CostInTheRecord, GoesIntoTheCallsOwnRecord) {
    MyDb* db = MyDb::sharedInstance();
    const CallRecord first = recordOf(n1, "09:00"), second = recordOf(n1, "09:01");
    ASSERT_TRUE(db->writeArrayToDisk({first, second}));
    const QString path = db->arrayPathInDisk();
    ASSERT_TRUE(db->addCostToRecordAt(path, first, QStringLiteral("0.10")));
    QList<CallRecord> records = db->readArrayFromDisk();
    EXPECT_EQ(records.at(0)._cost(), QStringLiteral("0.10"));
    EXPECT_TRUE(records.at(1)._cost().isNull());
    // Once only; a record that is not in the log changes nothing.
    EXPECT_FALSE(db->addCostToRecordAt(path, first, QStringLiteral("0.20")));
    EXPECT_FALSE(db->addCostToRecordAt(path, recordOf(n2, "09:00"), QStringLiteral("0.20")));
    EXPECT_EQ(db->readArrayFromDisk().at(0)._cost(), QStringLiteral("0.10"));
}

TEST(MonthCosts, AttemptsNeverEstablishedAreCountedApart) {
    const QDate today(2027, 1, 3);
    CallRecord attempt(n1, QStringLiteral("2027-01-03"));
    attempt.set_clock(QStringLiteral("09:00"));  // written now, without a duration
    CallRecord called = recordOf(n1, "09:01");
    called.set_cost(QStringLiteral("0.10"));
    const CallRecord unknown = recordOf(n2, "09:02");
    const CallRecord old(n2, QStringLiteral("2027-01-02"));  // an older version's record
    const Session::MonthCosts m =
        Session::monthCosts({attempt, called, unknown, old, attempt}, today);
    EXPECT_EQ(m.calls, 3);
    EXPECT_EQ(m.unknown, 2);
    EXPECT_EQ(m.attempts, 2);
    EXPECT_EQ(m.total, QStringLiteral("0.10"));
    EXPECT_TRUE(Session::isUnconnectedAttempt(attempt));
    EXPECT_FALSE(Session::isUnconnectedAttempt(old));
    EXPECT_FALSE(Session::isUnconnectedAttempt(called));
}

TEST(CallQuality, Levels) {
    struct Case {
        const char* name;
        uint64_t played, concealed, rebuilt;
        Quality level;
    };
    for (const Case& c :
         std::vector<Case>{{"clean", 250, 0, 0, Quality::Good},
                           {"1% concealed", 250, 2, 0, Quality::Good},
                           {"just over 1% concealed", 250, 3, 0, Quality::Fair},
                           {"5% concealed", 250, 12, 0, Quality::Fair},
                           {"just over 5% concealed", 250, 13, 0, Quality::Poor},
                           {"half concealed", 250, 125, 0, Quality::Poor},
                           {"5% rebuilt", 250, 0, 12, Quality::Good},
                           {"just over 5% rebuilt", 250, 0, 13, Quality::Fair},
                           {"much rebuilt, little concealed", 250, 1, 100, Quality::Fair},
                           {"much rebuilt, much concealed", 250, 50, 100, Quality::Poor},
                           {"nothing played", 0, 0, 0, Quality::Poor}})
        EXPECT_EQ(Session::qualityOf(c.played, c.concealed, c.rebuilt), c.level) << c.name;
}

TEST(CallQuality, OverTheLastSeconds) {
    CallQuality q;
    Session::QualityCounters c;
    auto second = [&](int concealed, int rebuilt) {
        c.playoutReads += 50;
        c.concealedReads += uint64_t(concealed);
        c.packetsRebuilt += uint64_t(rebuilt);
        return q.sample(c);
    };
    EXPECT_FALSE(q.sample(c));  // one sample: no stretch yet
    EXPECT_EQ(second(0, 0), std::optional<Quality>(Quality::Good));
    EXPECT_EQ(second(25, 0), std::optional<Quality>(Quality::Poor));  // a bad second
    EXPECT_GT(q.concealedPercent(), 20.0);
    // The bad second counts for five seconds, then the line is good again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(second(0, 0), std::optional<Quality>(Quality::Poor));
    EXPECT_EQ(second(0, 0), std::optional<Quality>(Quality::Poor));
    EXPECT_EQ(second(0, 0), std::optional<Quality>(Quality::Good));
    // Steady loss that the redundancy repairs: fair.
    for (int i = 0; i < 5; ++i) second(0, 5);
    EXPECT_EQ(second(0, 5), std::optional<Quality>(Quality::Fair));
    EXPECT_EQ(q.rebuiltPercent(), 10.0);
    // Counters that went back (a new channel) start a new window.
    c = {};
    EXPECT_FALSE(q.sample(c));
    EXPECT_EQ(second(0, 0), std::optional<Quality>(Quality::Good));
    // Too few frames played in the stretch give no level.
    CallQuality fresh;
    EXPECT_FALSE(fresh.sample({}));
    EXPECT_FALSE(fresh.sample({10, 0, 0}));
}

}  // namespace
