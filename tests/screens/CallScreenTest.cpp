// Calls from the Dial page against a real netphone-service with the file audio backend:
// log in through the login screen, dial on the keys, see the set-up and the duration, hang
// up, find the record and the new balance; a refused call shows the service's reason; two
// clears of one call add one record; a new call started within a second of a hang-up is
// not ended by the manager that was hung up.
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTime>
#include <memory>

#include "CallLogViewController.h"
#include "CallManager.h"
#include "CallingViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "NotificationCenter.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"

namespace {

const QRegularExpression kDuration(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
// The service refuses callees with this prefix (in the dialled form the Invite carries:
// 139 0000 ... as 0086 139 0000 ...) for a low balance (106).
const char kRefusedPrefix[] = "00861390000";

}  // namespace

class CallScreenTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void wholeCall();
    void refusalShowsItsMessage();
    void twoClearsAddOneRecord();
    void newCallWithinASecondOfAHangUp();
    void cleanupTestCase();

  private:
    QString image() const { return keypad()->_btnCall()->property("image").toString(); }
    static int records() { return MyDb::sharedInstance()->readArrayFromDisk().size(); }

    void dial(const QString& number) {
        for (QChar c : number) {
            const int tag = c == QLatin1Char('0') ? 11 : c.digitValue();
            auto* key = m_dial->findChild<QPushButton*>(QStringLiteral("key%1").arg(tag));
            QVERIFY(key);
            QTest::mouseClick(key, Qt::LeftButton);
        }
        QCOMPARE(keypad()->_textTel()->text(), number);
    }
    void pressCall() { QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton); }
    bool waitEstablished() {
        return waitFor([this] { return kDuration.match(status()).hasMatch(); }, 20000);
    }
};

void CallScreenTest::initTestCase() {
    makeHome();
    const std::string rules = m_home->path() + "/rules.txt";
    {
        QFile f(QString::fromStdString(rules));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(kRefusedPrefix) + " 106\n");
    }
    QVERIFY(startService({"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms",
                          "200", "--rate", "0.10", "--rules", rules}));
    CallManager::setAudioSettings(AudioSettings::files({}, m_home->path() + "/heard.wav"));

    makePages();
    m_dial->show();

    QVERIFY(logInThroughTheScreen(QStringLiteral("alice_test"), QStringLiteral("secret1")));
    // The balance is shown two seconds after the login.
    QVERIFY(waitFor([this] { return m_dial->_labBalance()->text() == QStringLiteral("5.00元"); }));
}

void CallScreenTest::init() {
    AlertRecorder::instance().texts.clear();
    keypad()->_textTel()->clear();
    QCOMPARE(KeypadViewController::startCount(), 0);
    QCOMPARE(image(), QStringLiteral("d_num_call.png"));
}

