// Shared pieces of the call and end-to-end tests: a recorder of the call notifications
// and a small canned signalling server for the acks the real service never sends; with
// the event-loop waits and the service harness (scratch homes, a real netphone-service
// process on free ports). Used on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ClosedPort.h"
#include "EventWait.h"
#include "NotificationCenter.h"
#include "ServiceHarness.h"

namespace calltest {

using testsupport::closedPort;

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

// A signalling server inside the test: it accepts one connection and keeps what the
// client wrote; the test writes whatever acks it likes.
class CannedSignallingServer {
  public:
    CannedSignallingServer() {
        testsupport::app();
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
        return testsupport::waitEvents([this] { return m_peer != nullptr; });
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
