// Shared pieces of the screen tests: recorders installed as the alert presenter and the
// key-tone player (the shell's own are tested in tests/shell), and a condition wait.
#pragma once

#include <QList>
#include <QStringList>
#include <QTest>
#include <functional>

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

#include "EventWait.h"
#include "LoginViewController.h"
#include "ScreenReferences.h"
#include "ScreenWiring.h"
#include "ShellServices.h"

// Keeps every alert text instead of showing it.
class AlertRecorder final : public CustomAlertView {
  public:
    // Installed on first use; the one presenter of the test process.
    static AlertRecorder& instance() {
        static AlertRecorder* recorder = [] {
            auto* r = new AlertRecorder();
            install(r);
            return r;
        }();
        return *recorder;
    }
    void showAlertView(const QString& message) override { texts << message; }
    QStringList texts;
};

// Keeps the tag of every key tone asked for.
class ToneRecorder final : public SoundPlay {
  public:
    static ToneRecorder& instance() {
        static ToneRecorder* recorder = [] {
            auto* r = new ToneRecorder();
            install(r);
            return r;
        }();
        return *recorder;
    }
    void playSoundKeytone(int32_t tag) override { tags << tag; }
    QList<int32_t> tags;
};

// The shared event-loop wait (tests/support), under the name the screen tests use.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    return testsupport::waitEvents(condition, timeoutMs);
}

// Logs in as a user does, through a real login screen: waits for the saved account to be
// shown, types the name and password, clicks the login button. True once the login has
// succeeded.
// Types the name and password into a login screen that shows, clicks its login button;
// true once that login has succeeded.
inline bool logInOn(LoginViewController& login, const QString& name, const QString& password) {
    login._editName()->setText(name);
    login._editPwd()->setText(password);
    QSignalSpy done(&login, &LoginViewController::loginFinished);
    QTest::mouseClick(login._btnLogin(), Qt::LeftButton);
    return done.wait(30000) && done.first().first().toBool();
}

// The login screen is connected with the pages there are (as the shell connects it).
inline bool logInThroughTheScreen(const QString& name, const QString& password) {
    LoginViewController login;
    ScreenWiring::connectLogin(
        &login, {theDialViewController, theCallLogViewController, theMoreViewController});
    QSignalSpy shown(&login, &LoginViewController::accountShown);
    if (!shown.wait(10000)) return false;
    return logInOn(login, name, password);
}
