// A call whose connection cannot be made, or drops while the call runs, against a real
// netphone-service: the in-call screen names the failure ("连接失败" / "连接中断") instead of
// dialling on or counting on, the mute button goes at once, the call ends as a hang-up does
// (one record, the keypad back to idle) and the failure stays on screen as a refusal's
// reason does: until the next key or ten seconds. An attempt that never connected is named
// apart in the call log's month line and its row.
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "AccountSession.h"
#include "CallLogViewController.h"
#include "CallManager.h"
#include "CallingViewController.h"
#include "ClosedPort.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"
#include "VoipServerManager.h"

using Failure = CallingViewController::Failure;
Q_DECLARE_METATYPE(Failure)

class CallFailureTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void failureIsShownAndEndsTheCall_data();
    void failureIsShownAndEndsTheCall();
    void monthLineNamesAttemptsApart();
    void cleanupTestCase();
};

void CallFailureTest::initTestCase() {
    makeHome();
    CallManager::setAudioSettings(AudioSettings::files({}, m_home->path() + "/heard.wav"));
    makePages();
    m_dial->show();
}

void CallFailureTest::failureIsShownAndEndsTheCall_data() {
    QTest::addColumn<QStringList>("serviceArgs");
    QTest::addColumn<bool>("closedPort");
    QTest::addColumn<bool>("established");
    QTest::addColumn<Failure>("failure");
    QTest::newRow("the server's port is closed")
        << QStringList{} << true << false << Failure::NotConnected;
    QTest::newRow("the server closes the connection mid-call")
        << QStringList{QStringLiteral("--signal-close-at"), QStringLiteral("1.5")} << false << true
        << Failure::Lost;
    QTest::newRow("the server resets the connection mid-call")
        << QStringList{QStringLiteral("--signal-reset-at"), QStringLiteral("1.5")} << false << true
        << Failure::Lost;
}

void CallFailureTest::failureIsShownAndEndsTheCall() {
    QFETCH(QStringList, serviceArgs);
    QFETCH(bool, closedPort);
    QFETCH(bool, established);
    QFETCH(Failure, failure);
    std::vector<std::string> args{
        "--account", "dave_test:secret1:5.00", "--ring-ms", "100", "--answer-ms", "200"};
    for (const QString& a : serviceArgs) args.push_back(a.toStdString());
    const std::unique_ptr<ServiceProcess> service = launchService(args);
    QVERIFY(service->ready());
    QVERIFY(logInThroughTheScreen(QStringLiteral("dave_test"), QStringLiteral("secret1")));
    if (closedPort) {
        VoipServerManager* servers = VoipServerManager::sharedInstance();
        servers->clearVoIPServerList();
        servers->addVoIPToList({{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                                {QStringLiteral("port"), testsupport::closedPort()}},
                               false);
    }
    AlertRecorder::instance().texts.clear();
    const int before = MyDb::sharedInstance()->readArrayFromDisk().size();

    keypad()->_textTel()->setText(QStringLiteral("13912345678"));
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
    QVERIFY(calling()->isVisible());
    if (established) QVERIFY(waitFor([this] { return status() == QStringLiteral("00:00:01"); }));
    const QString text = CallingViewController::failureText(failure);
    QVERIFY2(waitFor([&] { return status() == text; }), qPrintable(status()));
    // The call is over: no animation, no mute button.
    QVERIFY(!calling()->animationRunning());
    QVERIFY(!calling()->_btnMute()->isVisible());
    // The clock does not count on over the dead call, the call ends as a hang-up does.
    QVERIFY(stopped.wait(10000));
    QCOMPARE(status(), text);
    QVERIFY(calling()->isVisible());
    QCOMPARE(keypad()->_btnCall()->property("image").toString(), QStringLiteral("d_num_call.png"));
    QCOMPARE(KeypadViewController::startCount(), 0);
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().size(), before + 1);
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().last()._phone(),
             QStringLiteral("13912345678"));
    QTest::qWait(1500);
    QCOMPARE(status(), text);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().size(), before + 1);
    // An attempt that never connected is named apart: no cost to wait for.
    const CallRecord record = MyDb::sharedInstance()->readArrayFromDisk().last();
    QCOMPARE(Session::isUnconnectedAttempt(record), !established);
    if (!established) {
        QVERIFY(m_callLog->_labMonth()->text().endsWith(QStringLiteral("；1 次未接通")));
        QVERIFY(CallLogViewController::detailText(record).endsWith(QStringLiteral("\n未接通")));
    }
    // Then the in-call screen goes (the first case at the next key, the others after their
    // time), and the next call starts afresh.
    if (!established) {
        QVERIFY(calling()->isVisible());
        QTest::keyClick(keypad()->_textTel(), Qt::Key_5);
        QVERIFY(!calling()->isVisible());
        keypad()->_textTel()->clear();
    }
    QVERIFY(waitFor([this] { return !calling()->isVisible(); },
                    DialViewController::kFailureShownMs + 5000));
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
}

void CallFailureTest::monthLineNamesAttemptsApart() {
    const QDate today = QDate::currentDate();
    const QString day = today.toString(QStringLiteral("yyyy-MM-dd"));
    CallRecord attempt(QStringLiteral("13912345678"), day);
    attempt.set_clock(QStringLiteral("09:00"));
    CallRecord called(QStringLiteral("13912345678"), day, QStringLiteral("0.10"));
    called.set_clock(QStringLiteral("09:01"));
    called.set_seconds(QStringLiteral("12"));
    CallRecord unknown = called;
    unknown.set_cost(QString());
    QCOMPARE(CallLogViewController::monthText({attempt, called, attempt, attempt, called}, today),
             QStringLiteral("本月 2 次通话，共 0.20元；3 次未接通"));
    QCOMPARE(CallLogViewController::monthText({attempt, called, unknown}, today),
             QStringLiteral("本月 2 次通话，共 0.10元（1 次费用未知）；1 次未接通"));
    QCOMPARE(CallLogViewController::monthText({attempt}, today),
             QStringLiteral("本月暂无通话；1 次未接通"));
    QCOMPARE(CallLogViewController::detailText(attempt), day + QStringLiteral(" 09:00\n未接通"));
}

void CallFailureTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(CallFailureTest)
#include "CallFailureTest.moc"
