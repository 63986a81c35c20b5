/*
 * Push and Pop each take a node out of the pool, copy bytes and hand it back, so the two lists
 * together keep the same number of nodes. Neither touches the pool until Create has run.
 */
#include "FIFO.h"

#include <cstring>

FIFO::FIFO() = default;
FIFO::~FIFO() = default;

void FIFO::Create(int32_t count, int32_t size) {
    // CreateList makes no nodes for a negative size, so it becomes 0.
    if (size < 0) size = 0;
    mBufSize = size;
    mFrames.Create(count, size);
    mCreated = true;
    // Read back from the pool, so a count of -3 gives 0.
    mMaxCount = mFrames.FreeCount();
}

void FIFO::Push(const void* source, int32_t length) {
    if (!mCreated) return;
    FrameNode* node = mFrames.TakeForPush();  // full: the oldest frame is lost
    if (node == nullptr) return;              // capacity 0
    if (length > mBufSize) length = mBufSize;
    if (length > 0 && source != nullptr) std::memcpy(node->data, source, size_t(length));
    mFrames.Queue(node);
    ++mSeq;
}

bool FIFO::Pop(void* destination) {
    if (!mCreated) return false;
    FrameNode* node = mFrames.TakeOldest();
    if (node == nullptr) {
        if (mBufSize > 0) std::memset(destination, 0, size_t(mBufSize));
        return false;
    }
    if (mBufSize > 0) std::memcpy(destination, node->data, size_t(mBufSize));
    mFrames.Release(node);
    return true;
}

int32_t FIFO::GetBufferCount() const {
    return mFrames.QueuedCount();
}
int32_t FIFO::GetFreeCount() const {
    return mFrames.FreeCount();
}
