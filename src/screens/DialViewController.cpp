#include "DialViewController.h"

#include "ui_DialViewController.h"

#include <QDesktopServices>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "AccessibleValue.h"
#include "AccountSession.h"
#include "Background.h"
#include "CallLogQueue.h"
#include "CallPlacement.h"
#include "CallingViewController.h"
#include "KeypadViewController.h"
#include "Log.h"
#include "ScreenReferences.h"
#include "ScreenTexts.h"
#include "Theme.h"
#include "UserInfoManager.h"
#include "WebPages.h"

namespace {
constexpr int kBalanceDelayMs = 2000;
}  // namespace

DialViewController::DialViewController(QWidget* parent)
    : QWidget(parent),
      ui(std::make_unique<Ui::DialViewController>()),
      m_keypad(KeypadViewController::sharedInstance()),
      m_calling(CallingViewController::sharedInstance()) {
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui->_viewBalanceCard->setAttribute(Qt::WA_StyledBackground);
    // The service's texts are shown as they stand, never read as markup.
    for (QLabel* l : {ui->_labBalance, ui->_labLastCallDuration, ui->_labLastCallCost})
        l->setTextFormat(Qt::PlainText);
    // The call manager posts on the main thread; the work is queued so that it runs
    // after the posting code has returned.
    m_establishedObserver = ScopedObserver(nf::kVoipEsta, [this](const Notification& n) {
        if (!m_keypad->isCurrentCall(n.sender)) return;
        QMetaObject::invokeMethod(
            this, [this] { onEstablished(); }, Qt::QueuedConnection);
    });
    theDialViewController = this;

    ui->_labLowBalance->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                                Qt::LinksAccessibleByKeyboard);
    ui->_labLowBalance->setOpenExternalLinks(false);
    connect(ui->_labLowBalance, &QLabel::linkActivated, this, &DialViewController::onRecharge);
    m_balanceAccount = UserInfoManager::sharedInstance()->getUserName();
    showBalance(Session::storedBalance());

    ui->_viewLastCall->setAttribute(Qt::WA_StyledBackground);
    m_lastCallTimer.setSingleShot(true);
    m_lastCallTimer.setInterval(kLastCallMs);
    connect(&m_lastCallTimer, &QTimer::timeout, ui->_viewLastCall, &QWidget::hide);
    m_failureTimer.setSingleShot(true);
    m_failureTimer.setInterval(kFailureShownMs);
    connect(&m_failureTimer, &QTimer::timeout, m_calling, &QWidget::hide);

    m_keypad->setParent(this);
    m_keypad->move(kKeypadOrigin);
    m_keypad->show();
    m_calling->setParent(this);
    m_calling->move(kCallingOrigin);
    m_calling->hide();

    // The keypad drives the call; this page and the in-call screen follow it.
    // The clock holds the in-call screen, not this page: both parts outlive the page.
    CallingViewController* calling = m_calling;
    calling->setCurrentCall(m_keypad);
    m_keypad->setCallClock([calling] { return calling->establishedSeconds(); });
    connect(m_keypad, &KeypadViewController::keyUsed, this, &DialViewController::dismissNotice);
    connect(m_keypad, &KeypadViewController::callStarting, this, &DialViewController::startCall);
    connect(m_keypad, &KeypadViewController::callFailed, m_calling,
            &CallingViewController::showFailure);
    connect(m_keypad, &KeypadViewController::callEnded, this, [this] {
        updateUserMoney();
        stopCall();
    });
}

DialViewController::~DialViewController() {
    // The keypad and the in-call screen live for the whole process.
    for (QWidget* w : {static_cast<QWidget*>(m_keypad), static_cast<QWidget*>(m_calling)}) {
        if (w && w->parentWidget() == this) w->setParent(nullptr);
    }
}

void DialViewController::showBalance(const QString& balance) {
    showValue(ui->_labBalance, ScreenTexts::balanceText(balance));
    const QString threshold = UserInfoManager::sharedInstance()->getLowBalanceThreshold();
    const bool low = Session::isLowBalance(balance, threshold);
    if (low) {
        const QString link =
            QStringLiteral("<a href=\"recharge\" style=\"color:%1; text-decoration:none\">%2</a>")
                .arg(QLatin1String(Theme::kPrimaryText), tr("立即充值").toHtmlEscaped());
        ui->_labLowBalance->setText(tr("余额不足%1元，%2").arg(threshold.toHtmlEscaped(), link));
        ui->_labLowBalance->setToolTip(tr("余额低于%1元时提醒").arg(threshold.toHtmlEscaped()));
        ui->_labLowBalance->setAccessibleDescription(tr("余额不足%1元").arg(threshold));
    }
    ui->_labLowBalance->setVisible(low);
}

void DialViewController::onRecharge() {
    QDesktopServices::openUrl(QUrl(WebPages::rechargeUrl()));
}

