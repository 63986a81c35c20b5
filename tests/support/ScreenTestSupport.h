// The fixture base of the screen and shell tests (QtTest, on the GUI thread), and what they
// share: recorders installed as the alert presenter and the key-tone player (the shell's
// own are tested in tests/shell), the condition wait and logging in through a real login
// screen. The tests with the whole main window add to it in ShellFixture.h.
#pragma once

#include <QList>
#include <QStringList>
#include <QTest>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "CallLogViewController.h"
#include "CallingViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "ScratchHome.h"
#include "ScreenReferences.h"
#include "ScreenWiring.h"
#include "ServiceHarness.h"
#include "ShellServices.h"

// The one recorder of its kind in the test process, made and installed (by `install`, in
// place of the shell's own service) on first use, and kept to the end.
template <class Recorder, class Install>
Recorder& installedRecorder(Install install) {
    static Recorder* recorder = [&] {
        auto* r = new Recorder();
        install(r);
        return r;
    }();
    return *recorder;
}

// Keeps every alert text instead of showing it.
class AlertRecorder final : public CustomAlertView {
  public:
    static AlertRecorder& instance() {
        return installedRecorder<AlertRecorder>([](AlertRecorder* r) { install(r); });
    }
    void showAlertView(const QString& message) override { texts << message; }
    QStringList texts;
};

// Keeps the tag of every key tone asked for.
class ToneRecorder final : public SoundPlay {
  public:
    static ToneRecorder& instance() {
        return installedRecorder<ToneRecorder>([](ToneRecorder* r) { install(r); });
    }
    void playSoundKeytone(int32_t tag) override { tags << tag; }
    QList<int32_t> tags;
};

// Runs the event loop until the condition holds or the time is up (QTest::qWaitFor, with a
// deadline generous enough for a loaded machine); true when it held.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return QTest::qWaitFor(condition, timeoutMs);
}

// Types the name and password into a login screen that shows, clicks its login button;
// true once that login has succeeded.
inline bool logInOn(LoginViewController& login, const QString& name, const QString& password) {
    login._editName()->setText(name);
    login._editPwd()->setText(password);
    QSignalSpy done(&login, &LoginViewController::loginFinished);
    QTest::mouseClick(login._btnLogin(), Qt::LeftButton);
    return done.wait(30000) && done.first().first().toBool();
}

// Logs in as a user does, through a login screen of its own, connected with the pages there
// are (as the shell connects it): waits for the saved account to be shown, then logInOn().
// True once the login has succeeded.
inline bool logInThroughTheScreen(const QString& name, const QString& password) {
    LoginViewController login;
    ScreenWiring::connectLogin(
        &login, {theDialViewController, theCallLogViewController, theMoreViewController});
    QSignalSpy shown(&login, &LoginViewController::accountShown);
    if (!shown.wait(10000)) return false;
    return logInOn(login, name, password);
}

// The base of a screen test class: its initTestCase calls what the test needs (a scratch
// home with the recorders, a real netphone-service in it, a canned HTTP server, the web
// addresses the screens open kept in m_opened, the pages a login refreshes), its
// cleanupTestCase calls closeScreens(). It has no slots: QtTest would run them as test
// functions of every test class.
class ScreenFixture : public QObject {
    Q_OBJECT
  public:
    // The handler of the web addresses the screens open (captureUrls()).
    Q_INVOKABLE void openUrl(const QUrl& url) { m_opened << url; }

  protected:
    // What makeHome() sets up besides the scratch home.
    enum HomeFlag {
        NoRecorder = 0,
        AlertsRecorded = 1,
        TonesRecorded = 2,
        BothRecorded = AlertsRecorded | TonesRecorded,
        // The sound devices come from the preferences, not from the test environment's
        // NETPHONE_AUDIO_INPUT / NETPHONE_AUDIO_OUTPUT (tests of real PortAudio devices).
        DevicesFromPreferences = 4,
    };

    ScreenFixture() = default;
    ~ScreenFixture() override;

    // A fresh scratch home for the test process, then what the flags ask for.
    void makeHome(int flags = BothRecorded);
    // Starts netphone-service with these arguments and its database in the scratch home;
    // once it is ready, the client speaks to it. The caller checks ready().
    std::unique_ptr<ServiceProcess> launchService(std::vector<std::string> args) const;
    // The same, kept as m_service until closeScreens(); whether it is ready.
    bool startService(std::vector<std::string> args);
    // Web addresses (http) opened by the screens land in m_opened, until closeScreens().
    void captureUrls();
    // The Dial, call log and More pages, which a login refreshes, connected with each other
    // as the shell connects them.
    void makePages();
    // Before a case: no alert recorded (when they are), no web address opened, and the client
    // speaking to m_service again (a case may point it elsewhere).
    void freshCase();
    // After a case: no account saved, the remember-password box back to its default.
    static void forgetAccount();

    // A fresh login screen connected with the pages made here (if any), shown in a window
    // of its own, once it shows the saved account.
    std::unique_ptr<LoginViewController> makeLoginScreen() const;
    // The pages made here (null where none was).
    ScreenWiring::Pages pages() const { return {m_dial.get(), m_callLog.get(), m_more.get()}; }

    // The process's dial pad and in-call screen, and the in-call screen's status line.
    static KeypadViewController* keypad();
    static CallingViewController* calling();
    static QString status();
    // The media counters of the keypad's call in progress; zeros when there is none.
    static SoundChannelStats callStats();

    // Stops capturing web addresses and lets go of the pages, the canned server and the
    // service, in that order; the scratch home stays until the test object goes.
    virtual void closeScreens();

    std::unique_ptr<ScratchHome> m_home;
    std::unique_ptr<ServiceProcess> m_service;
    std::unique_ptr<CannedHttpServer> m_canned;
    std::unique_ptr<DialViewController> m_dial;
    std::unique_ptr<CallLogViewController> m_callLog;
    std::unique_ptr<MoreViewController> m_more;
    QList<QUrl> m_opened;

  private:
    void releaseUrls();
    int m_homeFlags = NoRecorder;
    bool m_capturingUrls = false;
};
