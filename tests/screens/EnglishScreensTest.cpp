// The screens in English (this test runs with LANG=en_US.UTF-8): the translation is
// installed as the programs install it, and then every screen, in the states a user meets
// it, has no Chinese character left in any text of its widgets (texts, placeholders, tips,
// accessible names, list items, headers, tabs), and the key screens and the Dial page's
// warning, last-call cost, in-call quality and mute show their English texts. No service:
// the requests fail at once, as in the screenshots.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include "AboutUsViewController.h"
#include "AccountSession.h"
#include "AppDelegate.h"
#include "AudioSettingsViewController.h"
#include "CallLogViewController.h"
#include "CallQuality.h"
#include "CallingViewController.h"
#include "CustomAlertSheet.h"
#include "CustomTabView.h"
#include "DialViewController.h"
#include "DisplayViewController.h"
#include "FindPwdViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "RegisterViewController.h"
#include "ScratchHome.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "Translation.h"
#include "UserInfoManager.h"

namespace {

// Checks the English wording in two ways: a scan of whole widget trees for leftover Chinese, and
// exact comparisons of chosen texts. initTestCase prepares state that later functions share
// through singletons: the installed translation, the alert presenter, an unreachable service
// address, a saved account, a balance and two call records. The functions drive the screens mostly
// by calling their methods directly, then scan the top-level widget, so child screens are covered
// with it. The balance is changed on the way, and the last function swaps in a real service
// address and puts the old one back when it ends.
const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}]"));

// Each text of `root` and its child widgets that still holds Chinese, as "object: text".
QStringList chineseLeft(QWidget* root) {
    // Goes through Qt's property system rather than a list of getters, so a new widget class with
    // its own QString property is scanned with no change here. An empty result means nothing was
    // found.
    QStringList found;
    auto check = [&](const QObject* o, const QString& what, const QString& text) {
        // The two ranges are CJK punctuation (3000 to 303f) and the common ideographs (4e00 to
        // 9fff). Signs the English texts use, such as ¥, ● and …, lie outside them and pass.
        if (text.contains(kChinese))
            found << QStringLiteral("%1 %2: %3").arg(o->objectName(), what, text);
    };
    // findChildren searches all levels but leaves out the root, which is why it is prepended;
    // otherwise its own title or tip would go unread. Hidden children are included.
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        const QMetaObject* meta = w->metaObject();
        // Counting from 0 takes in the inherited properties, so a QLabel also gives its QWidget
        // tool tip and accessible name.
        for (int i = 0; i < meta->propertyCount(); ++i) {
            const QMetaProperty p = meta->property(i);
            // Only properties of type QString are read. The style sheet is one too, but users
            // never see it. Comparing with a QByteArray compares the characters, not the pointers.
            if (p.metaType().id() != QMetaType::QString ||
                p.name() == QByteArrayLiteral("styleSheet"))
                continue;
            check(w, QString::fromLatin1(p.name()), p.read(w).toString());
        }
        // Item texts are not properties: a combo box exposes only its current text that way, so
        // the other entries, like tab and header texts below, are read one by one.
        if (auto* combo = qobject_cast<QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i) check(w, "item", combo->itemText(i));
        if (auto* bar = qobject_cast<QTabBar*>(w))
            for (int i = 0; i < bar->count(); ++i) check(w, "tab", bar->tabText(i));
        // A column without a header item of its own returns null, hence the test before its text
        // is read.
        if (auto* table = qobject_cast<QTableWidget*>(w))
            for (int i = 0; i < table->columnCount(); ++i)
                if (table->horizontalHeaderItem(i))
                    check(w, "header", table->horizontalHeaderItem(i)->text());
        // Actions are QObjects but not widgets, so the search above misses them; they are reached
        // through the widgets they were added to.
        for (const QAction* a : w->actions()) check(w, "action", a->text());
    }
    return found;
}

// Fails the test function with the texts still in Chinese, one a line.
#define EXPECT_ENGLISH(widget)                                  \
    do {                                                        \
        const QStringList left = chineseLeft(widget);           \
        QVERIFY2(left.isEmpty(), qPrintable(left.join(u'\n'))); \
    } while (false)

