// The audio settings screen over the real More page, on real PortAudio devices: a second
// PulseAudio null sink "npscreen" is loaded and reached, as ALSA's pulse plugin needs, by
// two PCMs in the scratch home's ~/.asoundrc (the plugin lists only configured PCMs, not
// the server's sinks). The lists show them, the choice is saved and is what the next
// call uses, the meter follows a tone played into the sink's monitor, the test tone
// plays, and Escape leaves and stops the meter.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

#include "AudioSettingsViewController.h"
#include "AudioTester.h"
#include "CallManager.h"
#include "MoreViewController.h"
#include "NullSink.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "Theme.h"
#include "UserInfoManager.h"

namespace {

const QString kSink = QStringLiteral("npscreen");
const QString kMic = QStringLiteral("npscreen_mic");  // its monitor

QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
}

// The device names behind the items (what is stored).
QStringList names(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i) out << combo->itemData(i).toString();
    return out;
}

// A WAV file of 3 s of 1 kHz at half scale, 48 kHz mono.
bool writeTone(const QString& path) {
    const int rate = 48000, samples = rate * 3;
    QByteArray data;
    for (int i = 0; i < samples; ++i) {
        const auto v = qint16(std::lround(16384 * std::sin(2 * M_PI * 1000.0 * i / rate)));
        data.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF));
    }
    auto le = [](quint32 v, int bytes) {
        QByteArray out;
        for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
        return out;
    };
    auto le32 = [&](quint32 v) { return le(v, 4); };
    auto le16 = [&](quint16 v) { return le(v, 2); };
    QByteArray wav = QByteArray("RIFF") + le32(36 + quint32(data.size())) + "WAVEfmt " + le32(16) +
                     le16(1) + le16(1) + le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" +
                     le32(quint32(data.size())) + data;
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(wav) == wav.size();
}

}  // namespace

class AudioSettingsTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listsShowTheNullSinkDevices();
    void choiceIsSavedAndUsedByTheNextCall();
    void callDelayIsSavedAndUsedByTheNextCall();
    void meterFollowsAToneIntoTheMonitor();
    void testTonePlaysOnTheChosenSpeaker();
    void escapeLeavesAndStopsTheMeter();
    void cleanupTestCase();

  private:
    AudioSettingsViewController* open() {
        m_more->jump2AudioSettingsView();
        AudioSettingsViewController* screen = m_more->audioSettingsViewController();
        if (screen) waitFor([&] { return screen->devicesListed(); }, 30000);
        return screen;
    }
    static void choose(QComboBox* combo, const QString& data) {
        const int index = combo->findData(data);
        QVERIFY2(index >= 0, qPrintable(data));
        combo->setCurrentIndex(index);
    }

    std::unique_ptr<NullSink> m_sink;
};

void AudioSettingsTest::initTestCase() {
    if (!NullSink::available()) QSKIP("no PulseAudio server (run inside scripts/test-env.sh)");
    makeHome(BothRecorded | DevicesFromPreferences);
    Theme::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    m_sink = std::make_unique<NullSink>(kSink);
    QVERIFY(m_sink->ok());
    QCOMPARE(m_sink->input(), kMic);
    m_more = std::make_unique<MoreViewController>();
    m_more->resize(300, 454);
    m_more->show();
}

void AudioSettingsTest::init() {
    UserInfoManager::sharedInstance()->setAudioInputDevice({});
    UserInfoManager::sharedInstance()->setAudioOutputDevice({});
}

void AudioSettingsTest::cleanup() {
    if (AudioSettingsViewController* screen = m_more->audioSettingsViewController())
        screen->goBack();
    QTRY_VERIFY_WITH_TIMEOUT(!m_more->audioSettingsViewController(), 10000);
}

void AudioSettingsTest::cleanupTestCase() {
    closeScreens();
    m_sink.reset();
}

