// The call log and More pages inside the real tab view, and the About screen: the log
// newest first, a row taken to the dial pad, a click on no row, the list of the account
// logged in; the name and balance, the web pages, the copy label and its restores, the
// service-phone call through the dial pad against netphone-service, and the entries.
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <memory>

#include "AboutUsViewController.h"
#include "AccountSession.h"
#include "BuildConfig.h"
#include "CallLogViewController.h"
#include "CallManager.h"
#include "CallingViewController.h"
#include "CustomTabView.h"
#include "DisplayViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "ScreenReferences.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "Theme.h"
#include "UserInfoManager.h"
#include "WebAPI.h"
#include "WebPages.h"

namespace {

// The service is started with both names, so each can log in; listOfTheAccountLoggedIn needs two
// of them to show that a call log belongs to one account.
const QString kAlice = QStringLiteral("alice_pages");
const QString kBob = QStringLiteral("bob_pages");
// The --account arguments in initTestCase spell this password out, so a change here has to be made
// there as well, or the logins are refused.
const QString kPassword = QStringLiteral("secret1");

// The dates rise from kA to kC and the tests write the records in that order, oldest first. A log
// of all three therefore shows kC in row 0, kB in row 1 and kA in row 2.
const CallRecord kA(QStringLiteral("13800000001"), QStringLiteral("2026-12-01"));
const CallRecord kB(QStringLiteral("13800000002"), QStringLiteral("2026-12-02"));
const CallRecord kC(QStringLiteral("13800000003"), QStringLiteral("2026-12-03"));

// The path and query of a site address, put below another base address.
QString onService(const QString& base, const QString& address) {
    const QUrl url(address);
    return base + url.path();
}

}  // namespace

// Drives the call log page, the More page and the screens opened from it with mouse and key events
// in one real tab view. Most log tests save an account, write its records through MyDb, have the
// page reload and then read the table's cells. A row that is taken puts its number into the dial
// field of the shared KeypadViewController and brings tab 0 to the front; the call log is tab 1
// and More is tab 2. The tab view, the keypad and the saved settings outlive a single test, so a
// test sets the tab and account it depends on.
class PagesTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void newestFirst();
    void clickTakesTheNumber();
    void enterTakesTheSelectedRow();
    void keysTakeTheCurrentRow_data();
    void keysTakeTheCurrentRow();
    void clickOnNoRow();
    void entryWithoutNumber();
    void unreadableLog();
    void listOfTheAccountLoggedIn();
    void nameAndBalance();
    void webPages();
    void copyLabelReverts();
    void eachCopyRestoresOnItsOwn();
    void servicePhone();
    void displayAndAboutEntries();
    void accessibleNames();
    void cleanupTestCase();

  private:
    CallLogViewController* callLog() const { return m_tabs->callLogViewController(); }
    MoreViewController* more() const { return m_tabs->moreViewController(); }
    QTableWidget* table() const { return callLog()->_tableView(); }
    // The dial field belongs to the shared keypad, not to a member of this class, so text left in
    // it by one test is still there for the next until init clears it.
    QLineEdit* dialField() const { return KeypadViewController::sharedInstance()->_textTel(); }
    // Saves the account, writes its call log and shows it.
    void showLog(const QString& account, const QList<CallRecord>& records) {
        // The account is saved before the write because the log goes to the account that is saved
        // at that moment. Swapping the two lines would put the records into the previous account's
        // log.
        UserInfoManager::sharedInstance()->saveName(account, kPassword);
        QVERIFY(MyDb::sharedInstance()->writeArrayToDisk(records));
        // The reload runs in the background, so the table may be read only after isCallLogShown()
        // has turned true.
        callLog()->updateCallLog();
        QVERIFY(waitFor([this] { return callLog()->isCallLogShown(); }));
        // Read on the call log's worker: the rows come a moment later.
        QVERIFY(waitFor([this] { return callLog()->isCallLogShown(); }));
    }
    // Goes from row 0 downwards, so comparing the result with a list checks the order of the rows
    // as well as their content. An empty table gives an empty list.
    QStringList column(int c) const {
        QStringList texts;
        for (int r = 0; r < table()->rowCount(); ++r) texts << table()->item(r, c)->text();
        return texts;
    }
    void clickRow(int row) {
        // visualRect answers in viewport coordinates, which is why the click below goes to the
        // viewport and not to the table, whose origin differs by its header and frame.
        const QRect cell = table()->visualRect(table()->model()->index(row, 0));
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, cell.center());
    }

    // Built once in initTestCase and shared by all the tests; cleanupTestCase destroys it by hand
    // so that it is gone before closeScreens runs.
    std::unique_ptr<CustomTabView> m_tabs;
};

