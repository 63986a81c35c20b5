#include "SingleInstance.h"

#include <unistd.h>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <memory>

#include "Log.h"
#include "ShellOptions.h"

namespace {
constexpr int kConnectMs = 500;
constexpr int kRetryMs = 50;
// A request is one short line; a peer that sends more is cut off.
constexpr qsizetype kMaxRequest = 1024;
const char kShow[] = "show";
const char kDial[] = "dial ";

QString profileBase() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    const QByteArray profile =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toUtf8();
    const QString tag = QString::fromLatin1(
        QCryptographicHash::hash(profile, QCryptographicHash::Sha256).toHex().left(12));
    return QStringLiteral("%1/netphone-%2-%3").arg(dir).arg(getuid()).arg(tag);
}
}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent) {}

SingleInstance::~SingleInstance() {
    // The socket goes before the lock (a member, released after this body), so that a
    // later start that takes the lock finds no socket of this process.
    if (m_server) m_server->close();
}

QString SingleInstance::socketPath() {
    return profileBase() + QStringLiteral(".socket");
}

QString SingleInstance::lockPath() {
    return profileBase() + QStringLiteral(".lock");
}

QByteArray SingleInstance::request(const QString& dialNumber) {
    if (dialNumber.isEmpty()) return QByteArray(kShow) + '\n';
    return QByteArray(kDial) + dialNumber.toUtf8() + '\n';
}

qint64 SingleInstance::holderPid() {
    QLockFile lock(lockPath());
    qint64 pid = 0;
    QString host, app;
    return lock.getLockInfo(&pid, &host, &app) ? pid : 0;
}

SingleInstance::Start SingleInstance::start(const QString& dialNumber, int waitMs) {
    const QByteArray req = request(dialNumber);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // The lock stays the client's as long as it runs, however long that is; a lock left
    // by a process that has ended is taken over.
    m_lock->setStaleLockTime(0);
    const QDeadlineTimer deadline(waitMs);
    while (true) {
        if (m_lock->tryLock(0)) {
            listen();
            return Start::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_lock.reset();
            return Start::NoLock;
        }
        if (handOver(req, kConnectMs)) {
            m_lock.reset();
            return Start::HandedOver;
        }
        if (deadline.hasExpired()) {
            m_lock.reset();
            return Start::NoAnswer;
        }
        QThread::msleep(kRetryMs);
    }
}

bool SingleInstance::handOver(const QByteArray& req, int connectMs) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(connectMs)) return false;
    socket.write(req);
    const bool written = socket.waitForBytesWritten(connectMs) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(connectMs);
    return written;
}

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = socketPath();
    // Under the lock no other client of this profile runs: a socket there is a leftover.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        diagLog(QStringLiteral("netphone: cannot listen on %1 (%2); later starts will not "
                               "reach this one")
                    .arg(path, m_server->errorString())
                    .toStdString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            // The request read so far; it goes with the connection, when the socket goes.
            auto buffer = std::make_shared<QByteArray>();
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll();
                qsizetype newline;
                while ((newline = buffer->indexOf('\n')) >= 0) {
                    handle(buffer->left(newline));
                    buffer->remove(0, newline + 1);
                }
                if (buffer->size() > kMaxRequest) {
                    diagLog("netphone: an over-long request on the single-instance socket");
                    socket->abort();
                }
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    return true;
}

void SingleInstance::handle(const QByteArray& line) {
    if (line == kShow) {
        emit reopenRequested();
        return;
    }
    if (line.startsWith(kDial)) {
        // A later start sends the number as it took it from its link: taken only when it is
        // such a number already (a peer's text gets no more trust than the command line's).
        const QString text = QString::fromUtf8(line.mid(int(sizeof kDial) - 1));
        QString problem;
        const std::optional<QString> number =
            ShellOptions::numberFromLink(QStringLiteral("tel:") + text, problem);
        if (number && *number == text) {
            emit dialRequested(*number);
            return;
        }
        diagLog(
            ("netphone: a handed-over number was refused: " + (problem.isEmpty() ? text : problem))
                .toStdString());
        return;
    }
    diagLog("netphone: an unknown request on the single-instance socket");
}
