// The caller-ID display screen over the More page, against netphone-service: the number
// and code checks, the code request and its countdown (driven tick by tick), a failed
// request without a reply, the bind that stores the number and, once opened, the flag,
// the tips line and the web site link.
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "AccountSession.h"
#include "BuildConfig.h"
#include "DisplayViewController.h"
#include "MoreViewController.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"

namespace {
// Eleven digits, well above the four characters the screen asks for, so cases using it get past
// the length checks.
const QString kNumber = QStringLiteral("13800138000");
// Handed to the service at start through --bind-code, so a case can type the right code without
// reading any message; wrongCode() types 000000 to miss it.
const QString kCode = QStringLiteral("424242");
}  // namespace

// The service and the More page are set up in initTestCase(); each case opens the display screen
// from that page, and cleanup() deletes what is left of it. Cases press the screen's own buttons
// and keys, wait on bindFinished and openFinished, then compare recorded alerts, stored settings
// and the service's log. A case that depends on the stored number or flag sets it first.
class DisplayScreenTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void inputChecks_data();
    void inputChecks();
    void countdown();
    void failedSendWithoutReply();
    void oneRequestAtATime();
    void wrongCode();
    void bindAndOpen();
    void bindWithFailedOpening();
    void leavingMidBindStillBindsAndOpens();
    void tipsAtLoad();
    void webSiteAndLeaving();
    void cleanupTestCase();

  private:
    // The display screen opened from the More page's entry.
    DisplayViewController* openDisplay() {
        // A real click, so the page itself decides whether to build a screen or show the one it
        // still holds; countdown() relies on getting the same screen back.
        QTest::mouseClick(m_more->_btnDisplay(), Qt::LeftButton);
        return m_more->displayViewController();
    }
    // Requests a code for the number and waits for the answer; whether it succeeded.
    static bool sendCode(DisplayViewController* screen, const QString& number) {
        screen->_editPhoneNum()->setText(number);
        // The spy exists before the click, so a quick answer cannot be missed.
        QSignalSpy finished(screen, &DisplayViewController::bindFinished);
        QTest::mouseClick(screen->_btnGetAuthCode(), Qt::LeftButton);
        // A timeout counts as failure too, so false alone does not tell a refusal from silence.
        if (!finished.wait(30000)) return false;
        // Argument 0 names the request, "send" for a code or "edit" for a bind; argument 1 tells
        // whether it succeeded.
        return finished.first().at(1).toBool();
    }
};

void DisplayScreenTest::initTestCase() {
    makeHome(AlertsRecorded);
    // The name and password here must match the login below, and kCode becomes the code the
    // service accepts.
    QVERIFY(
        startService({"--account", "shown_user:secret1:3.00", "--bind-code", kCode.toStdString()}));
    // The bind request answered with an empty body.
    m_canned = std::make_unique<CannedHttpServer>([](const RecordedRequest&) {
        // Status 200 with nothing in it: the transfer succeeds, yet there is no answer to read and
        // no message to show.
        return CannedHttpServer::Reply{200, {}, {}};
    });
    // Logged in: the bind requests carry the account's token.
    const Session::LoginResult login =
        Session::login(QStringLiteral("shown_user"), QStringLiteral("secret1"));
    // QVERIFY returns from the function on failure, so a refused login is never kept as the
    // session.
    QVERIFY(login.ok);
    Session::keepLogin(QStringLiteral("shown_user"), QStringLiteral("secret1"), login.reply);
    m_more = std::make_unique<MoreViewController>();
    m_more->show();
    // From here on the links a screen opens are collected in m_opened, which webSiteAndLeaving()
    // compares.
    captureUrls();
}

void DisplayScreenTest::init() {
    freshCase();
}

void DisplayScreenTest::cleanup() {
    // A fresh screen for every case, also after a countdown.
    delete m_more->displayViewController();
    // The page has to forget a deleted screen, or the next cleanup would delete it twice. When a
    // case has already let the screen go, the pointer is null and deleting it does nothing.
    QVERIFY(!m_more->displayViewController());
}

