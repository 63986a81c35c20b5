#include "WakeEvent.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

// The epoch is the futex word itself.
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

namespace {

std::uint32_t* word(std::atomic<std::uint32_t>& a) {
    return reinterpret_cast<std::uint32_t*>(&a);
}

long futex(std::uint32_t* address, int op, std::uint32_t value, const timespec* timeout,
           std::uint32_t bits) {
    return syscall(SYS_futex, address, op, value, timeout, nullptr, bits);
}

}  // namespace

std::int64_t WakeEvent::nowNs() noexcept {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void WakeEvent::notify() noexcept {
    // Sequentially consistent on both sides: either the waiter sees the new epoch before it
    // sleeps, or this sees the waiter and wakes it.
    m_epoch.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0)
        futex(word(m_epoch), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, 0);
}

void WakeEvent::wait(std::uint32_t seen) noexcept {
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    // The kernel sleeps only while the word still holds `seen`.
    while (m_epoch.load(std::memory_order_seq_cst) == seen)
        futex(word(m_epoch), FUTEX_WAIT_PRIVATE, seen, nullptr, 0);
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
}

bool WakeEvent::waitUntil(std::uint32_t seen, std::int64_t deadlineNs) noexcept {
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    bool woken = true;
    const timespec deadline{time_t(deadlineNs / 1000000000), long(deadlineNs % 1000000000)};
    while (m_epoch.load(std::memory_order_seq_cst) == seen) {
        // An absolute CLOCK_MONOTONIC deadline (FUTEX_WAIT_BITSET without CLOCK_REALTIME).
        if (futex(word(m_epoch), FUTEX_WAIT_BITSET_PRIVATE, seen, &deadline,
                  FUTEX_BITSET_MATCH_ANY) != 0 &&
            errno == ETIMEDOUT) {
            woken = m_epoch.load(std::memory_order_seq_cst) != seen;
            break;
        }
    }
    m_sleepers.fetch_sub(1, std::memory_order_seq_cst);
    return woken;
}
