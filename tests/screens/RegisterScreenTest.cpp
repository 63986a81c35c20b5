// The registration and password recovery screens over the login screen: the input checks
// in their order, the registration against netphone-service (saved, the login screen
// filled, the screen gone, the new account logs in), a refused one, the agreement page,
// and the recovery answers.
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <memory>

#include "FindPwdViewController.h"
#include "LoginViewController.h"
#include "RegisterViewController.h"
#include "ScreenTestSupport.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

// Tests the registration and password recovery screens by opening them from a new login screen in
// each test, typing into them and watching their signals, alerts and requests. Input that fails a
// local check must raise one alert and send nothing; the rest goes to a service that runs for the
// whole class, or to a canned server for a reply the service does not give. Accounts registered by
// one test stay known to that service, so each successful registration needs a name of its own.
// AlertRecorder, the saved account and the client's service address are shared state that every
// test expects to find reset.
class RegisterScreenTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void registrationChecks_data();
    void registrationChecks();
    void successfulRegistration();
    void oneRegistrationAtATime();
    void leftWhileRegisteringStillFillsTheLoginScreen();
    void refusedRegistration_data();
    void refusedRegistration();
    void agreementPage();
    void keyboardAndLeaving();
    void recoveryLength_data();
    void recoveryLength();
    void recoveryWithoutContent();
    void answersLandAfterLeaving();
    void cleanupTestCase();

  private:
    // Opens the screen as a user would and looks it up among the login screen's children. The
    // result is owned by the login screen and is null if the click opened nothing.
    static RegisterViewController* openRegister(LoginViewController* login) {
        QTest::mouseClick(login->_btnRegister(), Qt::LeftButton);
        return login->findChild<RegisterViewController*>();
    }
    static FindPwdViewController* openFindPwd(LoginViewController* login) {
        QTest::mouseClick(login->findChild<QPushButton*>(QStringLiteral("_btnFindPwd")),
                          Qt::LeftButton);
        return login->findChild<FindPwdViewController*>();
    }
    // Counts registration requests in the service's own log. The log grows over the whole run, so
    // callers compare with a count taken beforehand and never with a fixed number.
    int registerRequests() const {
        return m_service->countLogLines("http: POST /user/register.php");
    }
};

void RegisterScreenTest::initTestCase() {
    // Alerts are recorded and not left waiting for a click, which is what lets the tests compare
    // their texts.
    makeHome(AlertsRecorded);
    // The one account that exists from the start. It serves as the name already taken in the
    // registration tests and as the account without a bound phone in the recovery tests.
    QVERIFY(startService({"--account", "taken_name:secret1:1.00"}));
    // Recovery replies without "content".
    m_canned = std::make_unique<CannedHttpServer>([](const RecordedRequest& request) {
        // Compares only the beginning of the path, so a query string behind it does not matter.
        // Any other path gets a 404.
        if (request.path.find("/user/findpasswd.php") == 0)
            return CannedHttpServer::Reply{200, R"({"cmd":1})", {}};
        return CannedHttpServer::Reply{404, {}, {}};
    });
    captureUrls();
}

// Runs before every data row too. The tests compare whole alert and address lists, so these must
// start empty, and the client must be back on the real service after a test that pointed it
// elsewhere.
void RegisterScreenTest::init() {
    freshCase();
}

// Runs after each test, also after a failed one, so that an account saved by a successful
// registration does not show up in the next login screen.
void RegisterScreenTest::cleanup() {
    forgetAccount();
}

