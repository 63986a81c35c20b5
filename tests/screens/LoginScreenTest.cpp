// The login screen: the length checks, one login at a time, the remember-password box,
// the messages of a failed login, what a successful one keeps (account, password, server
// list), the three pages refreshed and the screen gone, and the loading animation.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <memory>

#include "Background.h"
#include "BulletinImage.h"
#include "CallLogViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "ScreenTestSupport.h"
#include "ScreenWiring.h"
#include "ServiceHarness.h"
#include "UserInfoManager.h"
#include "VoipServerManager.h"
#include "WebAPI.h"

namespace {

// The account the service is started with in initTestCase, where name and password are written out
// again; the two places must agree.
const QString kName = QStringLiteral("alice_test");
const QString kPassword = QStringLiteral("secret1");

// A login reply of the canned server: refused, after a pause long enough for a second
// click to land while the first login runs.
CannedHttpServer::Reply slowRefusal(const RecordedRequest& request) {
    // Compared as a prefix, so a query after the path doesn't matter.
    if (request.path.find("/api/login.php") == 0) {
        QThread::msleep(400);
        // The content text is what the login screen shows in its alert, and it is worded like the
        // real service's refusal.
        return {200, R"({"cmd":1,"content":"账号或密码错误"})", {}};
    }
    // Other requests of a login screen, such as the bulletin, get a plain 404 and have no part in
    // the login count.
    return {404, {}, {}};
}

}  // namespace

class LoginScreenTest : public ScreenFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bulletinOncePerRun();
    void lengthChecks_data();
    void lengthChecks();
    void secondClickWhileLoggingIn();
    void rememberPassword_data();
    void rememberPassword();
    void checkBoxStoresItsState();
    void typingBeforeTheSavedAccountArrives_data();
    void typingBeforeTheSavedAccountArrives();
    void failedLoginMessages_data();
    void failedLoginMessages();
    void keyboard();
    void successfulLogin();
    void loadingAnimation();
    void loginDoesNotWaitBehindHungRequests();
    void cleanupTestCase();

  private:
    // Clicks the button and waits for the login to finish; its result.
    static bool loginAndWait(LoginViewController* screen) {
        // Made before the click, so a login that finishes quickly isn't missed.
        QSignalSpy done(screen, &LoginViewController::loginFinished);
        QTest::mouseClick(screen->_btnLogin(), Qt::LeftButton);
        // Input refused by the length checks starts no login and sends no signal; returning here
        // saves the full 30 seconds of waiting.
        if (!screen->isLogining()) return false;
        if (!done.wait(30000)) return false;
        // The first argument of the first signal is the login's result.
        return done.first().first().toBool();
    }
};

void LoginScreenTest::initTestCase() {
    makeHome();
    QVERIFY(startService({"--account", "alice_test:secret1:5.00"}));
    // Runs beside the service for the whole test, but only the slot that points the domain at it
    // uses it.
    m_canned = std::make_unique<CannedHttpServer>(slowRefusal);
    makePages();
}

void LoginScreenTest::init() {
    freshCase();
}

// A saved account would be filled in by the next login screen, so it is removed after each row.
void LoginScreenTest::cleanup() {
    forgetAccount();
}

