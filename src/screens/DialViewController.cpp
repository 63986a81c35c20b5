#include "DialViewController.h"

#include <QDesktopServices>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include "AccountSession.h"
#include "Background.h"
#include "CallLogQueue.h"
#include "CallPlacement.h"
#include "CallingViewController.h"
#include "KeypadViewController.h"
#include "Log.h"
#include "MoreViewController.h"
#include "ScreenReferences.h"
#include "Theme.h"
#include "UserInfoManager.h"

namespace {
constexpr int kBalanceDelayMs = 2000;
}  // namespace

DialViewController::DialViewController(QWidget* parent) : QWidget(parent) {
    ui.setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui._viewBalanceCard->setAttribute(Qt::WA_StyledBackground);
    // The service's texts are shown as they stand, never read as markup.
    for (QLabel* l : {ui._labBalance, ui._labLastCallDuration, ui._labLastCallCost})
        l->setTextFormat(Qt::PlainText);
    // The call manager posts on the main thread; the work is queued so that it runs
    // after the posting code has returned.
    m_establishedObserver = ScopedObserver(nf::kVoipEsta, [this](const Notification& n) {
        if (!KeypadViewController::sharedInstance()->isCurrentCall(n.sender)) return;
        QMetaObject::invokeMethod(
            this, [this] { onEstablished(); }, Qt::QueuedConnection);
    });
    theDialViewController = this;

    ui._labBalance->setText(balanceText(UserInfoManager::sharedInstance()->getUserMoney()));
    ui._labLowBalance->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                               Qt::LinksAccessibleByKeyboard);
    ui._labLowBalance->setOpenExternalLinks(false);
    connect(ui._labLowBalance, &QLabel::linkActivated, this, &DialViewController::onRecharge);
    showBalance(UserInfoManager::sharedInstance()->getUserMoney());

    ui._viewLastCall->setAttribute(Qt::WA_StyledBackground);
    m_lastCallTimer.setSingleShot(true);
    m_lastCallTimer.setInterval(kLastCallMs);
    connect(&m_lastCallTimer, &QTimer::timeout, ui._viewLastCall, &QWidget::hide);
    m_failureTimer.setSingleShot(true);
    m_failureTimer.setInterval(kFailureShownMs);
    connect(&m_failureTimer, &QTimer::timeout, this,
            [] { CallingViewController::sharedInstance()->hide(); });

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
    // Before the first balance reply of an account there is no amount to show; a reply
    // that is no amount shows none either.
    static const QRegularExpression amount(QStringLiteral("^-?[0-9]{1,12}(\\.[0-9]{1,4})?$"));
    return tr("%1元").arg(amount.match(balance).hasMatch() ? balance : QStringLiteral("--"));
}

void DialViewController::showBalance(const QString& balance) {
    ui._labBalance->setText(balanceText(balance));
    const QString threshold = UserInfoManager::sharedInstance()->getLowBalanceThreshold();
    const bool low = Session::isLowBalance(balance, threshold);
    if (low) {
        const QString link =
            QStringLiteral("<a href=\"recharge\" style=\"color:%1; text-decoration:none\">%2</a>")
                .arg(QLatin1String(Theme::kPrimary), tr("立即充值").toHtmlEscaped());
        ui._labLowBalance->setText(tr("余额不足%1元，%2").arg(threshold.toHtmlEscaped(), link));
        ui._labLowBalance->setToolTip(tr("余额低于%1元时提醒").arg(threshold.toHtmlEscaped()));
    }
    ui._labLowBalance->setVisible(low);
}

void DialViewController::onRecharge() {
    QDesktopServices::openUrl(QUrl(MoreViewController::rechargeUrl()));
}

void DialViewController::startCall(const QString& number) {
    m_failureTimer.stop();
    m_lastCallTimer.stop();
    ui._viewLastCall->hide();
    m_callEstablished = false;
    m_costs.callStarted(KeypadViewController::sharedInstance()->_callNumber(), m_shownBalance);
    CallingViewController* calling = CallingViewController::sharedInstance();
    calling->show();
    calling->raise();
    calling->startCall(number);
}

void DialViewController::stopCall() {
    CallingViewController* calling = CallingViewController::sharedInstance();
    m_costs.callEnded(m_callEstablished ? calling->_directCallSeconds() : 0);
    calling->stopCall();
    if (calling->hasFailure())
        m_failureTimer.start();
    else
        calling->hide();
}

void DialViewController::updateUserMoney() {
    QTimer::singleShot(kBalanceDelayMs, this, &DialViewController::getUserMoneyData);
}

void DialViewController::getUserMoneyData() {
    const uint64_t ticket = m_costs.requestStarted();
    runInBackground(
        this,
        [] {
            Session::BalanceResult result = Session::fetchBalance();
            // Kept in the preferences here, off the GUI thread: the write fsyncs.
            if (result.ok && result.balance) Session::keepBalance(*result.balance);
            return result;
        },
        [this, ticket](Session::BalanceResult result) {
            const bool read = result.ok && result.balance;
            if (read) {
                m_shownBalance = *result.balance;
                showBalance(*result.balance);
                if (theMoreViewController) theMoreViewController->updateNameAndMoney();
            }
            if (const auto figure =
                    m_costs.balanceArrived(ticket, read ? *result.balance : QString()))
                onLastCallCost(*figure);
            emit balanceHandled();
        });
}

void DialViewController::onLastCallCost(const Session::CallCostFigure& figure) {
    Session::addCostToLastRecordLater(figure.number, figure.cost, this, [](bool added) {
        if (!added) diagLog("the last call's cost was not added to its record");
    });
    // Only established calls have a duration and a charge worth showing.
    if (figure.seconds > 0) showLastCall(figure.seconds, figure.cost);
}

void DialViewController::showLastCall(int32_t seconds, const QString& cost) {
    ui._labLastCallDuration->setText(
        tr("通话时长 %1").arg(CallingViewController::durationText(seconds)));
    ui._labLastCallCost->setText(tr("本次花费 %1元").arg(cost));
    ui._viewLastCall->show();
    ui._viewLastCall->raise();
    m_lastCallTimer.start();
    emit lastCallShown();
}

void DialViewController::onEstablished() {
    QMetaObject::invokeMethod(
        this, [this] { onCallingTimer(); }, Qt::QueuedConnection);
}

void DialViewController::onCallingTimer() {
    m_callEstablished = true;
    CallingViewController::sharedInstance()->calling();
}
