/*
 * Keeps the pool of server entries and picks one at random. The constructor fills it with the
 * built-in entries, stored as they are; voipServerProcess swaps in those of a login reply, which
 * addVoIPToList decrypts first. hostOf and portOf read an entry leniently, giving an empty text or
 * 0 where a value is missing or has an unexpected type.
 */
#include "VoipServerManager.h"

#include <BuildConfig.h>
#include <Public.h>
#include <SharedInstance.h>

#include "Signalling.h"

#include <stdlib.h>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>

VoipServerManager* theVoipServerManager = nullptr;

namespace {
// Constant initialisation makes the holder ready before any dynamic initialiser runs.
constinit SharedInstance<VoipServerManager> g_instance(&theVoipServerManager, "VoipServerManager");
}

VoipServerManager* VoipServerManager::makeInstance() {
    return new VoipServerManager();
}

VoipServerManager* VoipServerManager::sharedInstance() {
    return g_instance.get(&makeInstance);
}

VoipServerManager* VoipServerManager::create() {
    return g_instance.create(&makeInstance);
}

VoipServerManager::VoipServerManager() {
    addLocalVoIPServer();
}

void VoipServerManager::addLocalVoIPServer() {
    for (const char* host : BuildConfig::kVoipServers) {
        QVariantMap entry;
        entry.insert("ip", QString::fromUtf8(host));
        entry.insert("port", BuildConfig::kVoipPort);
        addVoIPToList(entry, false);
    }
}

void VoipServerManager::addVoIPToList(const QVariantMap& entry, bool needDecode) {
    if (!needDecode) {
        m_list.append(entry);
        return;
    }
    const QVariant ip = entry.value("ip");
    if (ip.typeId() != QMetaType::QString) return;
    const QString plain = Public::teaDecryptPhoneNumberAndKey(
        ip.toString(), QString::fromUtf8(BuildConfig::kServerListKey));
    // Just "ip" and "port" are carried over; other keys are dropped. If decryption gives a null
    // text, the map is still appended empty, and hostOf and portOf return an empty text and 0 for
    // it.
    QVariantMap decoded;
    // Decrypted bytes that are no valid text leave an entry without an address.
    if (!plain.isNull()) {
        decoded.insert("ip", plain);
        decoded.insert("port", entry.value("port"));
    }
    m_list.append(decoded);
}

void VoipServerManager::clearVoIPServerList() {
    m_list.clear();
}

QVariantMap VoipServerManager::getListVoipServer() const {
    // Keeps the modulo below from dividing by zero; the caller gets an empty map.
    if (m_list.isEmpty()) return {};
    const std::uint32_t r = arc4random();
    // With four entries, r = 10 picks index 2. Unsigned arithmetic keeps the index from going
    // negative.
    return m_list.at(static_cast<qsizetype>(r % static_cast<std::uint32_t>(m_list.size())));
}

bool VoipServerManager::voipServerProcess(const QString& replyText) {
    const QJsonDocument doc = QJsonDocument::fromJson(replyText.toUtf8());
    if (!doc.isObject()) return false;
    const QJsonValue servers = doc.object().value("server");
    if (!servers.isArray() || servers.toArray().isEmpty()) return false;
    // Clearing waits until the checks above have passed, so a malformed reply leaves the current
    // servers in use.
    clearVoIPServerList();
    // An element that is no object turns into an empty map, which has no "ip" text and is skipped.
    for (const QJsonValue& v : servers.toArray()) addVoIPToList(v.toObject().toVariantMap(), true);
    return true;
}

QString VoipServerManager::hostOf(const QVariantMap& entry) {
    const QVariant ip = entry.value("ip");
    return ip.typeId() == QMetaType::QString ? ip.toString() : QString();
}

int VoipServerManager::portOf(const QVariantMap& entry) {
    const QVariant port = entry.value("port");
    switch (port.typeId()) {
        case QMetaType::QString:
            return Signalling::leadingInt(port.toString());
        // JSON numbers arrive as LongLong or Double, built-in ports in their own integer type. A
        // type not listed here reads as port 0.
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::Double:
            return static_cast<int>(port.toLongLong());
        default:
            return 0;
    }
}
