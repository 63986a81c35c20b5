// An event count that lets a thread sleep until another thread has something for it.
// The waiter reads epoch(), tests its condition, and sleeps with wait(epoch) or
// waitUntil(epoch, deadline) only if the condition did not hold; a notify() made after the
// epoch was read makes the wait return at once, so no wake-up is ever lost.
//
// Threads: notify() from any thread, audio callbacks included: it never allocates, takes
// no lock and makes a system call only when a thread is asleep on the event. The waits
// may be made by several threads at once; each notify() wakes them all.
#pragma once

#include <atomic>
#include <cstdint>

class WakeEvent {
  public:
    WakeEvent() = default;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    std::uint32_t epoch() const noexcept { return m_epoch.load(std::memory_order_seq_cst); }
    void notify() noexcept;
    // Returns once the epoch differs from `seen` (or, rarely, spuriously).
    void wait(std::uint32_t seen) noexcept;
    // As wait(), but gives up at `deadlineNs` (CLOCK_MONOTONIC nanoseconds). False when the
    // deadline passed with the epoch unchanged.
    bool waitUntil(std::uint32_t seen, std::int64_t deadlineNs) noexcept;

    // CLOCK_MONOTONIC now, in nanoseconds.
    static std::int64_t nowNs() noexcept;

  private:
    std::atomic<std::uint32_t> m_epoch{0};
    std::atomic<std::uint32_t> m_sleepers{0};
};