void DisplayScreenTest::inputChecks_data() {
    QTest::addColumn<QString>("action");  // the button pressed
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("alert");  // empty: the request goes out
    QTest::newRow("code request, number of 3") << "get"
                                               << "123"
                                               << ""
                                               << "手机号码输入错误";
    QTest::newRow("code request, number of 4") << "get"
                                               << "1234"
                                               << ""
                                               << "";
    QTest::newRow("code request, letters of 4") << "get"
                                                << "abcd"
                                                << ""
                                                << "";
    QTest::newRow("bind, number of 3") << "bind"
                                       << "123"
                                       << "1234"
                                       << "手机号码输入错误";
    QTest::newRow("bind, code of 3") << "bind"
                                     << "1234"
                                     << "123"
                                     << "验证码输入错误";
    QTest::newRow("bind, both too short") << "bind"
                                          << "12"
                                          << "12"
                                          << "手机号码输入错误";
    QTest::newRow("bind, 4 and 4") << "bind"
                                   << "1234"
                                   << "1234"
                                   << "";
    // Characters that would change the bind request's form.
    QTest::newRow("code request, number with &") << "get"
                                                 << "1391&x=1"
                                                 << ""
                                                 << "手机号码不能含有字符 “&”";
    QTest::newRow("bind, code with %") << "bind"
                                       << "13912345678"
                                       << "12%3"
                                       << "验证码不能含有字符 “%”";
    // The fields take any text whole: nothing is cut before the request.
    QTest::newRow("bind, long number and code") << "bind"
                                                << "+8613912345678123456789"
                                                << "12345678901234567"
                                                << "";
}

void DisplayScreenTest::inputChecks() {
    QFETCH(QString, action);
    QFETCH(QString, number);
    QFETCH(QString, code);
    QFETCH(QString, alert);
    DisplayViewController* screen = openDisplay();
    QVERIFY(screen);
    screen->_editPhoneNum()->setText(number);
    screen->_editAuthCode()->setText(code);
    QCOMPARE(screen->_editPhoneNum()->text(), number);
    QCOMPARE(screen->_editAuthCode()->text(), code);
    QSignalSpy finished(screen, &DisplayViewController::bindFinished);
    QTest::mouseClick(action == "get" ? screen->_btnGetAuthCode() : screen->_btnStartAuth(),
                      Qt::LeftButton);
    if (!alert.isEmpty()) {
        QCOMPARE(AlertRecorder::instance().texts, QStringList{alert});
        QVERIFY(!screen->_progressView()->isVisible());
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
        return;
    }
    // Sent under the spinner; the service, not the screen, judges the number.
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
    QVERIFY(screen->_progressView()->isVisible());
    QVERIFY(screen->_progressView()->isAnimating());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(0).toString(), action == "get" ? "send" : "edit");
    QCOMPARE(finished.first().at(1).toBool(), false);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("请输入正确的手机号码")});
    QVERIFY(!screen->_progressView()->isVisible());
    QVERIFY(screen->_btnGetAuthCode()->isEnabled());
}

