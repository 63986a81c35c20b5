// The Dial page's low-balance warning against a canned balance service: a threshold table
// through the page itself, the top-up link, the warning gone after a top-up. (The plain
// values behind a call's extras, its cost and the line quality, are tested with the
// session, in tests/session.)
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <memory>
#include <mutex>
#include <string>

#include "AccountSession.h"
#include "DialViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"
#include "WebPages.h"

class BalanceExtrasTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void thresholdTable_data();
    void thresholdTable();
    void warningLinksToTopUpAndGoesAfterATopUp();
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

void BalanceExtrasTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(BalanceExtrasTest)
#include "BalanceExtrasTest.moc"
