// The connection side of the HTTP service: a listening socket with a deep backlog, an
// accept loop of its own, a pool of worker threads, and a time bound on every
// connection, so that slow or idle clients cannot hold the service. The HTTP library
// parses and answers the requests of each accepted connection on a worker.
//
// Stages of a connection: an accepted connection first waits in the accept loop, which
// looks at its input without reading it, until its whole first request (head and body)
// has arrived; only then is it queued for a worker. So a socket that never speaks, or
// trickles, holds no worker, only a descriptor and a place. Each connection carries one
// request (the library's keep-alive is off), so no worker waits for a second one.
//
// Time bounds: the first whole request must arrive within firstRequestTime of the
// accept; a connection without it is closed. Once queued, the request has requestTime to
// be read (the library still reads it; a busy pool does not count against it). A
// connection past its bound is closed (shut down when a worker has it). While a route
// handler runs the bound is off: the handler calls requestReceived() first, and the
// library's logger calls replied() once the reply is written; a kept-alive connection
// would then have keepAliveIdle + requestTime for its next request.
//
// Places: at most maxConnections open connections in all and maxPerPeer from one peer
// address. At its peer's cap the oldest connection of that peer that has no whole request
// yet is closed for the new one, at the overall cap the oldest of any peer (with none, the
// new one is refused); the same when accepting runs out of descriptors. A connection whose
// request is queued or served keeps its place and its time bound.
//
// Threads: bind() and run() on one thread (run blocks until stop(); the accept loop is
// the only user of the waiting connections); stop() from any thread; requestReceived()
// and replied() on the worker serving the request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionTally.h"

namespace httplib {
class Server;
}

class HttpFront {
  public:
    struct Limits {
        int workers = 0;  // 0: defaultWorkers()
        std::chrono::milliseconds firstRequestTime{5000};
        std::chrono::milliseconds requestTime{10000};
        std::chrono::milliseconds keepAliveIdle{5000};
        std::size_t maxConnections = 4096;
        std::size_t maxPerPeer = 256;
        int backlog = 1024;
    };
    // The worker count for this machine: enough that a few dozen slow clients leave
    // most workers free.
    static int defaultWorkers();

    HttpFront(httplib::Server& server, Limits limits);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and listens; port 0 picks a free port. False on failure.
    bool bind(const std::string& host, int port);
    int port() const { return m_port; }

    // Accepts and serves until stop(); every worker has ended when it returns.
    bool run();
    void stop();

    // The request of the current worker's connection is complete.
    static void requestReceived();
    // The reply is written; close: the connection ends now.
    static void replied(bool close);

    struct Counters {
        std::uint64_t accepted = 0, cut = 0, refused = 0, evicted = 0;
    };
    Counters counters() const;

  private:
    struct Conn;
    using ConnPtr = std::shared_ptr<Conn>;
    void worker();
    // Closes a connection no worker has taken; with m_mutex held.
    void dropUnserved(Conn& c);
    void cutExpired(std::chrono::steady_clock::time_point now);
    void acceptAll(std::chrono::steady_clock::time_point now);
    // Closes the oldest waiting connection (of `peer` only, when given); false when none
    // waits.
    bool evictOldestWaiting(const std::string* peer = nullptr);
    // Moves the waiting connections whose whole first request has come to the queue.
    void queueSpoken(std::chrono::steady_clock::time_point now);
    void logRefusals(std::chrono::steady_clock::time_point now);

    httplib::Server& m_server;
    Limits m_limits;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_epollFd = -1;  // the waiting connections
    int m_port = 0;

    // The accept loop's own: connections without a whole request yet, oldest first.
    std::list<ConnPtr> m_waiting;
    std::vector<char> m_peek;  // their input, looked at without reading it
    std::chrono::steady_clock::time_point m_acceptPausedUntil{};
    ConnectionTally m_tally;

    mutable std::mutex m_mutex;  // guards the members below
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::deque<ConnPtr> m_queue;
    std::map<Conn*, ConnPtr> m_live;               // queued or served
    std::map<std::string, std::size_t> m_perPeer;  // open connections by peer address
    std::size_t m_open = 0;                        // open connections in every stage
    Counters m_counters;
    std::vector<std::thread> m_workers;
};