void CallScreenTest::wholeCall() {
    const int before = records();
    dial(QStringLiteral("13912345678"));
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    pressCall();
    QCOMPARE(image(), QStringLiteral("d_num_hungup.png"));
    QVERIFY(calling()->isVisible());
    // Grouped in the header only; the field keeps the digits as typed.
    QCOMPARE(calling()->_labCallNumber()->text(), QStringLiteral("139 1234 5678"));
    QCOMPARE(keypad()->_textTel()->text(), QStringLiteral("13912345678"));
    QCOMPARE(status(), QStringLiteral("正在呼叫..."));
    QCOMPARE(calling()->_labCallStatus()->accessibleDescription(), QStringLiteral("正在呼叫..."));
    QVERIFY(keypad()->callManager());
    // The keypad's current call holds that manager (the call follows it alone).
    QVERIFY(keypad()->currentCall());
    QCOMPARE(keypad()->currentCall()->manager(), keypad()->callManager());

    QVERIFY(waitEstablished());
    QVERIFY(calling()->_imgCallingUser()->isVisible());
    QVERIFY(waitFor([this] { return status() != QStringLiteral("00:00:00"); }, 5000));
    QCOMPARE(status(), QStringLiteral("00:00:01"));

    pressCall();
    QVERIFY(!keypad()->callManager());
    QVERIFY(stopped.wait(10000));
    QCOMPARE(records(), before + 1);
    const CallRecord last = MyDb::sharedInstance()->readArrayFromDisk().last();
    QCOMPARE(last._phone(), QStringLiteral("13912345678"));
    QCOMPARE(last._time(), QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")));
    // The time of day and the established call's duration are kept with it.
    QCOMPARE(QTime::fromString(last._clock(), QStringLiteral("HH:mm")).isValid(), true);
    QVERIFY2(last._seconds().toInt() >= 1, qPrintable(last._seconds()));
    QVERIFY(keypad()->_textTel()->text().isEmpty());
    QVERIFY(!calling()->isVisible());
    QCOMPARE(image(), QStringLiteral("d_num_call.png"));
    QVERIFY(AlertRecorder::instance().texts.isEmpty());

    // The balance is asked for two seconds later; one started minute costs 0.10.
    QVERIFY(waitFor([this] { return m_dial->_labBalance()->text() == QStringLiteral("4.90元"); }));
    QCOMPARE(UserInfoManager::sharedInstance()->getUserMoney(), QStringLiteral("4.90"));
    QCOMPARE(m_dial->_labBalance()->accessibleDescription(), QStringLiteral("4.90元"));
    // The call log's row and month's line learn the cost.
    QVERIFY(waitFor([this] {
        const QString tip = m_callLog->_tableView()->item(0, 0)->toolTip();
        return tip.contains(QStringLiteral("花费 0.10元")) &&
               tip.contains(QStringLiteral("通话时长"));
    }));
    QVERIFY2(m_callLog->_labMonth()->text().startsWith(QStringLiteral("本月 ")),
             qPrintable(m_callLog->_labMonth()->text()));
    // The manager's later clears of the same call add nothing.
    QTest::qWait(1500);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(records(), before + 1);
}

void CallScreenTest::refusalShowsItsMessage() {
    const int before = records();
    dial(QStringLiteral("13900001234"));
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    pressCall();
    QVERIFY(
        waitFor([this] { return status() == QStringLiteral("您的话费不足本次通,请及时充值"); }));
    QVERIFY(calling()->isVisible());
    // The call manager clears a refused call one second later.
    QVERIFY(stopped.wait(10000));
    QCOMPARE(records(), before + 1);
    QVERIFY(!calling()->isVisible());
    QCOMPARE(KeypadViewController::startCount(), 0);
    // The reason stays in view in the header after the in-call screen has gone...
    QVERIFY(m_dial->_viewLastCall()->isVisible());
    QCOMPARE(m_dial->_labLastCallTitle()->text(), QStringLiteral("呼叫失败"));
    QCOMPARE(m_dial->_labLastCallReason()->text(), QStringLiteral("您的话费不足本次通,请及时充值"));
    QVERIFY(m_dial->_labLastCallReason()->isVisible());
    QVERIFY(!m_dial->_labLastCallDuration()->isVisible());
    // ...past the balance that follows (an unestablished call shows no figure)...
    QSignalSpy balance(m_dial.get(), &DialViewController::balanceHandled);
    QVERIFY(balance.wait(10000));
    QVERIFY(m_dial->_viewLastCall()->isVisible());
    // ...until the next key.
    QTest::keyClick(keypad()->_textTel(), Qt::Key_5);
    QVERIFY(!m_dial->_viewLastCall()->isVisible());
    QCOMPARE(keypad()->_textTel()->text(), QStringLiteral("5"));
}

void CallScreenTest::twoClearsAddOneRecord() {
    const int before = records();
    dial(QStringLiteral("13912345678"));
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    pressCall();
    QVERIFY(waitEstablished());
    CallManager* manager = keypad()->callManager();
    QVERIFY(manager);
    // A clearing ack and then the hang-up timer: two clears of the same call.
    NotificationCenter::defaultCenter().post(nf::kVoipCleared, "通话结束", {}, manager);
    NotificationCenter::defaultCenter().post(nf::kVoipCleared, "主叫挂断", {}, manager);
    QVERIFY(stopped.wait(10000));
    QTest::qWait(300);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(records(), before + 1);
    // The manager still holds its connection; its own end adds nothing either.
    keypad()->hungup();
    QTest::qWait(1500);
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(records(), before + 1);
}

void CallScreenTest::newCallWithinASecondOfAHangUp() {
    const int before = records();
    dial(QStringLiteral("13912345678"));
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    pressCall();
    QVERIFY(waitEstablished());
    std::weak_ptr<CallManager> first = keypad()->callManager()->shared_from_this();
    pressCall();  // hang up: the first manager clears one second from now
    QVERIFY(!first.expired());
    keypad()->_textTel()->clear();
    dial(QStringLiteral("13987654321"));
    pressCall();  // the next call, at once
    // Ringing, it reads as a new call: the last call's clock has stopped.
    QCOMPARE(status(), QStringLiteral("正在呼叫..."));
    QVERIFY(!calling()->secondsRunning());
    QCOMPARE(calling()->_directCallSeconds(), 0);
    QVERIFY(keypad()->callManager());
    QVERIFY(keypad()->callManager() != first.lock().get());
    QCOMPARE(KeypadViewController::startCount(), 3);  // started, hung up, started
    // The first call is recorded as the second begins (on the call log's worker).
    QVERIFY(waitFor([&] { return records() == before + 1; }, 10000));
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().last()._phone(),
             QStringLiteral("13912345678"));

    // The first manager's clear comes and goes; the second call carries on.
    QVERIFY(waitFor([&] { return first.expired(); }, 10000));
    QTest::qWait(300);
    QCOMPARE(stopped.count(), 0);
    QCOMPARE(image(), QStringLiteral("d_num_hungup.png"));
    QVERIFY(calling()->isVisible());
    QCOMPARE(calling()->_labCallNumber()->text(), QStringLiteral("139 8765 4321"));
    QVERIFY(waitEstablished());
    QVERIFY(calling()->secondsRunning());

    pressCall();
    QVERIFY(stopped.wait(10000));
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(records(), before + 2);
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().last()._phone(),
             QStringLiteral("13987654321"));
}

void CallScreenTest::cleanupTestCase() {
    // Let the last manager close before the service goes.
    QTest::qWait(1500);
    closeScreens();
}

QTEST_MAIN(CallScreenTest)
#include "CallScreenTest.moc"
