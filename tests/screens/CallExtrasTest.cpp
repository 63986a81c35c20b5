// The extras of a call on the Dial page against a real netphone-service (which echoes the
// media back) with the file audio backend: the line-quality indicator of an established
// call; the "通话结束" panel at once after the hang-up, with the cost that follows when the
// balance after the call arrives, and the cost kept in the call's record; no figure when
// that balance never comes; each call's cost when the next call began at once; the mute
// button, with which the far end hears silence.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>

#include "CallLogViewController.h"
#include "CallManager.h"
#include "CallingViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "PendingCallCost.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "Signals.h"
#include "Speech.h"
#include "UserInfoManager.h"
#include "WavFile.h"

namespace {

const QRegularExpression kDuration(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
const QString kNumber = QStringLiteral("13912345678");

// The level of a recorded WAV file, over all of it; -1 when it cannot be read.
double levelOf(const std::string& path) {
    WavAudio audio;
    std::string error;
    if (!readWav(path, audio, error) || audio.samples.empty()) return -1;
    return testsupport::rms(audio.samples.data(), audio.samples.size());
}

}  // namespace

class CallExtrasTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void qualityAndCostOfACall();
    void balanceThatNeverComesShowsNoFigure();
    void balanceAfterTheNextCallBeganStillGivesEachItsCost();
    void costOfACallEndedJustBeforeAQuitComesAtTheNextLogin();
    void muteSilencesTheFarEnd();
    void cleanupTestCase();

  private:
    static QList<CallRecord> log() { return MyDb::sharedInstance()->readArrayFromDisk(); }

    void dialAndCall(const QString& number) {
        keypad()->_textTel()->setText(number);
        QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
        QVERIFY(calling()->isVisible());
    }
    bool waitEstablished() {
        return waitFor([this] { return kDuration.match(status()).hasMatch(); }, 20000);
    }
    // Hangs up and waits for the end-of-call handling.
    void hangUp() {
        QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
        QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
        QVERIFY(stopped.wait(10000));
    }
    // The file that the next call's playback is recorded in.
    std::string recordNextCallTo(const std::string& name, const std::string& input = {}) {
        const std::string out = m_home->path() + "/" + name;
        CallManager::setAudioSettings(AudioSettings::files(input, out));
        return out;
    }

    std::string m_speech;
};

void CallExtrasTest::initTestCase() {
    makeHome();
    m_speech = m_home->path() + "/speech.wav";
    QVERIFY(testsupport::makeSpeech(m_speech,
                                    "Hello, this is a test call. One two three four five six."));
    QVERIFY(startService({"--account", "carol_test:secret1:5.00", "--ring-ms", "100", "--answer-ms",
                          "200", "--rate", "0.10"}));
    recordNextCallTo("heard.wav");

    makePages();
    m_dial->show();

    QVERIFY(logInThroughTheScreen(QStringLiteral("carol_test"), QStringLiteral("secret1")));
    QVERIFY(waitFor([this] { return m_dial->_labBalance()->text() == QStringLiteral("5.00元"); }));
}

void CallExtrasTest::init() {
    QCOMPARE(KeypadViewController::startCount(), 0);
    QVERIFY(CallManager::micOn());
}

