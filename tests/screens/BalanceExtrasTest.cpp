// The Dial page's low-balance warning against a canned balance service: a threshold table
// through the page itself, the top-up link, the warning gone after a top-up; and the plain
// values behind the extras of a call: the cost of the last call from two balance replies
// (on time, late, never), that cost kept in the call's record, and the line-quality levels.
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <memory>
#include <mutex>
#include <string>

#include "AccountSession.h"
#include "CallCostTracker.h"
#include "CallPlacement.h"
#include "CallQuality.h"
#include "DialViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"
#include "WebPages.h"

using Session::CallCostTracker;
using Session::CallQuality;
using Session::Quality;

class BalanceExtrasTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void thresholdTable_data();
    void thresholdTable();
    void warningLinksToTopUpAndGoesAfterATopUp();
    void costOfTheLastCall();
    void costGoesIntoTheLastRecordOnly();
    void qualityLevels_data();
    void qualityLevels();
    void qualityOverTheLastSeconds();
    void cleanupTestCase();

  private:
    void setBalanceReply(const std::string& balance) {
        std::lock_guard lock(m_mutex);
        m_balance = balance;
    }
    // Runs the page's balance request now and waits for its reply to be handled.
    bool refresh() {
        QSignalSpy handled(m_dial.get(), &DialViewController::balanceHandled);
        m_dial->getUserMoneyData();
        return handled.wait(10000);
    }
    QLabel* warning() const { return m_dial->_labLowBalance(); }

    std::mutex m_mutex;
    std::string m_balance = "5.00";
};

void BalanceExtrasTest::initTestCase() {
    makeHome(AlertsRecorded);
    m_canned = std::make_unique<CannedHttpServer>([this](const RecordedRequest& request) {
        if (request.path.find("/user/getmoney.php") != 0)
            return CannedHttpServer::Reply{404, {}, {}};
        std::lock_guard lock(m_mutex);
        return CannedHttpServer::Reply{
            200, R"({"cmd":0,"content":"","basicmoney":")" + m_balance + R"("})", {}};
    });
    UserInfoManager::setDomainOverride(m_canned->baseUrl());
    UserInfoManager::sharedInstance()->setAuthorizeToken(QStringLiteral("token-1"));
    UserInfoManager::sharedInstance()->setAuthorizeUserId(QStringLiteral("7"));
    captureUrls();
    m_dial = std::make_unique<DialViewController>();
    m_dial->show();
    QVERIFY(!warning()->isVisible());
}

void BalanceExtrasTest::thresholdTable_data() {
    QTest::addColumn<QString>("balance");
    QTest::addColumn<QString>("threshold");
    QTest::addColumn<bool>("low");
    QTest::newRow("half of the default") << "0.50"
                                         << "" << true;
    QTest::newRow("a cent below") << "0.99"
                                  << "1.00" << true;
    QTest::newRow("equal is not below") << "1.00"
                                        << "1.00" << false;
    QTest::newRow("equal, written shorter") << "1"
                                            << "1.00" << false;
    QTest::newRow("a cent above") << "1.01"
                                  << "1.00" << false;
    QTest::newRow("nothing left") << "0"
                                  << "1.00" << true;
    QTest::newRow("in debt") << "-0.20"
                             << "1.00" << true;
    QTest::newRow("a higher threshold") << "4.90"
                                        << "5" << true;
    QTest::newRow("plenty") << "12.34"
                            << "1.00" << false;
    QTest::newRow("threshold zero") << "0.50"
                                    << "0" << false;
    QTest::newRow("threshold not a number") << "0.50"
                                            << "abc" << false;
    QTest::newRow("balance in words") << "五元"
                                      << "1.00" << false;
    QTest::newRow("balance a placeholder") << "--"
                                           << "1.00" << false;
    QTest::newRow("three decimals") << "0.505"
                                    << "1.00" << false;
    QTest::newRow("balance as markup") << "<h1>9</h1>"
                                       << "1.00" << false;
}