void LoginScreenTest::bulletinOncePerRun() {
    // The first case of the run: no login screen has asked for the bulletin yet.
    QVERIFY(!BulletinImage::fetchStarted());
    const std::string request = "http: GET /user/regad.php";
    QCOMPARE(m_service->countLogLines(request), 0);
    // Two screens while the fetch is under way, a third once it is done (as after a
    // log-out): each shows the one image, and the service was asked once.
    auto first = makeLoginScreen();
    auto second = makeLoginScreen();
    QTRY_VERIFY_WITH_TIMEOUT(!first->_imgBulletinBg()->pixmap().isNull(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!second->_imgBulletinBg()->pixmap().isNull(), 20000);
    first.reset();
    auto third = makeLoginScreen();
    QVERIFY(!third->_imgBulletinBg()->pixmap().isNull());
    QCOMPARE(third->_imgBulletinBg()->pixmap().toImage(),
             second->_imgBulletinBg()->pixmap().toImage());
    QCOMPARE(m_service->waitForLogLines(request, 1), 1);
    QTest::qWait(200);  // a second request would be logged by now
    QCOMPARE(m_service->countLogLines(request), 1);
}

void LoginScreenTest::lengthChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("alert");  // empty: the login starts
    const QString okName = QStringLiteral("nobody_here");
    const QString okPwd = QStringLiteral("abcdef");
    QTest::newRow("name 5") << QString(5, 'n') << okPwd << "账号输入错误";
    QTest::newRow("name 6") << QString(6, 'n') << okPwd << "";
    QTest::newRow("name 25") << QString(25, 'n') << okPwd << "";
    QTest::newRow("name 26") << QString(26, 'n') << okPwd << "账号输入错误";
    // Lengths count UTF-16 units: two emoji and two letters are six units.
    QTest::newRow("name 6 units, 4 characters") << QStringLiteral("😀😀ab") << okPwd << "";
    QTest::newRow("name 5 units, 4 characters")
        << QStringLiteral("😀abc") << okPwd << "账号输入错误";
    QTest::newRow("password 5") << okName << QString(5, 'p') << "密码输入错误";
    QTest::newRow("password 6") << okName << QString(6, 'p') << "";
    QTest::newRow("password 12") << okName << QString(12, 'p') << "";
    QTest::newRow("password 13") << okName << QString(13, 'p') << "密码输入错误";
    QTest::newRow("both wrong") << QString(2, 'n') << QString(2, 'p') << "账号输入错误";
    QTest::newRow("both empty") << QString() << QString() << "账号输入错误";
    // Characters that would change the login form: the message names the first.
    QTest::newRow("name with &") << "demo_user&x=1" << okPwd << "账号不能含有字符 “&”";
    QTest::newRow("name with =") << "demo_user=eA" << okPwd << "账号不能含有字符 “=”";
    QTest::newRow("name with a space") << "demo user" << okPwd << "账号不能含有字符 “U+0020”";
    QTest::newRow("name with a line break") << "demo\nuser" << okPwd << "账号不能含有字符 “U+000A”";
}

void LoginScreenTest::lengthChecks() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, alert);
    auto screen = makeLoginScreen();
    screen->_editName()->setText(name);
    screen->_editPwd()->setText(password);
    // A refused click sends no loginFinished, so the first signal recorded below belongs to the
    // login that really ran, even in rows with an alert.
    QSignalSpy done(screen.get(), &LoginViewController::loginFinished);
    QTest::mouseClick(screen->_btnLogin(), Qt::LeftButton);
    if (!alert.isEmpty()) {
        QCOMPARE(AlertRecorder::instance().texts, QStringList{alert});
        QVERIFY(!screen->isLogining());
        QVERIFY(!screen->animationRunning());
        // Corrected input starts the login.
        AlertRecorder::instance().texts.clear();
        // From here refused rows join the accepted ones: the same checks of a running login follow
        // for both, and show that a refusal doesn't block the next try.
        screen->_editName()->setText(QStringLiteral("nobody_here"));
        screen->_editPwd()->setText(QStringLiteral("abcdef"));
        QTest::mouseClick(screen->_btnLogin(), Qt::LeftButton);
    }
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
    QVERIFY(screen->isLogining());
    QVERIFY(screen->animationRunning());
    QVERIFY(screen->_imgLoading()->isVisible());
    QVERIFY(done.wait(30000));
    // The names used here are unknown to the service, so a login that gets past the length checks
    // still ends in a refusal.
    QCOMPARE(done.first().first().toBool(), false);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("账号或密码错误")});
    QVERIFY(!screen->isLogining());
    QVERIFY(!screen->animationRunning());
    QVERIFY(!screen->_imgLoading()->isVisible());
}