void CallExtrasTest::qualityAndCostOfACall() {
    const int before = log().size();
    QSignalSpy shownSpy(m_dial.get(), &DialViewController::lastCallShown);
    dialAndCall(kNumber);
    QVERIFY(!calling()->_labQuality()->isVisible());  // nothing to judge while setting up
    QVERIFY(waitEstablished());

    // A clean loopback line is good; the indicator says so to a screen reader as well.
    QLabel* quality = calling()->_labQuality();
    QVERIFY(waitFor([quality] { return quality->isVisible(); }, 10000));
    QCOMPARE(quality->accessibleName(), QStringLiteral("通话质量"));
    QVERIFY(waitFor([quality] { return quality->property("level").toString() == "good"; }, 10000));
    QVERIFY(quality->text().contains(QStringLiteral("良好")));
    QVERIFY(quality->toolTip().contains(QStringLiteral("近5秒")));
    QVERIFY(quality->sizeHint().width() <= quality->width());
    QVERIFY(waitFor([this] { return calling()->_directCallSeconds() >= 2; }, 10000));

    QSignalSpy handled(m_dial.get(), &DialViewController::balanceHandled);
    hangUp();
    QVERIFY(!quality->isVisible());
    QCOMPARE(log().size(), before + 1);
    QVERIFY(log().last()._cost().isNull());  // until the balance arrives
    // The panel comes at once, its cost to follow.
    QVERIFY(m_dial->_viewLastCall()->isVisible());
    QVERIFY(!calling()->isVisible());
    QCOMPARE(m_dial->_labLastCallTitle()->text(), QStringLiteral("通话结束"));
    QCOMPARE(m_dial->_labLastCallCost()->text(), QStringLiteral("本次花费 …"));

    // Two seconds later the balance: 0.10 for one started minute, shown in the in-call
    // screen's place with the duration, and kept in the record.
    QVERIFY(shownSpy.wait(10000));
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("4.90元"));
    QVERIFY(m_dial->_viewLastCall()->isVisible());
    QVERIFY(!calling()->isVisible());
    QVERIFY(m_dial->_labLastCallDuration()->text().startsWith(QStringLiteral("通话时长 00:00:0")));
    QCOMPARE(m_dial->_labLastCallCost()->text(), QStringLiteral("本次花费 0.10元"));
    for (QLabel* l : {m_dial->_labLastCallDuration(), m_dial->_labLastCallCost()})
        QVERIFY(l->sizeHint().width() <= l->width());
    // The record gets its cost on the call log's worker.
    QVERIFY(waitFor([] { return log().last()._cost() == QStringLiteral("0.10"); }, 10000));
    QCOMPARE(log().size(), before + 1);
    QCOMPARE(log().last()._phone(), kNumber);
    // It goes after five seconds.
    QVERIFY(waitFor([this] { return !m_dial->_viewLastCall()->isVisible(); }, 10000));
    QCOMPARE(shownSpy.count(), 1);
    QVERIFY(handled.count() >= 1);
}

void CallExtrasTest::balanceThatNeverComesShowsNoFigure() {
    const int before = log().size();
    QSignalSpy shownSpy(m_dial.get(), &DialViewController::lastCallShown);
    dialAndCall(kNumber);
    QVERIFY(waitEstablished());
    QSignalSpy handled(m_dial.get(), &DialViewController::balanceHandled);
    hangUp();
    // The balance request after the call finds no service.
    UserInfoManager::setDomainOverride(QStringLiteral("http://127.0.0.1:1"));
    QVERIFY(handled.wait(20000));
    UserInfoManager::setDomainOverride(m_service->baseUrl());
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("4.90元"));
    QVERIFY(!m_dial->_viewLastCall()->isVisible());
    // Recorded once, without a cost.
    QCOMPARE(log().size(), before + 1);
    QVERIFY(log().last()._cost().isNull());

    // The balance on show still predates that call's charge: the next call, whose
    // balance does arrive, gets no figure either (it would be both calls' cost).
    dialAndCall(kNumber);
    QVERIFY(waitEstablished());
    QSignalSpy handled2(m_dial.get(), &DialViewController::balanceHandled);
    hangUp();
    QVERIFY(handled2.wait(20000));
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("4.70元"));
    QTest::qWait(200);
    QCOMPARE(shownSpy.count(), 0);
    QVERIFY(!m_dial->_viewLastCall()->isVisible());
    QCOMPARE(log().size(), before + 2);
    QVERIFY(log().at(before)._cost().isNull());
    QVERIFY(log().at(before + 1)._cost().isNull());
}

// The next call at once: the first call's balance comes while the second runs. The
// service charges a call when it ends, so that balance tells the first call's cost, and
// the next one the second's. (This case used to expect no cost for either: every billed
// call's cost now reaches its row.)
void CallExtrasTest::balanceAfterTheNextCallBeganStillGivesEachItsCost() {
    const int before = log().size();
    QSignalSpy shownSpy(m_dial.get(), &DialViewController::lastCallShown);
    QSignalSpy handled(m_dial.get(), &DialViewController::balanceHandled);
    dialAndCall(kNumber);
    QVERIFY(waitEstablished());
    hangUp();
    dialAndCall(QStringLiteral("13987654321"));
    QVERIFY(waitEstablished());
    QVERIFY(handled.wait(10000));
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("4.60元"));
    // No figure over the running call.
    QVERIFY(!m_dial->_viewLastCall()->isVisible());
    QVERIFY(calling()->isVisible());
    QVERIFY(waitFor([&] { return log().at(before)._cost() == QStringLiteral("0.10"); }, 10000));
    hangUp();
    QVERIFY(waitFor([&] { return handled.count() >= 2; }, 20000));
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("4.50元"));
    QVERIFY(waitFor([&] { return log().at(before + 1)._cost() == QStringLiteral("0.10"); }, 10000));
    QCOMPARE(log().size(), before + 2);
    QCOMPARE(log().at(before)._cost(), QStringLiteral("0.10"));
    // The last call's figures are shown.
    QCOMPARE(shownSpy.count(), 1);
    QCOMPARE(m_dial->_labLastCallCost()->text(), QStringLiteral("本次花费 0.10元"));
}

