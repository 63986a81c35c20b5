/*
 * Stores one unsettled call as a compact JSON object under a single preferences key. Keeping
 * overwrites that entry; taking parses it, checks its fields and account, and removes it before
 * handing it back, so a kept entry is handed out once.
 */
#include "PendingCallCost.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "UserInfoManager.h"

namespace Session {

namespace {
QString key() {
    return QString::fromLatin1(kPendingCallCostKey);
}
}  // namespace

void keepPendingCallCost(const PendingCallCost& pending) {
    QJsonObject o;
    o["account"] = pending.account;
    o["phone"] = pending.record._phone();
    o["time"] = pending.record._time();
    o["clock"] = pending.record._clock();
    o["seconds"] = pending.record._seconds();
    o["before"] = pending.before;
    UserInfoManager::sharedInstance()->setString(
        key(), QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

std::optional<PendingCallCost> takePendingCallCost(const QString& account) {
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    const QString text = settings->getString(key());
    if (text.isEmpty()) return std::nullopt;
    // Text that is not a JSON object parses to an empty object, so the check below drops it too,
    // whichever account asks.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    // Unreadable: nothing to settle.
    if (o.isEmpty() || !o.value("phone").isString() || !o.value("before").isString()) {
        settings->removeKey(key());
        return std::nullopt;
    }
    if (o.value("account").toString() != account) return std::nullopt;
    settings->removeKey(key());
    PendingCallCost p;
    p.account = account;
    p.record = CallRecord(o.value("phone").toString(), o.value("time").toString());
    // Without a string here, the record keeps what its constructor gave it.
    if (o.value("clock").isString()) p.record.set_clock(o.value("clock").toString());
    if (o.value("seconds").isString()) p.record.set_seconds(o.value("seconds").toString());
    p.before = o.value("before").toString();
    return p;
}

}  // namespace Session