void BalanceExtrasTest::thresholdTable() {
    QFETCH(QString, balance);
    QFETCH(QString, threshold);
    QFETCH(bool, low);
    // An empty threshold stands for the default the preferences give.
    UserInfoManager::sharedInstance()->setLowBalanceThreshold(threshold.isEmpty() ? QString()
                                                                                  : threshold);
    const QString effective = UserInfoManager::sharedInstance()->getLowBalanceThreshold();
    if (threshold.isEmpty()) QCOMPARE(effective, QStringLiteral("1.00"));
    QCOMPARE(Session::isLowBalance(balance, effective), low);

    // A balance well above every threshold first, so that each row starts without warning.
    setBalanceReply("100.00");
    QVERIFY(refresh());
    QVERIFY(!warning()->isVisible());
    setBalanceReply(balance.toStdString());
    QVERIFY(refresh());
    // A balance that is no amount (words, a placeholder, markup) shows as none.
    const bool amount = balance != QStringLiteral("五元") && balance != QStringLiteral("--") &&
                        !balance.startsWith(QLatin1Char('<'));
    QCOMPARE(m_dial->_labBalance()->text(),
             (amount ? balance : QStringLiteral("--")) + QStringLiteral("元"));
    QCOMPARE(m_dial->_labBalance()->textFormat(), Qt::PlainText);
    QCOMPARE(warning()->isVisible(), low);
    if (low) {
        QVERIFY(warning()->text().contains(QStringLiteral("余额不足")));
        QVERIFY(warning()->text().contains(effective));
        QCOMPARE(warning()->accessibleName(), QStringLiteral("余额不足"));
        // The whole line fits: no Chinese text is clipped.
        QVERIFY(warning()->sizeHint().width() <= warning()->width());
        QVERIFY(warning()->sizeHint().height() <= warning()->height());
    }
}

void BalanceExtrasTest::warningLinksToTopUpAndGoesAfterATopUp() {
    UserInfoManager::sharedInstance()->setLowBalanceThreshold(QString());
    setBalanceReply("0.40");
    QVERIFY(refresh());
    QVERIFY(warning()->isVisible());
    QVERIFY(warning()->text().contains(QStringLiteral("立即充值")));
    QCOMPARE(UserInfoManager::sharedInstance()->getUserMoney(), QStringLiteral("0.40"));

    m_opened.clear();
    emit warning()->linkActivated(QStringLiteral("recharge"));
    QCOMPARE(m_opened.size(), 1);
    QCOMPARE(m_opened.first(), QUrl(WebPages::rechargeUrl()));
    QVERIFY(m_opened.first().path().endsWith(QStringLiteral("/pay/")));

    // Topped up on the web site: the warning stays until the next refresh, then goes.
    setBalanceReply("20.40");
    QVERIFY(warning()->isVisible());
    QSignalSpy handled(m_dial.get(), &DialViewController::balanceHandled);
    m_dial->updateUserMoney();  // the refresh two seconds later
    QVERIFY(handled.wait(10000));
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("20.40元"));
    QVERIFY(!warning()->isVisible());

    // A page made while the stored balance is low warns from the start.
    UserInfoManager::sharedInstance()->setUserMoney(QStringLiteral("0.10"));
    m_dial.reset();
    m_dial = std::make_unique<DialViewController>();
    m_dial->show();
    QVERIFY(warning()->isVisible());
}

