#include "CallPlacement.h"

#include <QDate>

#include "CallManager.h"
#include "CallRecord.h"
#include "MyDb.h"
#include "VoipServerManager.h"

namespace Session {

CallTarget pickServer() {
    const QVariantMap server = VoipServerManager::sharedInstance()->getListVoipServer();
    return {VoipServerManager::hostOf(server), VoipServerManager::portOf(server)};
}

Placement connectToServer(const CallTarget& target, const QString& cleanedNumber) {
    Placement p;
    p.manager = CallManager::create();
    p.started = p.manager->MakeVoipCall(target.host, target.port);
    if (p.started) p.manager->set_callNum(cleanedNumber);
    return p;
}

bool recordCall(const QString& cleanedNumber) {
    return recordCall(cleanedNumber, QString());
}

bool recordCall(const QString& cleanedNumber, const QString& cost) {
    return MyDb::sharedInstance()->addOneRecord(CallRecord(
        cleanedNumber, QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")), cost));
}

bool addCostToLastRecord(const QString& cleanedNumber, const QString& cost) {
    MyDb* db = MyDb::sharedInstance();
    return db->addCostToLastRecordAt(db->arrayPathInDisk(), cleanedNumber, cost);
}

}  // namespace Session