// The rows with two faults fix the order of the checks: characters of the password first, then the
// name, then the length of the password. A change of that order shows up as the wrong alert in one
// of them.
void RegisterScreenTest::registrationChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("alert");
    const QString okName = QStringLiteral("good_name");
    // Lengths 5 and 13 lie outside the accepted range; six characters, as in abc123, are accepted
    // in oneRegistrationAtATime. An empty password is reported as a wrong length, not as a wrong
    // format.
    QTest::newRow("password of 5 letters and digits") << okName << "abc12"
                                                      << "密码输入错误";
    QTest::newRow("password of 13") << okName << "abcdef1234567"
                                    << "密码输入错误";
    QTest::newRow("empty password") << okName << ""
                                    << "密码输入错误";
    // Seven characters, so the length is fine and only the space can cause the alert.
    QTest::newRow("space in password") << okName << "abc 123"
                                       << "密码格式错误";
    // Both fields are too short here, yet the alert is about the password's format, so its
    // characters are checked before any length and before the name.
    QTest::newRow("space in password, bad name") << "ab"
                                                 << " "
                                                 << "密码格式错误";
    QTest::newRow("Chinese in password") << okName << "abc中123"
                                         << "密码格式错误";
    // The password has five characters and the name contains Chinese, but the format of the
    // password is still reported first.
    QTest::newRow("Chinese in password, Chinese name") << "名字name12"
                                                       << "密码12中"
                                                       << "密码格式错误";
    QTest::newRow("punctuation in password") << okName << "abc_123"
                                             << "密码格式错误";
    // The name has ten characters and the password is valid, which leaves the Chinese characters
    // as the only reason for the refusal.
    QTest::newRow("Chinese in name") << "good名字name"
                                     << "abc123"
                                     << "账号输入错误";
    QTest::newRow("name of 5") << "abcde"
                               << "abc123"
                               << "账号输入错误";
    QTest::newRow("name of 26") << QString(26, 'n') << "abc123"
                                << "账号输入错误";
    // Name and password both have three characters. The alert is about the name, so the name is
    // checked before the length of the password.
    QTest::newRow("bad name and short password") << "abc"
                                                 << "abc"
                                                 << "账号输入错误";
    // Nine characters, well within the length limits, so the refusal comes from the character
    // alone; the alert names the character it objects to.
    QTest::newRow("name with &") << "abc&defgh"
                                 << "abc123"
                                 << "账号不能含有字符 “&”";
    QTest::newRow("name with ?") << "abcdefgh?"
                                 << "abc123"
                                 << "账号不能含有字符 “?”";
}

void RegisterScreenTest::registrationChecks() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, alert);
    auto login = makeLoginScreen();
    RegisterViewController* screen = openRegister(login.get());
    QVERIFY(screen);
    QVERIFY(screen->isVisible());
    // The screen is a child that covers the login screen completely, hence the comparison of its
    // geometry with the parent's rect().
    QCOMPARE(screen->geometry(), login->rect());
    QCOMPARE(screen->_superViewController(), login.get());
    QVERIFY(!screen->_progressView()->isVisible());
    const int before = registerRequests();
    screen->_editName()->setText(name);
    screen->_editPwd()->setText(password);
    QTest::mouseClick(screen->_btnRegister(), Qt::LeftButton);
    // Comparing the whole list also proves that the checks stop at the first fault and do not
    // raise a second alert.
    QCOMPARE(AlertRecorder::instance().texts, QStringList{alert});
    QVERIFY(!screen->_progressView()->isVisible());
    QVERIFY(screen->isVisible());
    // Gives a request sent by mistake time to reach the service's log before the count is
    // compared.
    QTest::qWait(200);
    QCOMPARE(registerRequests(), before);  // nothing sent
}

void RegisterScreenTest::successfulRegistration() {
    const QString name = QStringLiteral("fresh_user1");
    const QString password = QStringLiteral("pass1234");
    auto login = makeLoginScreen();
    QPointer<RegisterViewController> screen = openRegister(login.get());
    QVERIFY(screen);
    screen->_editName()->setText(name);
    screen->_editPwd()->setText(password);
    // Both spies are made before the click, since the saved account may reach the login screen as
    // soon as the registration finishes.
    QSignalSpy finished(screen.data(), &RegisterViewController::registerFinished);
    QSignalSpy shown(login.get(), &LoginViewController::accountShown);
    QTest::mouseClick(screen->_btnRegister(), Qt::LeftButton);
    // The request runs under the spinner.
    QVERIFY(screen->_progressView()->isVisible());
    QVERIFY(screen->_progressView()->isAnimating());
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), true);
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
    // Saved; the login screen fills its fields again; this screen is gone.
    QCOMPARE(UserInfoManager::sharedInstance()->getUserName(), name);
    QCOMPARE(UserInfoManager::sharedInstance()->getPassword(), password);
    // The screen closes and deletes itself after a success; the QPointer turns null when that has
    // happened.
    QVERIFY(waitFor([&] { return screen.isNull(); }));
    // wait() sees only new emissions, so the count is looked at first in case accountShown came
    // during the waits above.
    QVERIFY(shown.count() > 0 || shown.wait(10000));
    QCOMPARE(login->_editName()->text(), name);
    QCOMPARE(login->_editPwd()->text(), password);  // the remember setting is 1
    QVERIFY(!login->isLogining());                  // not logged in yet
    QVERIFY(login->isVisible());
    // The new account logs in.
    QSignalSpy loggedIn(login.get(), &LoginViewController::loginFinished);
    // Uses the fields as the registration filled them in, with nothing typed, so this also proves
    // that the name and password shown are the registered ones.
    QTest::mouseClick(login->_btnLogin(), Qt::LeftButton);
    QVERIFY(loggedIn.wait(30000));
    QCOMPARE(loggedIn.first().first().toBool(), true);
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
}

