/*
 * Measures how often the process's threads are switched by comparing two snapshots of kernel
 * counters. WakeupMeter takes the per-thread figures from /proc and the process-wide total, with a
 * monotonic time, at begin() and again at end(). The rates are the differences divided by the
 * seconds between, so they stay 0 or empty until end() has closed a stretch that begin() opened.
 */
#include "ThreadWakeups.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "WakeEvent.h"

std::vector<ThreadSwitches> readThreadSwitches() {
    std::vector<ThreadSwitches> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return threads;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        if (!status) continue;  // ended meanwhile
        ThreadSwitches t;
        t.tid = std::atoi(entry->d_name);
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                const std::size_t at = line.find_first_not_of(" \t", 5);
                t.name = at == std::string::npos ? std::string() : line.substr(at);
            } else if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                // The prefix must stand at position 0, so the nonvoluntary line does not match
                // here. Both branches add to switches, so the order of the two lines does not
                // matter.
                t.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
            } else if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
                t.involuntary = std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
                t.switches += t.involuntary;
            }
        }
        threads.push_back(std::move(t));
    }
    closedir(dir);
    return threads;
}

std::uint64_t processSwitches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::uint64_t(u.ru_nvcsw) + std::uint64_t(u.ru_nivcsw);
}

void WakeupMeter::begin() {
    m_begun = true;
    m_ended = false;
    m_threads0 = readThreadSwitches();
    m_total0 = processSwitches();
    m_t0 = WakeEvent::nowNs();
}

void WakeupMeter::end() {
    if (!m_begun || m_ended) return;
    // The clock is read last in begin() and first here, which keeps the time spent reading /proc
    // out of the stretch.
    m_t1 = WakeEvent::nowNs();
    m_total1 = processSwitches();
    m_threads1 = readThreadSwitches();
    m_ended = true;
}

double WakeupMeter::seconds() const {
    return m_ended ? double(m_t1 - m_t0) * 1e-9 : 0.0;
}

double WakeupMeter::perSecond() const {
    const double s = seconds();
    return s > 0 ? double(m_total1 - m_total0) / s : 0.0;
}

std::map<std::string, double> WakeupMeter::perThreadPerSecond() const {
    return rates(false);
}

std::map<std::string, double> WakeupMeter::perThreadInvoluntaryPerSecond() const {
    return rates(true);
}

std::map<std::string, double> WakeupMeter::rates(bool involuntaryOnly) const {
    std::map<std::string, double> rates;
    const double s = seconds();
    if (s <= 0) return rates;
    for (const ThreadSwitches& t : m_threads1) {
        const std::uint64_t now = involuntaryOnly ? t.involuntary : t.switches;
        std::uint64_t before = 0;
        for (const ThreadSwitches& b : m_threads0) {
            const std::uint64_t then = involuntaryOnly ? b.involuntary : b.switches;
            // A thread absent from the first snapshot keeps before at 0. So does one whose earlier
            // count is larger, as when an id is reused: 900 then and 40 now counts 40, not a
            // wrapped difference.
            if (b.tid == t.tid && then <= now) before = then;
        }
        rates[t.name] += double(now - before) / s;
    }
    return rates;
}