// Ticks are called by hand for the first countdown, so its 32 seconds cost no real time. That
// stretch never runs the event loop, so the running timer cannot slip in a tick of its own and
// shift the count.
void DisplayScreenTest::countdown() {
    DisplayViewController* screen = openDisplay();
    QPushButton* button = screen->_btnGetAuthCode();
    QCOMPARE(button->text(), QStringLiteral("获取验证码"));
    QVERIFY(sendCode(screen, kNumber));
    QCOMPARE(AlertRecorder::instance().texts,
             QStringList{QStringLiteral("验证码已通过短信发送，请注意查收")});
    // Disabled at once, the title unchanged, a one-second timer running.
    QVERIFY(!button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("获取验证码"));
    QVERIFY(screen->_myTimer() && screen->_myTimer()->isActive());
    QCOMPARE(screen->_myTimer()->interval(), 1000);
    // Enter in the number field asks for nothing while the button counts.
    QTest::keyClick(screen->_editPhoneNum(), Qt::Key_Return);
    // The spinner shows as soon as a request starts, so its absence right after the key press
    // proves that none was sent.
    QVERIFY(!screen->_progressView()->isVisible());
    // The ticks: 30 after 1 s, 0 after 31 s, ready again after 32 s.
    screen->onSecondsTimer();
    QCOMPARE(button->text(), QStringLiteral("(30秒后)重获"));
    // Tick 2 shows 31 - 2 = 29 and tick 31 shows 31 - 31 = 0. The button stays disabled even at 0;
    // it takes one more tick to free it.
    for (int tick = 2; tick <= 31; ++tick) {
        screen->onSecondsTimer();
        QCOMPARE(button->text(), QStringLiteral("(%1秒后)重获").arg(31 - tick));
        QVERIFY(!button->isEnabled());
    }
    QCOMPARE(button->text(), QStringLiteral("(0秒后)重获"));
    screen->onSecondsTimer();
    QVERIFY(button->isEnabled());
    QCOMPARE(button->text(), QStringLiteral("获取验证码"));
    // The timer pointer becomes null at the end of a countdown, which is also what stops the loop
    // near the end of this case.
    QVERIFY(!screen->_myTimer());
    // The real timer drives the same tick.
    QVERIFY(sendCode(screen, kNumber));
    // Starting at 30 again shows that nothing of the first count was carried over.
    QVERIFY(waitFor([&] { return button->text() == QStringLiteral("(30秒后)重获"); }, 10000));
    // Left during the countdown, the screen comes back with it, not with a fresh button;
    // once the countdown has ended behind it, it is let go.
    QPointer<DisplayViewController> left(screen);
    QTest::keyClick(screen->_editPhoneNum(), Qt::Key_Escape);
    QVERIFY(screen->isHidden());
    // Time for a deferred deletion to run, had leaving the screen scheduled one.
    QTest::qWait(50);
    QVERIFY(left);
    QCOMPARE(openDisplay(), screen);
    QVERIFY(screen->isVisible());
    QVERIFY(!button->isEnabled());
    // Leaving does not stop the timer, so the hidden screen can be ticked down to its end. The
    // loop reads the screen once more after its last tick, so that tick may only schedule the
    // deletion, not carry it out.
    screen->goBack();
    while (screen->_myTimer()) screen->onSecondsTimer();
    // The QPointer turns null when the screen is really destroyed, which needs the event loop and
    // so is waited for.
    QVERIFY(waitFor([&] { return left.isNull(); }));
    QVERIFY(!m_more->displayViewController());
}

void DisplayScreenTest::failedSendWithoutReply() {
    // Set before the click, so that the code request goes to the server with the empty answer.
    UserInfoManager::setDomainOverride(m_canned->baseUrl());
    DisplayViewController* screen = openDisplay();
    QVERIFY(!sendCode(screen, kNumber));
    // With no message in the reply there is nothing to show, and the screen adds no text of its
    // own.
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
    QVERIFY(screen->_btnGetAuthCode()->isEnabled());
    QCOMPARE(screen->_btnGetAuthCode()->text(), QStringLiteral("获取验证码"));
    QVERIFY(!screen->_myTimer());
    QVERIFY(!screen->_progressView()->isVisible());
}

void DisplayScreenTest::oneRequestAtATime() {
    DisplayViewController* screen = openDisplay();
    // Both fields are filled with valid values, so only the running request can hold back the
    // later clicks.
    screen->_editPhoneNum()->setText(kNumber);
    screen->_editAuthCode()->setText(kCode);
    // Code requests and binds are posted to the same path, so one count catches a stray request of
    // either kind. It is taken first because the log also holds lines of earlier cases.
    const int before = m_service->countLogLines("http: POST /user/editbindinfo.php");
    QSignalSpy finished(screen, &DisplayViewController::bindFinished);
    QTest::mouseClick(screen->_btnGetAuthCode(), Qt::LeftButton);
    QVERIFY(screen->isRequesting());
    // While the code request runs, neither a second one nor a bind goes out.
    QTest::mouseClick(screen->_btnGetAuthCode(), Qt::LeftButton);
    QTest::mouseClick(screen->_btnStartAuth(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    // Room for a second answer to arrive, which would raise the count to 2.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), QStringLiteral("send"));
    QCOMPARE(m_service->waitForLogLines("http: POST /user/editbindinfo.php", before + 1),
             before + 1);
    QVERIFY(!screen->isRequesting());
}

void DisplayScreenTest::wrongCode() {
    // Starts with no bound number, so a number stored by mistake would show.
    UserInfoManager::sharedInstance()->setBindPhone(QString());
    DisplayViewController* screen = openDisplay();
    const QString laidOut = screen->_editTips()->text();
    // A code is really requested first, so the refusal can only be about the code typed.
    QVERIFY(sendCode(screen, kNumber));
    // Drops the alert of the code request, leaving the list to the bind alone.
    AlertRecorder::instance().texts.clear();
    screen->_editAuthCode()->setText(QStringLiteral("000000"));
    QSignalSpy finished(screen, &DisplayViewController::bindFinished);
    QTest::keyClick(screen->_editAuthCode(), Qt::Key_Return);  // Enter binds
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().at(1).toBool(), false);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("验证码错误")});
    QCOMPARE(UserInfoManager::sharedInstance()->getBindPhone(), QString());
    // The tips line changes only with a successful bind, so it still reads as it did on opening.
    QCOMPARE(screen->_editTips()->text(), laidOut);
}

