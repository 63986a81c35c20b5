// The client on a desktop, offscreen on the real delegate and window against
// netphone-service: tel: and callto: links (their forms, the number waiting for the login
// and for the end of a call, filled as a paste of it would be, never dialled) and the
// desktop notifications, sent to a recording notification server on the test's session
// bus (a call's end with its duration and cost, a failure, the low-balance warning once
// per login, nothing while the window is in front, a click bringing the window back).
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <memory>
#include <thread>

#include "AppDelegate.h"
#include "CallingViewController.h"
#include "ContactsBook.h"
#include "CustomAlertSheet.h"
#include "CustomTabView.h"
#include "DesktopNotifier.h"
#include "DialViewController.h"
#include "FileNotices.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "NotificationCenter.h"
#include "NotificationRecorder.h"
#include "ScreenReferences.h"
#include "ShellFixture.h"
#include "ShellOptions.h"
#include "Theme.h"
#include "UserInfoManager.h"

class DesktopTest : public ShellFixture {
    Q_OBJECT
  private slots:
    void initTestCase();
    void linkForms_data();
    void linkForms();
    void linkBeforeLoginWaitsAndIsFilledAfterIt();
    void linkDuringACallWaitsForItsEnd();
    void callEndWhileHiddenIsNotified();
    void nothingWhileTheWindowIsInFront();
    void refusalIsNotified();
    void failedAndInterruptedCallsAreNotified();
    void aContactsCallNamesTheContact();
    void lowBalanceOncePerLogin();
    void clickBringsTheWindowBack();
    void fileNoticesAreAlertedOnce();
    void cleanupTestCase();

  private:
    QLineEdit* field() const { return KeypadViewController::sharedInstance()->_textTel(); }
    void hideWindow() {
        m_window->hide();
        QVERIFY(!m_notifier->windowInFront());
    }
    void bringWindowToFront() {
        m_delegate->bringWindowForward();
        QVERIFY(QTest::qWaitFor([this] { return m_notifier->windowInFront(); }));
    }
    // Waits for one more notification; it, or an empty record when none came.
    NotificationRecorder::Received nextNotification() {
        const qsizetype before = m_seen;
        if (!waitFor([&] { return m_recorder->received.size() > before; }, 10000)) return {};
        return m_recorder->received.at(m_seen++);
    }
    // Sends a marker through the notifier and waits for it: everything sent before it has
    // arrived by then. The notifications in between, the marker left out.
    QList<NotificationRecorder::Received> notificationsUpToAMarker() {
        const qsizetype before = m_seen;
        m_notifier->callFailed(QStringLiteral("marker"));
        waitFor([&] {
            return !m_recorder->received.isEmpty() &&
                   m_recorder->received.last().body == QStringLiteral("marker");
        });
        QList<NotificationRecorder::Received> got =
            m_recorder->received.mid(before, m_recorder->received.size() - before - 1);
        m_seen = m_recorder->received.size();
        return got;
    }

    std::unique_ptr<NotificationRecorder> m_recorder;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<QSignalSpy> m_accountShown;
    qsizetype m_seen = 0;
};

void DesktopTest::initTestCase() {
    makeHome(NoRecorder);
    // 0.50 is below the default warning threshold of 1.00.
    QVERIFY(startService({"--account", "dora_test:secret1:0.50", "--ring-ms", "100", "--answer-ms",
                          "200", "--rate", "0.10"}));
    ShellOptions options;
    options.service = m_service->baseUrl();
    options.audioOut = m_home->dir() + QStringLiteral("/heard.wav");
    options.apply();

    m_recorder = std::make_unique<NotificationRecorder>();
    QVERIFY2(m_recorder->registered(), "no session bus, or the notification name is taken");

    launchShell();
    m_accountShown = std::make_unique<QSignalSpy>(m_delegate->loginViewController(),
                                                  &LoginViewController::accountShown);
    m_notifier = std::make_unique<DesktopNotifier>(m_window.get());
    m_notifier->follow(theDialViewController, m_delegate->loginViewController());
    connect(m_notifier.get(), &DesktopNotifier::activated, m_delegate.get(),
            &AppDelegate::bringWindowForward);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void DesktopTest::linkForms_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("number");  // null: refused
    QTest::addColumn<QString>("problem");
    auto ok = [](const char* name, const char* link, const char* number) {
        QTest::newRow(name) << QString::fromUtf8(link) << QString::fromUtf8(number) << QString();
    };
    auto refused = [](const char* name, const char* link, const char* problem) {
        QTest::newRow(name) << QString::fromUtf8(link) << QString() << QString::fromUtf8(problem);
    };
    ok("tel: with dashes", "tel:+86-139-1234-5678", "+86-139-1234-5678");
    ok("tel: upper-case scheme", "TEL:13912345678", "13912345678");
    ok("callto:", "callto:+8613912345678", "+8613912345678");
    ok("tel://", "tel://010-8765-4321", "010-8765-4321");
    ok("callto://", "callto://5007", "5007");
    ok("percent-encoded plus and spaces", "tel:%2B86%20139%201234%205678", "+86 139 1234 5678");
    ok("percent-encoded hash", "tel:*100%23", "*100#");
    ok("phone-context dropped", "tel:8765-4321;phone-context=+86-10", "8765-4321");
    ok("extension and query dropped", "tel:5007;ext=12?x=1", "5007");
    ok("dots removed", "tel:+86.139.1234.5678", "+8613912345678");
    ok("brackets kept", "tel:(010)87654321", "(010)87654321");
    refused("letters", "tel:1-800-FLOWERS", "不是电话号码");
    refused("empty", "tel:", "中没有号码");
    refused("only parameters", "tel:;phone-context=+86", "中没有号码");
    refused("broken percent", "tel:139%2", "百分号编码有误");
    refused("bad percent digits", "tel:139%zz1", "百分号编码有误");
    refused("a newline smuggled in", "tel:139%0A5007", "不是电话号码");
    refused("not UTF-8", "tel:139%FF", "不是电话号码");
    refused("over-long",
            "tel:"
            "1234567890123456789012345678901234567890123456789012345678901"
            "2345678901234567890123456789012345678901234567890123456789012345678"
            "9012345678901234567890123456789012345678901234567890123456789012345"
            "67890123456789012345678901234567890123456789012345678901234567890",
            "超过 128 个字符");
}

