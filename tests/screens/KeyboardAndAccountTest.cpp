// The client in a user's hands, in the real main window: the focus ring drawn on the
// focused control, the number field's editing at the cursor, the page shortcuts, Up and
// Down in the More list, the focus back after an overlay screen, and 退出登录 against
// netphone-service: the login screen back with the account filled in, and the next
// account's balance never shown as the last one's.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "AboutUsViewController.h"
#include "AppDelegate.h"
#include "CallLogViewController.h"
#include "CallManager.h"
#include "CallingViewController.h"
#include "CustomAlertSheet.h"
#include "CustomTabView.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "ScratchHome.h"
#include "ServiceHarness.h"
#include "ShellFixture.h"
#include "Theme.h"
#include "UserInfoManager.h"

class KeyboardAndAccountTest : public ShellFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void numberFieldEditsAtTheCursor();
    void pageShortcutsAndMoreList();
    void focusRingIsDrawn();
    void tabBarRingAndTheEmptyList();
    void focusComesBackAfterAnOverlay();
    void digitsReachTheFieldAfterAnAlert();
    void groupedNumbers_data();
    void groupedNumbers();
    void monthLineAndRowDetails();
    void logOutAndTheNextAccountsBalance();
    void cleanupTestCase();

  private:
    CustomTabView* tabs() const { return m_delegate->customTabView(); }
    // The field belongs to the shared keypad instance, so text left by one slot is still there for
    // the next. Slots that depend on its content clear or set it first.
    QLineEdit* field() const { return KeypadViewController::sharedInstance()->_textTel(); }
    // The delegate's login screen, once it has shown the saved account.
    bool logIn(const QString& name) {
        LoginViewController* login = m_delegate->loginViewController();
        // With no login screen to use, the caller's QVERIFY fails here instead of the spy being
        // built on a null pointer.
        if (!login) return false;
        QSignalSpy shown(login, &LoginViewController::accountShown);
        // The result is dropped on purpose: if the signal came before the spy existed, the wait
        // runs out its five seconds and the login goes on. Waiting first keeps the saved account's
        // late arrival from mixing with the name entered next.
        shown.wait(5000);  // may have come already
        return logInOn(*login, name, QStringLiteral("secret1"));
    }
};

void KeyboardAndAccountTest::initTestCase() {
    // The shell's own alert presenter (the delegate installs it); key tones recorded.
    makeHome(TonesRecorded);
    // The two balances differ, so a balance text also tells whose it is: 5.00元 is alice_keys,
    // 7.00元 is bob_keys. The log-out slot depends on that difference.
    QVERIFY(startService(
        {"--account", "alice_keys:secret1:5.00", "--account", "bob_keys:secret1:7.00"}));
    // Calls play silence and record nothing.
    CallManager::setAudioSettings(AudioSettings::files("", ""));
    // The shell starts only after the service is up and the audio settings are in place, so its
    // first requests find a server and no later call opens a sound device.
    launchShell();
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    // QApplication::focusWidget() gives a widget only while a window of the application is active.
    // The later slots send keys to that widget, so they need this activation.
    m_window->activateWindow();
    QVERIFY(logIn(QStringLiteral("alice_keys")));
    // The login result comes ahead of the balance. Waiting for the text here means that no first
    // balance reply is still on its way when the next slots run.
    QVERIFY(waitFor([this] {
        return tabs()->dialViewController()->_labBalance()->text() == QStringLiteral("5.00元");
    }));
}

