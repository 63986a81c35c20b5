// The low-delay playout: an adaptive alternative to JitterBuffer, chosen per call. It
// holds received frames in sequence order and plays them with as little delay as the
// measured arrival jitter allows.
//
// The delay it aims at follows the network: every measured packet's transit relative to
// the fastest of the last kJitterWindow packets (arrival time minus 20 ms per sequence
// number) is its jitter, and the target is a high quantile of that jitter plus a small
// margin, at least one frame. The delay it has is measured directly at each read: how
// long after the fastest possible arrival of the frame due the read comes.
//
// The delay changes only where it is not heard: a read in a silence of the far end (the
// caller's voice activity decision on what was played) drops one stored frame when the
// delay is more than a frame above the target, or conceals one slot without moving on
// when it is below. A frame of speech is never dropped or repeated to catch up. A read
// that finds nothing conceals the slot and waits for the frame due (the timeline is held),
// and a missing number is waited for while its frame can still come within a frame of the
// target; so a late frame is still played when it can be. Frames whose slot has passed are
// discarded on arrival, as are repeats.
//
// A pause in arrivals longer than kOutageNs (an outage) starts a fresh estimate of the
// fastest transit, keeping the jitter measured before it; a jump in numbering beyond
// kMaxConcealedGap is followed at once.
//
// Threads: Push on the media channel's receive thread, ReadNext on the audio output
// thread, both only while the channel's jitter lock is held; the queries under the same
// lock. All nodes exist from construction: no call allocates, frees or blocks. Times are
// the caller's (steady clock nanoseconds), so that tests can drive it with simulated time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FrameList.h"

class LowDelayPlayout {
  public:
    static constexpr int32_t kNodeCount = 30;
    static constexpr int32_t kFrameSize = FrameList::kPacketSize;
    static constexpr int64_t kFrameNs = 20000000;
    static constexpr int kJitterWindow = 128;  // measured packets, about 2.5 s
    // The quantile of the window's jitter that the target covers, in 1/1000.
    static constexpr int kJitterQuantile = 980;
    static constexpr int64_t kMarginNs = 5000000;
    // The delay is lowered only when it is this far above the target after the drop.
    static constexpr int64_t kHysteresisNs = 4000000;
    // Fewer measured packets than this since an outage keep the jitter measured before it.
    static constexpr int kMinSamples = 16;
    static constexpr int64_t kOutageNs = 300000000;
    static constexpr uint32_t kMaxConcealedGap = 5;

    enum class Read { Frame, Missing, Empty };

    LowDelayPlayout();
    ~LowDelayPlayout() = default;
    LowDelayPlayout(const LowDelayPlayout&) = delete;
    LowDelayPlayout& operator=(const LowDelayPlayout&) = delete;

    // Stores the first 27 bytes of a packet that arrived at arrivalNs; shorter packets are
    // ignored. `measured`: the arrival time is the packet's own (false for a frame rebuilt
    // from the next packet's redundant payload, which came with that packet).
    void Push(const uint8_t* packet, size_t length, int64_t arrivalNs, bool measured = true);
    // The read of one 20 ms slot at nowNs. Frame: the frame due was copied to destination
    // (27 bytes). Missing: its number is lost; conceal the slot, the next read plays the
    // following number. Empty: not started, waiting for the frame due, or lengthening the
    // delay in a silence; conceal the slot. `silence`: the far end was silent in what was
    // played last.
    Read ReadNext(uint8_t* destination, int64_t nowNs, bool silence);

    int32_t GetCurDepth() const { return mFrames.Count(); }
    // The delay aimed at and the measured jitter it follows.
    int64_t GetTargetNs() const;
    int64_t GetJitterNs() const { return mJitterNs; }
    // Frames discarded on arrival because their slot had passed (late loss), or repeats.
    uint64_t GetStaleCount() const { return mStale; }
    uint64_t GetDuplicateCount() const { return mDuplicates; }
    // Frames dropped in silences to lower the delay, and slots added to raise it.
    uint64_t GetDroppedInSilence() const { return mDropped; }
    uint64_t GetStretched() const { return mStretched; }
    bool IsPlaying() const { return mPlaying; }

  private:
    // Transit of a packet relative to the estimate's origin: arrival minus 20 ms a number.
    int64_t TransitOf(uint32_t seq, int64_t arrivalNs) const;
    void Measure(uint32_t seq, int64_t arrivalNs);
    void UpdateJitter();
    // How long after the fastest possible arrival of `seq` the time `nowNs` is.
    int64_t DelayOf(uint32_t seq, int64_t nowNs) const;
    bool Contains(uint32_t seq) const;
    void DiscardOldest();
    void PopInto(uint8_t* destination);

    FrameList mFree;
    FrameList mFrames;  // in sequence order; the tail is the smallest number

    // The estimate. Sequence numbers are taken relative to mOriginSeq (signed 32-bit
    // differences), times relative to mOriginNs.
    bool mHaveOrigin = false;
    uint32_t mOriginSeq = 0;
    int64_t mOriginNs = 0;
    int64_t mLastArrivalNs = 0;
    int64_t mTransit[kJitterWindow] = {};
    int mCount = 0;  // samples in the window
    int mNext = 0;   // where the next one goes
    int64_t mFastest = 0;
    int64_t mJitterNs = 0;

    // The playout.
    bool mPlaying = false;
    uint32_t mNextSeq = 0;  // the number due, once playing
    uint64_t mStale = 0, mDuplicates = 0, mDropped = 0, mStretched = 0;
};