void PagesTest::initTestCase() {
    makeHome();
    Theme::apply(*qobject_cast<QApplication*>(QCoreApplication::instance()));
    // Each --account value joins name, password and an amount with colons, the first being
    // alice_pages:secret1:5.00. The ring and answer values are kept small so that servicePhone
    // does not wait long for its call to be answered.
    QVERIFY(startService({"--account", (kAlice + ":secret1:5.00").toStdString(), "--account",
                          (kBob + ":secret1:7.00").toStdString(), "--ring-ms", "100", "--answer-ms",
                          "100", "--media", "silence"}));
    // Calls play silence and record nothing.
    CallManager::setAudioSettings(AudioSettings::files("", ""));
    m_tabs = std::make_unique<CustomTabView>();
    ScreenWiring::connectPages(m_tabs->pages());
    m_tabs->show();
    // The clicks and the isVisible() checks of the tests need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_tabs.get()));
    // The global pointers have to name the pages inside this tab view, as code that goes through
    // them would otherwise update other objects than the ones checked here.
    QCOMPARE(theCallLogViewController, callLog());
    QCOMPARE(theMoreViewController, more());
    // From here on the addresses that the pages open are collected in m_opened, which webPages
    // compares as a whole list.
    captureUrls();
}

// Qt Test calls this before each test function and before each row of a data-driven one, so every
// key in keysTakeTheCurrentRow starts with an empty dial field.
void PagesTest::init() {
    freshCase();
    dialField()->clear();
}

void PagesTest::newestFirst() {
    showLog(kAlice, {kA, kB, kC});
    QCOMPARE(callLog()->numberOfRowsInTableView(), 3);
    QCOMPARE(table()->rowCount(), 3);
    // The records went in as kA, kB, kC and have to come out reversed in both columns, so each
    // time stays beside its own number.
    QCOMPARE(column(0), (QStringList{kC._phone(), kB._phone(), kA._phone()}));
    QCOMPARE(column(1), (QStringList{kC._time(), kB._time(), kA._time()}));
    // The columns by their identifiers; any other identifier gets nothing.
    QCOMPARE(table()->horizontalHeaderItem(0)->data(Qt::UserRole).toString(), "_phone");
    QCOMPARE(table()->horizontalHeaderItem(1)->data(Qt::UserRole).toString(), "_time");
    // The row argument counts as the table shows the rows: 0 is the newest record, kC, and 2 is
    // the oldest, kA.
    QCOMPARE(callLog()->viewForTableColumn(QStringLiteral("_phone"), 0), kC._phone());
    QCOMPARE(callLog()->viewForTableColumn(QStringLiteral("_time"), 2), kA._time());
    QCOMPARE(callLog()->viewForTableColumn(QStringLiteral("other"), 0), QString());
    QVERIFY(!callLog()->findChild<QLabel*>(QStringLiteral("_labEmpty"))->isVisible());
}

void PagesTest::clickTakesTheNumber() {
    showLog(kAlice, {kA, kB, kC});
    m_tabs->setSelectItem(1);
    // The count is kept and compared again after the click, so presses made by earlier tests do
    // not matter.
    const int32_t presses = KeypadViewController::startCount();
    clickRow(1);
    QCOMPARE(dialField()->text(), kB._phone());
    QCOMPARE(m_tabs->currentIndex(), 0);
    // No call starts.
    QCOMPARE(KeypadViewController::startCount(), presses);
    QVERIFY(!KeypadViewController::sharedInstance()->callManager());
    QVERIFY(!CallingViewController::sharedInstance()->isVisible());
    // A second click replaces the field's content.
    m_tabs->setSelectItem(1);
    // Taking the first row moved the view to the Dial page, hence the return to tab 1 before this
    // click. The field must hold kC's number alone, not kB's with kC's behind it.
    clickRow(0);
    QCOMPARE(dialField()->text(), kC._phone());
}

