// Annotations for clang's thread-safety analysis (-Wthread-safety), and a mutex and a
// scoped lock the analysis understands. Under other compilers the annotations are empty
// and Mutex is a plain std::mutex.
//
// Threads: Mutex and MutexLock are as thread-safe as std::mutex; neither allocates.
#pragma once

#include <mutex>

#if defined(__clang__)
#define NP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define NP_THREAD_ANNOTATION(x)
#endif

#define NP_CAPABILITY(x) NP_THREAD_ANNOTATION(capability(x))
#define NP_SCOPED_CAPABILITY NP_THREAD_ANNOTATION(scoped_lockable)
#define NP_GUARDED_BY(x) NP_THREAD_ANNOTATION(guarded_by(x))
#define NP_PT_GUARDED_BY(x) NP_THREAD_ANNOTATION(pt_guarded_by(x))
#define NP_REQUIRES(...) NP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define NP_ACQUIRE(...) NP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define NP_RELEASE(...) NP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define NP_EXCLUDES(...) NP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NP_RETURN_CAPABILITY(x) NP_THREAD_ANNOTATION(lock_returned(x))

class NP_CAPABILITY("mutex") Mutex {
  public:
    void lock() NP_ACQUIRE() { mMutex.lock(); }
    void unlock() NP_RELEASE() { mMutex.unlock(); }

  private:
    std::mutex mMutex;
};

// Holds a Mutex for its scope.
class NP_SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) NP_ACQUIRE(mutex) : mMutex(mutex) { mMutex.lock(); }
    ~MutexLock() NP_RELEASE() { mMutex.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

  private:
    Mutex& mMutex;
};
