// Not a plain single-producer, single-consumer ring: its producer may take entries back.
// A fixed ring of Capacity small values handed from one thread to another without a lock:
// one producer pushes, the consumer takes the oldest, and the producer may also take back
// entries the consumer has not taken yet (the oldest first), for instance ones that waited
// too long; each entry is taken exactly once, by whichever side takes it first.
//
// Threads: push() on the producer's thread only. pop() and popIf() on the consumer's
// thread, and on the producer's to take entries back. size() anywhere (a snapshot).
// Nothing allocates, frees or blocks after construction: the entries live in the ring,
// copied in and out word by word through atomics, and taking is one compare-and-swap
// on the read position (retried only when the other side took the same entry).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

template <class T, std::uint32_t Capacity>
class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>, "entries are copied as bytes");
    static_assert(Capacity > 0 && (Capacity & (Capacity - 1)) == 0,
                  "a power of two, so that the positions may wrap");
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

  public:
    static constexpr std::uint32_t kCapacity = Capacity;

    SpscRing() = default;
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // Producer: queues the value as the newest entry; false (nothing queued) when full.
    bool push(const T& value) {
        const std::uint32_t write = m_write.load(std::memory_order_relaxed);
        // Acquire: the taker's copy of the entry this slot held is finished.
        if (write - m_read.load(std::memory_order_acquire) >= Capacity) return false;
        Words words{};
        std::memcpy(words.data(), &value, sizeof(T));
        Slot& slot = m_slots[write % Capacity];
        for (std::size_t i = 0; i < kWords; ++i) slot[i].store(words[i], std::memory_order_relaxed);
        m_write.store(write + 1, std::memory_order_release);
        return true;
    }

    // Takes the oldest entry into `out`; false when the ring is empty.
    bool pop(T& out) {
        return popIf(out, [](const T&) { return true; });
    }

    // Takes the oldest entry into `out` when `wanted(entry)` holds; false when the ring is
    // empty or the oldest entry is not wanted (it then stays). `wanted` may also be shown a
    // copy that turns out stale (another side took that entry meanwhile) and is then
    // discarded: it only looks at the value.
    template <class Wanted>
    bool popIf(T& out, Wanted wanted) {
        std::uint32_t read = m_read.load(std::memory_order_relaxed);
        for (;;) {
            if (read == m_write.load(std::memory_order_acquire)) return false;
            Words words;
            const Slot& slot = m_slots[read % Capacity];
            for (std::size_t i = 0; i < kWords; ++i)
                words[i] = slot[i].load(std::memory_order_relaxed);
            T value;
            std::memcpy(static_cast<void*>(&value), words.data(), sizeof(T));
            // The copy is the entry at `read` if the read position is still `read` at the
            // swap below (a slot is refilled only after its entry has been taken); when
            // someone took it meanwhile, the swap fails and `read` moves on. An entry not
            // wanted is confirmed the same way, by swapping the position for itself.
            const bool take = wanted(value);
            if (m_read.compare_exchange_strong(read, take ? read + 1 : read,
                                               std::memory_order_acq_rel,
                                               std::memory_order_relaxed)) {
                if (take) out = value;
                return take;
            }
        }
    }

    // Entries queued and not taken, at some moment during the call.
    std::uint32_t size() const {
        const std::uint32_t read = m_read.load(std::memory_order_acquire);
        return m_write.load(std::memory_order_acquire) - read;
    }

  private:
    static constexpr std::size_t kWords = (sizeof(T) + 7) / 8;
    using Words = std::array<std::uint64_t, kWords>;
    using Slot = std::array<std::atomic<std::uint64_t>, kWords>;

    // The two positions on lines of their own, so that the sides do not share one.
    alignas(64) std::atomic<std::uint32_t> m_write{0};
    alignas(64) std::atomic<std::uint32_t> m_read{0};
    alignas(64) std::array<Slot, Capacity> m_slots{};
};