// Covers a row that is selected, here row 2 with the oldest record; keysTakeTheCurrentRow covers a
// row that is current without being selected.
void PagesTest::enterTakesTheSelectedRow() {
    showLog(kAlice, {kA, kB, kC});
    m_tabs->setSelectItem(1);
    table()->setFocus();
    table()->selectRow(2);
    QTest::keyClick(table(), Qt::Key_Return);
    QCOMPARE(dialField()->text(), kA._phone());
    QCOMPARE(m_tabs->currentIndex(), 0);
}

// Enter, the keypad's Enter and Space take the current row (the ringed one), also when no
// row is selected, as after a call's record came in.
void PagesTest::keysTakeTheCurrentRow_data() {
    // Key and modifiers travel through the data table as plain ints and are cast back to their Qt
    // types for keyClick.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Return") << int(Qt::Key_Return) << int(Qt::NoModifier);
    // The keypad's Enter has a key code of its own, so a handler that knows only Key_Return would
    // fail in this row.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Space") << int(Qt::Key_Space) << int(Qt::NoModifier);
}

void PagesTest::keysTakeTheCurrentRow() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    // Two records are written and the third comes in through addRecord, which puts it on top. The
    // rows are then kC, kB, kA, so row 1 below is kB.
    showLog(kAlice, {kA, kB});
    callLog()->addRecord(kC);  // clears the selection
    m_tabs->setSelectItem(1);
    table()->setFocus();
    // NoUpdate moves the current index and leaves the selection alone. An ordinary selectRow would
    // select the row and the case of a current but unselected row would not be tested.
    table()->selectionModel()->setCurrentIndex(table()->model()->index(1, 0),
                                               QItemSelectionModel::NoUpdate);
    // Checks the starting condition: with a selected row the key press would prove nothing about
    // the current one.
    QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
    QTest::keyClick(table(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(dialField()->text(), kB._phone());
    QCOMPARE(m_tabs->currentIndex(), 0);
}

void PagesTest::clickOnNoRow() {
    showLog(kAlice, {kA, kB, kC});
    m_tabs->setSelectItem(1);
    // Leaves row 1 selected, so that the last check can show that a click on empty space clears
    // the selection. It also switches to the Dial page, so tab 1 is chosen again afterwards.
    clickRow(1);  // a row selected before
    m_tabs->setSelectItem(1);
    // Replaces the number just taken with a marker; if the click on no row took a number after
    // all, 999 would be gone.
    dialField()->setText(QStringLiteral("999"));
    // A point 40 pixels under the bottom edge of the last row. With row 2 starting at y = 60 and
    // 30 high, that is 60 + 30 + 40 = 130.
    const int below = table()->rowViewportPosition(2) + table()->rowHeight(2) + 40;
    // The point has to lie inside the viewport, otherwise the click would not land on the table's
    // empty area; a smaller window or higher rows can break this.
    QVERIFY(below < table()->viewport()->height());
    {
        // The inner block limits the capture of stderr to this one click. The text searched for is
        // the page's own message for a click without a row, so both have to change together.
        StderrCapture log;
        QTest::mouseClick(table()->viewport(), Qt::LeftButton, {}, QPoint(100, below));
        QVERIFY(QString::fromStdString(log.text())
                    .contains(QStringLiteral("Do something with selectedRow!")));
    }
    QCOMPARE(dialField()->text(), QStringLiteral("999"));
    QCOMPARE(m_tabs->currentIndex(), 1);
    QVERIFY(table()->selectionModel()->selectedRows().isEmpty());
}

void PagesTest::entryWithoutNumber() {
    // The entry without a number is written last and is therefore the newest, which puts it in row
    // 0.
    showLog(kAlice, {kA, CallRecord(QString(), QStringLiteral("2026-12-04"))});
    m_tabs->setSelectItem(1);
    dialField()->setText(QStringLiteral("999"));
    clickRow(0);
    // Taking an entry with an empty number must do nothing at all: the field is not emptied and
    // the Dial page does not come to the front.
    QCOMPARE(dialField()->text(), QStringLiteral("999"));
    QCOMPARE(m_tabs->currentIndex(), 1);
}

void PagesTest::unreadableLog() {
    // A good log with one row is shown first, so the row count of 0 further down proves that the
    // failed read cleared the table.
    showLog(kAlice, {kA});
    QFile file(MyDb::sharedInstance()->arrayPathInDisk());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a call log");
    // Closing flushes the bytes to disk; the reload that follows must find the broken content and
    // not an empty file.
    file.close();
    callLog()->updateCallLog();
    // A log that cannot be read still counts as shown, with no rows. Without that this wait would
    // run out.
    QVERIFY(waitFor([this] { return callLog()->isCallLogShown(); }));
    QCOMPARE(table()->rowCount(), 0);
    // QWidget::isVisible() is also false while a parent is hidden, so this holds only with the
    // call log page in view.
    QVERIFY(callLog()->findChild<QLabel*>(QStringLiteral("_labEmpty"))->isVisible());
}

void PagesTest::listOfTheAccountLoggedIn() {
    // Bob's log is written first and Alice's second, so Alice is the saved account and her list is
    // on screen when Bob logs in.
    showLog(kBob, {kA});
    showLog(kAlice, {kB, kC});
    QCOMPARE(column(0), (QStringList{kC._phone(), kB._phone()}));
    // Logging in as the other account shows that account's calls.
    auto login = std::make_unique<LoginViewController>();
    // Ties the login screen to the pages, which is how a finished login reaches both the call log
    // and the name on the More page. It has to be done before the button is clicked.
    ScreenWiring::connectLogin(login.get(), m_tabs->pages());
    login->_editName()->setText(kBob);
    login->_editPwd()->setText(kPassword);
    // A spy records only what is emitted after its creation, so it is made before the click. The
    // signal's first argument tells whether the login succeeded.
    QSignalSpy done(login.get(), &LoginViewController::loginFinished);
    QTest::mouseClick(login->_btnLogin(), Qt::LeftButton);
    QVERIFY(done.wait(30000));
    QCOMPARE(done.first().first().toBool(), true);
    QVERIFY(waitFor([this] { return callLog()->isCallLogShown(); }));
    QCOMPARE(column(0), QStringList{kA._phone()});
    QCOMPARE(more()->_editUserName()->text(), kBob);
}

void PagesTest::nameAndBalance() {
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    settings->saveName(kAlice, kPassword);
    settings->setUserMoney(QStringLiteral("12.5"));
    more()->updateNameAndMoney();
    QCOMPARE(more()->_editUserName()->text(), kAlice);
    // The label is the stored text with the yuan sign behind it; 12.5 is not padded to 12.50.
    QCOMPARE(more()->_editUserMoney()->text(), QStringLiteral("12.5元"));
    // Empty values leave the labels as they are.
    settings->setUserMoney(QStringLiteral(""));
    // With no name and no money saved, the update must not produce a blank name or a lone yuan
    // sign.
    settings->saveName(QStringLiteral(""), QStringLiteral(""));
    more()->updateNameAndMoney();
    QCOMPARE(more()->_editUserMoney()->text(), QStringLiteral("12.5元"));
    QCOMPARE(more()->_editUserName()->text(), kAlice);
}

void PagesTest::webPages() {
    // The site follows this run's service (here on a free port, not the built-in one).
    const QString site = m_service->baseUrl() + QStringLiteral("/site");
    m_tabs->setSelectItem(2);
    QTest::mouseClick(more()->_btnRecharge(), Qt::LeftButton);
    QTest::mouseClick(more()->_btnPhoneClient(), Qt::LeftButton);
    // The whole list is compared, in the order of the clicks, so each button has to open exactly
    // one address.
    QCOMPARE(m_opened, (QList<QUrl>{QUrl(site + "/pay/"), QUrl(site + "/mobile/")}));
    QCOMPARE(WebPages::downloadUrl(), site + QStringLiteral("/download/"));
    // A site named for the run wins.
    qputenv("NETPHONE_WEB_SITE", "http://127.0.0.1:9/elsewhere/");
    // The value set above ends in a slash and the result still has just one before pay, so the
    // trailing slash is dropped when the page's path is added.
    QCOMPARE(WebPages::rechargeUrl(), QStringLiteral("http://127.0.0.1:9/elsewhere/pay/"));
    // Unset before the loop below, which has to ask the service for its own pages; with the
    // variable in place the paths would start with /elsewhere.
    qunsetenv("NETPHONE_WEB_SITE");
    // The service serves each page the client names, the download page too.
    const QString base = m_service->baseUrl();
    for (const QString& address : {WebPages::rechargeUrl(), WebPages::phoneClientUrl(),
                                   WebPages::downloadUrl(), WebPages::webSiteUrl()}) {
        const QString page = WebAPI::httpBasicGetMethod(onService(base, address));
        // Either an html tag or the start of a doctype is taken as a sign that a page came back;
        // an empty reply fails and the message names the address.
        QVERIFY2(page.contains(QStringLiteral("<html")) || page.contains(QStringLiteral("<!")),
                 qPrintable(address));
    }
}

void PagesTest::copyLabelReverts() {
    QLabel* tips = more()->_editCopyTips();
    QCOMPARE(tips->text(), QStringLiteral("点击复制"));
    QCOMPARE(tips->palette().color(QPalette::WindowText), QColor(Theme::kCopyTips));
    QSignalSpy recovered(more(), &MoreViewController::copyTipsRecovered);
    QElapsedTimer clock;
    // Started before the click, so the measured time includes the whole delay and cannot come out
    // shorter because the clock began late.
    clock.start();
    QTest::mouseClick(more()->_btnCopyUrl(), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), WebPages::downloadUrl());
    QCOMPARE(tips->text(), QStringLiteral("复制成功!"));
    QCOMPARE(tips->palette().color(QPalette::WindowText), QColor(Theme::kCopied));
    QVERIFY(recovered.wait(20000));
    // Checks that the label was not restored too soon; the 50 ms allow for a timer that fires
    // slightly early. The upper bound is only the 20 seconds of the wait above.
    QVERIFY(clock.elapsed() >= MoreViewController::kCopyTipsMs - 50);
    QCOMPARE(tips->text(), QStringLiteral("点击复制"));
    QCOMPARE(tips->palette().color(QPalette::WindowText), QColor(Theme::kCopyTips));
}

