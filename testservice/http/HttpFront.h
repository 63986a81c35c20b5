// The connection side of the HTTP service: a listening socket with a deep backlog, an
// accept loop of its own, a pool of worker threads, and a time bound on every
// connection, so that slow or idle clients cannot hold the service. The HTTP library
// parses and answers the requests of each accepted connection on a worker.
//
// Time bounds: a whole request (head and body) must arrive within requestTime of a
// worker taking the connection, or of the previous reply (plus keepAliveIdle for a
// kept-alive connection); a connection past its bound is shut down. While a route handler runs the
// bound is off: the handler calls requestReceived() first, and the library's logger
// calls replied() once the reply is written.
//
// Threads: bind() and run() on one thread (run blocks until stop()); stop() from any
// thread; requestReceived() and replied() on the worker serving the request.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

class HttpFront {
  public:
    struct Limits {
        int workers = 64;
        std::chrono::milliseconds requestTime{10000};
        std::chrono::milliseconds keepAliveIdle{5000};
        std::size_t maxQueued = 1024;  // accepted connections waiting for a worker
        int backlog = 128;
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
        std::uint64_t accepted = 0, cut = 0, refused = 0;
    };
    Counters counters() const;

  private:
    struct Conn;
    void worker();
    void cutExpired(std::chrono::steady_clock::time_point now);
    void acceptAll(std::chrono::steady_clock::time_point now);

    httplib::Server& m_server;
    Limits m_limits;
    int m_listenFd = -1;
    int m_wakeFd = -1;
    int m_port = 0;
    std::chrono::steady_clock::time_point m_acceptPausedUntil{};
    std::chrono::steady_clock::time_point m_lastRefusalLog{};
    std::uint64_t m_refusalsSinceLog = 0;

    mutable std::mutex m_mutex;  // guards the members below
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::deque<std::shared_ptr<Conn>> m_queue;
    std::map<Conn*, std::shared_ptr<Conn>> m_live;
    Counters m_counters;
    std::vector<std::thread> m_workers;
};
