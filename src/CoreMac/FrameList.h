// Doubly linked list of preallocated frame nodes, used as a first-in-first-out queue
// (Push at the head, Pop at the tail) or kept in packet sequence order (Insert).
//
// Threads: not thread-safe; the owner serialises every call, including the count
// queries, under its own lock. Only CreateList allocates and only Clear/destruction
// frees; Push, Insert and Pop never allocate, free or block.
#pragma once

#include <cstdint>

struct FrameNode {
    int32_t size = 0;           // capacity of data in bytes, fixed when the node is made
    uint8_t* data = nullptr;    // frame bytes
    FrameNode* prev = nullptr;  // neighbour on the head (newer) side
    FrameNode* next = nullptr;  // neighbour on the tail (older) side
};

class FrameList {
  public:
    // Size of a stored media packet; only nodes of this size are ordered by Insert.
    static constexpr int32_t kPacketSize = 27;

    FrameList() = default;
    ~FrameList();
    FrameList(const FrameList&) = delete;
    FrameList& operator=(const FrameList&) = delete;

    // Makes count nodes of size bytes each and adds them at the head. Meant for an empty
    // list; a count below 1 or a negative size makes nothing.
    void CreateList(int32_t count, int32_t size);

    // Puts node at the head (it becomes the newest).
    void Push(FrameNode* node);
    // Puts node in descending sequence order from head to tail (see GetReadSeq); nodes
    // whose size is not kPacketSize go to the head.
    void Insert(FrameNode* node);
    // Removes and returns the tail (oldest or smallest-numbered) node; null when empty.
    FrameNode* Pop();

    int32_t Count() const { return mCount; }
    // Sequence number of the tail node (big-endian bytes 2..5), or -1 when empty.
    int32_t GetReadSeq() const;
    // Frees every node and its buffer; the list is then empty.
    void Clear();

    FrameNode* Head() const { return mHead; }
    FrameNode* Tail() const { return mTail; }

    // Big-endian 32-bit sequence number in bytes 2..5 of a packet.
    static uint32_t SequenceOf(const uint8_t* packet);

  private:
    FrameNode* mTail = nullptr;
    FrameNode* mHead = nullptr;
    int32_t mCount = 0;
};