// Runs the event loop for about 100 ms (5 rounds of 20 ms), so that queued events and short timers
// take effect before a screen is scanned.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
        QTest::qWait(20);
    }
}

}  // namespace

// Qt Test runs the private slots in the order declared, after initTestCase. pagesAndTheirScreens
// needs the 9.90 balance set there, so it must stay ahead of dialPageExtrasAndInCallControls,
// which stores 0.50.
class EnglishScreensTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void loginScreens();
    void pagesAndTheirScreens();
    void dialPageExtrasAndInCallControls();
    void alertsAndTheWindow();
    void serviceTextsInEnglish();

  private:
    // Kept as a member so that it outlives initTestCase and lasts for all the test functions.
    std::unique_ptr<ScratchHome> m_home;
};

void EnglishScreensTest::initTestCase() {
    // Made before the settings and the call log are first touched below. A failed check in this
    // function makes Qt Test skip the test functions.
    m_home = std::make_unique<ScratchHome>();
    QVERIFY2(Translation::install(*QCoreApplication::instance()),
             "the English translation is not installed under LANG=en_US.UTF-8");
    // The shell's own alert presenter, so that its button is seen in English too.
    QVERIFY(CustomAlertSheet::create());
    UserInfoManager::setDomainOverride(QStringLiteral("http://127.0.0.1:9"));
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    settings->saveName(QStringLiteral("demo_user"), QStringLiteral("demo123"));
    settings->setUserMoney(QStringLiteral("9.90"));
    MyDb::sharedInstance()->writeArrayToDisk({
        CallRecord(QStringLiteral("13912345678"), QStringLiteral("2026-12-14")),
        CallRecord(QStringLiteral("5007"), QStringLiteral("2026-12-17")),
    });
}

void EnglishScreensTest::loginScreens() {
    LoginViewController login;
    login.show();
    settle();
    EXPECT_ENGLISH(&login);
    QCOMPARE(login._btnLogin()->text(), QStringLiteral("Log in"));
    QCOMPARE(login._editName()->placeholderText(), QStringLiteral("Account"));
    QCOMPARE(login._btnCheckBoxRememberPwd()->text(), QStringLiteral("Remember password"));
    QCOMPARE(login._btnRegister()->text(), QStringLiteral("Create account"));

    login.jump2RegisterView();
    settle();
    QVERIFY(login.findChild<RegisterViewController*>());
    EXPECT_ENGLISH(&login);
    // Each sub-screen is closed before the next opens, so a scan shows one at a time.
    login.findChild<RegisterViewController*>()->goBack();
    login.jump2FindPwdView();
    settle();
    EXPECT_ENGLISH(&login);
    login.findChild<FindPwdViewController*>()->goBack();
}

void EnglishScreensTest::pagesAndTheirScreens() {
    CustomTabView tabs;
    tabs.show();
    settle();
    QCOMPARE(tabs.tabLabel(0), QStringLiteral("Dial"));
    QCOMPARE(tabs.tabLabel(1), QStringLiteral("Call log"));
    QCOMPARE(tabs.tabLabel(2), QStringLiteral("More"));
    // The translation also moves the currency sign: 9.90 is ¥9.90 here, where the Chinese screens
    // write 元 after the amount.
    QCOMPARE(tabs.dialViewController()->_labBalance()->text(), QStringLiteral("¥9.90"));
    for (int page = 0; page < 3; ++page) {
        tabs.setSelectItem(page);
        settle();
        EXPECT_ENGLISH(&tabs);
    }
    MoreViewController* more = tabs.moreViewController();
    more->onCopyUrlString();
    EXPECT_ENGLISH(&tabs);  // "Copied!"
    more->onRecover();

    more->jump2DisplayView();
    settle();
    DisplayViewController* display = more->displayViewController();
    display->_editPhoneNum()->setText(QStringLiteral("13800138000"));
    display->getBindCodeHidden();
    // The tick is made by hand, so no real second has to pass. The loop further down ticks until
    // the timer is gone, and the next scan then sees the button after its countdown.
    display->onSecondsTimer();
    EXPECT_ENGLISH(&tabs);  // the countdown on the code button
    while (display->_myTimer()) display->onSecondsTimer();
    EXPECT_ENGLISH(&tabs);
    display->goBack();

    more->jump2AboutUsView();
    settle();
    EXPECT_ENGLISH(&tabs);
    more->aboutUsViewController()->goBack();

    // The audio device settings: the lists (their default entry), the meter, the tone.
    more->jump2AudioSettingsView();
    // There is no settle() after the jump on purpose: running the event loop could let the device
    // search finish, and the scan would miss the text shown meanwhile.
    AudioSettingsViewController* audio = more->audioSettingsViewController();
    EXPECT_ENGLISH(&tabs);  // while the devices are looked for
    QVERIFY(waitFor([&] { return audio->devicesListed(); }, 30000));
    QCOMPARE(audio->_comboInput()->itemText(0), QStringLiteral("System default"));
    QCOMPARE(audio->_btnTestTone()->text(), QStringLiteral("Play test tone"));
    audio->onTestTone();
    QCOMPARE(audio->_btnTestTone()->text(), QStringLiteral("Playing…"));
    EXPECT_ENGLISH(&tabs);
    audio->goBack();
}

