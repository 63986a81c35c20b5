#include "FIFO.h"

#include <cstring>

FIFO::FIFO() = default;
FIFO::~FIFO() = default;

void FIFO::Create(int32_t count, int32_t size) {
    freeFrames.reset();
    curFrames.reset();
    if (size < 0) size = 0;
    mBufSize = size;
    freeFrames = std::make_unique<FrameList>();
    freeFrames->CreateList(count, size);
    curFrames = std::make_unique<FrameList>();
    mMaxCount = freeFrames->Count();
}

void FIFO::Push(const void* source, int32_t length) {
    if (!freeFrames || !curFrames) return;
    FrameNode* node = freeFrames->Pop();
    if (node == nullptr) node = curFrames->Pop();
    if (node == nullptr) return;  // capacity 0
    if (length > mBufSize) length = mBufSize;
    if (length > 0 && source != nullptr) std::memcpy(node->data, source, size_t(length));
    curFrames->Push(node);
    ++mSeq;
}

bool FIFO::Pop(void* destination) {
    if (!freeFrames || !curFrames) return false;
    FrameNode* node = curFrames->Pop();
    if (node == nullptr) {
        if (mBufSize > 0) std::memset(destination, 0, size_t(mBufSize));
        return false;
    }
    if (mBufSize > 0) std::memcpy(destination, node->data, size_t(mBufSize));
    freeFrames->Push(node);
    return true;
}

int32_t FIFO::GetBufferCount() const {
    return curFrames ? curFrames->Count() : 0;
}
int32_t FIFO::GetFreeCount() const {
    return freeFrames ? freeFrames->Count() : 0;
}