// One running sequence: each step starts from the text and cursor the step before left, so steps
// can't be moved or dropped without working out the expected texts again.
void KeyboardAndAccountTest::numberFieldEditsAtTheCursor() {
    tabs()->setSelectItem(0);
    QLineEdit* f = field();
    f->setFocus();
    f->clear();
    QTest::keyClicks(f, QStringLiteral("13912345678"));
    QCOMPARE(f->text(), QStringLiteral("13912345678"));
    // Select-all and Backspace empty it.
    QTest::keyClick(f, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(f->selectedText(), QStringLiteral("13912345678"));
    QTest::keyClick(f, Qt::Key_Backspace);
    QCOMPARE(f->text(), QString());
    // Keys and Backspace work at the cursor.
    QTest::keyClicks(f, QStringLiteral("1234"));
    // After "1234" the cursor is at 4 and two Lefts put it at 2, so the 9 lands between 2 and 3.
    // The two Backspaces below then take the 9 and the 2, leaving "134" with the cursor at 1.
    QTest::keyClick(f, Qt::Key_Left);
    QTest::keyClick(f, Qt::Key_Left);
    QTest::keyClick(f, Qt::Key_9);
    QCOMPARE(f->text(), QStringLiteral("12934"));
    QTest::keyClick(f, Qt::Key_Backspace);
    QTest::keyClick(f, Qt::Key_Backspace);
    QCOMPARE(f->text(), QStringLiteral("134"));
    // The on-screen back key does the same.
    KeypadViewController::sharedInstance()->onBackClick();
    // The cursor stood at 1, so the 1 before it went and the cursor is now at 0. A back key that
    // cut the last character would give "13".
    QCOMPARE(f->text(), QStringLiteral("34"));
    // A held key types and sounds once.
    ToneRecorder::instance().tags.clear();
    // QTest::keyClick can't send auto-repeat, so the events are built by hand. The last argument
    // marks a repeat: one real press is followed by two repeats, as a held key sends them.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"), false);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_7, Qt::NoModifier, QStringLiteral("7"), true);
    QApplication::sendEvent(f, &press);
    QApplication::sendEvent(f, &repeat);
    QApplication::sendEvent(f, &repeat);
    QCOMPARE(f->text(), QStringLiteral("734"));  // at the cursor, which the back key left at 0
    // The recorder was emptied just before the press, so a single 7 proves that neither repeat
    // sounded.
    QCOMPARE(ToneRecorder::instance().tags, (QList<int32_t>{7}));
    // Escape clears it while no call runs.
    QTest::keyClick(f, Qt::Key_Escape);
    QCOMPARE(f->text(), QString());
}

void KeyboardAndAccountTest::pageShortcutsAndMoreList() {
    tabs()->setSelectItem(0);
    field()->setFocus();
    QTest::keyClick(field(), Qt::Key_3, Qt::ControlModifier);
    QCOMPARE(tabs()->currentIndex(), 2);
    MoreViewController* more = tabs()->moreViewController();
    QVERIFY(more->isAncestorOf(QApplication::focusWidget()));
    more->_btnServicePhone()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), more->_btnDisplay());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);  // stays on the first
    QCOMPARE(QApplication::focusWidget(), more->_btnServicePhone());
    for (int i = 0; i < 10; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), more->_btnLogout());
    // Ctrl+Tab goes on to the contacts page, the last, and from there round to the first.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs()->currentIndex(), 3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(tabs()->currentIndex(), 0);
    QCOMPARE(QApplication::focusWidget(), field());
    QTest::keyClick(field(), Qt::Key_2, Qt::ControlModifier);
    QCOMPARE(tabs()->currentIndex(), 1);
    QVERIFY(tabs()->callLogViewController()->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(tabs()->currentIndex(), 0);
}

// The ring is on screen: the focused row's edge is drawn in the primary blue, the same row
// without the focus is not.
void KeyboardAndAccountTest::focusRingIsDrawn() {
    tabs()->setSelectItem(2);
    QPushButton* row = tabs()->moreViewController()->_btnAboutUs();
    // Renders the row and reads one pixel, one in from the left at half the height. The comparison
    // below is exact, so a change of the ring's width, inset or colour shows up here.
    auto edge = [row] { return row->grab().toImage().pixelColor(1, row->height() / 2); };
    // The focus is put on another row first, because this row might hold it already and the
    // unfocused picture would then be wrong.
    tabs()->moreViewController()->_btnDisplay()->setFocus();
    QVERIFY(waitFor([row] { return !row->hasFocus(); }));
    // Without this counter-check an edge that had the ring's colour all the time would pass the
    // comparison below.
    QVERIFY(edge() != QColor(Theme::kFocus));
    row->setFocus(Qt::TabFocusReason);
    QVERIFY(waitFor([row] { return row->hasFocus(); }));
    QCOMPARE(edge(), QColor(Theme::kFocus));
    tabs()->setSelectItem(0);
}