// The client quits within the two seconds after a call (the quit keeps the call's cost
// pending, as AppDelegate does): the first balance read after the next start settles it,
// the record being still the newest.
void CallExtrasTest::costOfACallEndedJustBeforeAQuitComesAtTheNextLogin() {
    const int before = log().size();
    dialAndCall(kNumber);
    QVERIFY(waitEstablished());
    hangUp();
    m_dial->keepPendingCost();
    m_dial.reset();  // the process ends: its balance request two seconds later never runs
    QVERIFY(!UserInfoManager::sharedInstance()
                 ->getString(QString::fromLatin1(Session::kPendingCallCostKey))
                 .isEmpty());
    QTest::qWait(2500);
    QCOMPARE(log().size(), before + 1);
    QVERIFY(log().last()._cost().isNull());

    // The next start: a new Dial page, whose first balance read settles the call.
    m_dial = std::make_unique<DialViewController>();
    m_dial->show();
    QSignalSpy handled(m_dial.get(), &DialViewController::balanceHandled);
    m_dial->getUserMoneyData();
    QVERIFY(handled.wait(10000));
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("4.40元"));
    QVERIFY(waitFor([] { return log().last()._cost() == QStringLiteral("0.10"); }, 10000));
    QVERIFY(UserInfoManager::sharedInstance()
                ->getString(QString::fromLatin1(Session::kPendingCallCostKey))
                .isEmpty());
}

void CallExtrasTest::muteSilencesTheFarEnd() {
    // Unmuted, the far end's echo of the speech is heard...
    const std::string open = recordNextCallTo("heard-open.wav", m_speech);
    dialAndCall(kNumber);
    QPushButton* mute = calling()->_btnMute();
    QCOMPARE(mute->accessibleName(), QStringLiteral("静音"));
    QVERIFY(mute->isVisible());
    QVERIFY(!mute->isChecked());
    QVERIFY(waitEstablished());
    QVERIFY(waitFor([this] { return calling()->_directCallSeconds() >= 4; }, 15000));
    hangUp();
    QVERIFY(waitFor([&] { return levelOf(open) >= 0; }, 10000));
    const double openLevel = levelOf(open);

    // ...muted, the echo canceller sends silence and the echo of it is silent too.
    const std::string muted = recordNextCallTo("heard-muted.wav", m_speech);
    dialAndCall(kNumber);
    QTest::mouseClick(mute, Qt::LeftButton);
    QVERIFY(mute->isChecked());
    QCOMPARE(mute->text(), QStringLiteral("已静音"));
    QCOMPARE(mute->accessibleDescription(), QStringLiteral("已静音"));
    QVERIFY(mute->fontMetrics().horizontalAdvance(mute->text()) + 20 <= mute->width());
    QVERIFY(!CallManager::micOn());
    QVERIFY(waitEstablished());
    QVERIFY(waitFor([this] { return calling()->_directCallSeconds() >= 4; }, 15000));
    hangUp();
    QVERIFY(waitFor([&] { return levelOf(muted) >= 0; }, 10000));
    const double mutedLevel = levelOf(muted);
    qInfo("level heard: open %.1f, muted %.1f", openLevel, mutedLevel);
    QVERIFY2(openLevel > 200, qPrintable(QString::number(openLevel)));
    QVERIFY2(mutedLevel < 20, qPrintable(QString::number(mutedLevel)));

    // The end of the call turns the microphone back on, and so does the next call.
    QVERIFY(CallManager::micOn());
    QVERIFY(!mute->isChecked());
    QCOMPARE(mute->text(), QStringLiteral("静音"));
    recordNextCallTo("heard.wav");
}

void CallExtrasTest::cleanupTestCase() {
    QTest::qWait(1500);
    closeScreens();
}

QTEST_MAIN(CallExtrasTest)
#include "CallExtrasTest.moc"
