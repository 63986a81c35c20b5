// The application delegate: at launch it installs the shell's services for the screens,
// fills the main window with the tab view and lays the login screen over it; a reopen
// (a second start of netphone) brings the main window back.
//
// Threads: the main thread only.
#pragma once

#include <QMainWindow>
#include <QObject>
#include <QPointer>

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

    QMainWindow* window() const { return m_window; }
    void setWindow(QMainWindow* window) { m_window = window; }
    CustomTabView* customTabView() const;
    LoginViewController* loginViewController() const;

  private:
    QPointer<LoginViewController> m_loginViewController;
    QPointer<CustomTabView> m_customTabView;
    QPointer<QMainWindow> m_window;
};