void LoginScreenTest::secondClickWhileLoggingIn() {
    // Set before the screen is made, so the requests it sends on its own go to the canned server
    // too.
    UserInfoManager::setDomainOverride(m_canned->baseUrl());
    auto screen = makeLoginScreen();
    screen->_editName()->setText(QStringLiteral("nobody_here"));
    screen->_editPwd()->setText(QStringLiteral("abcdef"));
    QSignalSpy done(screen.get(), &LoginViewController::loginFinished);
    QTest::mouseClick(screen->_btnLogin(), Qt::LeftButton);
    QVERIFY(screen->isLogining());
    // The frame is compared after the extra click and the Return. A second login would start the
    // animation afresh.
    const int frame = screen->_animationImgIndex();
    QTest::mouseClick(screen->_btnLogin(), Qt::LeftButton);
    QTest::keyClick(screen->_editPwd(), Qt::Key_Return);
    QCOMPARE(screen->_animationImgIndex(), frame);  // no second timer restarted it
    QVERIFY(done.wait(30000));
    // Longer than the canned server's 400 ms pause, so a second login would have had time to
    // answer and be counted.
    QTest::qWait(600);  // a second login, had it started, would end by now
    QCOMPARE(done.count(), 1);
    // Counted at the server as well as by signal, since a second request could be sent without a
    // second loginFinished.
    int logins = 0;
    for (const RecordedRequest& r : m_canned->requests())
        if (r.path.find("/api/login.php") == 0) ++logins;
    QCOMPARE(logins, 1);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("账号或密码错误")});
}

void LoginScreenTest::rememberPassword_data() {
    QTest::addColumn<QString>("savedName");
    QTest::addColumn<QString>("savedPwd");
    QTest::addColumn<int>("remember");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("checked");
    QTest::newRow("nothing saved") << ""
                                   << "" << 1 << ""
                                   << "" << true;
    // The box shows the stored choice even when there is nothing to fill in.
    QTest::newRow("nothing saved, box off") << ""
                                            << "" << 0 << ""
                                            << "" << false;
    QTest::newRow("saved, remember") << kName << kPassword << 1 << kName << kPassword << true;
    QTest::newRow("saved, do not remember") << kName << kPassword << 0 << kName << "" << false;
    QTest::newRow("name without password") << kName << "" << 1 << ""
                                           << "" << true;
    // As after 退出登录 with the box unticked: the password was forgotten.
    QTest::newRow("name without password, box off") << kName << "" << 0 << ""
                                                    << "" << false;
}

void LoginScreenTest::rememberPassword() {
    QFETCH(QString, savedName);
    QFETCH(QString, savedPwd);
    QFETCH(int, remember);
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(bool, checked);
    // Stored before the screen is made, because the screen takes the account and the box's state
    // from the settings when it opens.
    UserInfoManager::sharedInstance()->saveName(savedName, savedPwd);
    UserInfoManager::sharedInstance()->setRememberPwd(remember);
    auto screen = makeLoginScreen();
    QCOMPARE(screen->_editName()->text(), name);
    QCOMPARE(screen->_editPwd()->text(), password);
    QCOMPARE(screen->_btnCheckBoxRememberPwd()->isChecked(), checked);
}

void LoginScreenTest::typingBeforeTheSavedAccountArrives_data() {
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("typedPwd");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    // Nothing typed: the saved account fills the form.
    QTest::newRow("nothing typed") << ""
                                   << "" << kName << kPassword;
    // Anything typed makes the form the user's: the saved password is not paired with it.
    QTest::newRow("name typed") << "other_user"
                                << ""
                                << "other_user"
                                << "";
    QTest::newRow("both typed") << "other_user"
                                << "other99"
                                << "other_user"
                                << "other99";
    QTest::newRow("password typed") << ""
                                    << "other99"
                                    << ""
                                    << "other99";
}

void LoginScreenTest::typingBeforeTheSavedAccountArrives() {
    QFETCH(QString, typedName);
    QFETCH(QString, typedPwd);
    QFETCH(QString, name);
    QFETCH(QString, password);
    UserInfoManager::sharedInstance()->saveName(kName, kPassword);
    UserInfoManager::sharedInstance()->setRememberPwd(1);
    // The saved account is read on a request thread and handed back through the event
    // loop, which does not run while the keys are typed here: they come first, as they do
    // when the keyring is slow to answer.
    auto screen = std::make_unique<LoginViewController>();
    ScreenWiring::connectLogin(screen.get(), pages());
    QSignalSpy shown(screen.get(), &LoginViewController::accountShown);
    screen->show();
    if (!typedName.isEmpty()) QTest::keyClicks(screen->_editName(), typedName);
    if (!typedPwd.isEmpty()) QTest::keyClicks(screen->_editPwd(), typedPwd);
    QVERIFY(shown.wait(10000));
    QCOMPARE(screen->_editName()->text(), name);
    QCOMPARE(screen->_editPwd()->text(), password);
}

