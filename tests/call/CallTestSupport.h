// Shared pieces of the call and end-to-end tests: a private home for the settings
// stores, an event loop that waits on conditions, a recorder of the call notifications,
// a real netphone-service process on free ports, and a small canned signalling server
// for the acks the real service never sends.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "NotificationCenter.h"
#include "SingleInstances.h"

namespace calltest {

inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "calltest";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    return *QCoreApplication::instance();
}

// Runs the event loop until the condition holds or the time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000) {
    app();
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.start(5);
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        // Blocks until an event arrives; the tick bounds the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs the event loop for a while (for checks that something does NOT happen).
inline void runFor(int ms) {
    QElapsedTimer clock;
    clock.start();
    waitUntil([&] { return clock.elapsed() >= ms; }, ms + 1000);
}

// Points every settings and documents location at a fresh folder of its own, with the
// single-instance managers made afresh there.
class PrivateHome {
  public:
    PrivateHome() {
        const QByteArray base = m_dir.path().toUtf8();
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QByteArray path = base + "/" + v;
            QDir().mkpath(QString::fromUtf8(path));
            setenv(v, path.constData(), 1);
        }
        const QByteArray docs = base + "/HOME/Documents";
        QDir().mkpath(QString::fromUtf8(docs));
        setenv("XDG_DOCUMENTS_DIR", docs.constData(), 1);
        // The single instances of an earlier test in this process still point elsewhere.
        SingleInstances::resetForTests();
    }
    QString path() const { return m_dir.path(); }

  private:
    QTemporaryDir m_dir;
};

struct Event {
    std::string name;
    std::string text;
    std::map<std::string, std::string> dict;
    qint64 atMs;
};

// Records the notifications of a call with the time they were posted.
class NotificationLog {
  public:
    NotificationLog() {
        m_clock.start();
        for (const char* n : {nf::kVoipEsta, nf::kVoipRing, nf::kVoipCleared, nf::kVoiRefused,
                              nf::kVoipClosed, nf::kSoundStart, nf::kSoundStop}) {
            m_observers.emplace_back(n, [this](const Notification& note) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_events.push_back({note.name, note.text, note.dict, m_clock.elapsed()});
            });
        }
    }
    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<Event> named(const std::string& name) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(e);
        return out;
    }
    std::size_t count(const std::string& name) const { return named(name).size(); }
    // The names in order, without the sound channel's own notifications.
    std::vector<std::string> callNames() const {
        std::vector<std::string> out;
        for (auto& e : events())
            if (e.name != nf::kSoundStart && e.name != nf::kSoundStop) out.push_back(e.name);
        return out;
    }
    qint64 now() const { return m_clock.elapsed(); }

  private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<ScopedObserver> m_observers;
    QElapsedTimer m_clock;
};

// A netphone-service process on free ports, stopped at destruction.
class ServiceProcess {
  public:
    explicit ServiceProcess(QStringList extraArgs = {}) {
        app();
        QStringList args{"--http",      "127.0.0.1:0", "--voip",
                         "127.0.0.1:0", "--db",        m_dir.path() + "/accounts.sqlite"};
        args += extraArgs;
        m_process.setProgram(QStringLiteral(NETPHONE_SERVICE_BIN));
        m_process.setArguments(args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.setStandardErrorFile(m_dir.path() + "/service.log");
        m_process.start();
        if (!m_process.waitForStarted(10000)) return;
        QByteArray line;
        QElapsedTimer clock;
        clock.start();
        while (!line.contains('\n') && clock.elapsed() < 20000 &&
               m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(200);
            line += m_process.readAllStandardOutput();
        }
        const QJsonObject ready = QJsonDocument::fromJson(line.trimmed()).object();
        m_http = ready.value("http").toString();
        const QString voip = ready.value("voip").toString();
        m_voipHost = voip.section(':', 0, 0);
        m_voipPort = voip.section(':', 1, 1).toInt();
    }
    // The service must have stayed up, stop cleanly on SIGTERM and report no
    // sanitizer finding.
    ~ServiceProcess() {
        if (m_process.state() == QProcess::NotRunning) {
            ADD_FAILURE() << "netphone-service ended early:\n" << logText().toStdString();
            return;
        }
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
            ADD_FAILURE() << "netphone-service did not stop on SIGTERM";
            return;
        }
        const QString log = logText();
        EXPECT_EQ(m_process.exitStatus(), QProcess::NormalExit) << log.toStdString();
        EXPECT_EQ(m_process.exitCode(), 0) << log.toStdString();
        EXPECT_FALSE(log.contains("Sanitizer") || log.contains("runtime error"))
            << log.toStdString();
    }
    bool ok() const { return m_voipPort > 0 && !m_http.isEmpty(); }
    QString url() const { return "http://" + m_http; }
    QString voipHost() const { return m_voipHost; }
    int voipPort() const { return m_voipPort; }
    QString logText() const {
        QFile f(m_dir.path() + "/service.log");
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }
    QString dir() const { return m_dir.path(); }
    qint64 pid() const { return m_process.processId(); }

  private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_http, m_voipHost;
    int m_voipPort = 0;
};

// A signalling server inside the test: it accepts one connection and keeps what the
// client wrote; the test writes whatever acks it likes.
class CannedServer {
  public:
    CannedServer() {
        app();
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_peer = m_server.nextPendingConnection();
            QObject::connect(m_peer, &QTcpSocket::readyRead,
                             [this] { m_received += m_peer->readAll(); });
        });
    }
    int port() const { return m_server.serverPort(); }
    QTcpSocket* peer() const { return m_peer; }
    bool waitForPeer() {
        return waitUntil([this] { return m_peer != nullptr; });
    }
    void write(const QByteArray& bytes) {
        m_peer->write(bytes);
        m_peer->flush();
    }
    const QByteArray& received() const { return m_received; }

  private:
    QTcpServer m_server;
    QTcpSocket* m_peer = nullptr;
    QByteArray m_received;
};

}  // namespace calltest
