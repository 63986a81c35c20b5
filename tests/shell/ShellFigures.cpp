// Figures of the desktop client that the tests do not time (a harness that prints them;
// run it inside scripts/test-env.sh, which provides the keyring and a PulseAudio null sink):
//   - key press to the start of its tone: from playSoundKeytone to the mixing of the tone's
//     first samples into the open tone stream, plus the stream's queued buffers;
//   - hang-up click to a responsive window: the longest gap of a 1 ms main-loop timer from
//     the click until the call's end has been handled and 1.5 s more (the manager's
//     one-second clear falls inside).
// Usage: shell_figures [portaudio|files]   (the audio backend of calls and tones)
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "AppDelegate.h"
#include "CallManager.h"
#include "CallingViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "ServiceHarness.h"
#include "SoundPlayMixer.h"
#include "Theme.h"
#include "UserInfoManager.h"

namespace {

// The longest gap between ticks of a 1 ms timer while it runs.
class StallWatch : public QObject {
  public:
    StallWatch() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
    }
    void start() {
        m_worst = 0;
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double stopMs() {
        m_timer.stop();
        return m_worst / 1e6;
    }

  private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0, m_worst = 0;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool files = argc > 1 && QString::fromLatin1(argv[1]) == QLatin1String("files");
    ScratchHome home;
    ServiceProcess service(
        home, {"--account", "alice_test:secret1:50.00", "--ring-ms", "100", "--answer-ms", "200"});
    if (!service.ready()) return 1;
    UserInfoManager::setDomainOverride(service.baseUrl());
    const AudioSettings audio =
        files ? AudioSettings::files({}, home.path() + "/heard.wav") : AudioSettings::portAudio();
    CallManager::setAudioSettings(audio);
    SoundPlayMixer::sharedInstance()->setAudioSettings(files ? AudioSettings::files({}, {})
                                                             : audio);
    Theme::apply(app);
    MainWindow window;
    AppDelegate delegate(&window);
    delegate.applicationDidFinishLaunching();
    window.show();
    std::printf("audio backend: %s\n", files ? "files" : "PortAudio");

    // Key tones.
    SoundPlayMixer* player = SoundPlayMixer::sharedInstance();
    player->warmUp();
    if (!QTest::qWaitFor([&] { return player->streamRunning(); }, 15000)) {
        std::printf("the tone stream did not start\n");
        return 1;
    }
    QTest::qWait(2500);  // past the first seconds in which a new stream may stall
    std::vector<double> latencies;
    for (int i = 0; i < 40; ++i) {
        const int64_t before = player->lastStartLatencyUs();
        player->playSoundKeytone(1 + i % 12);
        if (!QTest::qWaitFor([&] { return player->lastStartLatencyUs() != before; }, 2000))
            continue;
        latencies.push_back(player->lastStartLatencyUs() / 1000.0);
        QTest::qWait(120);
    }
    const double queued = (SoundPlayMixer::kBufferCount - 1) * SoundPlayMixer::kFramesPerBuffer *
                          1000.0 / SoundPlayMixer::kRate;
    std::printf("key press to tone mixed: median %.1f ms, max %.1f ms (+%.0f ms queued buffer)\n",
                median(latencies), *std::max_element(latencies.begin(), latencies.end()), queued);

    // The first press after the stream paused for want of tones resumes it.
    player->setIdlePause(std::chrono::milliseconds(400));
    std::vector<double> resumed;
    for (int i = 0; i < 10; ++i) {
        if (!QTest::qWaitFor([&] { return player->streamPaused(); }, 5000)) break;
        const int64_t before = player->lastStartLatencyUs();
        player->playSoundKeytone(1 + i);
        if (QTest::qWaitFor([&] { return player->lastStartLatencyUs() != before; }, 2000))
            resumed.push_back(player->lastStartLatencyUs() / 1000.0);
    }
    player->setIdlePause(SoundPlayMixer::kIdlePause);
    if (resumed.empty())
        std::printf("key press on the paused tone stream: the stream never paused (%s)\n",
                    files ? "the file device cannot pause" : "no sound server?");
    else
        std::printf(
            "key press on the paused tone stream to tone mixed: median %.1f ms, max %.1f ms "
            "(%zu presses)\n",
            median(resumed), *std::max_element(resumed.begin(), resumed.end()), resumed.size());

    // Log in and place calls.
    LoginViewController* login = delegate.loginViewController();
    QSignalSpy shown(login, &LoginViewController::accountShown);
    shown.wait(10000);
    login->_editName()->setText(QStringLiteral("alice_test"));
    login->_editPwd()->setText(QStringLiteral("secret1"));
    QSignalSpy done(login, &LoginViewController::loginFinished);
    StallWatch loginWatch;
    loginWatch.start();
    QTest::mouseClick(login->_btnLogin(), Qt::LeftButton);
    if (!done.wait(30000) || !done.first().first().toBool()) return 1;
    QTest::qWait(2500);
    std::printf("login: longest main-loop stall %.1f ms\n", loginWatch.stopMs());

    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    const QRegularExpression duration(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$"));
    std::vector<double> stalls, startStalls;
    for (int call = 0; call < 5; ++call) {
        keypad->_textTel()->setText(QStringLiteral("13912345678"));
        StallWatch startWatch;
        startWatch.start();
        QTest::mouseClick(keypad->_btnCall(), Qt::LeftButton);
        if (!QTest::qWaitFor(
                [&] {
                    return duration
                        .match(CallingViewController::sharedInstance()->_labCallStatus()->text())
                        .hasMatch();
                },
                20000))
            return 1;
        QTest::qWait(1500);
        startStalls.push_back(startWatch.stopMs());
        QSignalSpy stopped(keypad, &KeypadViewController::callStopped);
        StallWatch watch;
        watch.start();
        QTest::mouseClick(keypad->_btnCall(), Qt::LeftButton);
        if (!stopped.wait(10000)) return 1;
        QTest::qWait(1500);
        stalls.push_back(watch.stopMs());
    }
    std::printf("call start to established + 1.5 s: longest stall median %.1f ms, max %.1f ms\n",
                median(startStalls), *std::max_element(startStalls.begin(), startStalls.end()));
    std::printf("hang-up click to end handled + 1.5 s: longest stall median %.1f ms, max %.1f ms\n",
                median(stalls), *std::max_element(stalls.begin(), stalls.end()));
    QTest::qWait(1500);
    return 0;
}