void LoginScreenTest::checkBoxStoresItsState() {
    auto screen = makeLoginScreen();
    QCheckBox* box = screen->_btnCheckBoxRememberPwd();
    QVERIFY(box->isChecked());
    // The click goes near the left edge, on the tick box itself. A click in the middle of a wide
    // check box can fall beside its text, where it does nothing.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(!box->isChecked());
    // The state is stored by the click itself; no login is needed.
    QCOMPARE(UserInfoManager::sharedInstance()->getRememberPwd(), 0);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QCOMPARE(UserInfoManager::sharedInstance()->getRememberPwd(), 1);
}

void LoginScreenTest::failedLoginMessages_data() {
    QTest::addColumn<bool>("noService");
    QTest::addColumn<QString>("alert");
    QTest::newRow("refused") << false << "账号或密码错误";
    QTest::newRow("no reply")
        << true << "登录失败，请稍后重试.\ncannot connect to 127.0.0.1:9 (connection refused)";
}

void LoginScreenTest::failedLoginMessages() {
    QFETCH(bool, noService);
    QFETCH(QString, alert);
    // Port 9 (discard) on loopback: nothing listens, the connection is refused at once.
    if (noService) UserInfoManager::setDomainOverride(QStringLiteral("http://127.0.0.1:9"));
    // Copied before the attempt, to show afterwards that a failed login left the server list as it
    // was.
    const QList<QVariantMap> servers = VoipServerManager::sharedInstance()->m_listVoipServer();
    auto screen = makeLoginScreen();
    screen->_editName()->setText(kName);
    // Nine characters pass the length check, so the refusal comes from the login and not from the
    // screen.
    screen->_editPwd()->setText(QStringLiteral("wrongpass"));
    QVERIFY(!loginAndWait(screen.get()));
    // loginAndWait also returns false when no login starts; the alert's text tells the two apart.
    QCOMPARE(AlertRecorder::instance().texts, QStringList{alert});
    QVERIFY(screen->isVisible());
    QCOMPARE(screen->_editName()->text(), kName);
    QCOMPARE(screen->_editPwd()->text(), QStringLiteral("wrongpass"));
    // Nothing kept.
    QCOMPARE(UserInfoManager::sharedInstance()->getUserName(), QStringLiteral(""));
    QCOMPARE(VoipServerManager::sharedInstance()->m_listVoipServer(), servers);
}

void LoginScreenTest::keyboard() {
    auto screen = makeLoginScreen();
    // hasFocus() is true only in the active window, so the screen must be activated before the
    // focus is checked.
    screen->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(screen.get()));
    QVERIFY(waitFor([&] { return screen->_editName()->hasFocus(); }, 5000));
    // Three characters, too few for a name, so both Enter keys below can be answered on the spot,
    // without a request.
    QTest::keyClicks(screen->_editName(), QStringLiteral("abc"));
    QTest::keyClick(screen->_editName(), Qt::Key_Tab);
    QVERIFY(screen->_editPwd()->hasFocus());
    // Enter in either field is the login button: here the name check answers.
    QTest::keyClick(screen->_editPwd(), Qt::Key_Return);
    QCOMPARE(AlertRecorder::instance().texts, QStringList{QStringLiteral("账号输入错误")});
    QTest::keyClick(screen->_editName(), Qt::Key_Enter);
    // The recorder isn't emptied in between, so the second alert makes two.
    QCOMPARE(AlertRecorder::instance().texts.size(), 2);
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        // Checks the fields and buttons that take the user's input; the object name tells which
        // one failed.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
    }
}