void BalanceExtrasTest::costOfTheLastCall() {
    const QString n1 = QStringLiteral("13912345678"), n2 = QStringLiteral("13987654321");
    {  // On time: the first reply after the end gives the figure, once.
        CallCostTracker t;
        t.callStarted(n1, QStringLiteral("5.00"));
        QCOMPARE(t.requestStarted(), uint64_t(0));  // a refresh during the call tells nothing
        t.callEnded(65);
        const uint64_t ticket = t.requestStarted();
        QVERIFY(ticket != 0);
        const auto figure = t.balanceArrived(ticket, QStringLiteral("4.90"));
        QVERIFY(figure);
        QCOMPARE(figure->number, n1);
        QCOMPARE(figure->seconds, 65);
        QCOMPARE(figure->cost, QStringLiteral("0.10"));
        QVERIFY(!t.balanceArrived(ticket, QStringLiteral("4.90")));
        QCOMPARE(t.requestStarted(), uint64_t(0));
        // The next call starts from that balance.
        t.callStarted(n2, QStringLiteral("4.90"));
        t.callEnded(10);
        const auto next = t.balanceArrived(t.requestStarted(), QStringLiteral("4.60"));
        QVERIFY(next);
        QCOMPARE(next->cost, QStringLiteral("0.30"));
        QCOMPARE(next->number, n2);
    }
    {  // Late: the reply comes after the next call began; neither call gets a figure.
        CallCostTracker t;
        t.callStarted(n1, QStringLiteral("5.00"));
        t.callEnded(30);
        const uint64_t ticket = t.requestStarted();
        t.callStarted(n2, QStringLiteral("5.00"));  // the label still shows the old balance
        QVERIFY(!t.balanceArrived(ticket, QStringLiteral("4.90")));
        t.callEnded(30);
        QVERIFY(!t.balanceArrived(ticket, QStringLiteral("4.80")));
        QVERIFY(!t.balanceArrived(t.requestStarted(), QStringLiteral("4.80")));
    }
    {  // Late, with the reply in before the request that the next call's end makes.
        CallCostTracker t;
        t.callStarted(n1, QStringLiteral("5.00"));
        t.callEnded(30);
        const uint64_t first = t.requestStarted();
        t.callStarted(n2, QStringLiteral("5.00"));
        t.callEnded(30);
        QVERIFY(!t.balanceArrived(first, QStringLiteral("4.90")));
        QVERIFY(!t.balanceArrived(t.requestStarted(), QStringLiteral("4.80")));
    }
    {  // A call started before the previous one ended: its balance before is unknown.
        CallCostTracker t;
        t.callStarted(n1, QStringLiteral("5.00"));
        t.callStarted(n2, QStringLiteral("5.00"));
        t.callEnded(30);
        QVERIFY(!t.balanceArrived(t.requestStarted(), QStringLiteral("4.80")));
    }
    {  // Never: a failed request gives nothing, and the next call has no balance before it;
       // a later successful refresh still gives the ended call's figure.
        CallCostTracker t;
        t.callStarted(n1, QStringLiteral("5.00"));
        t.callEnded(20);
        QVERIFY(!t.balanceArrived(t.requestStarted(), QString()));
        const auto later = t.balanceArrived(t.requestStarted(), QStringLiteral("4.90"));
        QVERIFY(later);
        QCOMPARE(later->cost, QStringLiteral("0.10"));

        t.callStarted(n2, QStringLiteral("4.90"));
        t.callEnded(20);
        QVERIFY(!t.balanceArrived(t.requestStarted(), QString()));
        t.callStarted(n1, QStringLiteral("4.90"));  // 4.90 predates the unread charge
        t.callEnded(20);
        QVERIFY(!t.balanceArrived(t.requestStarted(), QStringLiteral("4.70")));
    }
    {  // No balance read before the call, a balance that is no amount, a top-up mid-call.
        CallCostTracker t;
        t.callStarted(n1, QString());
        t.callEnded(20);
        QVERIFY(!t.balanceArrived(t.requestStarted(), QStringLiteral("4.90")));
        t.callStarted(n1, QStringLiteral("4.90"));
        t.callEnded(20);
        QVERIFY(!t.balanceArrived(t.requestStarted(), QStringLiteral("四元")));
        t.callStarted(n1, QStringLiteral("1.00"));
        t.callEnded(20);
        QVERIFY(!t.balanceArrived(t.requestStarted(), QStringLiteral("21.00")));
        // A ticket of no call counts for nothing.
        QVERIFY(!t.balanceArrived(0, QStringLiteral("21.00")));
    }
}

void BalanceExtrasTest::costGoesIntoTheLastRecordOnly() {
    MyDb* db = MyDb::sharedInstance();
    const CallRecord older(QStringLiteral("13800000001"), QStringLiteral("2026-12-01"));
    const CallRecord costed(QStringLiteral("13800000002"), QStringLiteral("2026-12-02"),
                            QStringLiteral("0.30"));
    const CallRecord last(QStringLiteral("13912345678"), QStringLiteral("2026-12-03"));
    QVERIFY(db->writeArrayToDisk({older, costed, last}));

    // Another number, or a record that has its cost already: nothing changes.
    QVERIFY(!Session::addCostToLastRecord(QStringLiteral("13800000001"), QStringLiteral("0.10")));
    QCOMPARE(db->readArrayFromDisk(), (QList<CallRecord>{older, costed, last}));

    QVERIFY(Session::addCostToLastRecord(QStringLiteral("13912345678"), QStringLiteral("0.10")));
    const QList<CallRecord> records = db->readArrayFromDisk();
    QCOMPARE(records.size(), 3);  // updated in place, not appended
    QCOMPARE(records.at(0), older);
    QVERIFY(records.at(0)._cost().isNull());
    QCOMPARE(records.at(1), costed);
    QCOMPARE(records.at(2), CallRecord(last._phone(), last._time(), QStringLiteral("0.10")));
    // Once only.
    QVERIFY(!Session::addCostToLastRecord(QStringLiteral("13912345678"), QStringLiteral("0.20")));
    QCOMPARE(db->readArrayFromDisk().last()._cost(), QStringLiteral("0.10"));

    // No log at all.
    QVERIFY(db->writeArrayToDisk({}));
    QVERIFY(!Session::addCostToLastRecord(QStringLiteral("13912345678"), QStringLiteral("0.10")));
    QVERIFY(db->readArrayFromDisk().isEmpty());
}

