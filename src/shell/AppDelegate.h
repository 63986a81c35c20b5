// The application delegate: at launch it installs the shell's services for the screens,
// fills the main window with the tab view and lays the login screen over it; a reopen
// (a second start of netphone) brings the main window back.
//
// Threads: the main thread only.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <functional>
#include <memory>

class CustomTabView;
class LoginViewController;
class SignalCatcher;

// The main window: its content is the 300 x 500 tab view. Closing it only puts it away
// (hidden, or minimised where that is what the close handler asks); the process keeps
// running (Quit in the menu or the tray ends it). Once the application quits, a close
// closes.
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);

    // What a close by the user does instead of closing; by default the window hides.
    void setCloseHandler(std::function<void()> handler) { m_closeHandler = std::move(handler); }
    // From now on a close closes (the application is quitting).
    void setQuitting() { m_quitting = true; }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::function<void()> m_closeHandler;
    bool m_quitting = false;
};

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(QMainWindow* window = nullptr);
    ~AppDelegate() override;

    // Builds the window's content: the tab view, then the login screen on top of it.
    void applicationDidFinishLaunching();
    // Lays a fresh login screen over the tabs (at launch, and after 退出登录 on the More
    // page), the Dial page under it, with the focus in its first empty field. While it is
    // up the tabs are disabled and hidden (no focus, keys or shortcuts reach them, and no
    // screen reader finds them; Tab cycles inside the login screen); once logged in they
    // are shown and take the keyboard again, on the Dial page.
    // After a log-out it names the account that left, whose password may have been
    // forgotten.
    void showLoginScreen(bool afterLogout = false);
    // Brings the main window to the front when none is visible; true in every case.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // Whether the main window is on screen (shown, not minimised, mapped).
    bool hasVisibleWindow() const;
    // Shows the main window if it is not on screen, and raises and activates it.
    void bringWindowForward();
    // A number from a tel: link: it goes into the Dial page's number field as a paste of
    // it would, with the Dial page selected and the field focused, once the login screen
    // has gone and no call runs (until then it waits; a later number replaces it). It is
    // never dialled: the user presses call or Enter.
    void fillDialNumber(const QString& number);
    // The number still waiting for the login or the end of a call; empty when none.
    const QString& pendingDialNumber() const { return m_pendingDialNumber; }

    // Quitting, from every path: the menu's 退出 (Ctrl+Q), the tray's 退出, the session
    // manager's quit (all of them QCoreApplication::quit, caught here as the application's
    // Quit event), SIGTERM, SIGHUP and SIGINT. A running call is hung up first as the call
    // button does (Bye, clearing, its record, a finished --audio-out file); then the
    // stores are flushed and the process leaves its main loop.
    void requestQuit();
    bool quitRequested() const { return m_quitRequested; }
    // Catches the termination signals from now on (main() does it at start).
    void catchTerminationSignals();

    // The tray icon, when the desktop shows one: closing the window hides it only while
    // the icon is shown, and otherwise minimises it. The delegate deletes it and its menu
    // when it ends.
    void setTrayIcon(QSystemTrayIcon* tray) { m_tray = tray; }
    // Closing the window by the user: hidden where the tray icon shows, else minimised.
    void onWindowClose();

    QMainWindow* window() const { return m_window; }
    void setWindow(QMainWindow* window) { m_window = window; }
    CustomTabView* customTabView() const;
    LoginViewController* loginViewController() const;

  signals:
    // The quit has begun (a call, if any, is being hung up).
    void quitStarted();
    // A login screen (the first or one after a log-out) has gone after its login.
    void loggedIn();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void finishQuit();
    // The login screen has gone: the tabs take the keyboard, on the Dial page.
    void onLoggedIn();
    // Fills the waiting number in when nothing stands in its way.
    void fillPendingDialNumber();

    QString m_pendingDialNumber;
    QPointer<LoginViewController> m_loginViewController;
    QPointer<CustomTabView> m_customTabView;
    QPointer<QMainWindow> m_window;
    QPointer<QSystemTrayIcon> m_tray;
    std::unique_ptr<SignalCatcher> m_signals;
    bool m_quitRequested = false;
    bool m_exiting = false;
};
