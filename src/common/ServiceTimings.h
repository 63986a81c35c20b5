// The waits that the service's protocols fix, in one place: the call manager's connect
// time-out, ping period and hang-up delay, and the HTTP transport's time-out. The defaults
// are the protocols' values; tests shorten them, nothing else changes them.
//
// Threads: any. The values are read when they are used (a manager made, a timer started,
// a request sent); setServiceTimings() takes effect from the next such use.
#pragma once

struct ServiceTimings {
    int connectTimeoutMs = 4000;     // the call manager's connection attempt
    int pingPeriodMs = 15000;        // Ping, the first one a period after connecting
    int hangupDelayMs = 1000;        // from Bye (or a refusal) to the clearing
    int requestTimeoutSeconds = 20;  // an HTTP request, from connecting to the last byte
};

// The values in force.
ServiceTimings serviceTimings();
// Replaces them (tests).
void setServiceTimings(const ServiceTimings& timings);