void EnglishScreensTest::dialPageExtrasAndInCallControls() {
    // Stored before the tab view is built; 0.50 is under the 1.00 limit, so the warning shows.
    UserInfoManager::sharedInstance()->setUserMoney(QStringLiteral("0.50"));
    CustomTabView tabs;
    tabs.show();
    tabs.setSelectItem(0);
    settle();
    DialViewController* dial = tabs.dialViewController();
    QLabel* warning = dial->_labLowBalance();
    QVERIFY(warning->isVisible());
    // The link is checked in two parts, its start here and its end below, which leaves any further
    // attributes of the tag open.
    QVERIFY2(
        warning->text().startsWith(QStringLiteral("Balance below ¥1.00. <a href=\"recharge\"")),
        qPrintable(warning->text()));
    QVERIFY2(warning->text().contains(QStringLiteral(">Top up now</a>")),
             qPrintable(warning->text()));
    QCOMPARE(warning->toolTip(), QStringLiteral("Shown when the balance is below ¥1.00"));

    // 65 seconds is 0 hours, 1 minute and 5 seconds, hence 00:01:05.
    dial->showLastCall(65, QStringLiteral("0.20"));
    QCOMPARE(dial->_labLastCallDuration()->text(), QStringLiteral("Duration 00:01:05"));
    QCOMPARE(dial->_labLastCallCost()->text(), QStringLiteral("This call cost ¥0.20"));
    EXPECT_ENGLISH(&tabs);

    KeypadViewController::sharedInstance()->_textTel()->setText(QStringLiteral("13912345678"));
    dial->startCall(QStringLiteral("13912345678"));
    CallingViewController* calling = CallingViewController::sharedInstance();
    QCOMPARE(calling->_labCallStatus()->text(), QStringLiteral("Calling..."));
    EXPECT_ENGLISH(&tabs);
    // Called directly, so the in-call display is reached without anyone answering.
    calling->calling();
    calling->onSecondsTimer();
    calling->showQuality(Session::Quality::Good, 0.0, 0.0);
    QCOMPARE(calling->_labQuality()->text(), QStringLiteral("● Call quality: Good"));
    // The window length comes from the constant, so changing it does not break this check; the
    // percentages are shown with one decimal.
    QCOMPARE(calling->_labQuality()->toolTip(),
             QStringLiteral("Last %1 s: 0.0% concealed, 0.0% repaired")
                 .arg(Session::CallQuality::kWindowSeconds));
    QCOMPARE(calling->_btnMute()->text(), QStringLiteral("Mute"));
    calling->_btnMute()->setChecked(true);
    QCOMPARE(calling->_btnMute()->text(), QStringLiteral("Muted"));
    QCOMPARE(calling->_btnMute()->accessibleDescription(), QStringLiteral("Muted"));
    calling->showQuality(Session::Quality::Poor, 9.0, 12.0);
    QCOMPARE(calling->_labQuality()->text(), QStringLiteral("● Call quality: Poor"));
    EXPECT_ENGLISH(&tabs);
    // The calling screen is a shared instance, so the mute is taken off again before the call
    // ends.
    calling->_btnMute()->setChecked(false);
    dial->stopCall();
}

