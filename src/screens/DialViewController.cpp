#include "DialViewController.h"

#include <QTimer>

#include "AccountSession.h"
#include "Background.h"
#include "CallingViewController.h"
#include "KeypadViewController.h"
#include "MoreViewController.h"
#include "ScreenReferences.h"
#include "UserInfoManager.h"

namespace {
constexpr int kBalanceDelayMs = 2000;
}  // namespace

DialViewController::DialViewController(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui._viewBalanceCard->setAttribute(Qt::WA_StyledBackground);
    // The call manager posts on the main thread; the work is queued so that it runs
    // after the posting code has returned.
    m_establishedObserver = ScopedObserver(nf::kVoipEsta, [this](const Notification& n) {
        if (!KeypadViewController::sharedInstance()->isCurrentCall(n.sender)) return;
        QMetaObject::invokeMethod(
            this, [this] { onEstablished(); }, Qt::QueuedConnection);
    });
    theDialViewController = this;

    ui._labBalance->setText(balanceText(UserInfoManager::sharedInstance()->getUserMoney()));

    KeypadViewController* keypad = KeypadViewController::sharedInstance();
    keypad->setParent(this);
    keypad->move(kKeypadOrigin);
    keypad->show();

    CallingViewController* calling = CallingViewController::sharedInstance();
    calling->setParent(this);
    calling->move(kCallingOrigin);
    calling->hide();
}

DialViewController::~DialViewController() {
    // The keypad and the in-call screen live for the whole process.
    for (QWidget* w : {static_cast<QWidget*>(theKeypadViewController),
                       static_cast<QWidget*>(theCallingViewController)}) {
        if (w && w->parentWidget() == this) w->setParent(nullptr);
    }
}

QString DialViewController::balanceText(const QString& balance) {
    // Before the first balance reply of an account there is no amount to show.
    return (balance.isEmpty() ? QStringLiteral("--") : balance) + QStringLiteral("元");
}

void DialViewController::startCall(const QString& number) {
    CallingViewController* calling = CallingViewController::sharedInstance();
    calling->show();
    calling->raise();
    calling->startCall(number);
}

void DialViewController::stopCall() {
    CallingViewController* calling = CallingViewController::sharedInstance();
    calling->hide();
    calling->stopCall();
}

void DialViewController::updateUserMoney() {
    QTimer::singleShot(kBalanceDelayMs, this, &DialViewController::getUserMoneyData);
}

void DialViewController::getUserMoneyData() {
    runInBackground(
        this, [] { return Session::fetchBalance(); },
        [this](Session::BalanceResult result) {
            if (result.ok && result.balance) {
                ui._labBalance->setText(balanceText(*result.balance));
                Session::keepBalance(*result.balance);
                if (theMoreViewController) theMoreViewController->updateNameAndMoney();
            }
            emit balanceHandled();
        });
}

void DialViewController::onEstablished() {
    QMetaObject::invokeMethod(
        this, [this] { onCallingTimer(); }, Qt::QueuedConnection);
}

void DialViewController::onCallingTimer() {
    CallingViewController::sharedInstance()->calling();
}
