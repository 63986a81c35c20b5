// The holder of a class's one instance per process: created on the first sharedInstance()
// (get) or create(), kept to the end of the process, a second create() refused. Each
// single-instance class keeps one SharedInstance in its .cpp, and its own
// sharedInstance() / create() forward to get() / create() with the function that makes
// the instance (which may refuse, returning nullptr; the next call then tries again).
//
// A holder given a reset name leaves word with SingleInstances (SingleInstances.h) when it
// creates the instance, so that SingleInstances::resetForTests() deletes the instance and
// the next use makes a new one, which reads the environment of that moment. A holder
// without a reset name keeps its instance whatever happens (the shell's services, once
// installed where the screens find them, are never taken back).
//
// Threads, by the second template argument:
// - SharedInstanceAnyThread: get() and create() from any thread; they make the instance
//   under the holder's own lock, so that callers on different threads obtain the same one.
//   The make function runs under that lock and must not use the same holder.
// - SharedInstanceOneThread: every call from one thread (the GUI thread for widget
//   services); no lock. Debug builds check that every call comes from the thread that
//   made the first one.
// The reset function runs under the holder's lock, the after-reset function after it.
#pragma once

#include <cassert>
#include <mutex>
#include <thread>

#include "SingleInstances.h"

// A std::mutex: for classes used from several threads.
class SharedInstanceAnyThread {
  public:
    void lock() { m_mutex.lock(); }
    void unlock() { m_mutex.unlock(); }

  private:
    std::mutex m_mutex;
};

// No lock: for classes used from one thread only.
class SharedInstanceOneThread {
  public:
    void lock() {
#ifndef NDEBUG
        if (m_owner == std::thread::id()) m_owner = std::this_thread::get_id();
        assert(m_owner == std::this_thread::get_id() && "a one-thread instance on another thread");
#endif
    }
    void unlock() {}

  private:
#ifndef NDEBUG
    std::thread::id m_owner;
#endif
};

template <class T, class Threads = SharedInstanceAnyThread>
class SharedInstance {
  public:
    using AfterReset = void (*)();

    // Holds the instance in `*holder` (the class's global reference, which others read),
    // or in a pointer of its own when `holder` is null. `resetName` (a text that lives as
    // long as the process) lets tests forget the instance; null: the instance is never
    // forgotten.
    constexpr explicit SharedInstance(T** holder = nullptr, const char* resetName = nullptr,
                                      AfterReset afterReset = nullptr)
        : m_holder(holder ? holder : &m_own), m_resetName(resetName), m_afterReset(afterReset) {}

    SharedInstance(const SharedInstance&) = delete;
    SharedInstance& operator=(const SharedInstance&) = delete;

    // The instance; made by `make` if there is none yet. Null only while `make` refuses.
    template <class Make>
    T* get(Make make) {
        std::lock_guard lock(m_threads);
        if (!*m_holder) makeLocked(make);
        return *m_holder;
    }

    // Makes the instance if there is none yet and returns it; nullptr once one exists
    // (or when `make` refuses).
    template <class Make>
    T* create(Make make) {
        std::lock_guard lock(m_threads);
        if (*m_holder) return nullptr;
        return makeLocked(make);
    }

  private:
    template <class Make>
    T* makeLocked(Make& make) {
        T* made = make();
        if (!made) return nullptr;
        *m_holder = made;
        // Under the holder's lock; resetForTests() calls reset() without the registry's.
        if (m_resetName) SingleInstances::registerReset(m_resetName, [this] { reset(); });
        return made;
    }

    void reset() {
        {
            std::lock_guard lock(m_threads);
            delete *m_holder;
            *m_holder = nullptr;
        }
        if (m_afterReset) m_afterReset();
    }

    Threads m_threads;
    T* m_own = nullptr;
    T** m_holder;
    const char* m_resetName;
    AfterReset m_afterReset;
};
