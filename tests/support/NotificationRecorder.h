// A desktop notification server for tests: it owns org.freedesktop.Notifications on the
// session bus of the test (scripts/test-env.sh starts a private one), on a bus connection
// of its own so that every call really travels over the bus, keeps what it is sent, and
// clicks a notification as a user would (the ActionInvoked signal).
//
// Threads: made, used and destroyed on the test's thread; the bus calls arrive there.
#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    struct Received {
        uint id = 0;
        QString app, icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };

    NotificationRecorder();
    ~NotificationRecorder() override;
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    // True when the name and the object are registered on the bus.
    bool registered() const { return m_registered; }
    // Gives the name up again (programs then find no server), or takes it back.
    void release();
    bool claim();

    // What was sent, oldest first.
    QList<Received> received;

    // Clicks notification `id`: the server's ActionInvoked, then NotificationClosed.
    void click(uint id, const QString& action = QStringLiteral("default"));

  public slots:
    // The server's methods, as the bus calls them.
    uint Notify(const QString& app, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& protocolVersion);

  private:
    // Sends the server's signal NAME (ActionInvoked, NotificationClosed) on the bus.
    void emitSignal(const char* name, const QVariantList& arguments);

    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
    uint m_next = 1;
};
