// screens_call_keys_figures [PRESSES]: how long a key pressed during an established call
// takes from the press to its request, on the Dial page's real keypad, with the shell's
// key-tone player (on the file audio device). The far end is a loopback listener on a
// thread of its own that answers the Invite at once with ringing and established, and
// timestamps each DTMF request as it reads it (the service's own request framer). For the
// screen keys (a click) and the keyboard (a key typed into the number field) it prints
// the time from the press to the request written (Session::Call::keySent, which follows
// the write and flush) and to the request read by the far end, and for bursts of ten
// clicks in a row the time from each to its request read: median, 95th percentile and
// worst, in milliseconds. Prints figures; not a test. Run inside scripts/test-env.sh
// (offscreen, a scratch home).
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice.h"
#include "BuildConfig.h"
#include "Call.h"
#include "CallManager.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "RequestFramer.h"
#include "ScratchHome.h"
#include "SoundPlayMixer.h"
#include "UserInfoManager.h"
#include "VoipServerManager.h"
#include "WireRecorder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The far end of the signalling connection: one call, answered at once; the time each key
// request was read.
class KeyPeer {
  public:
    KeyPeer() {
        m_listen = listenOnLoopback(&m_port);
        if (m_listen >= 0) m_thread = std::thread([this] { run(); });
    }
    ~KeyPeer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) ::close(m_listen);
    }
    int port() const { return m_port; }
    std::size_t keys() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals.size();
    }
    Clock::time_point arrival(std::size_t i) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arrivals.at(i);
    }

  private:
    void run() {
        int fd = -1;
        while (!m_stop && fd < 0) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) fd = ::accept(m_listen, nullptr, nullptr);
        }
        RequestFramer framer{BuildConfig::kCommandKey};
        char buf[4096];
        while (!m_stop && fd >= 0) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            const Clock::time_point now = Clock::now();
            if (n <= 0) break;
            framer.append(std::string_view(buf, static_cast<std::size_t>(n)));
            while (auto req = framer.next()) {
                if (req->method == "Invite") {
                    const std::string acks = "103 Ringing\r\n\r\n102 Established\r\n\r\n";
                    (void)::send(fd, acks.data(), acks.size(), MSG_NOSIGNAL);
                } else if (req->method == "DTMF") {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_arrivals.push_back(now);
                }
            }
        }
        if (fd >= 0) ::close(fd);
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_arrivals;
};

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void printFigures(const char* what, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
    };
    std::printf("%-52s n=%zu  median %.3f ms  p95 %.3f ms  worst %.3f ms\n", what, values.size(),
                at(0.5), at(0.95), values.back());
}

bool spinUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ScratchHome home;
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    KeyPeer peer;
    if (peer.port() <= 0) {
        std::fprintf(stderr, "screens_call_keys_figures: no loopback listener\n");
        return 1;
    }
    UserInfoManager::sharedInstance()->saveName(QStringLiteral("bench_user"),
                                                QStringLiteral("secret1"));
    VoipServerManager::sharedInstance()->setM_listVoipServer(
        {QVariantMap{{QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
                     {QStringLiteral("port"), peer.port()}}});
    CallManager::setAudioSettings(AudioSettings::files({}, {}));
    // The shell's own tone player, on the file device: each press starts a real tone.
    SoundPlayMixer::sharedInstance()->setAudioSettings(AudioSettings::files({}, {}));
    SoundPlayMixer::sharedInstance()->warmUp();

    DialViewController dial;
    dial.show();
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    keypad->_textTel()->setText(QStringLiteral("13912345678"));
    QTest::mouseClick(keypad->_btnCall(), Qt::LeftButton);
    if (!spinUntil([keypad] { return keypad->keysGoToCall(); })) {
        std::fprintf(stderr, "screens_call_keys_figures: the call was not established\n");
        return 1;
    }
    Session::Call* call = keypad->currentCall();
    Clock::time_point written{};
    QObject::connect(call, &Session::Call::keySent, [&written] { written = Clock::now(); });

    const char keys[] = "1234567890*#";
    auto tagOf = [](char c) { return c == '*' ? 10 : c == '0' ? 11 : c == '#' ? 12 : c - '0'; };
    std::size_t sent = 0;
    auto measure = [&](const char* name, const std::function<void(char)>& press) {
        std::vector<double> toWritten, toRead;
        for (int i = 0; i < presses; ++i) {
            const char key = keys[i % 12];
            const Clock::time_point t0 = Clock::now();
            press(key);
            const Clock::time_point t1 = written;
            ++sent;
            if (!spinUntil([&] { return peer.keys() >= sent; })) {
                std::fprintf(stderr, "screens_call_keys_figures: key %zu never arrived\n", sent);
                std::exit(1);
            }
            toWritten.push_back(ms(t1 - t0));
            toRead.push_back(ms(peer.arrival(sent - 1) - t0));
            // As a user presses: a few keys a second would do, but the figure is per press.
            QTest::qWait(5);
        }
        printFigures((std::string(name) + ": press to request written").c_str(), toWritten);
        printFigures((std::string(name) + ": press to request read by far end").c_str(), toRead);
    };
    measure("screen key (click)", [&](char key) {
        auto* button = dial.findChild<QPushButton*>(QStringLiteral("key%1").arg(tagOf(key)));
        QTest::mouseClick(button, Qt::LeftButton);
    });
    // Ten presses in a row, as fast as the loop takes them: each press to its request read.
    {
        std::vector<double> toRead;
        for (int burst = 0; burst < std::max(1, presses / 10); ++burst) {
            std::vector<Clock::time_point> pressedAt;
            for (int i = 0; i < 10; ++i) {
                auto* button =
                    dial.findChild<QPushButton*>(QStringLiteral("key%1").arg(tagOf(keys[i % 12])));
                pressedAt.push_back(Clock::now());
                QTest::mouseClick(button, Qt::LeftButton);
            }
            const std::size_t first = sent;
            sent += 10;
            if (!spinUntil([&] { return peer.keys() >= sent; })) {
                std::fprintf(stderr, "screens_call_keys_figures: a burst's key never arrived\n");
                return 1;
            }
            for (std::size_t i = 0; i < 10; ++i)
                toRead.push_back(ms(peer.arrival(first + i) - pressedAt[i]));
            QTest::qWait(50);
        }
        printFigures("ten in a row: press to request read by far end", toRead);
    }
    keypad->_textTel()->setFocus();
    measure("keyboard (number field)", [&](char key) { QTest::keyClick(keypad->_textTel(), key); });

    QTest::mouseClick(keypad->_btnCall(), Qt::LeftButton);
    spinUntil([keypad] { return !keypad->callOpen(); });
    return 0;
}
