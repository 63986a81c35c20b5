#include "AppDelegate.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QWindow>

#include "CustomAlertSheet.h"
#include "CustomTabView.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "SoundPlayMixer.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("netphone"));
    QMenu* menu = menuBar()->addMenu(QStringLiteral("netphone"));
    QAction* quit = menu->addAction(tr("退出"));
    quit->setObjectName(QStringLiteral("actionQuit"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    auto* content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(300, 500);
    setCentralWidget(content);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

AppDelegate::AppDelegate(QMainWindow* window) : m_window(window) {}

CustomTabView* AppDelegate::customTabView() const {
    return m_customTabView;
}

LoginViewController* AppDelegate::loginViewController() const {
    return m_loginViewController;
}

AppDelegate::~AppDelegate() {
    delete m_loginViewController.data();
    delete m_customTabView.data();
}

void AppDelegate::applicationDidFinishLaunching() {
    // The services the screens reach through ShellServices.h.
    CustomAlertSheet::sharedInstance()->setWindow(m_window);
    SoundPlayMixer::sharedInstance();

    QWidget* content = m_window->centralWidget();
    m_customTabView = new CustomTabView(content);
    m_customTabView->move(0, 0);
    m_customTabView->setGeometry(content->rect());

    showLoginScreen();
    connect(m_customTabView->moreViewController(), &MoreViewController::loggedOut, this,
            &AppDelegate::showLoginScreen);
    connect(KeypadViewController::sharedInstance(), &KeypadViewController::callStopped, this,
            &AppDelegate::fillPendingDialNumber);
}

void AppDelegate::showLoginScreen() {
    QWidget* content = m_window->centralWidget();
    // The screen of the last login is off the window by now; a fresh one reads the
    // account as it is stored after the log-out.
    delete m_loginViewController.data();
    if (m_customTabView) m_customTabView->setSelectItem(0);
    auto* login = new LoginViewController(content);
    m_loginViewController = login;
    login->setGeometry(content->rect());
    login->show();
    login->raise();
    connect(login, &LoginViewController::accountShown, login, [login] {
        if (!login->_editName()->text().isEmpty() && login->_editPwd()->text().isEmpty())
            login->_editPwd()->setFocus();
    });
    connect(login, &LoginViewController::loginFinished, this, [this](bool ok) {
        if (ok) fillPendingDialNumber();
    });
}

void AppDelegate::bringWindowForward() {
    if (!m_window) return;
    if (!hasVisibleWindow()) applicationShouldHandleReopen(false);
    m_window->raise();
    m_window->activateWindow();
}

void AppDelegate::fillDialNumber(const QString& number) {
    m_pendingDialNumber = number;
    fillPendingDialNumber();
}

void AppDelegate::fillPendingDialNumber() {
    if (m_pendingDialNumber.isEmpty()) return;
    if (m_loginViewController && !m_loginViewController->isHidden()) return;
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    // The end of a running call empties the field; the number waits for it.
    if (keypad->_textTel()->property("inCall").toBool()) return;
    if (m_customTabView) m_customTabView->setSelectItem(0);
    QLineEdit* field = keypad->_textTel();
    // As a paste: the field's own checks (its characters, its length) apply.
    field->selectAll();
    field->insert(m_pendingDialNumber);
    field->setFocus(Qt::OtherFocusReason);
    m_pendingDialNumber.clear();
}

bool AppDelegate::hasVisibleWindow() const {
    if (!m_window || !m_window->isVisible() || m_window->isMinimized()) return false;
    const QWindow* handle = m_window->windowHandle();
    return handle && handle->isExposed();
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows && m_window) {
        if (m_window->isMinimized()) {
            m_window->showNormal();
        } else if (m_window->isVisible()) {
            // Unmapped behind the toolkit's back (a window manager hid it): map it anew.
            m_window->hide();
            m_window->show();
        } else {
            m_window->show();
        }
        m_window->raise();
        m_window->activateWindow();
    }
    return true;
}
