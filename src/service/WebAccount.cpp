// The account requests: registration, password recovery, bulletin image, balance,
// caller-ID binding and opening, account-name check.
#include <QDateTime>
#include <QJsonObject>

#include "BuildConfig.h"
#include "Log.h"
#include "Public.h"
#include "ReplyJson.h"
#include "ServiceSettings.h"
#include "WebAPI.h"
#include "WebInternal.h"

namespace WebAPI {

using detail::fmt;

namespace {

// The domain is read on every call, so a changed setting applies to the next request. The path
// must begin with its own slash.
QString url(const char* path) {
    return settings::currentDomain() + QString::fromUtf8(path);
}

// "cmd" of a well-formed envelope; no value otherwise.
std::optional<int> replyCmd(const QString& text) {
    if (!isCorrectServerJsonString(text)) return std::nullopt;
    // The envelope check only searches the raw text for "cmd", so the field may still be missing
    // at the top level; intValue then gives no value.
    auto root = json::parseObject(text);
    if (!root) return std::nullopt;
    return json::intValue(root->value(QStringLiteral("cmd")));
}

// The shared ending of the authorized requests.
bool authorizedOutcome(int processResult, const QString& reply) {
    // Must come before the look at "cmd": the fixed fallback reply of a failed request also
    // carries "cmd":0 and would pass for a success.
    if (processResult != 1) return false;
    auto cmd = replyCmd(reply);
    return cmd && *cmd == 0;
}

}  // namespace

// Registers over the basic POST, without token headers, and stores the returned user id and token,
// so that later authorized requests can use them at once. The reply is handed out for any
// well-formed envelope, a refusal included, and stays untouched otherwise.
bool registerProcess(const QString& name, const QString& password, QString& reply) {
    const QString udid = fmt(Public::deviceIdentifier());
    const QString mac = fmt(Public::macAddress());
    const QString upass = fmt(Public::encodeBase64(password));
    // The signature covers udid, mac, name, encoded password and salt in this order. Each part
    // passes through fmt as the body fields do, so an absent value is "(null)" in both places.
    const QString sign = Public::MD5Str(udid + mac + fmt(name) + upass +
                                        QString::fromUtf8(BuildConfig::kRegisterSalt));
    // One arg call with all nine texts replaces the markers in a single pass, so a "%1" inside a
    // name stays as typed. The hardware address fills three fields, and "idfa" is left empty.
    const QString body =
        QStringLiteral("udid=%1&imei=%2&mac=%3&imsi=%4&user=%5&upass=%6&pwd=%7&token=%8&idfa=%9")
            .arg(udid, mac, mac, mac, fmt(name), upass, sign, fmt(settings::pushToken()),
                 QString());

    QString text = httpBasicPostMethod(url("/user/register.php"), body);
    if (!isCorrectServerJsonString(text)) return false;
    reply = text;
    auto root = json::parseObject(text);
    auto cmd = root ? json::intValue(root->value(QStringLiteral("cmd"))) : std::nullopt;
    if (!cmd || *cmd != 0) {
        // The logged -1 stands for a "cmd" that is absent or not convertible.
        diagLogf("register: refused, cmd %d", cmd.value_or(-1));
        return false;
    }
    settings::setAuthorizeUserId(root->value(QStringLiteral("userid")));
    settings::setAuthorizeToken(root->value(QStringLiteral("token")));
    diagLog("register: succeeded");
    return true;
}

// Goes through the authorized POST: a rejected token leads to a login with the stored account and
// a second try.
bool getPwdProcess(const QString& name, QString& reply) {
    const QString body =
        QStringLiteral("username=%1&udid=%2").arg(fmt(name), fmt(Public::deviceIdentifier()));
    int result = httpAuthorizePostProcess(url("/user/findpasswd.php"), body, reply);
    return authorizedOutcome(result, reply);
}

bool getBullinImageUrl(QString& reply) {
    const QString sign =
        Public::MD5Str(QStringLiteral("iphone") + QString::fromUtf8(BuildConfig::kBulletinSalt) +
                       QString::fromUtf8(BuildConfig::kVersion));
    // The signature is computed from fixed texts only, so it is the same for every call of one
    // build.
    QString text = httpBasicGetMethod(url("/user/regad.php?sign=") + sign);
    if (!isCorrectServerJsonString(text)) return false;
    reply = text;
    auto cmd = replyCmd(text);
    return cmd && *cmd == 0;
}

bool getUserMoney(QString& reply) {
    int result = httpAuthorizeGetProcess(url("/user/getmoney.php"), reply);
    return authorizedOutcome(result, reply);
}

bool modifyBindInfo(const QString& phone, const QString& code, const QString& command,
                    QString& reply) {
    QString body;
    if (command == QStringLiteral("send")) {
        // Any stored method other than "voice", an absent one included, asks for the code by
        // "sms". The code argument is not used in this branch.
        const QString method = settings::authmethod() == QStringLiteral("voice")
                                   ? QStringLiteral("voice")
                                   : QStringLiteral("sms");
        body = QStringLiteral("phone=%1&cmd=%2&codemode=%3").arg(fmt(phone), fmt(command), method);
    } else {
        body = QStringLiteral("phone=%1&cmd=%2&code=%3").arg(fmt(phone), fmt(command), fmt(code));
    }
    int result = httpAuthorizePostProcess(url("/user/editbindinfo.php"), body, reply);
    return authorizedOutcome(result, reply);
}

bool displayOpen(QString& reply) {
    // On a failure other than a rejected token, reply holds the fallback text, so callers must go
    // by the returned bool.
    int result =
        httpAuthorizePostProcess(url("/pay/opendisplay.php"), QStringLiteral("act=open"), reply);
    return authorizedOutcome(result, reply);
}

bool isTheNumberRegistered(const QString& name) {
    const double ms = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    // "%f" writes six decimals: 1500 ms becomes "1500.000000". The same text goes into the
    // signature and the query, so the two always agree.
    const QString stamp = QString::asprintf("%f", ms);
    const QString sign =
        Public::MD5Str(fmt(name) + stamp + QString::fromUtf8(BuildConfig::kCheckUserSalt));
    QString text =
        httpBasicGetMethod(url("/user/checkuser.php?user=") + fmt(name) +
                           QStringLiteral("&stemp=") + stamp + QStringLiteral("&pwd=") + sign);
    auto cmd = replyCmd(text);
    // A nonzero "cmd" means the name is taken. Without a usable reply there is no "cmd", and the
    // name counts as free.
    return cmd && *cmd != 0;
}

}  // namespace WebAPI