void AudioSettingsTest::listsShowTheNullSinkDevices() {
    AudioSettingsViewController* screen = open();
    QVERIFY(screen);
    QVERIFY(screen->devicesListed());
    QVERIFY(screen->isVisible());
    QCOMPARE(screen->geometry(), m_more->rect());
    const QStringList inputs = items(screen->_comboInput());
    const QStringList outputs = items(screen->_comboOutput());
    QCOMPARE(inputs.value(0), QStringLiteral("系统默认"));
    QCOMPARE(outputs.value(0), QStringLiteral("系统默认"));
    QVERIFY2(inputs.contains(kMic), qPrintable(inputs.join(',')));
    QVERIFY2(outputs.contains(kSink), qPrintable(outputs.join(',')));
    // ALSA's "default" device is listed by the description the system gives it, under its
    // name; a device without a description shows its name.
    const int byDefault = names(screen->_comboOutput()).indexOf(QStringLiteral("default"));
    QVERIFY2(byDefault > 0, qPrintable(names(screen->_comboOutput()).join(',')));
    const QString described = outputs.at(byDefault);
    QVERIFY2(described != QStringLiteral("default") && !described.isEmpty(), qPrintable(described));
    QCOMPARE(screen->_comboOutput()->itemData(byDefault, Qt::ToolTipRole).toString(),
             QStringLiteral("default"));
    // Nothing saved: the default devices are shown chosen.
    QCOMPARE(screen->_comboInput()->currentIndex(), 0);
    QCOMPARE(screen->_comboOutput()->currentIndex(), 0);
    // Every control has a name a screen reader can speak, and the entry on the More page.
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        if (qobject_cast<QComboBox*>(w) || qobject_cast<QPushButton*>(w) ||
            qobject_cast<QProgressBar*>(w))
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
    QCOMPARE(m_more->_btnAudioSettings()->accessibleName(), QStringLiteral("音频设备"));
    QCOMPARE(QApplication::focusWidget() == screen->_comboInput() || !QApplication::focusWidget(),
             true);
}

void AudioSettingsTest::choiceIsSavedAndUsedByTheNextCall() {
    UserInfoManager* prefs = UserInfoManager::sharedInstance();
    CallManager::setAudioSettings(AudioSettings::portAudio());
    AudioSettingsViewController* screen = open();
    QVERIFY(screen && screen->devicesListed());
    choose(screen->_comboOutput(), kSink);
    choose(screen->_comboInput(), kMic);
    QCOMPARE(prefs->getAudioOutputDevice(), kSink);
    QCOMPARE(prefs->getAudioInputDevice(), kMic);
    QCOMPARE(QString::fromStdString(CallManager::nextAudioSettings().outputDevice), kSink);
    QCOMPARE(QString::fromStdString(CallManager::nextAudioSettings().inputDevice), kMic);
    screen->goBack();
    QTRY_VERIFY_WITH_TIMEOUT(!m_more->audioSettingsViewController(), 10000);

    // Opened again, the screen shows the saved choice; the default entry saves nothing.
    screen = open();
    QVERIFY(screen);
    QCOMPARE(screen->_comboOutput()->currentText(), kSink);
    QCOMPARE(screen->_comboInput()->currentText(), kMic);
    screen->_comboOutput()->setCurrentIndex(0);
    QVERIFY(prefs->getAudioOutputDevice().isEmpty());
    QVERIFY(!prefs->contains(QStringLiteral("audioOutputDevice")));
    QVERIFY(CallManager::nextAudioSettings().outputDevice.empty());
    screen->goBack();
    QTRY_VERIFY_WITH_TIMEOUT(!m_more->audioSettingsViewController(), 10000);

    // A saved device that is not there stays visible, marked; the file backend (the
    // --audio-in / --audio-out runs) ignores the saved names.
    prefs->setAudioOutputDevice(QStringLiteral("gone_device"));
    screen = open();
    QVERIFY(screen);
    QCOMPARE(screen->_comboOutput()->currentText(), QStringLiteral("gone_device（未找到）"));
    CallManager::setAudioSettings(AudioSettings::files({}, {}));
    QVERIFY(CallManager::nextAudioSettings().outputDevice.empty());
    CallManager::setAudioSettings(AudioSettings::portAudio());
}

void AudioSettingsTest::callDelayIsSavedAndUsedByTheNextCall() {
    UserInfoManager* prefs = UserInfoManager::sharedInstance();
    prefs->setPlayoutMode({});
    CallManager::setAudioSettings(AudioSettings::portAudio());
    AudioSettingsViewController* screen = open();
    QVERIFY(screen);
    QComboBox* delay = screen->_comboDelay();
    QCOMPARE(items(delay), (QStringList{QStringLiteral("标准"), QStringLiteral("低延迟")}));
    QCOMPARE(delay->accessibleName(), QStringLiteral("通话延迟"));
    QVERIFY(!delay->toolTip().isEmpty());
    QCOMPARE(delay->currentIndex(), 0);  // standard by default
    QVERIFY(CallManager::nextAudioSettings().playout == PlayoutMode::Standard);
    choose(delay, QStringLiteral("low-delay"));
    QCOMPARE(prefs->getPlayoutMode(), QStringLiteral("low-delay"));
    QVERIFY(CallManager::nextAudioSettings().playout == PlayoutMode::LowDelay);
    // A mode given for the run (netphone-cli --playout) wins over the saved one.
    AudioSettings given = AudioSettings::portAudio();
    given.playout = PlayoutMode::Standard;
    CallManager::setAudioSettings(given);
    QVERIFY(CallManager::nextAudioSettings().playout == PlayoutMode::Standard);
    CallManager::setAudioSettings(AudioSettings::portAudio());
    screen->goBack();
    QTRY_VERIFY_WITH_TIMEOUT(!m_more->audioSettingsViewController(), 10000);

    // Opened again, the screen shows the saved choice; back to standard saves it.
    screen = open();
    QVERIFY(screen);
    QCOMPARE(screen->_comboDelay()->currentText(), QStringLiteral("低延迟"));
    screen->_comboDelay()->setCurrentIndex(0);
    QCOMPARE(prefs->getPlayoutMode(), QStringLiteral("standard"));
    QVERIFY(CallManager::nextAudioSettings().playout == PlayoutMode::Standard);
}

