#include "AccountSession.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <QRegularExpression>

#include "HttpClient.h"
#include "InertText.h"
#include "ServiceTexts.h"
#include "UserInfoManager.h"
#include "VoipServerManager.h"
#include "WebAPI.h"

namespace Session {

LoginResult login(const QString& name, const QString& password) {
    LoginResult r;
    r.ok = WebAPI::loginProcess(name, password, 1, 1, 1, r.reply);
    // A refusal that came with a reply leaves the cause empty; loginFailureText then takes the
    // message from the reply.
    if (!r.ok && r.reply.isEmpty()) r.cause = QString::fromStdString(WebAPI::lastFailure());
    return r;
}

QString contentOf(const QString& reply) {
    // The transport's own reply for a request that got no answer carries our message, not
    // the service's: it is shown in the user's language.
    if (reply == QString::fromUtf8(WebAPI::kFallbackReply))
        return QCoreApplication::translate("AccountSession", "网络错误,请重试");
    // The service's own words: in the interface's language when they are known.
    return ServiceTexts::shown(
        QJsonDocument::fromJson(reply.toUtf8()).object().value("content").toString());
}

QString loginFailureText(const QString& reply) {
    const QString content = inertText(contentOf(reply));
    return content.isEmpty()
               ? QCoreApplication::translate("AccountSession", "登录失败，请稍后重试.")
               : content;
}

QString loginFailureAlert(const LoginResult& result) {
    const QString text = loginFailureText(result.reply);
    return result.cause.isEmpty() ? text : text + u'\n' + result.cause;
}

void keepAccount(const QString& name, const QString& password) {
    UserInfoManager::sharedInstance()->saveName(name, password);
}

void keepServers(const QString& reply) {
    VoipServerManager::sharedInstance()->voipServerProcess(reply);
}

void keepLogin(const QString& name, const QString& password, const QString& reply) {
    keepAccount(name, password);
    keepServers(reply);
}

std::optional<QString> balanceOf(const QString& reply) {
    const QJsonValue money = QJsonDocument::fromJson(reply.toUtf8()).object().value("basicmoney");
    if (!money.isString() || money.toString().isEmpty()) return std::nullopt;
    return inertText(money.toString());
}

BalanceResult fetchBalance() {
    BalanceResult r;
    r.ok = WebAPI::getUserMoney(r.reply);
    if (r.ok) r.balance = balanceOf(r.reply);
    if (!r.ok) r.cause = QString::fromStdString(WebAPI::lastFailure());
    return r;
}

namespace {

// An amount with at most two decimals, in hundredths.
std::optional<qint64> hundredthsOf(const QString& text) {
    // Twelve whole digits at most keep the multiplication by 100 far inside qint64.
    static const QRegularExpression amount(QStringLiteral("^(-?)(\\d{1,12})(?:\\.(\\d{1,2}))?$"));
    const QRegularExpressionMatch m = amount.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const qint64 whole = m.captured(2).toLongLong();
    // Padding on the right gives the digits their place value: "4.9" becomes 400 + 90 = 490, and
    // "12" gets "00" and becomes 1200.
    const QString fraction = m.captured(3).leftJustified(2, u'0');
    const qint64 value = whole * 100 + fraction.toLongLong();
    return m.captured(1).isEmpty() ? value : -value;
}

// Hundredths as an amount text with two decimals ("0.10", "-1.20").
QString amountText(qint64 hundredths) {
    // The sign is split off first because -20 / 100 is 0 and would lose the minus; -20 comes out
    // as "-0.20".
    const qint64 magnitude = hundredths < 0 ? -hundredths : hundredths;
    return QStringLiteral("%1%2.%3")
        .arg(hundredths < 0 ? QStringLiteral("-") : QString())
        .arg(magnitude / 100)
        .arg(magnitude % 100, 2, 10, QChar(u'0'));
}

}  // namespace

std::optional<QString> callCost(const QString& before, const QString& after) {
    const std::optional<qint64> b = hundredthsOf(before), a = hundredthsOf(after);
    if (!b || !a) return std::nullopt;
    // "5.00" and "4.9" give 500 - 490 = 10, so "0.10"; a balance that rose gives a negative text,
    // which CallCostTracker discards.
    return amountText(*b - *a);
}

MonthCosts totalCosts(const QList<CallRecord>& records) {
    MonthCosts figures;
    qint64 total = 0;
    for (const CallRecord& record : records) {
        if (isUnconnectedAttempt(record)) {
            ++figures.attempts;
            continue;
        }
        ++figures.calls;
        const std::optional<qint64> cost = hundredthsOf(record._cost());
        if (cost)
            total += *cost;
        else
            ++figures.unknown;
    }
    figures.total = amountText(total);
    return figures;
}

bool isUnconnectedAttempt(const CallRecord& record) {
    return !record._clock().isEmpty() && record._seconds().isNull();
}

MonthCosts monthCosts(const QList<CallRecord>& records, const QDate& day) {
    const QString month = day.toString(QStringLiteral("yyyy-MM-"));
    QList<CallRecord> ofMonth;
    for (const CallRecord& record : records)
        if (record._time().startsWith(month)) ofMonth.append(record);
    return totalCosts(ofMonth);
}

bool isLowBalance(const QString& balance, const QString& threshold) {
    const std::optional<qint64> b = hundredthsOf(balance), t = hundredthsOf(threshold);
    // Compared as numbers, since as text "9.50" would sort after "10.00"; a balance equal to the
    // threshold is not low.
    return b && t && *b < *t;
}

bool isAmount(const QString& text) {
    return hundredthsOf(text).has_value();
}

void keepBalance(const QString& balance) {
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    settings->setUserMoney(balance);
    // The owner is stored beside the balance because storedBalance compares it with the current
    // user name.
    settings->setUserMoneyAccount(settings->getUserName());
}

QString storedBalance() {
    const UserInfoManager* settings = UserInfoManager::sharedInstance();
    const QString owner = settings->getUserMoneyAccount();
    if (!owner.isNull() && owner != settings->getUserName()) return QString();
    return settings->getUserMoney();
}

void forgetLogin() {
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    settings->setAuthorizeToken(QStringLiteral(""));
    // The password is saved at every login, for the requests and calls that follow; after
    // a log-out it stays only for an account whose password is to be remembered.
    if (settings->getRememberPwd() != 1) settings->saveName(settings->getUserName(), QString(""));
}

}  // namespace Session
