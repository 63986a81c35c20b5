// Wake-up counting: the context switches (voluntary plus involuntary) of the process's
// threads, which is what an idle-waiting thread costs. Per thread from
// /proc/self/task/*/status; the process total from getrusage(), which also keeps the
// switches of threads that have ended since.
//
// Threads: any thread, never on the audio path (reads files, allocates).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ThreadSwitches {
    int tid = 0;
    std::string name;               // the thread's name (comm)
    std::uint64_t switches = 0;     // voluntary plus involuntary
    std::uint64_t involuntary = 0;  // of them, preempted while runnable
};

// Every live thread of this process.
std::vector<ThreadSwitches> readThreadSwitches();
// Context switches of the whole process so far, ended threads included.
std::uint64_t processSwitches();

// Wake-ups over a stretch of time, from begin() to end().
class WakeupMeter {
  public:
    void begin();
    // The first end() after begin() closes the stretch; later calls change nothing.
    void end();
    bool measured() const { return m_ended; }

    double seconds() const;
    // Whole process, per second; 0 until measured.
    double perSecond() const;
    // Threads alive at end(), by name (threads of one name summed), per second. A thread
    // started after begin() counts from its start.
    std::map<std::string, double> perThreadPerSecond() const;
    // The involuntary part of perThreadPerSecond().
    std::map<std::string, double> perThreadInvoluntaryPerSecond() const;

  private:
    std::map<std::string, double> rates(bool involuntaryOnly) const;

    bool m_begun = false, m_ended = false;
    std::int64_t m_t0 = 0, m_t1 = 0;
    std::uint64_t m_total0 = 0, m_total1 = 0;
    std::vector<ThreadSwitches> m_threads0, m_threads1;
};