void DesktopTest::linkForms() {
    QFETCH(QString, link);
    QFETCH(QString, number);
    QFETCH(QString, problem);
    QString why;
    const std::optional<QString> got = ShellOptions::numberFromLink(link, why);
    if (number.isNull()) {
        QVERIFY2(!got, qPrintable(got.value_or(QString())));
        QVERIFY2(why.contains(problem), qPrintable(why));
        // The command line refuses it with the same words.
        QVERIFY(!ShellOptions::parse({QStringLiteral("netphone"), link}, why));
        QVERIFY2(why.contains(problem), qPrintable(why));
        return;
    }
    QVERIFY2(got, qPrintable(why));
    QCOMPARE(*got, number);
    const std::optional<ShellOptions> parsed =
        ShellOptions::parse({QStringLiteral("netphone"), QStringLiteral("--service"),
                             QStringLiteral("http://127.0.0.1:9"), link},
                            why);
    QVERIFY2(parsed, qPrintable(why));
    QCOMPARE(parsed->dialNumber, number);
    // The field takes it whole, as it takes a paste of it.
    QLineEdit probe;
    probe.setValidator(field()->validator());
    probe.setMaxLength(field()->maxLength());
    probe.insert(number);
    QCOMPARE(probe.text(), number);
}

void DesktopTest::linkBeforeLoginWaitsAndIsFilledAfterIt() {
    const QString number = QStringLiteral("+86-139-1234-5678");
    // Before the login the field stays as it is; a later link replaces the waiting one.
    m_delegate->fillDialNumber(QStringLiteral("5007"));
    m_delegate->fillDialNumber(number);
    QCOMPARE(field()->text(), QString());
    QCOMPARE(m_delegate->pendingDialNumber(), number);
    QVERIFY(m_delegate->loginViewController()->isVisible());
    // The window is behind another page: the link selects the Dial page after the login.
    m_delegate->customTabView()->tabBar()->setCurrentIndex(2);
    QCOMPARE(m_delegate->customTabView()->currentIndex(), 2);

    // Log in from the keyboard.
    QVERIFY(m_accountShown->count() > 0 || m_accountShown->wait(10000));
    LoginViewController* login = m_delegate->loginViewController();
    QSignalSpy done(login, &LoginViewController::loginFinished);
    QTest::keyClicks(login->_editName(), QStringLiteral("dora_test"));
    QTest::keyClicks(login->_editPwd(), QStringLiteral("secret1"));
    QTest::keyClick(login->_editPwd(), Qt::Key_Return);
    QVERIFY(done.wait(30000));
    QVERIFY(done.first().first().toBool());

    QCOMPARE(field()->text(), number);
    QVERIFY(m_delegate->pendingDialNumber().isEmpty());
    QCOMPARE(m_delegate->customTabView()->currentIndex(), 0);
    QVERIFY(QTest::qWaitFor([this] { return field()->hasFocus(); }));
    // Nothing was dialled.
    QCOMPARE(KeypadViewController::startCount(), 0);
    QVERIFY(!KeypadViewController::sharedInstance()->callManager());
    QVERIFY(!CallingViewController::sharedInstance()->isVisible());

    // What a paste of the link's number gives, the field gives.
    QGuiApplication::clipboard()->setText(number);
    field()->clear();
    QTest::keySequence(field(), QKeySequence::Paste);
    QCOMPARE(field()->text(), number);
    // The balance read after the login (the warning shows, with the window in front).
    QVERIFY(waitFor(
        [] { return theDialViewController->_labBalance()->text() == QStringLiteral("0.50元"); }));
    QVERIFY(!theDialViewController->_labLowBalance()->isHidden());
}

