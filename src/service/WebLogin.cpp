// The login request.
#include <QJsonObject>

#include "Log.h"
#include "Public.h"
#include "ReplyJson.h"
#include "ServiceSettings.h"
#include "WebAPI.h"
#include "WebInternal.h"

namespace WebAPI {

using detail::fmt;

namespace {

// The account values of a successful login reply, in the order they are stored, and in
// one write of the preferences file.
void storeLoginReply(const QJsonObject& root) {
    // Lives to the end of the function, so that all the setters below fall into its single write.
    const auto batch = settings::batchWrites();
    const QJsonValue shieldValue = root.value(QStringLiteral("shield"));
    const QJsonValue displayValue = root.value(QStringLiteral("display"));
    // A missing or wrongly typed section becomes an empty object. Its fields then read as
    // undefined, and the lines below need no further checks.
    const QJsonObject shield = shieldValue.isObject() ? shieldValue.toObject() : QJsonObject();
    const QJsonObject display = displayValue.isObject() ? displayValue.toObject() : QJsonObject();

    // Written only when the reply has the field, so an earlier choice survives. The domain,
    // display and continue options are instead reset to 0 when absent.
    if (auto showMe = json::intValue(shield.value(QStringLiteral("showhidden"))))
        settings::saveShowMe(*showMe);
    settings::saveShowDomain(
        json::intValue(shield.value(QStringLiteral("showdomain"))).value_or(0));
    settings::setAuthorizeUserId(root.value(QStringLiteral("userid")));
    settings::setAuthorizeToken(root.value(QStringLiteral("token")));
    settings::setDialTips(shield.value(QStringLiteral("dialtips")));
    settings::setBindPhone(display.value(QStringLiteral("bindphone")));
    settings::saveDisplay(json::intValue(display.value(QStringLiteral("opendisplay"))).value_or(0));
    settings::saveContinueDisplay(
        json::intValue(display.value(QStringLiteral("continue"))).value_or(0));

    // These three settings change only for a non-empty text or a number. A price sent as the
    // number 5 is stored as "5"; an absent field gives a null text and keeps the old value.
    QString price = json::textValue(shield.value(QStringLiteral("displayprice")));
    if (!price.isEmpty()) settings::setDisplayPrice(price);
    QString appraise = json::textValue(root.value(QStringLiteral("giveAppraise")));
    if (!appraise.isEmpty()) settings::setGiveAppraise(json::intOfText(appraise));
    QString method = json::textValue(shield.value(QStringLiteral("authmethod")));
    if (!method.isEmpty()) settings::setAuthmethod(method);
}

}  // namespace

// Builds the form body, posts it without token headers and stores the account values when "cmd" is
// 0. The transport's silent re-login calls this too, so it must stay on the basic request: an
// authorized one could be rejected and start another login from within.
bool loginProcess(const QString& name, const QString& password, std::int32_t getinfo,
                  std::int32_t getdisplay, std::int32_t getshield, QString& reply) {
    const QString udid = fmt(Public::deviceIdentifier());
    // The hardware address fills the "imei", "mac" and "imsi" fields alike.
    const QString mac = fmt(Public::macAddress());
    const QString pushToken = fmt(settings::pushToken());
    const QString upass = fmt(Public::encodeBase64(password));

    // The two halves are formatted separately and then joined. The chained arg calls of the second
    // half therefore never scan the name or password, where a "%1" could be taken for a marker.
    const QString body =
        QStringLiteral("udid=%1&imei=%2&mac=%3&imsi=%4&idfa=%5&user=%6&upass=%7&token=%8")
            .arg(udid, mac, mac, mac, QString(), fmt(name), upass, pushToken) +
        QStringLiteral("&getinfo=%1&getdisplay=%2&getshield=%3")
            .arg(getinfo)
            .arg(getdisplay)
            .arg(getshield);
    const QString url = settings::currentDomain() + QStringLiteral("/api/login.php");

    QString text = httpBasicPostMethod(url, body);
    if (!isCorrectServerJsonString(text)) {
        diagLog("login: no usable reply");
        return false;
    }
    // Set before "cmd" is examined, so the caller can read the server's message after a refusal as
    // well.
    reply = text;
    auto root = json::parseObject(text);
    auto cmd = root ? json::intValue(root->value(QStringLiteral("cmd"))) : std::nullopt;
    if (!cmd || *cmd != 0) {
        diagLogf("login: refused, cmd %d", cmd.value_or(-1));
        return false;
    }
    // root is set here: without it cmd would have no value and the function would have returned
    // above.
    storeLoginReply(*root);
    diagLog("login: succeeded");
    return true;
}

}  // namespace WebAPI
