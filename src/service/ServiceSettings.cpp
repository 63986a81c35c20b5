/*
 * Forwards every read and write to the one shared UserInfoManager, turning JSON values into stored
 * values on the way; no state is kept here.
 */
#include "ServiceSettings.h"

#include "ReplyJson.h"
#include "UserInfoManager.h"

namespace WebAPI::settings {
namespace {
// Looked up on each call; the instance is dereferenced unchecked, so it must exist before any
// function here is used.
UserInfoManager& store() {
    return *UserInfoManager::sharedInstance();
}
}  // namespace

// The batch must be held in a named variable: discarded, it would end before the first write.
PreferencesStore::Batch batchWrites() {
    return store().batch();
}

QString currentDomain() {
    return store().getCurrentDomain();
}
QString authorizeToken() {
    return store().getAuthorizeToken();
}
QString authorizeUserId() {
    return store().getAuthorizeUserId();
}
QString userName() {
    return store().getUserName();
}
QString password() {
    return store().getPassword();
}
QString pushToken() {
    return store().getPushToken();
}
QString authmethod() {
    return store().getAuthmethod();
}

// storedValue gives no value for an undefined field, null, a list or an object, so those reach the
// store as std::nullopt rather than as an empty text. An id sent as a number keeps all its digits
// up to 64 bits. The token, dial tips and bound phone take the same way.
void setAuthorizeUserId(const QJsonValue& value) {
    store().setAuthorizeUserIdValue(json::storedValue(value));
}
void setAuthorizeToken(const QJsonValue& value) {
    store().setAuthorizeTokenValue(json::storedValue(value));
}
void saveShowMe(int value) {
    store().saveShowMe(value);
}
void saveShowDomain(int value) {
    store().saveShowDomain(value);
}
void setDialTips(const QJsonValue& value) {
    store().setDialTipsValue(json::storedValue(value));
}
void setAuthmethod(const QString& value) {
    store().setAuthmethod(value);
}
void setDisplayPrice(const QString& value) {
    store().setDisplayPrice(value);
}
void setGiveAppraise(int value) {
    store().setGiveAppraise(value);
}
void setBindPhone(const QJsonValue& value) {
    store().setBindPhoneValue(json::storedValue(value));
}
void saveDisplay(int value) {
    store().saveDisplay(value);
}
void saveContinueDisplay(int value) {
    store().saveContinueDisplay(value);
}

// The caller builds the complete key; nothing is added to it here. WebTransport.cpp forms its keys
// from the request path.
QString cachedText(const QString& key) {
    return store().getString(key);
}
void storeCachedText(const QString& key, const QString& value) {
    store().setString(key, value);
}

}  // namespace WebAPI::settings
