// A FIFO together with the lock that guards it, and the number of frames it held after
// its last push or pop, which may be read without the lock.
//
// Threads: Create before the queue is shared (it allocates). Push, Pop and
// GetBufferCount take the queue's lock for that one operation. A caller that keeps state
// of its own under the same lock holds GetMutex() (MutexLock) around several of the
// *Locked operations. Nothing here allocates after Create, and the lock is held only
// for the queue operation itself.
#pragma once

#include <atomic>
#include <cstdint>

#include "FIFO.h"
#include "ThreadSafety.h"

class LockedFifo {
  public:
    // Discards any earlier frames and makes count free frames of size bytes.
    void Create(int32_t count, int32_t size) NP_EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        mFifo.Create(count, size);
        mQueued.store(mFifo.GetBufferCount());
    }

    // Queues length bytes (a full queue loses its oldest frame); returns the number of
    // frames that were queued before.
    int32_t Push(const void* source, int32_t length) NP_EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        const int32_t before = mFifo.GetBufferCount();
        PushLocked(source, length);
        return before;
    }
    // As FIFO::Pop.
    bool Pop(void* destination) NP_EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        return PopLocked(destination);
    }
    int32_t GetBufferCount() NP_EXCLUDES(mMutex) {
        MutexLock lock(mMutex);
        return mFifo.GetBufferCount();
    }
    // The count stored by the last push or pop; a hint for a thread that waits for
    // frames, exact once the pushing and popping threads have synchronised.
    int32_t GetQueued() const { return mQueued.load(); }

    Mutex& GetMutex() NP_RETURN_CAPABILITY(mMutex) { return mMutex; }
    void PushLocked(const void* source, int32_t length) NP_REQUIRES(mMutex) {
        mFifo.Push(source, length);
        mQueued.store(mFifo.GetBufferCount());
    }
    bool PopLocked(void* destination) NP_REQUIRES(mMutex) {
        const bool popped = mFifo.Pop(destination);
        mQueued.store(mFifo.GetBufferCount());
        return popped;
    }
    int32_t GetBufferCountLocked() const NP_REQUIRES(mMutex) { return mFifo.GetBufferCount(); }

  private:
    Mutex mMutex;
    FIFO mFifo NP_GUARDED_BY(mMutex);
    std::atomic<int32_t> mQueued{0};
};