void PagesTest::eachCopyRestoresOnItsOwn() {
    QLabel* tips = more()->_editCopyTips();
    QSignalSpy recovered(more(), &MoreViewController::copyTipsRecovered);
    more()->onCopyUrlString();
    // Spaces the two copies a second apart. With a delay of T ms the restores are due at T and T +
    // 1000, so T has to be above 1000 for the second copy to come before the first restore.
    QTest::qWait(1000);
    more()->onCopyUrlString();
    // The first copy's restore comes while the second copy's is still due.
    QVERIFY(recovered.wait(20000));
    // At this point only the first restore has run, yet the label already has its normal text: a
    // second copy does not extend the time of the first.
    QCOMPARE(recovered.count(), 1);
    QCOMPARE(tips->text(), QStringLiteral("点击复制"));
    // The second restore must still arrive and leaves the same text, so it does no harm to a label
    // that is already restored.
    QVERIFY(waitFor([&] { return recovered.count() == 2; }));
    QCOMPARE(tips->text(), QStringLiteral("点击复制"));
}

void PagesTest::servicePhone() {
    const Session::LoginResult result = Session::login(kAlice, kPassword);
    QVERIFY(result.ok);
    // Logs in without the login screen: the service's reply is kept for the account before the
    // call is started.
    Session::keepLogin(kAlice, kPassword, result.reply);
    callLog()->updateCallLog();
    QVERIFY(waitFor([this] { return callLog()->isCallLogShown(); }));
    // The row count is taken after the reload, because the log may already hold calls; the test
    // then looks for one more row and not for a fixed number.
    const int before = table()->rowCount();
    m_tabs->setSelectItem(2);
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    QTest::mouseClick(more()->_btnServicePhone(), Qt::LeftButton);
    // A call to 5007 through the dial pad, as if dialled: the Dial page with the in-call
    // screen, one call manager.
    QCOMPARE(KeypadViewController::startCount() % 2, 1);
    QCOMPARE(keypad->_callNumber(), QStringLiteral("5007"));
    QVERIFY(keypad->callManager());
    QCOMPARE(m_tabs->currentIndex(), 0);
    CallingViewController* calling = CallingViewController::sharedInstance();
    QVERIFY(calling->isVisible());
    QCOMPARE(calling->_labCallNumber()->text(), QStringLiteral("5007"));
    // No message may have come up, so the call went through and was not turned down with an alert.
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
    // netphone-service answers it.
    QVERIFY(waitFor([&] { return calling->_labCallStatus()->text().startsWith("00:00:"); }));
    // Hung up with the call button; the call log page shows it on top.
    QSignalSpy stopped(keypad, &KeypadViewController::callStopped);
    // The button that starts a call also ends the one that is running. The spy above is made first
    // so that a quick end is not missed.
    keypad->onCallClick();
    QVERIFY(stopped.wait(20000));
    // The ended call adds exactly one record, and the table has it by the time callStopped is
    // seen, without another reload.
    QCOMPARE(table()->rowCount(), before + 1);
    QCOMPARE(table()->item(0, 0)->text(), QStringLiteral("5007"));
}

