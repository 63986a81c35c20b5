#include "AppDelegate.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWindow>
#include <csignal>

#include "CallLogQueue.h"
#include "CallLogViewController.h"
#include "CustomAlertSheet.h"
#include "CustomTabView.h"
#include "DialViewController.h"
#include "FileNotices.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "SignalCatcher.h"
#include "SoundPlayMixer.h"
#include "UserInfoManager.h"

namespace {
// The longest a quit waits for the running call's end (its clearing comes within 1 s).
constexpr int kQuitCallDeadlineMs = 5000;
// How often the stores' notices about the user's files are looked for.
constexpr int kFileNoticeCheckMs = 1000;
}  // namespace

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
    if (m_quitting) {
        event->accept();
        return;
    }
    event->ignore();
    if (m_closeHandler)
        m_closeHandler();
    else
        hide();
}

AppDelegate::AppDelegate(QMainWindow* window) : m_window(window) {
    // Every quit of the application (menu, tray, session manager) arrives as its Quit
    // event; it is taken here so that a call is hung up before anything closes.
    qApp->installEventFilter(this);
    if (auto* main = qobject_cast<MainWindow*>(window))
        main->setCloseHandler([this] { onWindowClose(); });
}

CustomTabView* AppDelegate::customTabView() const {
    return m_customTabView;
}

LoginViewController* AppDelegate::loginViewController() const {
    return m_loginViewController;
}

AppDelegate::~AppDelegate() {
    if (qApp) qApp->removeEventFilter(this);
    // The tray icon and its menu go while the application still stands: destroyed with
    // the application object, after its own teardown, they would touch what has gone.
    if (m_tray) {
        QMenu* menu = m_tray->contextMenu();
        delete m_tray.data();
        delete menu;
    }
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
    ScreenWiring::connectPages(m_customTabView->pages());

    showLoginScreen();
    connect(m_customTabView->moreViewController(), &MoreViewController::loggedOut, this,
            [this] { showLoginScreen(true); });
    connect(KeypadViewController::sharedInstance(), &KeypadViewController::callStopped, this,
            &AppDelegate::fillPendingDialNumber);
    // What the stores did to the user's files, told once as an alert (they post from the
    // call log's worker too).
    const auto tell = [] {
        for (const QString& notice : FileNotices::take())
            CustomAlertSheet::sharedInstance()->showAlertView(notice);
    };
    auto* notices = new QTimer(this);
    connect(notices, &QTimer::timeout, this, tell);
    notices->start(kFileNoticeCheckMs);
    QTimer::singleShot(0, this, tell);
}

void AppDelegate::showLoginScreen(bool afterLogout) {
    QWidget* content = m_window->centralWidget();
    // The screen of the last login is off the window by now; a fresh one reads the
    // account as it is stored after the log-out.
    delete m_loginViewController.data();
    if (m_customTabView) {
        m_customTabView->setSelectItem(0);
        // Covered, the tabs take no focus, keys or clicks until the login screen has gone;
        // hidden, nothing of them (the last account's balance, the keypad, the call log)
        // is shown to a screen reader behind the login screen.
        m_customTabView->setEnabled(false);
        m_customTabView->hide();
        m_customTabView->callLogViewController()->setCovered(true);
    }
    auto* login = new LoginViewController(content);
    m_loginViewController = login;
    login->setGeometry(content->rect());
    login->show();
    login->raise();
    // The window's keyboard goes to the account field from the start (the tabs under it
    // are hidden, so nothing else would hold it when the window is activated).
    login->_editName()->setFocus(Qt::OtherFocusReason);
    const QString account =
        afterLogout ? UserInfoManager::sharedInstance()->getUserName() : QString();
    // An account filled in from the store (or the one that just logged out): the password
    // next. A name the user is typing (the store's answer can come while the user types)
    // keeps the focus.
    connect(login, &LoginViewController::accountShown, login, [login, account] {
        QLineEdit* name = login->_editName();
        if (name->text().isEmpty()) name->setText(account);
        if (!name->isModified() && !name->text().isEmpty() && login->_editPwd()->text().isEmpty())
            login->_editPwd()->setFocus();
    });
    if (m_customTabView) ScreenWiring::connectLogin(login, m_customTabView->pages());
    connect(login, &LoginViewController::loginFinished, this, [this](bool ok) {
        if (!ok) return;
        onLoggedIn();
        fillPendingDialNumber();
    });
}

void AppDelegate::onLoggedIn() {
    if (!m_customTabView) return;
    m_customTabView->callLogViewController()->setCovered(false);
    m_customTabView->show();
    m_customTabView->setEnabled(true);
    m_customTabView->setSelectItem(0);
    KeypadViewController::sharedInstance()->_textTel()->setFocus(Qt::OtherFocusReason);
    emit loggedIn();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit && !m_exiting) {
        requestQuit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::catchTerminationSignals() {
    if (m_signals) return;
    m_signals =
        std::make_unique<SignalCatcher>(std::initializer_list<int>{SIGTERM, SIGHUP, SIGINT});
    connect(m_signals.get(), &SignalCatcher::caught, this, [this] { requestQuit(); });
}

void AppDelegate::requestQuit() {
    if (m_quitRequested) return;
    m_quitRequested = true;
    emit quitStarted();
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    if (!keypad->callOpen()) {
        finishQuit();
        return;
    }
    connect(keypad, &KeypadViewController::callStopped, this, &AppDelegate::finishQuit,
            Qt::QueuedConnection);
    QTimer::singleShot(kQuitCallDeadlineMs, this, &AppDelegate::finishQuit);
    keypad->hangUpOpenCall();
}

void AppDelegate::finishQuit() {
    if (m_exiting) return;
    m_exiting = true;
    if (auto* main = qobject_cast<MainWindow*>(m_window.data())) main->setQuitting();
    // A call whose balance had no time to come is settled at the next login.
    if (m_customTabView && m_customTabView->pages().dial)
        m_customTabView->pages().dial->keepPendingCost();
    // Whatever the call log's worker still has to write, and the preferences.
    Session::waitForCallLog();
    UserInfoManager::sharedInstance()->flushPending();
    QCoreApplication::exit(0);
}

void AppDelegate::onWindowClose() {
    if (!m_window) return;
    // Hidden only where the tray icon brings it back; without one (no tray host, or it
    // went away) the window is minimised, so that the taskbar still shows it, a running
    // call included.
    const bool trayShown =
        m_tray && m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
    if (trayShown)
        m_window->hide();
    else
        m_window->showMinimized();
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
    if (m_quitRequested) return;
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
