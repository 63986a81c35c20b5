#include "SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "InertText.h"
#include "Log.h"
#include "ShellOptions.h"

namespace {
constexpr int kConnectMs = 500;
constexpr int kRetryMs = 50;
// A request is one short line; a peer that sends more is cut off.
constexpr qsizetype kMaxRequest = 1024;
constexpr int kFirstBackoffMs = 50;
constexpr int kMaxBackoffMs = 1000;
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
    m_closing = true;
    for (QLocalSocket* socket : findChildren<QLocalSocket*>()) delete socket;
    // The socket goes before the lock (a member, released after this body), so that a
    // later start that takes the lock finds no socket of this process.
    if (m_listenFd >= 0) {
        delete m_notifier;
        ::close(m_listenFd);
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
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
    const QString path = socketPath();
    const QByteArray name = QFile::encodeName(path);
    auto fail = [&](const QString& why) {
        diagLog(QStringLiteral("netphone: cannot listen on %1 (%2); later starts will not "
                               "reach this one")
                    .arg(path, why)
                    .toStdString());
        if (m_listenFd >= 0) ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    };
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() >= qsizetype(sizeof addr.sun_path)) return fail(QStringLiteral("too long"));
    std::memcpy(addr.sun_path, name.constData(), std::size_t(name.size()));
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Under the lock no other client of this profile runs: a socket there is a leftover.
    ::unlink(name.constData());
    // The user's only (made so, not changed after).
    const mode_t mask = ::umask(077);
    const int bound = ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int bindErrno = errno;
    ::umask(mask);
    if (bound != 0) return fail(QString::fromLocal8Bit(std::strerror(bindErrno)));
    if (::listen(m_listenFd, 64) != 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    m_notifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::acceptPending);
    return true;
}

void SingleInstance::acceptPending() {
    while (m_open < kMaxHandOvers) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            m_backoffMs = 0;
            adopt(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // The connection stays in the backlog; the listener stays. Accepting waits a
            // moment, so that a readable listener does not spin.
            // Said once a minute at most.
            if (m_outOfFilesSaid.hasExpired()) {
                diagLog(
                    "netphone: out of descriptors on the single-instance socket; "
                    "accepting again shortly");
                m_outOfFilesSaid.setRemainingTime(60000);
            }
            m_backoffMs =
                std::min(m_backoffMs > 0 ? m_backoffMs * 2 : kFirstBackoffMs, kMaxBackoffMs);
            m_backingOff = true;
            m_notifier->setEnabled(false);
            QTimer::singleShot(m_backoffMs, this, [this] {
                m_backingOff = false;
                m_notifier->setEnabled(true);
                acceptPending();
            });
        }
        return;  // none left (EAGAIN), or waiting
    }
    // At the cap: the others wait until one of these ends.
    m_notifier->setEnabled(false);
}

void SingleInstance::adopt(int fd) {
    auto* socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        return;
    }
    ++m_open;
    connect(socket, &QObject::destroyed, this, [this] {
        if (!m_closing) connectionEnded();
    });
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, &QLocalSocket::abort);
    idle->start(kIdleMs);
    QTimer::singleShot(kLifeMs, socket, &QLocalSocket::abort);
    // The request read so far, and whether a refusal was logged for this connection.
    auto buffer = std::make_shared<QByteArray>();
    auto refusedOnce = std::make_shared<bool>(false);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer, refusedOnce, idle] {
        idle->start(kIdleMs);
        *buffer += socket->readAll();
        qsizetype newline;
        qsizetype from = 0;
        while ((newline = buffer->indexOf('\n', from)) >= 0) {
            if (!handle(buffer->mid(from, newline - from), *refusedOnce)) *refusedOnce = true;
            from = newline + 1;
        }
        buffer->remove(0, from);
        if (buffer->size() > kMaxRequest) {
            diagLog("netphone: an over-long request on the single-instance socket");
            socket->abort();
        }
    });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::errorOccurred, socket, &QObject::deleteLater);
}

void SingleInstance::connectionEnded() {
    --m_open;
    if (m_backingOff || !m_notifier) return;
    m_notifier->setEnabled(true);
    QTimer::singleShot(0, this, &SingleInstance::acceptPending);
}

bool SingleInstance::handle(const QByteArray& line, bool quiet) {
    if (line == kShow) {
        emit reopenRequested();
        return true;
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
            return true;
        }
        if (!quiet)
            diagLog(("netphone: a handed-over number was refused: " +
                     terminalText(inertText(problem.isEmpty() ? text : problem)))
                        .toStdString());
        return false;
    }
    if (!quiet) diagLog("netphone: an unknown request on the single-instance socket");
    return false;
}
