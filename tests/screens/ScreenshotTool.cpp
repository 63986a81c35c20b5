// screens_screenshots OUTDIR: draws the login, registration, recovery, Dial, call log, More,
// caller-ID display, About and audio settings screens, and the Dial page's low-balance
// warning, last-call cost and in-call mute, quality and keys sent, in the states a user
// meets them, with the application's style sheet, images and language (English under an
// English locale, as the client), and writes one PNG per state into OUTDIR. It writes
// settings and a call log, so it runs only in a scratch home: inside scripts/screenshots.sh
// or scripts/test-env.sh.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolTip>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AboutUsViewController.h"
#include "AudioSettingsViewController.h"
#include "Call.h"
#include "CallLogFilterBar.h"
#include "CallLogViewController.h"
#include "CallingViewController.h"
#include "ContactEditor.h"
#include "ContactsBook.h"
#include "ContactsStore.h"
#include "ContactsViewController.h"
#include "CustomAlertSheet.h"
#include "CustomTabView.h"
#include "DialViewController.h"
#include "DisplayViewController.h"
#include "FindPwdViewController.h"
#include "KeypadViewController.h"
#include "Log.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "MyDb.h"
#include "NumberCompleter.h"
#include "RegisterViewController.h"
#include "ScreenWiring.h"
#include "Theme.h"
#include "Translation.h"
#include "UserInfoManager.h"

namespace {

QString g_out;
int g_failures = 0;

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(20);
    }
}

void save(const QPixmap& picture, const QString& name) {
    const QString path = g_out + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!picture.save(path)) {
        std::fprintf(stderr, "screens_screenshots: cannot write %s\n", qPrintable(path));
        ++g_failures;
        return;
    }
    std::printf("%s\n", qPrintable(path));
}

void shoot(QWidget* widget, const QString& name) {
    settle();
    save(widget->grab(), name);
}

