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

class CustomTabView;
class LoginViewController;

// The main window: its content is the 300 x 500 tab view. Closing it only hides it; the
// process keeps running (Quit in the menu or the tray ends it).
class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    explicit MainWindow(QWidget* parent = nullptr);

  protected:
    void closeEvent(QCloseEvent* event) override;
};

class AppDelegate : public QObject {
    Q_OBJECT
  public:
    explicit AppDelegate(QMainWindow* window = nullptr);
    ~AppDelegate() override;

    // Builds the window's content: the tab view, then the login screen on top of it.
    void applicationDidFinishLaunching();
    // Lays a fresh login screen over the tabs (at launch, and after 退出登录 on the More
    // page), the Dial page under it, with the focus in its first empty field.
    void showLoginScreen();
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

    QMainWindow* window() const { return m_window; }
    void setWindow(QMainWindow* window) { m_window = window; }
    CustomTabView* customTabView() const;
    LoginViewController* loginViewController() const;

  private:
    // Fills the waiting number in when nothing stands in its way.
    void fillPendingDialNumber();

    QString m_pendingDialNumber;
    QPointer<LoginViewController> m_loginViewController;
    QPointer<CustomTabView> m_customTabView;
    QPointer<QMainWindow> m_window;
};