void DesktopTest::linkDuringACallWaitsForItsEnd() {
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    field()->setText(QStringLiteral("13912345678"));
    QTest::keyClick(field(), Qt::Key_Return);
    QVERIFY(CallingViewController::sharedInstance()->isVisible());
    QVERIFY(waitFor([] {
        return CallingViewController::sharedInstance()->_labCallStatus()->text() ==
               QStringLiteral("00:00:01");
    }));
    // Hidden during the call: its end is notified with what it lasted and cost.
    hideWindow();
    m_delegate->fillDialNumber(QStringLiteral("5007"));
    QCOMPARE(field()->text(), QStringLiteral("13912345678"));
    QSignalSpy stopped(keypad, &KeypadViewController::callStopped);
    keypad->onCallClick();
    QVERIFY(stopped.wait(10000));
    // The end of the call emptied the field; then the waiting number went in.
    QCOMPARE(field()->text(), QStringLiteral("5007"));
    QCOMPARE(KeypadViewController::startCount(), 0);
}

void DesktopTest::callEndWhileHiddenIsNotified() {
    // The call of the previous case, ended while the window was hidden.
    const NotificationRecorder::Received n = nextNotification();
    QCOMPARE(n.summary, QStringLiteral("通话结束"));
    QVERIFY2(n.body.contains(QStringLiteral("通话时长 00:00:0")), qPrintable(n.body));
    QVERIFY2(n.body.contains(QStringLiteral("本次花费 0.")), qPrintable(n.body));
    QVERIFY2(n.body.endsWith(QStringLiteral("元")), qPrintable(n.body));
    QCOMPARE(n.app, QStringLiteral("netphone"));
    QCOMPARE(n.icon, QStringLiteral("netphone"));
    QVERIFY(n.actions.contains(QStringLiteral("default")));
    QCOMPARE(n.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("io.github.netphone"));
    // The Dial page shows the same figures.
    DialViewController* dial = theDialViewController;
    QVERIFY(n.body.contains(dial->_labLastCallDuration()->text()));
    QVERIFY(n.body.contains(dial->_labLastCallCost()->text()));
}

void DesktopTest::nothingWhileTheWindowIsInFront() {
    bringWindowToFront();
    theDialViewController->showLastCall(65, QStringLiteral("0.10"));
    m_notifier->callFailed(QStringLiteral("in front"));
    // Hidden again, the marker is shown: nothing came before it.
    hideWindow();
    QVERIFY(notificationsUpToAMarker().isEmpty());
    QCOMPARE(m_recorder->received.last().body, QStringLiteral("marker"));
    // Minimised counts as hidden.
    m_window->showMinimized();
    QVERIFY(!m_notifier->windowInFront());
    m_window->hide();
}

void DesktopTest::refusalIsNotified() {
    hideWindow();
    // The notifier follows the calls it is given (the keypad gives it each call it starts);
    // the refusal comes as that call's signal.
    Session::Call call(QStringLiteral("13912345678"));
    m_notifier->followCall(&call);
    emit call.refused({QStringLiteral("106"), QStringLiteral("余额不足,请充值")});
    const NotificationRecorder::Received n = nextNotification();
    QCOMPARE(n.summary, QStringLiteral("呼叫失败"));
    QCOMPARE(n.body, QStringLiteral("余额不足,请充值"));
}

// A call that never connected says why; an established call whose connection was lost says
// so with its duration, as the end of a call does.
void DesktopTest::failedAndInterruptedCallsAreNotified() {
    hideWindow();
    using Kind = Session::CallOutcome::Kind;
    struct Case {
        Kind kind;
        std::optional<int32_t> seconds;
        QString summary, body;
    };
    for (const Case& c :
         {Case{Kind::NeverConnected, std::nullopt, QStringLiteral("呼叫失败"),
               QStringLiteral("连接失败")},
          Case{Kind::Lost, std::nullopt, QStringLiteral("呼叫失败"), QStringLiteral("连接中断")},
          Case{Kind::Lost, 65, QStringLiteral("通话中断"), QStringLiteral("通话时长 00:01:05")}}) {
        Session::Call call(QStringLiteral("13912345678"));
        m_notifier->followCall(&call);
        emit call.ended({c.kind, QString()}, c.seconds);
        const NotificationRecorder::Received n = nextNotification();
        QCOMPARE(n.summary, c.summary);
        QCOMPARE(n.body, c.body);
    }
}

