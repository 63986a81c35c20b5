// The sound server a call plays through goes away in the middle of the call and comes
// back: the in-call screen says that the sound is lost while it is gone, the call goes on,
// and once the server is back the sound returns and the screen shows the line quality
// again. The server is one of the test's own (PrivateSoundServer), reached through
// PULSE_SERVER, so that the test can kill it.
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "CallManager.h"
#include "CallingViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "MyDb.h"
#include "PrivateSoundServer.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"

namespace {

const QRegularExpression kDuration(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
const QString kLost = QStringLiteral("● 声音已中断，正在恢复");

}  // namespace

class SoundServerLostTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void inCallScreenSaysSoLostAndTheCallGoesOn();
    void cleanupTestCase();

  private:
    std::unique_ptr<PrivateSoundServer> m_sound;
};

void SoundServerLostTest::initTestCase() {
    if (!PrivateSoundServer::installed()) QSKIP("no pulseaudio");
    makeHome(BothRecorded | DevicesFromPreferences);
    m_sound = std::make_unique<PrivateSoundServer>(m_home->dir() + "/sound");
    QVERIFY(m_sound->start());
    // Before anything in this process speaks to a sound server.
    qputenv("PULSE_SERVER", m_sound->env().value(QStringLiteral("PULSE_SERVER")).toUtf8());
    QVERIFY(startService(
        {"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms", "200"}));
    CallManager::setAudioSettings(AudioSettings::portAudio());
    makePages();
    m_dial->show();
    QVERIFY(logInThroughTheScreen(QStringLiteral("alice_test"), QStringLiteral("secret1")));
}

void SoundServerLostTest::cleanupTestCase() {
    closeScreens();
    m_sound.reset();
}

void SoundServerLostTest::inCallScreenSaysSoLostAndTheCallGoesOn() {
    const int before = MyDb::sharedInstance()->readArrayFromDisk().size();
    keypad()->_textTel()->setText(QStringLiteral("13912345678"));
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
    QVERIFY(waitFor([this] { return kDuration.match(status()).hasMatch(); }, 30000));
    QVERIFY(waitFor(
        [this] { return callStats().playoutReads > 50 && callStats().captureFrames > 50; }, 30000));
    QLabel* quality = calling()->_labQuality();
    QVERIFY(waitFor([&] { return quality->isVisible() && quality->text() != kLost; }, 30000));

    m_sound->kill();
    QVERIFY2(waitFor([&] { return quality->isVisible() && quality->text() == kLost; }, 30000),
             qPrintable(quality->text()));
    QVERIFY(callStats().audioLost);
    QCOMPARE(quality->property("level").toString(), QStringLiteral("poor"));
    QVERIFY(keypad()->callManager() && keypad()->callManager()->isConnected());

    QVERIFY(m_sound->start());
    const SoundChannelStats lost = callStats();
    QVERIFY2(waitFor(
                 [&] {
                     const SoundChannelStats s = callStats();
                     return !s.audioLost && s.playoutReads > lost.playoutReads + 100 &&
                            s.packetsSent > lost.packetsSent + 100;
                 },
                 30000),
             "the sound did not come back");
    // The loss is no longer shown; the line's quality is, once it can be judged again.
    QVERIFY(waitFor([&] { return quality->isHidden() || quality->text() != kLost; }, 30000));
    QVERIFY(waitFor([&] { return quality->isVisible() && quality->text() != kLost; }, 30000));
    QVERIFY(callStats().audioGapMs > 0);
    QVERIFY(kDuration.match(status()).hasMatch());
    QCOMPARE(stopped.count(), 0);

    QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
    QVERIFY(stopped.wait(15000));
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().size(), before + 1);
}

QTEST_MAIN(SoundServerLostTest)
#include "SoundServerLostTest.moc"