// The user leaves the registration screen while its request runs: the screen goes from
// view at once, and the new account still reaches the login screen.
void RegisterScreenTest::leftWhileRegisteringStillFillsTheLoginScreen() {
    const QString name = QStringLiteral("left_early1");
    auto login = makeLoginScreen();
    QPointer<RegisterViewController> screen = openRegister(login.get());
    QVERIFY(screen);
    screen->_editName()->setText(name);
    screen->_editPwd()->setText(QStringLiteral("pass1234"));
    // This signal carries the registered name as its first argument, unlike registerFinished,
    // which carries a success flag.
    QSignalSpy registered(screen.data(), &RegisterViewController::registered);
    QTest::mouseClick(screen->_btnRegister(), Qt::LeftButton);
    // Makes sure the request is still running when the back button is clicked, otherwise the test
    // would cover an ordinary exit.
    QVERIFY(screen->isRegistering());
    QTest::mouseClick(screen->_btnBack(), Qt::LeftButton);
    // Hidden does not mean deleted here: the spy below still receives a signal from this object,
    // so it has to live on until the request has ended. Only later does the QPointer turn null.
    QVERIFY(!screen->isVisible());
    QVERIFY(registered.wait(30000));
    QCOMPARE(registered.first().first().toString(), name);
    // The login screen reads the saved account in the background.
    QVERIFY(waitFor([&] { return login->_editName()->text() == name; }));
    QVERIFY(waitFor([&] { return screen.isNull(); }));
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
}

void RegisterScreenTest::oneRegistrationAtATime() {
    auto login = makeLoginScreen();
    RegisterViewController* screen = openRegister(login.get());
    screen->_editName()->setText(QStringLiteral("double_click"));
    screen->_editPwd()->setText(QStringLiteral("abc123"));
    const int before = registerRequests();
    QSignalSpy finished(screen, &RegisterViewController::registerFinished);
    QTest::mouseClick(screen->_btnRegister(), Qt::LeftButton);
    QVERIFY(screen->isRegistering());
    // A second click and then Enter in the password field, both while the first request runs;
    // neither may start another.
    QTest::mouseClick(screen->_btnRegister(), Qt::LeftButton);
    QTest::keyClick(screen->_editPwd(), Qt::Key_Return);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), true);
    QTest::qWait(300);  // a second request, had one gone out, would be answered by now
    QCOMPARE(finished.count(), 1);
    // Waits for the log to reach one more line than before and compares the number found. With 2
    // lines at the start, 3 are expected and a second request would make it 4.
    QCOMPARE(m_service->waitForLogLines("http: POST /user/register.php", before + 1), before + 1);
    // Not refused as taken by a second request of its own.
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
}

void RegisterScreenTest::refusedRegistration_data() {
    QTest::addColumn<bool>("noService");
    QTest::addColumn<QString>("alert");
    // The name comes from the --account argument in initTestCase. This alert is for a refusal by
    // the service, the next row's for a request without any reply.
    QTest::newRow("name taken") << false << "该账号已被注册";
    QTest::newRow("no reply") << true << "注册失败，请稍后重试.";
}

void RegisterScreenTest::refusedRegistration() {
    QFETCH(bool, noService);
    QFETCH(QString, alert);
    // Port 9 (discard) on loopback: nothing listens.
    if (noService) UserInfoManager::setDomainOverride(QStringLiteral("http://127.0.0.1:9"));
    // The login screen is made after the address has been changed, so both screens work with the
    // new address from the beginning.
    auto login = makeLoginScreen();
    RegisterViewController* screen = openRegister(login.get());
    screen->_editName()->setText(QStringLiteral("taken_name"));
    // Name and password both pass the local checks, so the alert can only come from the request
    // itself.
    screen->_editPwd()->setText(QStringLiteral("other12"));
    QSignalSpy finished(screen, &RegisterViewController::registerFinished);
    QTest::keyClick(screen->_editPwd(), Qt::Key_Return);  // Enter is the button
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{alert});
    // After a refusal the screen stays open with its spinner stopped, so the user can try another
    // name.
    QVERIFY(screen->isVisible());
    QVERIFY(!screen->_progressView()->isVisible());
    QVERIFY(!screen->_progressView()->isAnimating());
    // A refused registration must save nothing; a name stored here would be offered by the login
    // screen.
    QCOMPARE(UserInfoManager::sharedInstance()->getUserName(), QStringLiteral(""));
}

