// The whole fall-back as a user meets it: the speaker and microphone of a second PulseAudio
// null sink are chosen on the audio settings screen, a call is placed on the Dial page
// against netphone-service, the sink is unloaded in the middle of the call, and the call
// goes on - still established, its media counters growing - until it is hung up and
// recorded in the call log.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "AudioSettingsViewController.h"
#include "CallLogViewController.h"
#include "CallManager.h"
#include "CallingViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "NullSink.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"

namespace {

// Anchored at both ends, so only a status that is exactly a clock such as 00:01:07 matches; the
// test takes that as the sign of an established call.
const QRegularExpression kDuration(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));

}  // namespace

class AudioFallbackTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void callGoesOnWhenTheChosenSinkGoesAway();
    void cleanupTestCase();

  private:
    std::unique_ptr<NullSink> m_sink;
};

void AudioFallbackTest::initTestCase() {
    if (!NullSink::available()) QSKIP("no PulseAudio server (run inside scripts/test-env.sh)");
    makeHome(BothRecorded | DevicesFromPreferences);
    m_sink = std::make_unique<NullSink>(QStringLiteral("npcall"));
    QVERIFY(m_sink->ok());
    QVERIFY(startService(
        {"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms", "200"}));
    // With the PortAudio backend the next call takes the device names saved by the settings
    // screen; the file backend ignores them.
    CallManager::setAudioSettings(AudioSettings::portAudio());

    makePages();
    m_dial->show();

    QVERIFY(logInThroughTheScreen(QStringLiteral("alice_test"), QStringLiteral("secret1")));
}

void AudioFallbackTest::cleanupTestCase() {
    closeScreens();
    m_sink.reset();
}

void AudioFallbackTest::callGoesOnWhenTheChosenSinkGoesAway() {
    // Chosen on the screen, as a user does.
    m_more->show();
    QTest::mouseClick(m_more->_btnAudioSettings(), Qt::LeftButton);
    AudioSettingsViewController* screen = m_more->audioSettingsViewController();
    QVERIFY(screen);
    QVERIFY(waitFor([&] { return screen->devicesListed(); }, 30000));
    for (QComboBox* combo : {screen->_comboOutput(), screen->_comboInput()}) {
        const int index =
            combo->findData(combo == screen->_comboOutput() ? m_sink->output() : m_sink->input());
        QVERIFY(index > 0);
        combo->setCurrentIndex(index);
    }
    QTest::keyClick(screen, Qt::Key_Escape);
    QVERIFY(waitFor([&] { return !m_more->audioSettingsViewController(); }, 10000));
    m_more->hide();

    const int before = MyDb::sharedInstance()->readArrayFromDisk().size();
    keypad()->_textTel()->setText(QStringLiteral("13912345678"));
    QSignalSpy stopped(keypad(), &KeypadViewController::callStopped);
    QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
    QVERIFY(waitFor([this] { return kDuration.match(status()).hasMatch(); }, 30000));
    QVERIFY(waitFor(
        [this] {
            const SoundChannelStats s = callStats();
            return s.playoutReads > 50 && s.captureFrames > 50 && s.packetsReceived > 25;
        },
        30000));
    // The call plays into the chosen sink and records from its monitor.
    const QString sinkIndex = NullSink::indexOf("sinks", m_sink->output());
    QVERIFY(NullSink::streamOn("sink-inputs", sinkIndex));
    QVERIFY(NullSink::streamOn("source-outputs",
                               NullSink::indexOf("sources", m_sink->output() + ".monitor")));

    QVERIFY(m_sink->unload());
    const SoundChannelStats after = callStats();
    QVERIFY2(waitFor(
                 [&] {
                     const SoundChannelStats s = callStats();
                     return s.playoutReads > after.playoutReads + 150 &&
                            s.captureFrames > after.captureFrames + 150 &&
                            s.packetsReceived > after.packetsReceived + 150 &&
                            s.packetsSent > after.packetsSent + 150;
                 },
                 30000),
             "media stopped after the sink went away");
    QVERIFY(kDuration.match(status()).hasMatch());
    QVERIFY(keypad()->callManager() && keypad()->callManager()->isConnected());
    QCOMPARE(stopped.count(), 0);
    QVERIFY(AlertRecorder::instance().texts.isEmpty());

    QTest::mouseClick(keypad()->_btnCall(), Qt::LeftButton);
    QVERIFY(stopped.wait(15000));
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().size(), before + 1);
    QCOMPARE(MyDb::sharedInstance()->readArrayFromDisk().last()._phone(),
             QStringLiteral("13912345678"));
}

QTEST_MAIN(AudioFallbackTest)
#include "AudioFallbackTest.moc"
