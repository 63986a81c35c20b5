#include "AddressRace.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace WebAPI {

namespace {

struct PendingLookup {
    Lookup result;
    bool done = false;
    QEventLoop* loop = nullptr;  // while lookUp waits
};

// Takes a lookup's answer. A lookup whose time ran out goes on to its end on the lookup's
// own thread, and its answer then still comes here: the receiver outlives lookUp() for it
// and deletes itself once it has come. (A receiver deleted first, an aborted lookup or a
// lambda for a slot each leave the lookup's callback behind.) Receivers still waiting are
// listed, so that those a process ends with are known rather than lost.
class LookupReceiver : public QObject {
    Q_OBJECT
  public:
    explicit LookupReceiver(std::shared_ptr<PendingLookup> pending)
        : m_pending(std::move(pending)) {
        std::lock_guard lock(waitingMutex());
        waiting().insert(this);
    }
    ~LookupReceiver() override {
        std::lock_guard lock(waitingMutex());
        waiting().erase(this);
    }

  public slots:
    void lookedUp(const QHostInfo& info) {
        deleteLater();
        if (m_pending->done) return;
        m_pending->done = true;
        if (info.error() == QHostInfo::NoError) m_pending->result.addresses = info.addresses();
        if (m_pending->loop) m_pending->loop->quit();
    }

  private:
    static std::mutex& waitingMutex() {
        static auto* m = new std::mutex;  // used until the process ends
        return *m;
    }
    static std::set<LookupReceiver*>& waiting() {
        static auto* w = new std::set<LookupReceiver*>;
        return *w;
    }

    std::shared_ptr<PendingLookup> m_pending;
};

}  // namespace

bool worthRacing(const QList<QHostAddress>& addresses) {
    int v4 = 0, v6 = 0;
    for (const QHostAddress& a : addresses) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            ++v4;
        else
            ++v6;
    }
    return v4 > 1 || v6 > 1;
}

RaceResult firstReachable(const QList<QHostAddress>& addresses, quint16 port,
                          std::chrono::milliseconds limit) {
    RaceResult result;
    if (addresses.isEmpty()) return result;
    QEventLoop loop;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    qsizetype next = 0, failed = 0;
    bool done = false;
    QTimer stagger, deadline;
    stagger.setSingleShot(true);
    deadline.setSingleShot(true);
    const auto finish = [&](RaceResult::Kind kind, const QHostAddress& address) {
        if (done) return;
        done = true;
        result.kind = kind;
        result.address = address;
        loop.quit();
    };
    std::function<void()> startNext = [&] {
        if (done || next >= addresses.size()) return;
        const QHostAddress address = addresses[next++];
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket* s = socket.get();
        sockets.push_back(std::move(socket));
        s->setProxy(QNetworkProxy::NoProxy);
        QObject::connect(s, &QTcpSocket::connected, &loop,
                         [&, address] { finish(RaceResult::Kind::Won, address); });
        QObject::connect(s, &QTcpSocket::errorOccurred, &loop, [&, s] {
            if (s->property("failed").toBool()) return;
            s->setProperty("failed", true);
            if (++failed == addresses.size())
                finish(RaceResult::Kind::AllFailed, {});
            else
                startNext();
        });
        stagger.start(kRaceStagger);
        s->connectToHost(address, port);
    };
    QObject::connect(&stagger, &QTimer::timeout, &loop, [&] { startNext(); });
    QObject::connect(&deadline, &QTimer::timeout, &loop,
                     [&] { finish(RaceResult::Kind::TimedOut, {}); });
    deadline.start(limit);
    startNext();
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    for (auto& s : sockets) {
        s->disconnect();
        s->abort();
    }
    return result;
}

Lookup lookUp(const QString& host, std::chrono::milliseconds limit) {
    const auto pending = std::make_shared<PendingLookup>();
    QEventLoop loop;
    pending->loop = &loop;
    auto* receiver = new LookupReceiver(pending);
    QHostInfo::lookupHost(host, receiver, SLOT(lookedUp(QHostInfo)));
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (pending->done) return;
        pending->done = true;
        pending->result.timedOut = true;
        loop.quit();
    });
    deadline.start(limit);
    if (!pending->done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    pending->loop = nullptr;
    return pending->result;
}

}  // namespace WebAPI

#include "AddressRace.moc"
