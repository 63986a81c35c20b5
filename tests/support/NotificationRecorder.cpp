/*
 * Plays the desktop's notification service on the session bus for tests. Notify calls from a
 * client are appended to a list and answered with an id, which the test can pass to click() to
 * send back the signals of a user's click. The bus name can be given up and taken again through
 * release() and claim() while the object stays registered, so a test can make the service vanish
 * and return.
 */
#include "NotificationRecorder.h"

#include <QDBusMessage>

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
    // Only the methods: the signals are sent by hand (see emitSignal), so that the bus's
    // own thread holds no connection to this object that it could tear down late.
    if (!m_bus.registerObject(kPath, this, QDBusConnection::ExportAllSlots)) return;
    // Comes after the object is registered, so a client that sees the name finds the object behind
    // it.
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

// False when the name could not be taken, for example because another process owns it; a later
// call tries again.
bool NotificationRecorder::claim() {
    if (!m_registered) m_registered = m_bus.registerService(kService);
    return m_registered;
}

void NotificationRecorder::emitSignal(const char* name, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal(
        kPath, QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(name));
    message.setArguments(arguments);
    m_bus.send(message);
}

void NotificationRecorder::click(uint id, const QString& action) {
    emitSignal("ActionInvoked", {id, action});
    // The reason is a uint like the id, because the argument types set the signal's D-Bus
    // signature.
    emitSignal("NotificationClosed", {id, kClosedByUser});
}

uint NotificationRecorder::Notify(const QString& app, uint replacesId, const QString& icon,
                                  const QString& summary, const QString& body,
                                  const QStringList& actions, const QVariantMap& hints,
                                  int timeout) {
    Received r;
    // A replacement keeps its id: replacesId 7 returns 7 and leaves m_next alone. It is still
    // appended as a new entry, so the list can hold one id several times.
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
    emitSignal("NotificationClosed", {id, kClosedByCall});
}

QStringList NotificationRecorder::GetCapabilities() {
    return {QStringLiteral("actions"), QStringLiteral("body")};
}

// Qt D-Bus sends the return value as the first output and the reference parameters after it, in
// order.
QString NotificationRecorder::GetServerInformation(QString& vendor, QString& version,
                                                   QString& protocolVersion) {
    vendor = QStringLiteral("netphone tests");
    version = QStringLiteral("1");
    protocolVersion = QStringLiteral("1.2");
    return QStringLiteral("notification recorder");
}
