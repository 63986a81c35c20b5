#include "ScreenWiring.h"

#include <QLineEdit>
#include <QPointer>

#include "CallLogViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"

namespace ScreenWiring {

void connectPages(const Pages& pages) {
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    // Each page follows the calls the keypad starts, through the call's own signals.
    const QPointer<CallLogViewController> logPage = pages.callLog;
    const QPointer<MoreViewController> morePage = pages.more;
    QObject::connect(keypad, &KeypadViewController::callStarted, keypad,
                     [logPage, morePage](Session::Call* call) {
                         if (logPage)
                             QObject::connect(
                                 call, &Session::Call::recorded, logPage,
                                 [log = logPage.data()](bool written, const CallRecord& record) {
                                     if (written) log->addRecord(record);
                                 });
                         if (morePage)
                             QObject::connect(call, &Session::Call::ended, morePage,
                                              &MoreViewController::updateNameAndMoney);
                     });
    if (CallLogViewController* log = pages.callLog) {
        QObject::connect(log, &CallLogViewController::numberTaken, keypad,
                         &KeypadViewController::takeNumber);
        if (pages.dial)
            QObject::connect(pages.dial, &DialViewController::costAdded, log,
                             &CallLogViewController::addCostToRecord);  // row, month's line
    }
    if (MoreViewController* more = pages.more) {
        QObject::connect(more, &MoreViewController::callPressed, keypad,
                         &KeypadViewController::pressCall);
        QObject::connect(more, &MoreViewController::hangUpRequested, keypad,
                         &KeypadViewController::hangUpOpenCall);
        if (pages.dial)
            QObject::connect(pages.dial, &DialViewController::balanceUpdated, more,
                             &MoreViewController::updateNameAndMoney);
    }
}

void connectLogin(LoginViewController* login, const Pages& pages) {
    const QPointer<DialViewController> dial = pages.dial;
    const QPointer<CallLogViewController> log = pages.callLog;
    const QPointer<MoreViewController> more = pages.more;
    QObject::connect(login, &LoginViewController::loginFinished, login, [dial, log, more](bool ok) {
        if (!ok) return;
        if (log) log->updateCallLog();
        if (dial) dial->updateUserMoney();
        if (more) more->updateNameAndMoney();
        KeypadViewController::sharedInstance()->_textTel()->setFocus();
    });
}

}  // namespace ScreenWiring
