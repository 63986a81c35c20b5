// The piece that FIFO and JitterBuffer share: a fixed set of preallocated frame nodes
// split between a free list and a list of queued frames. A node taken from the free list
// (or, when none is free, the oldest queued one, whose frame is then lost) is filled by
// the owner and queued; a node read from the queue goes back to the free list.
//
// Threads: not thread-safe; the owner serialises every call under its own lock. Create
// allocates; every other call only moves nodes between the two lists.
#pragma once

#include <cstdint>

#include "FrameList.h"

class FramePool {
  public:
    // Discards every node made before and makes count free nodes of size bytes.
    void Create(int32_t count, int32_t size);

    // A free node; null when none is free.
    FrameNode* TakeFree() { return freeFrames.Pop(); }
    // The oldest queued node (the tail: the smallest number in an ordered queue), out of
    // the queue; null when nothing is queued.
    FrameNode* TakeOldest() { return curFrames.Pop(); }
    // A free node, or else the oldest queued one; null only when there are no nodes.
    FrameNode* TakeForPush() {
        FrameNode* node = TakeFree();
        return node != nullptr ? node : TakeOldest();
    }
    // Queues a node as the newest (first-in-first-out order).
    void Queue(FrameNode* node) { curFrames.Push(node); }
    // Queues a node in sequence order (see FrameList::Insert).
    void QueueInOrder(FrameNode* node) { curFrames.Insert(node); }
    // Gives a node back to the free list.
    void Release(FrameNode* node) { freeFrames.Push(node); }

    int32_t QueuedCount() const { return curFrames.Count(); }
    int32_t FreeCount() const { return freeFrames.Count(); }
    // Sequence number of the oldest queued node, -1 when none (FrameList::GetReadSeq).
    int32_t OldestSeq() const { return curFrames.GetReadSeq(); }

  private:
    FrameList freeFrames;
    FrameList curFrames;
};