void DisplayScreenTest::bindAndOpen() {
    UserInfoManager::sharedInstance()->setBindPhone(QString());
    // Starting from 0, a later 1 can only come from the opening.
    UserInfoManager::sharedInstance()->saveDisplay(0);
    DisplayViewController* screen = openDisplay();
    QVERIFY(sendCode(screen, kNumber));
    AlertRecorder::instance().texts.clear();
    screen->_editAuthCode()->setText(kCode);
    // Both spies are set before the click, because the opening follows the bind without further
    // input.
    QSignalSpy bound(screen, &DisplayViewController::bindFinished);
    QSignalSpy opened(screen, &DisplayViewController::openFinished);
    QTest::mouseClick(screen->_btnStartAuth(), Qt::LeftButton);
    QVERIFY(screen->_progressView()->isVisible());
    QVERIFY(bound.wait(30000));
    QCOMPARE(bound.first().at(1).toBool(), true);
    // The number is stored and shown at once; the opening follows.
    QCOMPARE(UserInfoManager::sharedInstance()->getBindPhone(), kNumber);
    QCOMPARE(screen->_editTips()->text(), QStringLiteral("当前绑定的号码: ") + kNumber);
    // wait() looks for a further signal, so it would time out if the opening had already finished;
    // the count is tested first for that reason.
    QVERIFY(opened.count() == 1 || opened.wait(30000));
    QCOMPARE(opened.first().first().toBool(), true);
    QCOMPARE(UserInfoManager::sharedInstance()->getDisplay(), 1);
    // Two alerts in turn: the bind's answer, then the opening's.
    QCOMPARE(AlertRecorder::instance().texts,
             (QStringList{QStringLiteral("绑定成功"), QStringLiteral("来电显示已开通")}));
    QVERIFY(!screen->_progressView()->isVisible());
}

void DisplayScreenTest::bindWithFailedOpening() {
    // A bind the service takes, and an opening it refuses.
    CannedHttpServer canned([](const RecordedRequest& request) {
        // Matching the start of the path leaves room for a query string behind it.
        if (request.path.find("/user/editbindinfo.php") == 0)
            return CannedHttpServer::Reply{200, R"({"cmd":0,"content":"绑定成功"})", {}};
        // A cmd of 0 is taken as success and 1 as refusal; the content is shown as the alert in
        // both cases.
        if (request.path.find("/pay/opendisplay.php") == 0)
            return CannedHttpServer::Reply{200, R"({"cmd":1,"content":"余额不足"})", {}};
        return CannedHttpServer::Reply{404, {}, {}};
    });
    // The server is local to this function, so both answers must be in before it returns.
    UserInfoManager::setDomainOverride(canned.baseUrl());
    UserInfoManager::sharedInstance()->setBindPhone(QString());
    UserInfoManager::sharedInstance()->saveDisplay(0);
    DisplayViewController* screen = openDisplay();
    // No code is requested first, as this server accepts any bind.
    screen->_editPhoneNum()->setText(kNumber);
    screen->_editAuthCode()->setText(kCode);
    QSignalSpy opened(screen, &DisplayViewController::openFinished);
    QTest::mouseClick(screen->_btnStartAuth(), Qt::LeftButton);
    // Waiting for the opening is enough, since it is asked for only after the bind has succeeded.
    QVERIFY(opened.wait(30000));
    QCOMPARE(opened.first().first().toBool(), false);
    // The number stays bound; the open flag is unchanged; both answers shown.
    QCOMPARE(UserInfoManager::sharedInstance()->getBindPhone(), kNumber);
    QCOMPARE(UserInfoManager::sharedInstance()->getDisplay(), 0);
    QCOMPARE(AlertRecorder::instance().texts,
             (QStringList{QStringLiteral("绑定成功"), QStringLiteral("余额不足")}));
    QVERIFY(!screen->_progressView()->isVisible());
}

