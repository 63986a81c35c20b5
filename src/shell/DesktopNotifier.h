// Desktop notifications of what happens while the window is hidden or not active: a call
// that ended (its duration and cost), a call that failed, and the low-balance warning
// (once per login). They go to the desktop's notification server
// (org.freedesktop.Notifications on the session bus), or to the tray icon's message
// where no server answers; a click on one brings the window forward. Nothing is shown
// while the window is in front: the screens already say it there.
//
// Threads: the main thread. The D-Bus calls are asynchronous; nothing waits on the bus.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <cstdint>

#include "Call.h"

class QSystemTrayIcon;
class QWidget;
class DialViewController;
class LoginViewController;

class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    // Notifies about `window`, the client's main window.
    explicit DesktopNotifier(QWidget* window, QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Where no notification server answers, the tray icon's message is used instead.
    void setTray(QSystemTrayIcon* tray);
    // Follows the screens: the Dial page's last-call figures and balance, the login
    // screen's logins, and each call the keypad starts: its refusal, its failed or lost
    // connection.
    void follow(DialViewController* dial, LoginViewController* login);

    // Follows one call: its refusal, its failed or lost connection (each call the keypad
    // starts is followed).
    void followCall(Session::Call* call);

    // Whether the window is in front (shown, not minimised, the active window).
    bool windowInFront() const;

    // The events; each shows a notification unless the window is in front.
    void callEnded(const QString& duration, const QString& cost);
    void callFailed(const QString& why);
    // An established call whose connection was lost, after `seconds`.
    void callInterrupted(int32_t seconds);
    // Shown once per login: later warnings of the same login are dropped.
    void lowBalance(const QString& warning);
    // A login succeeded: the low-balance warning may show again.
    void loggedIn();

    // The client's desktop file, without ".desktop": the notifications name it.
    static constexpr const char* kDesktopEntry = "io.github.netphone";
    // The notification server's name and what the notifications carry.
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";

  signals:
    // The user clicked a notification of ours.
    void activated();
    // A notification was handed to the server or the tray (for tests and the log).
    void notified(const QString& summary, const QString& body);

  private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);

  private:
    QString withCallee(const QString& body) const;
    void show(const QString& summary, const QString& body);
    void showInTray(const QString& summary, const QString& body);

    QPointer<QWidget> m_window;
    QPointer<QSystemTrayIcon> m_tray;
    // The ids the server gave our notifications that are still open.
    QSet<uint> m_ids;
    bool m_lowBalanceShown = false;
    // The contact of the call followed last ("张三 · 139 1234 5678"), its first line; empty
    // for a number that is no contact's.
    QString m_callee;
};
