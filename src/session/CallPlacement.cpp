/*
 * Takes a call from typed text to log entry: numberToDial checks the number, pickServer supplies
 * the target, connectToServer starts the attempt, and the record functions build the entry and
 * store it through MyDb.
 */
#include "CallPlacement.h"

#include <QDate>
#include <QDateTime>

#include "CallManager.h"
#include "CallRecord.h"
#include "MyDb.h"
#include "Public.h"
#include "VoipServerManager.h"

namespace Session {

std::optional<QString> numberToDial(const QString& entered) {
    const QString cleaned = Public::TrimPhoneNumber(entered);
    // A '#' counts towards kMaxNumberChars but not towards kMaxNumberLength.
    if (cleaned.size() < 3 || cleaned.size() > kMaxNumberChars ||
        cleaned.size() - cleaned.count(u'#') > kMaxNumberLength || !Public::IsNumber(cleaned))
        return std::nullopt;
    return cleaned;
}

CallTarget pickServer() {
    const QVariantMap server = VoipServerManager::sharedInstance()->getListVoipServer();
    return {VoipServerManager::hostOf(server), VoipServerManager::portOf(server)};
}

Placement connectToServer(const CallTarget& target, const QString& cleanedNumber) {
    Placement p;
    p.manager = CallManager::create();
    p.started = p.manager->MakeVoipCall(target.host, target.port);
    // The manager is returned even when the start failed, without a number, so that Call::place
    // can still hang it up.
    if (p.started) p.manager->set_callNum(cleanedNumber);
    return p;
}

CallRecord makeCallRecord(const QString& cleanedNumber, const QString& cost,
                          std::optional<int32_t> seconds) {
    // Read once for both fields, so a record made at midnight cannot pair one day's date with the
    // next day's time.
    const QDateTime now = QDateTime::currentDateTime();
    CallRecord record(cleanedNumber, now.date().toString(QStringLiteral("yyyy-MM-dd")), cost);
    record.set_clock(now.time().toString(QStringLiteral("HH:mm")));
    // Zero seconds is stored as "0"; a call never established leaves the field unset.
    if (seconds) record.set_seconds(QString::number(*seconds));
    return record;
}

bool recordCall(const QString& cleanedNumber, const QString& cost, std::optional<int32_t> seconds) {
    return MyDb::sharedInstance()->addOneRecord(makeCallRecord(cleanedNumber, cost, seconds));
}

bool addCostToLastRecord(const QString& cleanedNumber, const QString& cost) {
    MyDb* db = MyDb::sharedInstance();
    return db->addCostToLastRecordAt(db->arrayPathInDisk(), cleanedNumber, cost);
}

}  // namespace Session