void DisplayScreenTest::leavingMidBindStillBindsAndOpens() {
    UserInfoManager::sharedInstance()->setBindPhone(QString());
    UserInfoManager::sharedInstance()->saveDisplay(0);
    // Held by QPointer, as a screen that was left can be deleted while the case still runs.
    QPointer<DisplayViewController> screen = openDisplay();
    QVERIFY(sendCode(screen, kNumber));
    AlertRecorder::instance().texts.clear();
    const int opens = m_service->countLogLines("http: POST /pay/opendisplay.php");
    screen->_editAuthCode()->setText(kCode);
    QTest::mouseClick(screen->_btnStartAuth(), Qt::LeftButton);
    // Left at once, before the answer.
    QTest::keyClick(screen->_editAuthCode(), Qt::Key_Escape);
    QVERIFY(screen->isHidden());
    // The answer still lands: the number is stored, the opening is asked for and stored,
    // and both answers are shown in turn.
    QVERIFY(waitFor([] { return UserInfoManager::sharedInstance()->getDisplay() == 1; }, 30000));
    QCOMPARE(UserInfoManager::sharedInstance()->getBindPhone(), kNumber);
    QCOMPARE(m_service->waitForLogLines("http: POST /pay/opendisplay.php", opens + 1), opens + 1);
    // The flag can be set before the second alert is recorded, so the alerts get a wait of their
    // own.
    QVERIFY(waitFor([] { return AlertRecorder::instance().texts.size() == 2; }));
    QCOMPARE(AlertRecorder::instance().texts,
             (QStringList{QStringLiteral("绑定成功"), QStringLiteral("来电显示已开通")}));
}

void DisplayScreenTest::tipsAtLoad() {
    UserInfoManager::sharedInstance()->setBindPhone(QString());
    DisplayViewController* screen = openDisplay();
    const QString laidOut = screen->_editTips()->text();
    // With no number bound the line keeps its laid-out text, so it is neither empty nor a
    // bound-number line with nothing behind it.
    QVERIFY(!laidOut.isEmpty());
    QVERIFY(!laidOut.startsWith(QStringLiteral("当前绑定的号码")));
    screen->goBack();
    // Stored between leaving and reopening, because the line is filled when the screen loads.
    UserInfoManager::sharedInstance()->setBindPhone(QStringLiteral("13900001111"));
    screen = openDisplay();
    QCOMPARE(screen->_editTips()->text(), QStringLiteral("当前绑定的号码: 13900001111"));
}

void DisplayScreenTest::webSiteAndLeaving() {
    QPointer<DisplayViewController> screen = openDisplay();
    // The screen covers the whole page, so nothing of the page below can be clicked.
    QCOMPARE(screen->geometry(), m_more->rect());
    QVERIFY(screen->isVisible());
    QTest::mouseClick(screen->_btnRecharge(), Qt::LeftButton);
    // The site below this run's service.
    QCOMPARE(m_opened, QList<QUrl>{QUrl(m_service->baseUrl() + QStringLiteral("/site/"))});
    // Every field and button needs a name a screen reader can speak; a failure prints the object
    // name of the one without.
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
    QTest::mouseClick(screen->_btnBack(), Qt::LeftButton);
    // With no request or countdown running, leaving lets the screen go, unlike in countdown().
    QVERIFY(waitFor([&] { return screen.isNull(); }));
    QVERIFY(!m_more->displayViewController());
}

void DisplayScreenTest::cleanupTestCase() {
    closeScreens();
}

// Supplies main() with a QApplication, which widgets need. The moc include below it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(DisplayScreenTest)
#include "DisplayScreenTest.moc"