// The tab bar draws the ring around its current tab while it has the focus; an empty
// call log takes no focus, and takes it again once it has a row.
void KeyboardAndAccountTest::tabBarRingAndTheEmptyList() {
    tabs()->setSelectItem(0);
    auto* bar = tabs()->findChild<QTabBar*>(QStringLiteral("tabBar"));
    QVERIFY(bar);
    QVERIFY(bar->focusPolicy() & Qt::TabFocus);
    auto ringAt = [bar](int tab) {
        const QRect r = bar->tabRect(tab);
        const QImage image = bar->grab().toImage();
        // The left and right edges of the tab, half-way down.
        return image.pixelColor(r.left() + 1, r.center().y()) == QColor(Theme::kFocus) &&
               image.pixelColor(r.right() - 1, r.center().y()) == QColor(Theme::kFocus);
    };
    field()->setFocus();
    QVERIFY(waitFor([bar] { return !bar->hasFocus(); }));
    QVERIFY(!ringAt(0));
    // From the number field, Shift+Tab reaches the tab bar: the ring on 拨打.
    bar->setFocus(Qt::BacktabFocusReason);
    QVERIFY(waitFor([bar] { return bar->hasFocus(); }));
    QVERIFY(ringAt(0));
    QVERIFY(!ringAt(1));
    // The ring takes no room: the four tabs still fill the bar, a quarter each.
    QCOMPARE(bar->count(), 4);
    for (int i = 0; i < bar->count(); ++i) QCOMPARE(bar->tabRect(i), QRect(75 * i, 0, 75, 46));
    // The arrow keys move the ring with the current tab.
    QTest::keyClick(bar, Qt::Key_Right);
    QCOMPARE(tabs()->currentIndex(), 1);
    QVERIFY(waitFor([&] { return ringAt(1) && !ringAt(0); }));

    CallLogViewController* log = tabs()->callLogViewController();
    QTableWidget* table = log->_tableView();
    QVERIFY(MyDb::sharedInstance()->writeArrayToDisk({}));
    log->updateCallLog();
    QVERIFY(waitFor([table] { return table->rowCount() == 0; }));
    QCOMPARE(table->focusPolicy(), Qt::NoFocus);
    QTest::keyClick(bar, Qt::Key_Tab);
    QVERIFY(!table->hasFocus());
    QVERIFY(MyDb::sharedInstance()->writeArrayToDisk(
        {CallRecord(QStringLiteral("13800000009"), QStringLiteral("2026-12-01"))}));
    log->updateCallLog();
    QVERIFY(waitFor([table] { return table->rowCount() == 1; }));
    QVERIFY(table->focusPolicy() & Qt::TabFocus);
    table->setFocus(Qt::TabFocusReason);
    QVERIFY(waitFor([table] { return table->hasFocus(); }));
    QVERIFY(MyDb::sharedInstance()->writeArrayToDisk({}));
    tabs()->setSelectItem(0);
}

