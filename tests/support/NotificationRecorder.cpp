#include "NotificationRecorder.h"

#include <QDBusConnectionInterface>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
// NotificationClosed's reasons.
constexpr uint kClosedByUser = 2;
constexpr uint kClosedByCall = 3;
}  // namespace

NotificationRecorder::NotificationRecorder()
    : m_connectionName(QStringLiteral("netphone-notification-recorder-%1")
                           .arg(reinterpret_cast<quintptr>(this))),
      m_bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)) {
    if (!m_bus.isConnected()) return;
    if (!m_bus.registerObject(kPath, this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
        return;
    claim();
}

NotificationRecorder::~NotificationRecorder() {
    release();
    m_bus.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(m_connectionName);
}

void NotificationRecorder::release() {
    if (m_registered) m_bus.unregisterService(kService);
    m_registered = false;
}

bool NotificationRecorder::claim() {
    if (!m_registered) m_registered = m_bus.registerService(kService);
    return m_registered;
}

void NotificationRecorder::click(uint id, const QString& action) {
    emit ActionInvoked(id, action);
    emit NotificationClosed(id, kClosedByUser);
}

uint NotificationRecorder::Notify(const QString& app, uint replacesId, const QString& icon,
                                  const QString& summary, const QString& body,
                                  const QStringList& actions, const QVariantMap& hints,
                                  int timeout) {
    Received r;
    r.id = replacesId ? replacesId : m_next++;
    r.app = app;
    r.icon = icon;
    r.summary = summary;
    r.body = body;
    r.actions = actions;
    r.hints = hints;
    r.timeout = timeout;
    received.append(r);
    return r.id;
}

void NotificationRecorder::CloseNotification(uint id) {
    emit NotificationClosed(id, kClosedByCall);
}

QStringList NotificationRecorder::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

QString NotificationRecorder::GetServerInformation(QString& vendor, QString& version,
                                                   QString& specVersion) {
    vendor = QStringLiteral("netphone tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("notification recorder");
}
