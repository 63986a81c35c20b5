// Reorders received media packets by sequence number, holds playout back until half
// the target depth is stored, and adapts the target depth (6..30 packets of 20 ms).
//
// Playout reads with ReadNext, which keeps the playback timeline: a number missing from
// the sequence is played as a concealed slot while the later frames wait, and a frame
// whose time has passed (a repeat, or one arriving after its successors were played) is
// discarded, so that the decoder sees the frames in order and each takes exactly one
// 20 ms slot. A gap is played as concealed slots only while the buffer has room for the
// missing frame: a full buffer plays what it holds, so that a far end whose clock runs
// ahead of ours (the buffer is then full at each push, which drops the oldest frame) is
// heard throughout, losing one frame now and then. ReadData is the plain read: the smallest stored
// number, gaps skipped.
//
// Threads: Push on the media channel's receive thread, ReadData on the audio output
// thread, both only while the channel's jitter lock is held. All 30 nodes exist from
// construction: no call allocates, frees or blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FrameList.h"
#include "FramePool.h"

class JitterBuffer {
  public:
    static constexpr int32_t kNodeCount = 30;
    static constexpr int32_t kFrameSize = FrameList::kPacketSize;  // stored bytes per packet
    static constexpr int32_t kInitialDepth = 18;
    static constexpr int32_t kMinDepth = 6;
    static constexpr int32_t kMaxDepth = 30;
    static constexpr int32_t kPushWindow = 20;
    static constexpr int32_t kReadWindow = 360;
    // Longest run of missing numbers that ReadNext plays as concealed slots (100 ms);
    // a longer jump is taken as a new start of the far end's numbering and played at once.
    static constexpr uint32_t kMaxConcealedGap = 5;

    enum class Read { Frame, Missing, Empty };

    // Source of the current Unix time in whole seconds (replaceable in tests).
    using SecondsClock = int64_t (*)();
    static int64_t UnixSeconds();

    explicit JitterBuffer(SecondsClock clock = &UnixSeconds);
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    // Stores the first 27 bytes of a packet; packets shorter than 27 bytes are ignored.
    void Push(const uint8_t* packet, size_t length);
    // Copies the stored packet with the smallest sequence number (27 bytes) to
    // destination; false (destination untouched) while pre-buffering or when empty.
    bool ReadData(uint8_t* destination);
    // The playout read. Frame: the next frame in sequence was copied to destination.
    // Missing: the next number is absent while later ones are stored: conceal this slot.
    // Empty: pre-buffering or run dry (as ReadData's false). The window bookkeeping is
    // that of ReadData: a Missing read counts as a read that found audio.
    Read ReadNext(uint8_t* destination);
    // Frames discarded by ReadNext because their time had passed.
    uint64_t GetStaleCount() const { return staleFrames; }
    // Frames discarded by a push into a full buffer (the oldest made room).
    uint64_t GetOverflowCount() const { return overflowFrames; }
    // Frames discarded by a lower target depth (SetDelay).
    uint64_t GetTrimmedCount() const { return trimmedFrames; }
    // Missing numbers that ReadNext skipped without a concealed slot: the buffer was full.
    uint64_t GetSkippedCount() const { return skippedGaps; }

    // Sets the target depth (limited to 6..30) and drops the oldest frames above it.
    void SetDelay(int32_t depth);
    // Records the current time as the ring time, once.
    void UpdateRingTime();

    int32_t GetCurDepth() const { return curDepth; }
    int32_t GetMaxDepth() const { return maxDepth; }
    bool IsPreBuffering() const { return preBuffering; }

  private:
    void EvaluatePushWindow();
    // The pre-buffering test and the read window of one read; false while pre-buffering.
    bool CountRead();
    bool PopInto(uint8_t* destination);

    SecondsClock mClock;
    FramePool mFrames;  // 30 nodes, free or stored in sequence order
    bool preBuffering = true;
    int64_t startTick = 0;
    int32_t curDepth = 0;
    int32_t maxDepth = kInitialDepth;
    int32_t readSampleIndex = 0;
    uint8_t readSamplesFlag[kReadWindow] = {};
    int32_t pushSampleIndex = 0;
    uint8_t pushSamplesFlag[kPushWindow] = {};
    // ReadNext: the number due next, once a frame was played since pre-buffering ended.
    bool haveNextSeq = false;
    uint32_t nextSeq = 0;
    uint64_t staleFrames = 0;
    uint64_t overflowFrames = 0;
    uint64_t trimmedFrames = 0;
    uint64_t skippedGaps = 0;
};
