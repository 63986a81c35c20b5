/*
 * Keeps the timings in four separate atomics, seeded from the struct's default member values and
 * read or replaced field by field.
 */
#include "ServiceTimings.h"

#include <atomic>

namespace {
// Each value on its own: a reader never sees a torn one.
std::atomic<int> g_connectTimeoutMs{ServiceTimings{}.connectTimeoutMs};
std::atomic<int> g_pingPeriodMs{ServiceTimings{}.pingPeriodMs};
std::atomic<int> g_hangupDelayMs{ServiceTimings{}.hangupDelayMs};
std::atomic<int> g_requestTimeoutSeconds{ServiceTimings{}.requestTimeoutSeconds};
}  // namespace

ServiceTimings serviceTimings() {
    return {g_connectTimeoutMs.load(), g_pingPeriodMs.load(), g_hangupDelayMs.load(),
            g_requestTimeoutSeconds.load()};
}

// No lock spans the four stores, so a concurrent serviceTimings() may return some new values and
// some old.
void setServiceTimings(const ServiceTimings& timings) {
    g_connectTimeoutMs = timings.connectTimeoutMs;
    g_pingPeriodMs = timings.pingPeriodMs;
    g_hangupDelayMs = timings.hangupDelayMs;
    g_requestTimeoutSeconds = timings.requestTimeoutSeconds;
}
