#include "AccountSession.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "UserInfoManager.h"
#include "VoipServerManager.h"
#include "WebAPI.h"

namespace Session {

LoginResult login(const QString& name, const QString& password) {
    LoginResult r;
    r.ok = WebAPI::loginProcess(name, password, 1, 1, 1, r.reply);
    return r;
}

QString contentOf(const QString& reply) {
    return QJsonDocument::fromJson(reply.toUtf8()).object().value("content").toString();
}

QString loginFailureText(const QString& reply) {
    const QString content = contentOf(reply);
    return content.isEmpty() ? QStringLiteral("登录失败，请稍后重试.") : content;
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
    return money.toString();
}

BalanceResult fetchBalance() {
    BalanceResult r;
    r.ok = WebAPI::getUserMoney(r.reply);
    if (r.ok) r.balance = balanceOf(r.reply);
    return r;
}

void keepBalance(const QString& balance) {
    UserInfoManager::sharedInstance()->setUserMoney(balance);
}

}  // namespace Session