// The widget with the tooltip of a table cell drawn over it where it shows (a tooltip is a
// window of its own, which a widget's grab leaves out).
void shootWithTooltip(QWidget* widget, QTableWidget* table, int row, const QString& name) {
    const QRect cell = table->visualItemRect(table->item(row, 0));
    const QPoint at = table->viewport()->mapToGlobal(cell.center());
    QToolTip::showText(at, table->item(row, 0)->toolTip(), table->viewport());
    settle();
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    QPixmap picture = widget->grab();
    if (tip) {
        QPainter painter(&picture);
        painter.drawPixmap(widget->mapFromGlobal(tip->pos()), tip->grab());
    } else {
        std::fprintf(stderr, "screens_screenshots: no tooltip for %s\n", qPrintable(name));
        ++g_failures;
    }
    QToolTip::hideText();
    save(picture, name);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 ||
        (!std::getenv("NETPHONE_TEST_ENV_INNER") && !std::getenv("NETPHONE_SHOTS_INNER"))) {
        std::fprintf(stderr,
                     "usage: scripts/screenshots.sh, or scripts/test-env.sh "
                     "screens_screenshots OUTDIR\n");
        return 2;
    }
    diagLogSetStderr(false);
    QApplication app(argc, argv);
    Translation::install(app);
    Theme::apply(app);
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    // No service: the bulletin request fails at once and leaves its laid-out look.
    UserInfoManager::setDomainOverride(QStringLiteral("http://127.0.0.1:9"));

    UserInfoManager* settings = UserInfoManager::sharedInstance();
    settings->saveName(QStringLiteral("demo_user"), QStringLiteral("demo123"));
    settings->setUserMoney(QStringLiteral("9.90"));
    // Calls of this month (one without a known cost) and one of an earlier month.
    const QDate today = QDate::currentDate();
    auto record = [&today](const char* number, int daysAgo, const char* cost, const char* clock,
                           int seconds) {
        CallRecord r(QString::fromLatin1(number),
                     today.addDays(-daysAgo).toString(QStringLiteral("yyyy-MM-dd")),
                     cost ? QString::fromLatin1(cost) : QString());
        r.set_clock(QString::fromLatin1(clock));
        if (seconds >= 0) r.set_seconds(QString::number(seconds));
        return r;
    };
    MyDb::sharedInstance()->writeArrayToDisk({
        record("13912345678", 40, "0.30", "20:15", 150),
        record("01085551234", today.day() > 3 ? 3 : 0, "1.20", "09:41", 704),
        record("5007", 0, nullptr, "11:02", -1),
        record("+8613800138000", 0, "0.10", "14:05", 65),
    });
    // An address book that names two of those numbers.
    ContactsStore::save(
        ContactsStore::pathOf(),
        {{QStringLiteral("张三"), {{"13912345678", "cell"}, {"13912340000", ""}}, {}},
         {QStringLiteral("李四"), {{"01085551234", "work"}}, {}},
         {QStringLiteral("王小明"), {{"13800001111", "home"}}, {}},
         {QStringLiteral("Ann Lee"), {{"13700002222", ""}}, {}}});

    // Over the login screen.
    LoginViewController login;
    login.show();
    shoot(&login, QStringLiteral("login"));
    login._btnLogin()->setFocus(Qt::TabFocusReason);
    shoot(&login, QStringLiteral("login_focus_button"));
    login._btnCheckBoxRememberPwd()->setFocus(Qt::TabFocusReason);
    shoot(&login, QStringLiteral("login_focus_checkbox"));
    login.jump2RegisterView();
    auto* reg = login.findChild<RegisterViewController*>();
    shoot(&login, QStringLiteral("register"));
    reg->_editName()->setText(QStringLiteral("new_user01"));
    reg->_editPwd()->setText(QStringLiteral("abc123"));
    reg->_progressView()->show();
    reg->_progressView()->startAnimation();
    shoot(&login, QStringLiteral("register_busy"));
    reg->goBack();
    login.jump2FindPwdView();
    auto* find = login.findChild<FindPwdViewController*>();
    shoot(&login, QStringLiteral("findpwd"));
    find->goBack();
    login.hide();

    // The pages in the tab view, connected as the shell connects them.
    CustomTabView tabs;
    ScreenWiring::connectPages(tabs.pages());
    tabs.show();
    (void)QTest::qWaitFor([&tabs] { return tabs.callLogViewController()->isCallLogShown(); },
                          10000);
    tabs.setSelectItem(0);
    shoot(&tabs, QStringLiteral("dial"));
    tabs.setSelectItem(1);
    shoot(&tabs, QStringLiteral("calllog"));
    tabs.callLogViewController()->_tableView()->selectRow(1);
    tabs.callLogViewController()->_tableView()->setFocus(Qt::TabFocusReason);
    shoot(&tabs, QStringLiteral("calllog_selected"));
    shootWithTooltip(&tabs, tabs.callLogViewController()->_tableView(), 0,
                     QStringLiteral("calllog_tooltip"));
    // The call log searched for a name, this month only; then as it was.
    CallLogFilterBar* filter = tabs.callLogViewController()->_viewFilter();
    filter->_textSearch()->setText(QStringLiteral("李"));
    filter->_comboPeriod()->setCurrentIndex(1);
    shoot(&tabs, QStringLiteral("calllog_filtered"));
    filter->_textSearch()->clear();
    filter->_comboPeriod()->setCurrentIndex(0);
    // The contacts page, searched, and the form of a contact.
    tabs.setSelectItem(3);
    shoot(&tabs, QStringLiteral("contacts"));
    ContactsViewController* contacts = tabs.contactsViewController();
    contacts->_textSearch()->setText(QStringLiteral("zs"));
    contacts->_listContacts()->setFocus(Qt::TabFocusReason);
    shoot(&tabs, QStringLiteral("contacts_search"));
    contacts->_textSearch()->clear();
    {
        ContactEditor editor(ContactsBook::sharedInstance()->index().contacts().value(1), &tabs);
        editor.show();
        shoot(&editor, QStringLiteral("contact_edit"));
    }
    contacts->_listContacts()->setCurrentRow(2);
    contacts->deleteSelected();
    shoot(&tabs, QStringLiteral("contacts_undo"));
    contacts->undoDelete();
    // The number field's completion, from digits and from initials.
    tabs.setSelectItem(0);
    QLineEdit* field = KeypadViewController::sharedInstance()->_textTel();
    field->setFocus(Qt::TabFocusReason);
    field->setText(QStringLiteral("139"));
    shoot(&tabs, QStringLiteral("dial_completion"));
    field->clear();
    QTest::keyClicks(field, QStringLiteral("zs"));
    QTest::keyClick(field, Qt::Key_Down);
    shoot(&tabs, QStringLiteral("dial_completion_initials"));
    QTest::keyClick(field, Qt::Key_Escape);
    field->clear();
    tabs.setSelectItem(1);
    tabs.setSelectItem(2);
    shoot(&tabs, QStringLiteral("more"));
    // The focus ring, on a row and on the log-out entry.
    tabs.moreViewController()->_btnDisplay()->setFocus(Qt::TabFocusReason);
    shoot(&tabs, QStringLiteral("more_focus"));
    tabs.moreViewController()->_btnLogout()->setFocus(Qt::TabFocusReason);
    shoot(&tabs, QStringLiteral("more_logout_focus"));
    tabs.moreViewController()->onCopyUrlString();
    shoot(&tabs, QStringLiteral("more_copied"));
    tabs.moreViewController()->onRecover();

    tabs.moreViewController()->jump2DisplayView();
    DisplayViewController* display = tabs.moreViewController()->displayViewController();
    shoot(&tabs, QStringLiteral("display"));
    display->_editPhoneNum()->setText(QStringLiteral("13800138000"));
    display->getBindCodeHidden();
    display->onSecondsTimer();
    display->_progressView()->show();
    display->_progressView()->startAnimation();
    shoot(&tabs, QStringLiteral("display_countdown"));
    // Left only after the countdown: the next opening is a fresh screen.
    while (display->_myTimer()) display->onSecondsTimer();
    display->goBack();
    settings->setBindPhone(QStringLiteral("13800138000"));
    tabs.moreViewController()->jump2DisplayView();
    shoot(&tabs, QStringLiteral("display_bound"));
    tabs.moreViewController()->displayViewController()->goBack();

    tabs.moreViewController()->jump2AboutUsView();
    shoot(&tabs, QStringLiteral("about"));
    tabs.moreViewController()->aboutUsViewController()->goBack();

    // The audio settings once the devices are listed, the meter showing a level.
    tabs.moreViewController()->jump2AudioSettingsView();
    AudioSettingsViewController* audio = tabs.moreViewController()->audioSettingsViewController();
    // (Shot as it is when a wait runs out: the picture shows what went wrong.)
    (void)QTest::qWaitFor([audio] { return audio->devicesListed(); }, 30000);
    // The test tone, heard back through the sound server's monitor where there is one.
    audio->onTestTone();
    (void)QTest::qWaitFor([audio] { return audio->_progressLevel()->value() >= 20; }, 5000);
    shoot(&tabs, QStringLiteral("audio_settings"));
    audio->goBack();

    // The call log of an account without calls.
    settings->saveName(QStringLiteral("other_user"), QStringLiteral("other123"));
    tabs.callLogViewController()->updateCallLog();
    (void)QTest::qWaitFor([&tabs] { return tabs.callLogViewController()->isCallLogShown(); },
                          10000);
    tabs.setSelectItem(1);
    shoot(&tabs, QStringLiteral("calllog_empty"));

    // The Dial page of a low balance, the last call's cost, and an established call muted
    // on a fair line (a page of its own: the balance is read when it is made).
    settings->setUserMoney(QStringLiteral("0.50"));
    CustomTabView low;
    low.show();
    low.setSelectItem(0);
    shoot(&low, QStringLiteral("dial_low_balance"));
    DialViewController* dial = low.dialViewController();
    dial->showLastCall(65, QStringLiteral("0.20"));
    shoot(&low, QStringLiteral("dial_last_call"));
    // A refused call's reason, kept in view; a long English one wraps.
    dial->showNotice(DialViewController::tr("呼叫失败"),
                     QStringLiteral("您的话费不足本次通,请及时充值"));
    shoot(&low, QStringLiteral("dial_refusal"));
    dial->showNotice(DialViewController::tr("呼叫失败"),
                     QStringLiteral("Your balance is not enough for this call. Please top up "
                                    "your account in time."));
    shoot(&low, QStringLiteral("dial_refusal_long"));
    dial->dismissNotice();
    KeypadViewController::sharedInstance()->_textTel()->setFocus(Qt::TabFocusReason);
    shoot(&low, QStringLiteral("dial_focus"));
    KeypadViewController::sharedInstance()->_textTel()->setText(QStringLiteral("13912345678"));
    dial->startCall(QStringLiteral("13912345678"));
    CallingViewController* calling = CallingViewController::sharedInstance();
    calling->calling();
    calling->onSecondsTimer();
    calling->showQuality(Session::Quality::Good, 0.0, 0.0);
    shoot(&low, QStringLiteral("in_call_quality"));
    calling->_btnMute()->setChecked(true);
    calling->showQuality(Session::Quality::Fair, 2.4, 6.0);
    shoot(&low, QStringLiteral("in_call_muted"));
    calling->showQuality(Session::Quality::Poor, 9.0, 12.0);
    shoot(&low, QStringLiteral("in_call_poor"));
    // Keys sent during the call: the line keeps the last 20; the screen focused, as after a
    // click on it, with its ring.
    {
        Session::Call call(QStringLiteral("13912345678"));
        calling->follow(&call);
        for (char key : std::string("1234567890*#123456789012#")) emit call.keySent(key);
        calling->setFocus(Qt::MouseFocusReason);
        shoot(&low, QStringLiteral("in_call_keys"));
        calling->clearFocus();
        calling->follow(nullptr);
    }
    // A connection lost during the call, then a call that could not connect.
    calling->showFailure(CallingViewController::Failure::Lost);
    shoot(&low, QStringLiteral("in_call_lost"));
    dial->startCall(QStringLiteral("13912345678"));
    calling->showFailure(CallingViewController::Failure::NotConnected);
    shoot(&low, QStringLiteral("in_call_failed"));
    dial->stopCall();

    // Two alerts in turn: the second comes up once the first is dismissed.
    CustomAlertSheet* alerts = CustomAlertSheet::sharedInstance();
    alerts->setWindow(&low);
    alerts->showAlertView(QStringLiteral("绑定成功"));  // the service's own texts
    alerts->showAlertView(QStringLiteral("来电显示已开通"));
    for (const char* name : {"alert_first", "alert_second"}) {
        settle();
        QMessageBox* box = alerts->currentAlert();
        if (!box) {
            std::fprintf(stderr, "screens_screenshots: no alert for %s\n", name);
            ++g_failures;
            break;
        }
        shoot(box, QString::fromLatin1(name));
        box->accept();
    }
    return g_failures == 0 ? 0 : 1;
}
