/*
 * Keeps the links, both ends and the count of a list that owns its nodes while they are linked.
 * Nodes normally leave at the tail, and Push or Insert decides how far from it a node starts. A
 * popped node belongs to the caller until it is put into a list again.
 */
#include "FrameList.h"

FrameList::~FrameList() {
    Clear();
}

void FrameList::CreateList(int32_t count, int32_t size) {
    if (count < 1 || size < 0) return;
    for (int32_t i = 0; i < count; ++i) {
        auto* node = new FrameNode;
        node->size = size;
        node->data = new uint8_t[size > 0 ? size : 1];
        Push(node);
    }
    mCount = count;
}

void FrameList::Push(FrameNode* node) {
    if (node == nullptr) return;
    if (mHead == nullptr) {
        node->prev = nullptr;
        node->next = nullptr;
        mHead = node;
        mTail = node;
    } else {
        mHead->prev = node;
        node->prev = nullptr;
        node->next = mHead;
        mHead = node;
    }
    ++mCount;
}

uint32_t FrameList::SequenceOf(const uint8_t* packet) {
    // Each byte is widened before the shift, so a top byte of 0x80 or more cannot overflow a
    // signed int. Bytes 0, 0, 1, 2 give 258.
    return (uint32_t(packet[2]) << 24) | (uint32_t(packet[3]) << 16) | (uint32_t(packet[4]) << 8) |
           uint32_t(packet[5]);
}

void FrameList::Insert(FrameNode* node) {
    if (node == nullptr) return;
    if (mHead == nullptr || node->size != kPacketSize) {
        Push(node);
        return;
    }
    const uint32_t s = SequenceOf(node->data);
    for (FrameNode* c = mHead; c != nullptr; c = c->next) {
        // With 9, 7, 5 from head to tail, 8 stops at 7 and goes between 9 and 7. An equal number
        // goes on the head side, so the copy stored first is popped first.
        if (s >= SequenceOf(c->data)) {
            FrameNode* before = c->prev;
            node->next = c;
            node->prev = before;
            c->prev = node;
            if (before != nullptr) {
                before->next = node;
            } else {
                mHead = node;
            }
            ++mCount;
            return;
        }
    }
    // Smaller than every stored number: the node becomes the tail and is the next one popped.
    node->prev = mTail;
    node->next = nullptr;
    mTail->next = node;
    mTail = node;
    ++mCount;
}

FrameNode* FrameList::Pop() {
    if (mCount < 1 || mTail == nullptr) return nullptr;
    FrameNode* node = mTail;
    if (node->prev != nullptr) {
        mTail = node->prev;
        mTail->next = nullptr;
    } else {
        mHead = nullptr;
        mTail = nullptr;
    }
    node->prev = nullptr;
    node->next = nullptr;
    --mCount;
    return node;
}

int32_t FrameList::GetReadSeq() const {
    // The number ends at byte 5, so a shorter node has none to read.
    if (mTail == nullptr || mTail->size < 6) return -1;
    return static_cast<int32_t>(SequenceOf(mTail->data));
}

void FrameList::Clear() {
    FrameNode* node = mHead;
    while (node != nullptr) {
        // Saved first, because the node is gone after the delete.
        FrameNode* next = node->next;
        delete[] node->data;
        delete node;
        node = next;
    }
    mHead = nullptr;
    mTail = nullptr;
    mCount = 0;
}