void PagesTest::displayAndAboutEntries() {
    m_tabs->setSelectItem(2);
    QTest::mouseClick(more()->_btnDisplay(), Qt::LeftButton);
    // A QPointer turns null when its object is destroyed. That lets the test check that going back
    // deletes the screen and does not merely hide it.
    QPointer<DisplayViewController> display = more()->displayViewController();
    QVERIFY(display);
    QVERIFY(display->isVisible());
    QCOMPARE(display->parentWidget(), more());
    // A child's geometry is given in its parent's coordinates, so a screen that covers the whole
    // More page equals the page's rect() and not its geometry().
    QCOMPARE(display->geometry(), more()->rect());
    display->goBack();
    QVERIFY(waitFor([&] { return display.isNull(); }));

    QTest::mouseClick(more()->_btnAboutUs(), Qt::LeftButton);
    QPointer<AboutUsViewController> about = more()->aboutUsViewController();
    QVERIFY(about);
    QVERIFY(about->isVisible());
    QCOMPARE(about->geometry(), more()->rect());
    // The short version string, unchanged and without prefix.
    QCOMPARE(about->_editVersion()->text(), QString::fromUtf8(BuildConfig::kVersion));
    QTest::mouseClick(about->_btnBack(), Qt::LeftButton);
    QVERIFY(waitFor([&] { return about.isNull(); }));
    QVERIFY(more()->isVisible());
}

void PagesTest::accessibleNames() {
    // Both pages are cast to QWidget* because the elements of a braced list in a range-for must
    // share one type.
    for (QWidget* page : {static_cast<QWidget*>(callLog()), static_cast<QWidget*>(more())}) {
        for (QWidget* w : page->findChildren<QWidget*>()) {
            // The controls of the layout (the table's own parts have no name).
            if (!w->objectName().startsWith(QLatin1Char('_'))) continue;
            // Text fields, buttons and tables need an accessible name; labels and plain containers
            // are passed over. On failure the message gives the control's object name.
            if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
                qobject_cast<QTableWidget*>(w))
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
    }
}

void PagesTest::cleanupTestCase() {
    m_tabs.reset();
    closeScreens();
}

// Creates the QApplication that initTestCase casts to and runs the slots in their declared order.
// The .moc file is included below because a class with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(PagesTest)
#include "PagesTest.moc"