// A contact's call names the contact on the notification's first line, the number beside
// it, as the in-call header does; the lines of the previous case come after it unchanged.
void DesktopTest::aContactsCallNamesTheContact() {
    hideWindow();
    const auto withContact = [](bool keep) {
        return ContactsBook::sharedInstance()->change([keep](QList<Contact>& contacts) {
            contacts.removeIf([](const Contact& c) { return c.name == QStringLiteral("张三"); });
            if (keep)
                contacts.append(
                    {QStringLiteral("张三"), {{QStringLiteral("13912345678"), {}}}, {}});
            return true;
        });
    };
    QVERIFY(withContact(true));
    const QString who = QStringLiteral("张三 · 139 1234 5678\n");
    Session::Call refused(QStringLiteral("13912345678"));
    m_notifier->followCall(&refused);
    emit refused.refused({QStringLiteral("106"), QStringLiteral("余额不足,请充值")});
    QCOMPARE(nextNotification().body, who + QStringLiteral("余额不足,请充值"));
    Session::Call lost(QStringLiteral("13912345678"));
    m_notifier->followCall(&lost);
    emit lost.ended({Session::CallOutcome::Kind::Lost, QString()}, 65);
    QCOMPARE(nextNotification().body, who + QStringLiteral("通话时长 00:01:05"));
    QVERIFY(withContact(false));
    // A number that is no contact's: the lines alone.
    Session::Call other(QStringLiteral("13912345678"));
    m_notifier->followCall(&other);
    emit other.ended({Session::CallOutcome::Kind::NeverConnected, QString()}, std::nullopt);
    QCOMPARE(nextNotification().body, QStringLiteral("连接失败"));
}

void DesktopTest::lowBalanceOncePerLogin() {
    DialViewController* dial = theDialViewController;
    auto refresh = [dial] {
        QSignalSpy handled(dial, &DialViewController::balanceHandled);
        dial->getUserMoneyData();
        return handled.wait(10000);
    };
    auto lowBalanceNotices = [](const QList<NotificationRecorder::Received>& list) {
        int n = 0;
        for (const auto& r : list) n += r.summary == QStringLiteral("余额不足");
        return n;
    };
    hideWindow();
    QVERIFY(refresh());
    QVERIFY(!dial->_labLowBalance()->isHidden());
    // The warning was on the Dial page in front at the login already: not again.
    QCOMPARE(lowBalanceNotices(notificationsUpToAMarker()), 0);

    // A new login: once, however often the balance is read.
    m_notifier->loggedIn();
    QVERIFY(refresh());
    QVERIFY(refresh());
    const QList<NotificationRecorder::Received> got = notificationsUpToAMarker();
    QCOMPARE(lowBalanceNotices(got), 1);
    QVERIFY2(got.first().body.contains(QStringLiteral("余额不足1.00元")),
             qPrintable(got.first().body));
    QVERIFY(!got.first().body.contains(u'<'));
}

void DesktopTest::clickBringsTheWindowBack() {
    hideWindow();
    m_notifier->callFailed(QStringLiteral("click me"));
    const NotificationRecorder::Received n = nextNotification();
    QCOMPARE(n.body, QStringLiteral("click me"));
    // Another program's notification being clicked changes nothing.
    m_recorder->click(n.id + 1000);
    m_recorder->click(n.id);
    QVERIFY(QTest::qWaitFor([this] { return m_notifier->windowInFront(); }));
}

// What a store posts about the user's files (here from a thread of its own, as the call log's
// worker does) comes up as an alert, once.
void DesktopTest::fileNoticesAreAlertedOnce() {
    const QString text = QStringLiteral("通话记录文件 /x/CallLog.plist 已损坏 (test)");
    std::thread([&] {
        FileNotices::post(text);
        FileNotices::post(text);
    }).join();
    CustomAlertSheet* alerts = CustomAlertSheet::sharedInstance();
    auto shown = [&] {
        int n = alerts->pendingAlerts().count(text);
        if (alerts->currentAlert() && alerts->currentAlert()->text() == text) ++n;
        return n;
    };
    QVERIFY(QTest::qWaitFor([&] { return shown() > 0; }, 10000));
    QTest::qWait(1500);  // another round of the check adds nothing
    QCOMPARE(shown(), 1);
    while (QMessageBox* box = alerts->currentAlert()) {
        box->done(QMessageBox::Ok);
        QTest::qWait(50);
    }
}

void DesktopTest::cleanupTestCase() {
    m_notifier.reset();
    closeScreens();
    m_recorder.reset();
    m_home.reset();
}

QTEST_MAIN(DesktopTest)
#include "DesktopTest.moc"
