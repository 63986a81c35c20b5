#include "AddressRace.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace WebAPI {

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
    Lookup result;
    QEventLoop loop;
    bool done = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject receiver;
    const int id = QHostInfo::lookupHost(host, &receiver, [&](const QHostInfo& info) {
        if (done) return;
        done = true;
        if (info.error() == QHostInfo::NoError) result.addresses = info.addresses();
        loop.quit();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        if (done) return;
        done = true;
        result.timedOut = true;
        QHostInfo::abortHostLookup(id);
        loop.quit();
    });
    deadline.start(limit);
    if (!done) loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

}  // namespace WebAPI
