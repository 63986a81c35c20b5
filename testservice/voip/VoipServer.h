// The VoIP side of netphone-service: TCP signalling (encrypted requests in, plain-text
// acks out) and one UDP media leg per accepted call, all served by one loop thread.
//
// Places: at most maxConnections signalling connections, maxPerPeer from one address.
// A connection must send a whole known request within firstRequestMs of its accept and
// then one every idleTimeoutMs; at the overall cap, and at its address's cap, the oldest
// connection (of that address) that has sent none yet is closed for the newcomer, which
// is refused only when there is none. A request longer than any the client sends is
// answered "109 Call Failed" and the connection closed.
//
// Threads: start/stop and the accessors from any one controlling thread; the loop runs
// on its own thread and is the only user of the connections, the media legs and the
// account store hooks.
#pragma once

#include "VoipAccounts.h"
#include "VoipOptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct MenuSpeech;

class VoipServer {
  public:
    VoipServer(VoipOptions options, VoipAccounts& accounts);
    ~VoipServer();
    VoipServer(const VoipServer&) = delete;
    VoipServer& operator=(const VoipServer&) = delete;

    // Makes the spoken menu when --menu asks for one (espeak-ng runs here, never during
    // calls), binds the listening socket and starts the loop thread.
    bool start(std::string* error);
    // Ends the loop; open calls are billed and closed. Safe to call twice.
    void stop();

    const std::string& address() const { return m_options.address; }
    std::uint16_t port() const { return m_port; }

    struct Stats {
        std::atomic<std::uint64_t> connections{0}, invites{0}, accepted{0}, refused{0}, pings{0},
            byes{0}, billedCents{0}, droppedChars{0}, refusedConnections{0}, evictedConnections{0},
            cutConnections{0};
    };
    const Stats& stats() const { return m_stats; }

  private:
    struct Impl;
    void run();

    VoipOptions m_options;
    VoipAccounts& m_accounts;
    std::unique_ptr<MenuSpeech> m_menu;  // with --menu; read-only once the loop runs
    int m_listenFd = -1;
    int m_wakeFd = -1;
    std::uint16_t m_port = 0;
    std::thread m_thread;
    Stats m_stats;
};