void RegisterScreenTest::agreementPage() {
    auto login = makeLoginScreen();
    RegisterViewController* screen = openRegister(login.get());
    QTest::mouseClick(screen->_btnAgreeView(), Qt::LeftButton);
    QCOMPARE(m_opened, QList<QUrl>{QUrl(m_service->baseUrl() + "/api/webprotocol.php")});
    QVERIFY(screen->isVisible());  // the screen stays
    // The service serves the page.
    const QString page = WebAPI::httpBasicGetMethod(m_opened.first().toString());
    // Looks for the title of the agreement in the page served at the very address that the button
    // opened.
    QVERIFY(page.contains(QStringLiteral("用户服务协议")));
}

void RegisterScreenTest::keyboardAndLeaving() {
    auto login = makeLoginScreen();
    login->activateWindow();
    // hasFocus() is true only in the active window, so without this wait the focus checks below
    // would fail.
    QVERIFY(QTest::qWaitForWindowActive(login.get()));
    QPointer<RegisterViewController> reg = openRegister(login.get());
    // The name field gets the focus a little after the screen opens, hence a wait and not a direct
    // check.
    QVERIFY(waitFor([&] { return reg->_editName()->hasFocus(); }, 5000));
    QTest::keyClick(reg->_editName(), Qt::Key_Tab);
    QVERIFY(reg->_editPwd()->hasFocus());
    QTest::keyClick(reg->_editPwd(), Qt::Key_Tab);
    QVERIFY(reg->_btnRegister()->hasFocus());
    // Tab stays on this screen: past its last control it comes back to the first, never to
    // the login screen's fields under it.
    for (int i = 0; i < 6; ++i) {
        // The key goes to whichever control has the focus at that moment. Starting at the register
        // button, six steps are more than the five fields and buttons that these tests use on the
        // screen, so the focus has to come round.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(reg->isAncestorOf(QApplication::focusWidget()));
    }
    // Going backwards must keep the focus on this screen as well, not only going forwards.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QVERIFY(reg->isAncestorOf(QApplication::focusWidget()));
    for (QWidget* w : reg->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
    // Enter on a focused button presses it: the agreement link, then the back button,
    // which leaves. Escape leaves too.
    reg->_btnAgreeView()->setFocus();
    QTest::keyClick(reg->_btnAgreeView(), Qt::Key_Return);
    QVERIFY(waitFor([&] { return m_opened.size() == 1; }, 5000));
    reg->_btnBack()->setFocus();
    QTest::keyClick(reg->_btnBack(), Qt::Key_Enter);
    // The recovery screen is opened only after this one is destroyed, so the focus and key checks
    // that follow meet a single screen over the login screen.
    QVERIFY(waitFor([&] { return reg.isNull(); }));
    QPointer<FindPwdViewController> find = openFindPwd(login.get());
    QVERIFY(find);
    QCOMPARE(find->geometry(), login->rect());
    QVERIFY(waitFor([&] { return find->_editName()->hasFocus(); }, 5000));
    for (QWidget* w : find->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
    // Escape is sent to the name field, so a text field with the focus must not swallow the key.
    QTest::keyClick(find->_editName(), Qt::Key_Escape);
    QVERIFY(waitFor([&] { return find.isNull(); }));
    QVERIFY(login->isVisible());
}

void RegisterScreenTest::recoveryLength_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("alert");  // the local message, or the service's answer
    QTest::addColumn<bool>("sent");
    // The four lengths mark both ends of the accepted range: 5 and 26 are refused locally, 6 and
    // 25 go out. The service knows none of these names, so the accepted ones come back with its
    // answer that the account does not exist.
    QTest::newRow("5 units") << QString(5, 'a') << "账号或手机号输入错误" << false;
    QTest::newRow("6 units") << QString(6, 'a') << "该账号不存在" << true;
    QTest::newRow("25 units") << QString(25, 'a') << "该账号不存在" << true;
    QTest::newRow("26 units") << QString(26, 'a') << "账号或手机号输入错误" << false;
    // Nine characters, so the length passes and the # alone stops the request.
    QTest::newRow("name with #") << "abcdef#gh"
                                 << "账号不能含有字符 “#”" << false;
    // A known name, unlike the rows of repeated letters, so the service gets as far as the phone
    // number and gives a different answer.
    QTest::newRow("account without a bound phone") << "taken_name"
                                                   << "该账号未绑定手机，请联系客服" << true;
}

void RegisterScreenTest::recoveryLength() {
    QFETCH(QString, name);
    QFETCH(QString, alert);
    QFETCH(bool, sent);
    auto login = makeLoginScreen();
    FindPwdViewController* screen = openFindPwd(login.get());
    QVERIFY(screen);
    QVERIFY(!screen->_progressView()->isVisible());
    screen->_editName()->setText(name);
    QSignalSpy finished(screen, &FindPwdViewController::findFinished);
    QTest::keyClick(screen->_editName(), Qt::Key_Return);
    if (sent) {
        // The click handler has already returned here and the answer is still due, so the spinner
        // must be on.
        QVERIFY(screen->_progressView()->isVisible());
        QVERIFY(finished.wait(30000));
    } else {
        // For input refused locally findFinished must not come at all; the pause leaves time for
        // one sent by mistake.
        QTest::qWait(200);
        QCOMPARE(finished.count(), 0);
    }
    // Either way there is exactly one alert, whether it is the local message or the service's
    // answer.
    QCOMPARE(AlertRecorder::instance().texts, QStringList{alert});
    QVERIFY(!screen->_progressView()->isVisible());
    QVERIFY(screen->isVisible());  // the screen stays either way
}

void RegisterScreenTest::recoveryWithoutContent() {
    // Points the client at the canned server, whose reply is valid JSON with a cmd value but no
    // content to show.
    UserInfoManager::setDomainOverride(m_canned->baseUrl());
    auto login = makeLoginScreen();
    FindPwdViewController* screen = openFindPwd(login.get());
    screen->_editName()->setText(QStringLiteral("someone_here"));
    QSignalSpy finished(screen, &FindPwdViewController::findFinished);
    QTest::mouseClick(screen->_btnFind(), Qt::LeftButton);
    QVERIFY(finished.wait(30000));
    // A reply without that text is reported like a failed connection, so the user still gets one
    // alert and not an empty one.
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("网络错误")});
    QVERIFY(screen->isVisible());
}