void AudioSettingsTest::meterFollowsAToneIntoTheMonitor() {
    const QString wav = QDir(QString::fromStdString(m_home->path())).filePath("tone.wav");
    QVERIFY(writeTone(wav));
    AudioSettingsViewController* screen = open();
    QVERIFY(screen && screen->devicesListed());
    choose(screen->_comboInput(), kMic);
    QVERIFY(screen->meterRunning());
    // The sink plays nothing: the meter runs and stays at the bottom.
    QTRY_VERIFY_WITH_TIMEOUT(screen->tester().meterBuffers() > 25, 20000);
    QCOMPARE(screen->_progressLevel()->value(), 0);

    QProcess play;
    play.start(QStringLiteral("paplay"), {"--device=" + kSink, wav});
    QVERIFY(play.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(screen->_progressLevel()->value() >= 30, 20000);
    QVERIFY(play.waitForFinished(20000));
    // Once the tone has ended the bar falls back to the bottom.
    QTRY_COMPARE_WITH_TIMEOUT(screen->_progressLevel()->value(), 0, 20000);
}

void AudioSettingsTest::testTonePlaysOnTheChosenSpeaker() {
    AudioSettingsViewController* screen = open();
    QVERIFY(screen && screen->devicesListed());
    // The tone goes to the extra sink; the meter listens to that sink's monitor.
    choose(screen->_comboInput(), kMic);
    choose(screen->_comboOutput(), kSink);
    QTRY_VERIFY_WITH_TIMEOUT(screen->tester().meterBuffers() > 25, 20000);
    const std::uint64_t before = screen->tester().toneBuffers();
    // The loudest the bar shows while the tones play (a quarter of full scale: a quarter of
    // the bar). Looked at over both plays below: right after a stream opens on a freshly
    // loaded sink, the first play is not always heard on its monitor yet.
    int loudest = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { loudest = std::max(loudest, screen->_progressLevel()->value()); });
    watch.start(5);
    QTest::mouseClick(screen->_btnTestTone(), Qt::LeftButton);
    QCOMPARE(screen->_btnTestTone()->text(), QStringLiteral("正在播放…"));
    QTRY_VERIFY_WITH_TIMEOUT(!screen->tester().tonePlaying(), 20000);
    QCOMPARE(screen->tester().toneBuffers() - before, std::uint64_t(AudioTester::kToneBuffers));
    QVERIFY(!screen->tester().toneFailed());
    QTRY_COMPARE_WITH_TIMEOUT(screen->_btnTestTone()->text(), QStringLiteral("播放测试音"), 5000);
    // Keyboard: Enter on the focused button plays it again.
    screen->_btnTestTone()->setFocus();
    QTest::keyClick(screen, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(
        screen->tester().toneBuffers() - before > std::uint64_t(AudioTester::kToneBuffers), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(loudest >= 15, 20000);
}

void AudioSettingsTest::escapeLeavesAndStopsTheMeter() {
    const int before = NullSink::streams("source-outputs");
    AudioSettingsViewController* screen = open();
    QVERIFY(screen && screen->devicesListed());
    QTRY_VERIFY_WITH_TIMEOUT(screen->tester().meterBuffers() > 10, 20000);
    QCOMPARE(NullSink::streams("source-outputs"), before + 1);
    QPointer<AudioSettingsViewController> watched(screen);
    screen->_comboInput()->setFocus();
    QTest::keyClick(screen->_comboInput(), Qt::Key_Escape);
    QVERIFY(!screen->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(NullSink::streams("source-outputs"), before, 20000);
    QVERIFY(m_more->isVisible());
}

QTEST_MAIN(AudioSettingsTest)
#include "AudioSettingsTest.moc"
