#include "ScreenWiring.h"

#include <QLineEdit>
#include <QPointer>

#include "CallLogViewController.h"
#include "ContactsBook.h"
#include "ContactsViewController.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "LoginViewController.h"
#include "MoreViewController.h"
#include "NumberCompleter.h"
#include "ShellServices.h"

namespace ScreenWiring {

void connectPages(const Pages& pages) {
    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    // Each page follows the calls the keypad starts, through the call's own signals.
    const QPointer<CallLogViewController> logPage = pages.callLog;
    const QPointer<MoreViewController> morePage = pages.more;
    const QPointer<ContactsViewController> contactsPage = pages.contacts;
    QObject::connect(keypad, &KeypadViewController::callStarted, keypad,
                     [logPage, morePage, contactsPage](Session::Call* call) {
                         if (logPage)
                             QObject::connect(
                                 call, &Session::Call::recorded, logPage,
                                 [log = logPage.data()](bool written, const CallRecord& record) {
                                     if (written) log->addRecord(record);
                                 });
                         if (morePage)
                             QObject::connect(call, &Session::Call::ended, morePage,
                                              &MoreViewController::updateNameAndMoney);
                         // This month's totals per contact follow the calls.
                         if (contactsPage)
                             QObject::connect(call, &Session::Call::recorded, contactsPage,
                                              &ContactsViewController::reloadList);
                     });
    if (CallLogViewController* log = pages.callLog) {
        QObject::connect(log, &CallLogViewController::numberTaken, keypad,
                         &KeypadViewController::takeNumber);
        if (pages.dial)
            QObject::connect(pages.dial, &DialViewController::costAdded, log,
                             &CallLogViewController::addCostToRecord);  // row, month's line
    }
    if (ContactsViewController* contacts = pages.contacts) {
        if (pages.callLog)
            QObject::connect(pages.callLog, &CallLogViewController::addToContacts, contacts,
                             [contacts](const QString& number) {
                                 if (theCustomTabView) theCustomTabView->setSelectItem(3);
                                 contacts->addContact(number);
                             });
        if (pages.dial)
            QObject::connect(pages.dial, &DialViewController::costAdded, contacts,
                             &ContactsViewController::reloadList);
        QObject::connect(contacts, &ContactsViewController::callNumber, keypad,
                         [keypad](const QString& number) {
                             if (theCustomTabView) theCustomTabView->setSelectItem(0);
                             // A call that runs is not ended by a contact's call.
                             if (keypad->callOpen()) return;
                             keypad->pressCall(number);
                         });
    }
    // One completion list for the one number field.
    if (!keypad->_textTel()->findChild<NumberCompleter*>()) new NumberCompleter(keypad->_textTel());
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
    const QPointer<ContactsViewController> contacts = pages.contacts;
    QObject::connect(login, &LoginViewController::loginFinished, login,
                     [dial, log, more, contacts](bool ok) {
                         if (!ok) return;
                         if (log) log->updateCallLog();  // with the account's own names
                         if (contacts) contacts->reloadList();
                         if (dial) dial->updateUserMoney();
                         if (more) more->updateNameAndMoney();
                         KeypadViewController::sharedInstance()->_textTel()->setFocus();
                     });
}

}  // namespace ScreenWiring