void KeyboardAndAccountTest::focusComesBackAfterAnOverlay() {
    tabs()->setSelectItem(2);
    MoreViewController* more = tabs()->moreViewController();
    more->_btnAboutUs()->setFocus();
    QTest::keyClick(more->_btnAboutUs(), Qt::Key_Return);
    // The pointer is null until the overlay exists, and the next wait dereferences it, so the two
    // waits must stay in this order.
    QVERIFY(waitFor([more] { return more->aboutUsViewController() != nullptr; }));
    QVERIFY(waitFor([more] {
        return more->aboutUsViewController()->isAncestorOf(QApplication::focusWidget());
    }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // It is not enough that the focus is back on the page: it must be on the very row that opened
    // the overlay.
    QVERIFY(waitFor([more] { return QApplication::focusWidget() == more->_btnAboutUs(); }));
    tabs()->setSelectItem(0);
}

// "号码输入错误." dismissed with Enter: the next digits go into the number field.
void KeyboardAndAccountTest::digitsReachTheFieldAfterAnAlert() {
    tabs()->setSelectItem(0);
    field()->setFocus();
    // Two digits are too few for a call, so Return brings the alert. setText leaves the cursor at
    // the end, which is why the later "345" makes "12345".
    field()->setText(QStringLiteral("12"));
    QTest::keyClick(field(), Qt::Key_Return);
    // Read straight after the key: the alert object exists by the time the key is handled, and
    // only its appearance is waited for.
    QMessageBox* alert = CustomAlertSheet::sharedInstance()->currentAlert();
    QVERIFY(alert);
    QVERIFY(waitFor([alert] { return alert->isVisible(); }));
    QCOMPARE(alert->text(), QStringLiteral("号码输入错误."));
    QTest::keyClick(alert, Qt::Key_Return);
    QVERIFY(waitFor([this] { return QApplication::focusWidget() == field(); }));
    // Sent to whatever has the focus, not to field(), so the digits take the path a user's typing
    // would take.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("345"));
    QCOMPARE(field()->text(), QStringLiteral("12345"));
    field()->clear();
}

void KeyboardAndAccountTest::groupedNumbers_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    // Eleven digits starting with 1 are split 3-4-4. In the next row the +86 is set apart first
    // and the rest is split the same way.
    QTest::newRow("mobile") << "13912345678"
                            << "139 1234 5678";
    QTest::newRow("mobile +86") << "+8613912345678"
                                << "+86 139 1234 5678";
    // The area code decides the split: 010 has three digits and leaves eight, shown 4-4, while
    // 0755 below has four and leaves seven, shown 3-4.
    QTest::newRow("Beijing") << "01085551234"
                             << "010 8555 1234";
    QTest::newRow("four-digit area") << "07551234567"
                                     << "0755 123 4567";
    QTest::newRow("service") << "5007"
                             << "5007";
    // A number that already has separators is shown as typed, not grouped a second time.
    QTest::newRow("with a dash") << "139-1234-5678"
                                 << "139-1234-5678";
}

void KeyboardAndAccountTest::groupedNumbers() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QCOMPARE(CallingViewController::groupedNumber(typed), shown);
}

void KeyboardAndAccountTest::monthLineAndRowDetails() {
    const QDate today = QDate::currentDate();
    const QString day = today.toString(QStringLiteral("yyyy-MM-dd"));
    CallRecord costed(QStringLiteral("13800000001"), day, QStringLiteral("1.20"));
    costed.set_clock(QStringLiteral("09:41"));
    costed.set_seconds(QStringLiteral("65"));
    const CallRecord unknown(QStringLiteral("13800000002"), day);
    const CallRecord earlier(QStringLiteral("13800000003"), QStringLiteral("2001-01-01"),
                             QStringLiteral("9.00"));
    QVERIFY(MyDb::sharedInstance()->writeArrayToDisk(
        {earlier, costed, CallRecord(QStringLiteral("5007"), day, QStringLiteral("2.20")),
         unknown}));
    CallLogViewController* log = tabs()->callLogViewController();
    log->updateCallLog();
    QVERIFY(waitFor([log] { return log->isCallLogShown(); }));
    tabs()->setSelectItem(1);
    QVERIFY(log->_labMonth()->isVisible());
    QCOMPARE(log->_labMonth()->text(), QStringLiteral("本月 3 次通话，共 3.40元（1 次费用未知）"));
    QCOMPARE(log->_labMonth()->accessibleDescription(), log->_labMonth()->text());
    // Row 2 (newest first) is the costed call.
    QTableWidgetItem* cell = log->_tableView()->item(2, 0);
    QCOMPARE(cell->text(), QStringLiteral("13800000001"));
    QCOMPARE(cell->toolTip(), day + QStringLiteral(" 09:41\n通话时长 00:01:05\n花费 1.20元"));
    QCOMPARE(cell->data(Qt::AccessibleDescriptionRole).toString(),
             day + QStringLiteral(" 09:41，通话时长 00:01:05，花费 1.20元"));
    QCOMPARE(log->_tableView()->item(0, 0)->toolTip(), day);
    QCOMPARE(CallLogViewController::monthText({}, today), QStringLiteral("本月暂无通话"));
    QCOMPARE(CallLogViewController::monthText({unknown}, today),
             QStringLiteral("本月 1 次通话，费用未知"));
    tabs()->setSelectItem(0);
}