void BalanceExtrasTest::qualityLevels_data() {
    QTest::addColumn<int>("played");
    QTest::addColumn<int>("concealed");
    QTest::addColumn<int>("rebuilt");
    QTest::addColumn<int>("level");
    const int good = int(Quality::Good), fair = int(Quality::Fair), poor = int(Quality::Poor);
    QTest::newRow("clean") << 250 << 0 << 0 << good;
    QTest::newRow("1% concealed") << 250 << 2 << 0 << good;
    QTest::newRow("just over 1% concealed") << 250 << 3 << 0 << fair;
    QTest::newRow("5% concealed") << 250 << 12 << 0 << fair;
    QTest::newRow("just over 5% concealed") << 250 << 13 << 0 << poor;
    QTest::newRow("half concealed") << 250 << 125 << 0 << poor;
    QTest::newRow("5% rebuilt") << 250 << 0 << 12 << good;
    QTest::newRow("just over 5% rebuilt") << 250 << 0 << 13 << fair;
    QTest::newRow("much rebuilt, little concealed") << 250 << 1 << 100 << fair;
    QTest::newRow("much rebuilt, much concealed") << 250 << 50 << 100 << poor;
    QTest::newRow("nothing played") << 0 << 0 << 0 << poor;
}

void BalanceExtrasTest::qualityLevels() {
    QFETCH(int, played);
    QFETCH(int, concealed);
    QFETCH(int, rebuilt);
    QFETCH(int, level);
    QCOMPARE(int(Session::qualityOf(played, concealed, rebuilt)), level);
}

void BalanceExtrasTest::qualityOverTheLastSeconds() {
    CallQuality q;
    Session::QualityCounters c;
    auto second = [&](int concealed, int rebuilt) {
        c.playoutReads += 50;
        c.concealedReads += uint64_t(concealed);
        c.packetsRebuilt += uint64_t(rebuilt);
        return q.sample(c);
    };
    QVERIFY(!q.sample(c));  // one sample: no stretch yet
    QCOMPARE(second(0, 0), std::optional<Quality>(Quality::Good));
    QCOMPARE(second(25, 0), std::optional<Quality>(Quality::Poor));  // a bad second
    QVERIFY(q.concealedPercent() > 20.0);
    // The bad second counts for five seconds, then the line is good again.
    for (int i = 0; i < 3; ++i) QCOMPARE(second(0, 0), std::optional<Quality>(Quality::Poor));
    QCOMPARE(second(0, 0), std::optional<Quality>(Quality::Poor));
    QCOMPARE(second(0, 0), std::optional<Quality>(Quality::Good));
    // Steady loss that the redundancy repairs: fair.
    for (int i = 0; i < 5; ++i) second(0, 5);
    QCOMPARE(second(0, 5), std::optional<Quality>(Quality::Fair));
    QCOMPARE(q.rebuiltPercent(), 10.0);
    // Counters that went back (a new channel) start a new window.
    c = {};
    QVERIFY(!q.sample(c));
    QCOMPARE(second(0, 0), std::optional<Quality>(Quality::Good));
    // Too few frames played in the stretch give no level.
    CallQuality fresh;
    QVERIFY(!fresh.sample({}));
    QVERIFY(!fresh.sample({10, 0, 0}));
}

void BalanceExtrasTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(BalanceExtrasTest)
#include "BalanceExtrasTest.moc"