void LoginScreenTest::successfulLogin() {
    auto screen = makeLoginScreen();
    // A window around the screen, as in the application, so that its removal after the login can
    // be seen.
    QWidget host;
    host.resize(300, 500);
    screen->setParent(&host);
    host.show();
    screen->_editName()->setText(kName);
    screen->_editPwd()->setText(kPassword);
    // Unticked: the password is saved all the same.
    if (screen->_btnCheckBoxRememberPwd()->isChecked())
        QTest::mouseClick(screen->_btnCheckBoxRememberPwd(), Qt::LeftButton, {},
                          QPoint(8, screen->_btnCheckBoxRememberPwd()->height() / 2));
    QVERIFY(!screen->_btnCheckBoxRememberPwd()->isChecked());
    // Made before the login, because the balance request follows from it without any further step
    // by the test.
    QSignalSpy balance(m_dial.get(), &DialViewController::balanceHandled);
    QVERIFY(loginAndWait(screen.get()));
    QVERIFY(AlertRecorder::instance().texts.isEmpty());
    // Kept: the account, the password and the server of the reply.
    QCOMPARE(UserInfoManager::sharedInstance()->getUserName(), kName);
    QCOMPARE(UserInfoManager::sharedInstance()->getPassword(), kPassword);
    const QList<QVariantMap> servers = VoipServerManager::sharedInstance()->m_listVoipServer();
    // The list holds the one server named in the login reply, with the port the service process
    // listens on.
    QCOMPARE(servers.size(), 1);
    QCOMPARE(VoipServerManager::hostOf(servers.first()), QStringLiteral("127.0.0.1"));
    QCOMPARE(VoipServerManager::portOf(servers.first()), m_service->voipPort());
    // The view is off the window; the number field has the focus.
    QVERIFY(!screen->isVisible());
    // Hidden is not enough: the screen must also have left the window it was placed in.
    QVERIFY(screen->parentWidget() != &host);
    // The balance request runs two seconds later and shows the balance.
    QVERIFY(balance.wait(15000));
    QCOMPARE(m_dial->_labBalance()->text(), QStringLiteral("5.00元"));
    // The amount is stored bare; the 元 is added only for display.
    QCOMPARE(UserInfoManager::sharedInstance()->getUserMoney(), QStringLiteral("5.00"));
}

void LoginScreenTest::loadingAnimation() {
    auto screen = makeLoginScreen();
    screen->startImageAnimation();
    QVERIFY(screen->_imgLoading()->isVisible());
    QCOMPARE(screen->_animationImgIndex(), 0);
    // Each tick moves on one frame up to 24, and the next goes to 1. Index 0 is only the starting
    // value.
    for (int i = 1; i <= 24; ++i) {
        screen->onAnimationTimer();
        QCOMPARE(screen->_animationImgIndex(), i);
    }
    screen->onAnimationTimer();
    QCOMPARE(screen->_animationImgIndex(), 1);
    screen->startImageAnimation();  // a running animation is not restarted
    QCOMPARE(screen->_animationImgIndex(), 1);
    // Stopping the timer also hides the picture, so no frozen frame is left on the screen.
    screen->stopAnimationTimer();
    QVERIFY(!screen->_imgLoading()->isVisible());
    QVERIFY(!screen->animationRunning());
}

void LoginScreenTest::loginDoesNotWaitBehindHungRequests() {
    // The first requests hang (held by the service); as many as Qt's global pool has
    // threads, and more, are bulletin requests of the background pool (as a login screen
    // makes one at the start of a run).
    const int hung = std::min(12, std::max(4, QThread::idealThreadCount() + 1));
    ServiceProcess service(
        QStringList{QStringLiteral("--account"), QStringLiteral("hung_test:secret1:1.00"),
                    QStringLiteral("--http-fault"), QStringLiteral("hang"),
                    QStringLiteral("--http-fault-count"), QString::number(hung)});
    QVERIFY(service.ready());
    UserInfoManager::setDomainOverride(service.baseUrl());
    for (int i = 0; i < hung; ++i)
        Background::post([] {
            QString reply;
            WebAPI::getBullinImageUrl(reply);
        });
    // (A held request is logged only once answered: they are given a moment to be sent.)
    QTest::qWait(500);
    QVERIFY(Background::poolThreads() > hung);
    // The login is answered at once, long before the held requests time out (20 s).
    auto screen = makeLoginScreen();
    screen->_editName()->setText(QStringLiteral("hung_test"));
    screen->_editPwd()->setText(QStringLiteral("secret1"));
    QElapsedTimer clock;
    clock.start();
    QSignalSpy done(screen.get(), &LoginViewController::loginFinished);
    QTest::mouseClick(screen->_btnLogin(), Qt::LeftButton);
    QVERIFY(done.wait(15000));
    QVERIFY(done.first().first().toBool());
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
}

// Closes the remaining screens while the application object still exists, as widgets need.
void LoginScreenTest::cleanupTestCase() {
    closeScreens();
}

// Makes a QApplication and runs the slots. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(LoginScreenTest)
#include "LoginScreenTest.moc"