void DialViewController::startCall(const QString& number) {
    m_failureTimer.stop();
    m_lastCallTimer.stop();
    setNotice(false);
    ui->_viewLastCall->hide();
    m_callEstablished = false;
    m_costs.callStarted(m_keypad->_callNumber(), m_shownBalance);
    m_calling->show();
    m_calling->raise();
    m_calling->startCall(number);
}

void DialViewController::stopCall() {
    CallingViewController* calling = m_calling;
    m_costs.callEnded(m_callEstablished ? calling->_directCallSeconds() : 0);
    const QString refusal = calling->refusalText();
    calling->stopCall();
    // A failed or lost connection stays named in the in-call screen for kFailureShownMs.
    if (calling->hasFailure())
        m_failureTimer.start();
    else
        calling->hide();
    // A refused call's reason stays in view after the in-call screen has gone.
    if (!refusal.isEmpty()) showNotice(tr("呼叫失败"), refusal);
}

void DialViewController::updateUserMoney() {
    showStoredBalance();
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
                m_balanceAccount = UserInfoManager::sharedInstance()->getUserName();
                showBalance(*result.balance);
                emit balanceUpdated();
            }
            if (const auto figure =
                    m_costs.balanceArrived(ticket, read ? *result.balance : QString()))
                onLastCallCost(*figure);
            emit balanceHandled();
        });
}

void DialViewController::onLastCallCost(const Session::CallCostFigure& figure) {
    Session::addCostToLastRecordLater(
        figure.number, figure.cost, this,
        [this, number = figure.number, cost = figure.cost](bool added) {
            if (!added)
                diagLog("the last call's cost was not added to its record");
            else
                emit costAdded(number, cost);
        });
    // Only established calls have a duration and a charge worth showing.
    if (figure.seconds > 0) showLastCall(figure.seconds, figure.cost);
}

void DialViewController::showStoredBalance() {
    const QString account = UserInfoManager::sharedInstance()->getUserName();
    if (account == m_balanceAccount) return;
    m_balanceAccount = account;
    m_shownBalance = QString();
    showBalance(Session::storedBalance());
}

void DialViewController::setNotice(bool notice) {
    QWidget* panel = ui->_viewLastCall;
    panel->setProperty("notice", notice);
    ui->_labLastCallReason->setVisible(notice);
    ui->_labLastCallDuration->setVisible(!notice);
    ui->_labLastCallCost->setVisible(!notice);
    if (!notice) ui->_labLastCallTitle->setText(tr("通话结束"));
    for (QWidget* w : {panel, static_cast<QWidget*>(ui->_labLastCallTitle)}) {
        w->style()->unpolish(w);
        w->style()->polish(w);
    }
}

void DialViewController::showNotice(const QString& title, const QString& reason) {
    setNotice(true);
    showValue(ui->_labLastCallTitle, title);
    showValue(ui->_labLastCallReason, reason);
    ui->_viewLastCall->setAccessibleDescription(title + QLatin1Char(' ') + reason);
    ui->_viewLastCall->show();
    ui->_viewLastCall->raise();
    m_lastCallTimer.start(kNoticeMs);
}

void DialViewController::dismissNotice() {
    if (!noticeShown()) return;
    m_lastCallTimer.stop();
    ui->_viewLastCall->hide();
}

bool DialViewController::noticeShown() const {
    return ui->_viewLastCall->isVisibleTo(this) && ui->_viewLastCall->property("notice").toBool();
}

void DialViewController::showLastCall(int32_t seconds, const QString& cost) {
    // A failure's reason the user has not seen go yet is not pushed away by a figure.
    if (noticeShown()) return;
    setNotice(false);
    showValue(ui->_labLastCallDuration, tr("通话时长 %1").arg(ScreenTexts::durationText(seconds)));
    showValue(ui->_labLastCallCost, tr("本次花费 %1元").arg(cost));
    ui->_viewLastCall->show();
    ui->_viewLastCall->raise();
    m_lastCallTimer.start(kLastCallMs);
    emit lastCallShown();
}

void DialViewController::onEstablished() {
    QMetaObject::invokeMethod(
        this, [this] { onCallingTimer(); }, Qt::QueuedConnection);
}

void DialViewController::onCallingTimer() {
    m_callEstablished = true;
    m_calling->calling();
}

QLabel* DialViewController::_labBalance() const {
    return ui->_labBalance;
}
QLabel* DialViewController::_labLowBalance() const {
    return ui->_labLowBalance;
}
QWidget* DialViewController::_viewLastCall() const {
    return ui->_viewLastCall;
}
QLabel* DialViewController::_labLastCallDuration() const {
    return ui->_labLastCallDuration;
}
QLabel* DialViewController::_labLastCallCost() const {
    return ui->_labLastCallCost;
}
QLabel* DialViewController::_labLastCallTitle() const {
    return ui->_labLastCallTitle;
}
QLabel* DialViewController::_labLastCallReason() const {
    return ui->_labLastCallReason;
}
