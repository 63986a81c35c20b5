#include "DialViewController.h"

#include "ui_DialViewController.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QUrl>

#include "AccessibleValue.h"
#include "AccountSession.h"
#include "Background.h"
#include "CallLogQueue.h"
#include "CallingViewController.h"
#include "KeypadViewController.h"
#include "Log.h"
#include "PendingCallCost.h"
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
    connect(&m_failureTimer, &QTimer::timeout, this, &DialViewController::hideCalling);

    m_keypad->setParent(this);
    m_keypad->move(kKeypadOrigin);
    m_keypad->show();
    m_calling->setParent(this);
    m_calling->move(kCallingOrigin);
    m_calling->hide();

    // The keypad starts each call; this page and the in-call screen follow that call.
    connect(m_keypad, &KeypadViewController::keyUsed, this, &DialViewController::dismissNotice);
    connect(m_keypad, &KeypadViewController::callStarted, this, &DialViewController::followCall);
    // Keys typed on the focused in-call screen are the keypad's.
    connect(m_calling, &CallingViewController::keyTyped, m_keypad,
            &KeypadViewController::onTypedKey);
}

DialViewController::~DialViewController() {
    // The keypad and the in-call screen live for the whole process.
    for (QWidget* w : {static_cast<QWidget*>(m_keypad), static_cast<QWidget*>(m_calling)}) {
        // QWidget's destructor deletes its children, so both are let go first. One that another
        // parent has taken over is left there.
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
    m_costPending = false;
    setNotice(false);
    ui->_viewLastCall->hide();
    m_calling->show();
    m_calling->raise();
    m_calling->startCall(number);
}

void DialViewController::followCall(Session::Call* call, const QString& number) {
    // A call hung up moments ago whose end has not come yet is no longer on show; its end
    // still counts for its cost.
    m_call = call;
    m_callSerial = m_costs.callStarted(call->number(), m_shownBalance);
    startCall(number);
    // The in-call screen first: its failure is on show when this page ends the call.
    m_calling->follow(call);
    connect(call, &Session::Call::ended, this,
            [this, call, serial = m_callSerial](const Session::CallOutcome& outcome,
                                                std::optional<int32_t> seconds) {
                // Its record is being written (the keypad asked first).
                m_costs.callEnded(serial, seconds, call->pendingRecord());
                updateUserMoney();
                if (call != m_call) return;
                stopCall();
                // An established call that ended as calls end: its panel at once, its cost
                // once the balance after it has come.
                if (!outcome.failed() && outcome.kind != Session::CallOutcome::Kind::Refused &&
                    seconds.value_or(0) > 0)
                    showCallEnded(*seconds);
            });
}

void DialViewController::stopCall() {
    CallingViewController* calling = m_calling;
    const QString refusal = calling->refusalText();
    calling->stopCall();
    // A failed or lost connection stays named in the in-call screen, as a refusal's reason
    // stays: until the next key or kFailureShownMs.
    if (calling->hasFailure())
        m_failureTimer.start();
    else
        hideCalling();
    // A refused call's reason stays in view after the in-call screen has gone.
    if (!refusal.isEmpty()) showNotice(tr("呼叫失败"), refusal);
}

void DialViewController::hideCalling() {
    // The keys typed into the in-call screen go on in the number field.
    if (m_calling->hasFocus()) m_keypad->_textTel()->setFocus(Qt::OtherFocusReason);
    m_calling->hide();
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
            if (read) settlePendingCost(*result.balance);
            if (read) {
                m_shownBalance = *result.balance;
                m_balanceAccount = UserInfoManager::sharedInstance()->getUserName();
                showBalance(*result.balance);
                emit balanceUpdated();
            }
            const auto figure = m_costs.balanceArrived(ticket, read ? *result.balance : QString());
            if (figure)
                onLastCallCost(*figure);
            else if (m_costPending && !m_costs.awaiting(m_callSerial))
                hideLastCall();  // the balance after the call came and gave no cost
            emit balanceHandled();
        });
}

void DialViewController::onLastCallCost(const Session::CallCostFigure& figure) {
    Session::addCostToRecordLater(figure.record, figure.cost, this,
                                  [this, record = figure.record, cost = figure.cost](bool added) {
                                      if (!added)
                                          diagLog("a call's cost was not added to its record");
                                      else
                                          emit costAdded(record, cost);
                                  });
    // The figures of the last call, once it has ended; only an established call has a
    // duration and a charge worth showing.
    const bool lastCallOver = !m_call || m_call->hasEnded();
    if (figure.serial == m_callSerial && lastCallOver && figure.seconds > 0)
        showLastCall(figure.seconds, figure.cost);
}

void DialViewController::keepPendingCost() {
    const std::optional<Session::CallCostFigure> waiting = m_costs.onlyWaiting();
    if (!waiting) return;
    Session::keepPendingCallCost({UserInfoManager::sharedInstance()->getUserName(), waiting->record,
                                  m_costs.knownBalance()});
}

void DialViewController::settlePendingCost(const QString& balance) {
    const std::optional<Session::PendingCallCost> pending =
        Session::takePendingCallCost(UserInfoManager::sharedInstance()->getUserName());
    if (!pending) return;
    const std::optional<QString> cost = Session::costBetween(pending->before, balance);
    if (!cost) return;
    Session::addCostToRecordLater(
        pending->record, *cost, this,
        [this, record = pending->record, cost = *cost](bool added) {
            if (added) emit costAdded(record, cost);
        },
        true);
}

void DialViewController::showStoredBalance() {
    const QString account = UserInfoManager::sharedInstance()->getUserName();
    if (account == m_balanceAccount) return;
    m_balanceAccount = account;
    // A balance of the previous account must not be the starting point for the cost of this
    // account's next call.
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
    // A failed call's in-call screen goes with the next key too.
    if (m_failureTimer.isActive()) {
        m_failureTimer.stop();
        hideCalling();
    }
    if (!noticeShown()) return;
    m_lastCallTimer.stop();
    ui->_viewLastCall->hide();
}

bool DialViewController::noticeShown() const {
    // isVisibleTo() ignores whether the page itself is on screen, so a notice still counts as
    // shown while another tab is selected; isVisible() would be false then.
    return ui->_viewLastCall->isVisibleTo(this) && ui->_viewLastCall->property("notice").toBool();
}

void DialViewController::showCallEnded(int32_t seconds) {
    if (noticeShown()) return;
    setNotice(false);
    showValue(ui->_labLastCallDuration, tr("通话时长 %1").arg(ScreenTexts::durationText(seconds)));
    showValue(ui->_labLastCallCost, tr("本次花费 …"));
    ui->_viewLastCall->show();
    ui->_viewLastCall->raise();
    m_costPending = true;
    // Should no balance ever come, the panel still goes.
    m_lastCallTimer.start(kCostWaitMs);
}

void DialViewController::hideLastCall() {
    m_costPending = false;
    m_lastCallTimer.stop();
    ui->_viewLastCall->hide();
}

void DialViewController::showLastCall(int32_t seconds, const QString& cost) {
    // A failure's reason the user has not seen go yet is not pushed away by a figure.
    if (noticeShown()) return;
    m_costPending = false;
    setNotice(false);
    showValue(ui->_labLastCallDuration, tr("通话时长 %1").arg(ScreenTexts::durationText(seconds)));
    showValue(ui->_labLastCallCost, tr("本次花费 %1元").arg(cost));
    ui->_viewLastCall->show();
    ui->_viewLastCall->raise();
    m_lastCallTimer.start(kLastCallMs);
    emit lastCallShown();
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
