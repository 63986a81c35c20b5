// A call whose connection cannot be made, or drops while the call runs, against a real
// netphone-service: the in-call screen names the failure ("连接失败" / "连接中断") instead of
// dialling on or counting on, the call ends as a hang-up does (one record, the keypad back
// to idle) and the failure stays on screen a few seconds before the in-call screen goes.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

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
    // Then the in-call screen goes, and the next call starts afresh.
    QVERIFY(waitFor([this] { return !calling()->isVisible(); },
                    DialViewController::kFailureShownMs + 5000));
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
}

void CallFailureTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(CallFailureTest)
#include "CallFailureTest.moc"
