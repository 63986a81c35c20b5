// Bounded queue of fixed-size byte frames made of two FrameLists (free and queued), held
// by a FramePool.
// A full FIFO overwrites its oldest frame; the push never fails.
//
// Threads: not thread-safe; the owner holds its lock around every call. Create
// allocates (call start); Push, Pop and the queries never allocate, free or block.
#pragma once

#include <cstdint>

#include "FramePool.h"

class FIFO {
  public:
    FIFO();
    ~FIFO();
    FIFO(const FIFO&) = delete;
    FIFO& operator=(const FIFO&) = delete;

    // Discards any earlier lists and makes count free frames of size bytes.
    void Create(int32_t count, int32_t size);

    // Queues length bytes (at most the frame size; longer input is cut to the frame
    // size). When full, the oldest queued frame is reused and lost. Does nothing
    // before Create.
    void Push(const void* source, int32_t length);
    // Copies the oldest frame (frame-size bytes) to destination and frees its node.
    // When empty, destination is zero-filled and the result is false; before Create
    // the result is false and destination is untouched.
    bool Pop(void* destination);

    int32_t GetBufferCount() const;
    int32_t GetFreeCount() const;
    int32_t GetMaxCount() const { return mMaxCount; }
    int32_t GetSequence() const { return mSeq; }
    int32_t GetBufSize() const { return mBufSize; }

  private:
    FramePool mFrames;
    bool mCreated = false;
    int32_t mBufSize = 0;
    int32_t mSeq = 0;
    int32_t mMaxCount = 0;
};