void KeyboardAndAccountTest::logOutAndTheNextAccountsBalance() {
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    // With 0 stored, the log-out has to drop the saved password, which the checks after it look
    // for.
    settings->setRememberPwd(0);
    MoreViewController* more = tabs()->moreViewController();
    QCOMPARE(more->_btnLogout()->text(), QStringLiteral("退出登录"));
    // A call runs: logging out hangs it up first.
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    field()->setText(QStringLiteral("13912345678"));
    keypad->onCallClick();
    QVERIFY(keypad->callManager());
    // Both spies are made before the click, since the hang-up it causes may signal before the
    // click returns.
    QSignalSpy stopped(keypad, &KeypadViewController::callStopped);
    tabs()->setSelectItem(2);
    QVERIFY(more->_btnLogout()->isVisible());
    QSignalSpy out(more, &MoreViewController::loggedOut);
    QTest::mouseClick(more->_btnLogout(), Qt::LeftButton);
    // Checked before any waiting: the call is given up within the click itself, not when the
    // log-out has been answered.
    QVERIFY(!keypad->callManager());
    QVERIFY(out.wait(15000));
    // The call's end and the log-out finish independently, so callStopped may have come during the
    // wait for loggedOut. The count covers that case and the wait covers the other.
    QVERIFY(stopped.count() == 1 || stopped.wait(10000));
    QCOMPARE(KeypadViewController::startCount(), 0);
    LoginViewController* login = m_delegate->loginViewController();
    QVERIFY(login);
    QVERIFY(waitFor([login] { return login->isVisible(); }));
    QVERIFY(
        waitFor([login] { return login->_editName()->text() == QStringLiteral("alice_keys"); }));
    QCOMPARE(login->_editPwd()->text(), QString());  // not to be remembered
    QCOMPARE(settings->getPassword(), QString());    // nor kept in the keyring
    QCOMPARE(settings->getAuthorizeToken(), QString());
    QCOMPARE(tabs()->currentIndex(), 0);

    // Bob's balance is never Alice's: "--元" until his own arrives.
    QVERIFY(logIn(QStringLiteral("bob_keys")));
    DialViewController* dial = tabs()->dialViewController();
    // Read right after the login, before the balance reply is in. A label still holding the last
    // account's amount would show 5.00元 here.
    QCOMPARE(dial->_labBalance()->text(), QStringLiteral("--元"));
    QVERIFY(more->_editUserMoney()->text() != QStringLiteral("5.00元"));
    QVERIFY(waitFor([dial] { return dial->_labBalance()->text() == QStringLiteral("7.00元"); }));
    // No wait of its own: once the Dial page shows the new balance, the More page must show it
    // too.
    QCOMPARE(more->_editUserMoney()->text(), QStringLiteral("7.00元"));
    QCOMPARE(more->_editUserMoney()->accessibleDescription(), QStringLiteral("7.00元"));

    // A password to be remembered survives the log-out and is filled in again.
    settings->setRememberPwd(1);
    const QString password = settings->getPassword();
    // An empty password would make the comparison after the log-out pass against an empty field.
    QVERIFY(!password.isEmpty());
    QSignalSpy outAgain(more, &MoreViewController::loggedOut);
    tabs()->setSelectItem(2);
    QTest::mouseClick(more->_btnLogout(), Qt::LeftButton);
    QVERIFY(outAgain.wait(15000));
    // Fetched again after the log-out, because the pointer from the first round need not be the
    // screen now open.
    login = m_delegate->loginViewController();
    QVERIFY(login && waitFor([login, &password] { return login->_editPwd()->text() == password; }));
    QCOMPARE(settings->getPassword(), password);
    settings->setRememberPwd(0);
}

// Runs while the QApplication made by QTEST_MAIN still exists; widgets must not outlive it.
void KeyboardAndAccountTest::cleanupTestCase() {
    closeScreens();
}

QTEST_MAIN(KeyboardAndAccountTest)
#include "KeyboardAndAccountTest.moc"