void EnglishScreensTest::alertsAndTheWindow() {
    MainWindow window;
    window.show();
    CustomAlertSheet::sharedInstance()->setWindow(&window);
    EXPECT_ENGLISH(&window);
    // Looked up by object name, which does not change with the language.
    const QAction* quit = window.findChild<QAction*>(QStringLiteral("actionQuit"));
    QVERIFY(quit);
    QCOMPARE(quit->text(), QStringLiteral("Quit"));

    // A number too short for a call: the keypad's alert, with its button, in English.
    CustomTabView tabs;
    tabs.show();
    // The call returns with the alert still open, so it can be read at once; accept() at the end
    // closes it.
    KeypadViewController::sharedInstance()->startMyCall(QStringLiteral("12"));
    QMessageBox* alert = CustomAlertSheet::sharedInstance()->currentAlert();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Invalid number."));
    QCOMPARE(alert->buttons().size(), 1);
    QCOMPARE(alert->buttons().first()->text(), QStringLiteral("OK"));
    alert->accept();
}

// The service answers in Chinese: the texts it is known to send are shown in English, a
// text it is not known to send as it came; through the login screen against
// netphone-service, and each text of the table.
void EnglishScreensTest::serviceTextsInEnglish() {
    ServiceProcess service(
        QStringList{QStringLiteral("--account"), QStringLiteral("english_user:secret1:1.00")});
    QVERIFY(service.ready());
    UserInfoManager::setDomainOverride(service.baseUrl());
    // Runs on every way out, including the early return of a failed check. Being declared after
    // the service, it resets the address before the service object is destroyed.
    const auto restore = qScopeGuard(
        [] { UserInfoManager::setDomainOverride(QStringLiteral("http://127.0.0.1:9")); });
    MainWindow window;
    window.show();
    CustomAlertSheet::sharedInstance()->setWindow(&window);
    // Although it has a parent, this stack object is destroyed before the window, so it is not
    // deleted twice.
    LoginViewController login(window.centralWidget());
    login.show();
    login._editName()->setText(QStringLiteral("english_user"));
    login._editPwd()->setText(QStringLiteral("wrong99"));
    // The spy must exist before the click, or a quick answer could go unrecorded.
    QSignalSpy done(&login, &LoginViewController::loginFinished);
    QTest::mouseClick(login._btnLogin(), Qt::LeftButton);
    QVERIFY(done.wait(30000));
    QMessageBox* alert = CustomAlertSheet::sharedInstance()->currentAlert();
    QVERIFY(alert);
    QCOMPARE(alert->text(), QStringLiteral("Incorrect account or password."));
    alert->accept();
    // The presenter may let go of the alert only after events have run, so this waits instead of
    // checking at once.
    QVERIFY(QTest::qWaitFor([] { return !CustomAlertSheet::sharedInstance()->currentAlert(); }));

    const struct {
        const char* sent;
        const char* shown;
    } texts[] = {
        {"验证码已通过短信发送，请注意查收",
         "The verification code has been sent by text message."},
        {"绑定成功", "Number bound."},
        {"来电显示已开通", "Caller ID is on."},
        {"密码已发送到您绑定的手机，请注意查收",
         "Your password has been sent to your bound mobile phone."},
        // Not known: as sent.
        {"服务器开小差了，请稍后再试", "服务器开小差了，请稍后再试"},
        {"Already English.", "Already English."},
    };
    for (const auto& text : texts) {
        // Wraps the text as a service reply: 绑定成功 becomes the content field of a small JSON
        // object, and contentOf must return "Number bound." The texts go in unescaped, so a table
        // entry must not contain a quote or backslash.
        const QString reply =
            QStringLiteral("{\"cmd\":1,\"content\":\"%1\"}").arg(QString::fromUtf8(text.sent));
        QCOMPARE(Session::contentOf(reply), QString::fromUtf8(text.shown));
    }
}

QTEST_MAIN(EnglishScreensTest)
#include "EnglishScreensTest.moc"
