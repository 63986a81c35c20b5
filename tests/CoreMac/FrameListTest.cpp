/*
 * Exercises FrameList, a doubly linked list of heap-allocated packet nodes, in its two uses: Push
 * with Pop as a first-in first-out queue, and Insert with Pop as a queue ordered by sequence
 * number. Pop takes from the tail, so in an ordered list the smallest number lies there, and next
 * leads from the head towards it. A popped node belongs to the caller, who frees it or puts it
 * into another list. ExpectConsistent checks the links in both directions after changes.
 */
#include "FrameList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A 27-byte packet node with the given sequence number and a tag in byte 6.
FrameNode* MakePacketNode(uint32_t seq, uint8_t tag = 0) {
    auto* node = new FrameNode;
    node->size = FrameList::kPacketSize;
    node->data = new uint8_t[FrameList::kPacketSize]();
    // Big-endian in bytes 2 to 5, the form SequenceOf reads back. The tag in byte 6 lies outside
    // it, so nodes with equal numbers can be told apart.
    node->data[2] = uint8_t(seq >> 24);
    node->data[3] = uint8_t(seq >> 16);
    node->data[4] = uint8_t(seq >> 8);
    node->data[5] = uint8_t(seq);
    node->data[6] = tag;
    return node;
}

// For popped nodes only: the list would keep links to a node freed while still in it.
void FreeNode(FrameNode* node) {
    delete[] node->data;
    delete node;
}

uint32_t SeqOf(const FrameNode* node) {
    return FrameList::SequenceOf(node->data);
}

// Checks the link invariants: both walks visit the same nodes in opposite orders.
void ExpectConsistent(const FrameList& list) {
    std::vector<const FrameNode*> forward;
    for (const FrameNode* n = list.Head(); n != nullptr; n = n->next) forward.push_back(n);
    std::vector<const FrameNode*> backward;
    for (const FrameNode* n = list.Tail(); n != nullptr; n = n->prev) backward.push_back(n);
    // The sizes are compared before the loop, which derives the index for both vectors from one
    // size. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(forward.size(), size_t(list.Count()));
    ASSERT_EQ(backward.size(), forward.size());
    for (size_t i = 0; i < forward.size(); ++i) {
        EXPECT_EQ(forward[i], backward[backward.size() - 1 - i]);
    }
    if (list.Count() == 0) {
        EXPECT_EQ(list.Head(), nullptr);
        EXPECT_EQ(list.Tail(), nullptr);
    }
}

}  // namespace

TEST(FrameListTest, EmptyListPopsNullAndReadSeqIsMinusOne) {
    FrameList list;
    EXPECT_EQ(list.Pop(), nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.GetReadSeq(), -1);
    ExpectConsistent(list);
}

TEST(FrameListTest, PushThenPopIsFirstInFirstOut) {
    FrameList list;
    for (uint32_t s : {9u, 1u, 5u}) list.Push(MakePacketNode(s));
    // GetReadSeq gives the number of the node Pop would return next, without removing it.
    EXPECT_EQ(list.GetReadSeq(), 9);
    std::vector<uint32_t> popped;
    while (FrameNode* n = list.Pop()) {
        popped.push_back(SeqOf(n));
        FreeNode(n);
    }
    EXPECT_EQ(popped, (std::vector<uint32_t>{9, 1, 5}));
    ExpectConsistent(list);
}

TEST(FrameListTest, InsertKeepsSequenceOrder) {
    struct Case {
        std::vector<uint32_t> inserted;
        std::vector<uint32_t> popped;
    };
    const std::vector<Case> cases = {
        {{5, 3, 4, 7}, {3, 4, 5, 7}},
        {{1, 2, 3}, {1, 2, 3}},
        {{3, 2, 1}, {1, 2, 3}},
        {{10, 12, 11}, {10, 11, 12}},
        {{0xFFFFFFF0u, 2, 0x80000000u}, {2, 0x80000000u, 0xFFFFFFF0u}},  // unsigned, no wrap
    };
    for (const Case& c : cases) {
        FrameList list;
        for (uint32_t s : c.inserted) {
            list.Insert(MakePacketNode(s));
            // Checked after each insert, so a broken link shows at the step that caused it.
            ExpectConsistent(list);
        }
        std::vector<uint32_t> popped;
        while (FrameNode* n = list.Pop()) {
            popped.push_back(SeqOf(n));
            FreeNode(n);
        }
        EXPECT_EQ(popped, c.popped);
    }
}

TEST(FrameListTest, EqualSequenceNumbersPopInInsertionOrder) {
    FrameList list;
    for (uint32_t s : {5u, 3u, 7u}) list.Insert(MakePacketNode(s));
    list.Insert(MakePacketNode(4, 'A'));
    // Goes on the head side of the equal number already stored, so it is popped after it.
    list.Insert(MakePacketNode(4, 'B'));
    ExpectConsistent(list);
    std::vector<std::pair<uint32_t, uint8_t>> popped;
    while (FrameNode* n = list.Pop()) {
        popped.emplace_back(SeqOf(n), n->data[6]);
        FreeNode(n);
    }
    const std::vector<std::pair<uint32_t, uint8_t>> expected = {
        {3, 0}, {4, 'A'}, {4, 'B'}, {5, 0}, {7, 0}};
    EXPECT_EQ(popped, expected);
}

TEST(FrameListTest, NodeOfOtherSizeGoesToHead) {
    FrameList list;
    for (uint32_t s : {5u, 3u}) list.Insert(MakePacketNode(s));
    auto* odd = new FrameNode;
    odd->size = 20;
    odd->data = new uint8_t[20]();  // sequence bytes read as 0 would sort it to the tail
    list.Insert(odd);
    EXPECT_EQ(list.Head(), odd);
    EXPECT_EQ(list.Count(), 3);
    ExpectConsistent(list);
}

TEST(FrameListTest, CreateListAndClearConserveNodes) {
    FrameList list;
    list.CreateList(30, 27);
    EXPECT_EQ(list.Count(), 30);
    ExpectConsistent(list);
    for (const FrameNode* n = list.Head(); n != nullptr; n = n->next) EXPECT_EQ(n->size, 27);

    // Move every node through an ordered partner list and back: none is lost.
    FrameList ordered;
    uint32_t seq = 1000;
    while (FrameNode* n = list.Pop()) {
        n->data[2] = n->data[3] = 0;
        n->data[4] = uint8_t(seq >> 8);
        n->data[5] = uint8_t(seq);
        // Scatters the numbers: 1000 is followed by 3138, then 1219, so Insert has to place nodes
        // at an end and in between. Each result is below 4093 and fits the two low bytes written
        // above.
        seq = (seq * 7919u) % 4093u;
        ordered.Insert(n);
    }
    EXPECT_EQ(ordered.Count(), 30);
    ExpectConsistent(ordered);
    while (FrameNode* n = ordered.Pop()) list.Push(n);
    EXPECT_EQ(list.Count(), 30);

    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    ExpectConsistent(list);
    EXPECT_EQ(list.Pop(), nullptr);
}
