/*
 * Empties both lists before allocating, so the free list starts from nothing.
 */
#include "FramePool.h"

void FramePool::Create(int32_t count, int32_t size) {
    freeFrames.Clear();
    curFrames.Clear();
    freeFrames.CreateList(count, size);
}
