// The login screen over the real delegate and window, offscreen, against netphone-service:
// while it is up nothing under it takes the focus, keys or a call (Tab goes round its own
// controls from each of them); after the login the tabs take the keyboard on the Dial page,
// whichever page the tab bar showed before.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <memory>

#include "AppDelegate.h"
#include "CustomTabView.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "ServiceHarness.h"
#include "ShellFixture.h"
#include "ShellServices.h"
#include "Theme.h"
#include "UserInfoManager.h"

class LoginCoverTest : public ShellFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void tabStaysOnTheLoginScreen_data();
    void tabStaysOnTheLoginScreen();
    void keysAndEnterReachNothingUnderIt();
    void afterLoginTheDialPageTakesTheKeyboard();
    void cleanupTestCase();

  private:
    LoginViewController* login() const { return m_delegate->loginViewController(); }
    QWidget* focused() const { return QApplication::focusWidget(); }
};

void LoginCoverTest::initTestCase() {
    makeHome(TonesRecorded);
    QVERIFY(startService({"--account", "cover_user:secret1:3.00"}));
    launchShell();
    // Watched before the event loop runs: the stored account is read in the background.
    QSignalSpy shown(login(), &LoginViewController::accountShown);
    m_window->show();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QVERIFY(shown.count() > 0 || shown.wait(10000));
}

void LoginCoverTest::tabStaysOnTheLoginScreen_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("backwards");
    for (const char* name : {"_editName", "_editPwd", "_btnCheckBoxRememberPwd", "_btnLogin",
                             "_btnRegister", "_btnFindPwd"}) {
        QTest::addRow("Tab from %s", name) << QString::fromLatin1(name) << false;
        QTest::addRow("Shift+Tab from %s", name) << QString::fromLatin1(name) << true;
    }
}

void LoginCoverTest::tabStaysOnTheLoginScreen() {
    QFETCH(QString, start);
    QFETCH(bool, backwards);
    auto* from = login()->findChild<QWidget*>(start);
    QVERIFY(from);
    from->setFocus(Qt::OtherFocusReason);
    QVERIFY(QTest::qWaitFor([&] { return focused() == from; }));
    // Twice round the screen's controls: every stop is one of its own.
    QList<QWidget*> stops;
    for (int i = 0; i < 16; ++i) {
        QTest::keyClick(focused(), Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* now = focused();
        QVERIFY2(now && login()->isAncestorOf(now),
                 qPrintable(QStringLiteral("stop %1 left the login screen: %2")
                                .arg(i)
                                .arg(now ? now->objectName() : QStringLiteral("nothing"))));
        stops << now;
    }
    QVERIFY(stops.contains(from));  // it went round
}

void LoginCoverTest::keysAndEnterReachNothingUnderIt() {
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    ToneRecorder::instance().tags.clear();
    // Focus asked for from under the login screen is refused.
    keypad->_textTel()->setFocus(Qt::OtherFocusReason);
    QVERIFY(focused() != keypad->_textTel());
    m_delegate->customTabView()->tabBar()->setFocus(Qt::OtherFocusReason);
    QVERIFY(focused() != m_delegate->customTabView()->tabBar());
    // Tabbing on from the last control and typing a number reaches nothing underneath.
    login()->findChild<QPushButton*>(QStringLiteral("_btnFindPwd"))->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClick(focused(), Qt::Key_Tab);
    QTest::keyClicks(focused(), QStringLiteral("13912345678"));
    QTest::qWait(200);
    QVERIFY(login()->isAncestorOf(focused()));
    QVERIFY(keypad->_textTel()->text().isEmpty());
    QVERIFY(ToneRecorder::instance().tags.isEmpty());
    QVERIFY(!keypad->callManager());
    QCOMPARE(KeypadViewController::startCount(), 0);
    login()->_editName()->clear();
    login()->_editPwd()->clear();
}

void LoginCoverTest::afterLoginTheDialPageTakesTheKeyboard() {
    CustomTabView* tabs = m_delegate->customTabView();
    // The tab bar was left on another page before the login.
    tabs->tabBar()->setCurrentIndex(2);
    QCOMPARE(tabs->currentIndex(), 2);
    login()->_editName()->setText(QStringLiteral("cover_user"));
    login()->_editPwd()->setText(QStringLiteral("secret1"));
    QSignalSpy done(login(), &LoginViewController::loginFinished);
    QTest::mouseClick(login()->_btnLogin(), Qt::LeftButton);
    QVERIFY(done.wait(30000));
    QVERIFY(done.first().first().toBool());
    QVERIFY(!login()->isVisible());
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabBar()->currentIndex(), 0);
    QVERIFY(tabs->isEnabled());
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    QVERIFY(QTest::qWaitFor([&] { return focused() == keypad->_textTel(); }));
    QTest::keyClicks(keypad->_textTel(), QStringLiteral("12"));
    QCOMPARE(keypad->_textTel()->text(), QStringLiteral("12"));
    QCOMPARE(ToneRecorder::instance().tags, (QList<int32_t>{1, 2}));
}

void LoginCoverTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(LoginCoverTest)
#include "LoginCoverTest.moc"
