// The connections a listener of netphone-service turned away or closed before they made a
// request, counted between log lines so that a crowd of them costs one line a second.
//
// Threads: one tally per listener, used by its accept loop only.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

struct ConnectionTally {
    std::uint64_t refused = 0;   // over a cap
    std::uint64_t evicted = 0;   // closed at the overall cap for a newcomer
    std::uint64_t cut = 0;       // no request in time
    std::uint64_t deferred = 0;  // accepting paused, out of descriptors

    // The log line of the counts since the last one ("http: 3 connections refused ..."),
    // at most one a second; empty when there is none to write. `request` names what the
    // side waits for ("whole request", "valid request").
    std::string takeLine(std::chrono::steady_clock::time_point now, const char* side,
                         const char* request) {
        if (refused + evicted + cut + deferred == 0 || now - m_lastLine < std::chrono::seconds(1))
            return {};
        char line[320];
        std::snprintf(line, sizeof line,
                      "%s: %llu connections refused (limits), %llu evicted (no %s yet), %llu cut "
                      "(no %s in time), accepting deferred %llu times (out of descriptors)",
                      side, static_cast<unsigned long long>(refused),
                      static_cast<unsigned long long>(evicted), request,
                      static_cast<unsigned long long>(cut), request,
                      static_cast<unsigned long long>(deferred));
        refused = evicted = cut = deferred = 0;
        m_lastLine = now;
        return line;
    }

  private:
    std::chrono::steady_clock::time_point m_lastLine{};
};
