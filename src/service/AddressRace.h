// The address of a host to send a request to, when the host has several: the first that
// takes a TCP connection, tried side by side. The network stack tries the addresses of one
// family one after another, each for half a minute, so a silent first address would use up
// the whole time of a request; a host with one address of each family it already tries side
// by side, and is left to it.
//
// Threads: the calling thread, whose event loop runs while the race does (a local loop, user
// input excluded). Nothing is shared between calls.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

namespace WebAPI {

// A further address is tried this long after the one before, unless that one failed first.
inline constexpr std::chrono::milliseconds kRaceStagger{250};

// Whether the network stack would try some of `addresses` one after another: two or more
// of one family.
bool worthRacing(const QList<QHostAddress>& addresses);

struct RaceResult {
    enum class Kind {
        Won,        // `address` took a connection
        AllFailed,  // every address refused or failed
        TimedOut,   // the time ran out first
    };
    Kind kind = Kind::AllFailed;
    QHostAddress address;
};

// Connects to `addresses` on `port` in their order, each kRaceStagger after the one before
// (at once when one fails), until one connects, all have failed, or `limit` has passed.
// The connections are closed before this returns: the one that won is only a finding.
RaceResult firstReachable(const QList<QHostAddress>& addresses, quint16 port,
                          std::chrono::milliseconds limit);

struct Lookup {
    bool timedOut = false;
    QList<QHostAddress> addresses;  // empty when the name did not resolve
};
// The addresses of `host`, waiting at most `limit`.
Lookup lookUp(const QString& host, std::chrono::milliseconds limit);

}  // namespace WebAPI