void RegisterScreenTest::answersLandAfterLeaving() {
    auto login = makeLoginScreen();
    // A refused registration, left at once: the refusal is still shown.
    QPointer<RegisterViewController> reg = openRegister(login.get());
    reg->_editName()->setText(QStringLiteral("taken_name"));
    reg->_editPwd()->setText(QStringLiteral("other12"));
    QTest::mouseClick(reg->_btnRegister(), Qt::LeftButton);
    // Escape follows the click directly, so the screen is left while its request is still out.
    QTest::keyClick(reg->_editPwd(), Qt::Key_Escape);
    QVERIFY(waitFor([&] { return reg.isNull(); }));
    // The alert has to appear although the user has left the screen, so an answer must not get
    // lost with it.
    QVERIFY(waitFor([] { return AlertRecorder::instance().texts.size() == 1; }, 30000));
    QVERIFY(!AlertRecorder::instance().texts.first().isEmpty());
    // This is the text for a missing reply. Ruling it out shows that the service's own refusal
    // came through and that leaving did not cut the request off.
    QVERIFY(AlertRecorder::instance().texts.first() != QStringLiteral("注册失败，请稍后重试."));
    // A recovery, left at once: its answer is still shown.
    AlertRecorder::instance().texts.clear();
    QPointer<FindPwdViewController> find = openFindPwd(login.get());
    // The account exists without a bound phone, so the service has a definite answer to give. The
    // alert list was emptied above, so the count of 1 below refers to this answer alone.
    find->_editName()->setText(QStringLiteral("taken_name"));
    QTest::mouseClick(find->_btnFind(), Qt::LeftButton);
    QTest::keyClick(find->_editName(), Qt::Key_Escape);
    QVERIFY(waitFor([&] { return find.isNull(); }));
    QVERIFY(waitFor([] { return AlertRecorder::instance().texts.size() == 1; }, 30000));
    // A cancelled or failed request would give the network error text; any other text has to be
    // the service's answer.
    QVERIFY(AlertRecorder::instance().texts.first() != QStringLiteral("网络错误"));
}

void RegisterScreenTest::cleanupTestCase() {
    closeScreens();
}

// Supplies main() with a QApplication and runs the slots in their declared order; the .moc file
// included below is needed for the Q_OBJECT class in this .cpp.
QTEST_MAIN(RegisterScreenTest)
#include "RegisterScreenTest.moc"
