#include "LowDelayPlayout.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t after(uint32_t a, uint32_t b) {
    return int32_t(a - b);  // how many numbers a comes after b (negative: before)
}

// A number this far behind the one due is no late frame but a new start of the far end's
// numbering.
constexpr int32_t kRestartBehind = 100;

}  // namespace

LowDelayPlayout::LowDelayPlayout() {
    mFree.CreateList(kNodeCount, kFrameSize);
}

int64_t LowDelayPlayout::TransitOf(uint32_t seq, int64_t arrivalNs) const {
    return (arrivalNs - mOriginNs) - int64_t(after(seq, mOriginSeq)) * kFrameNs;
}

int64_t LowDelayPlayout::DelayOf(uint32_t seq, int64_t nowNs) const {
    return TransitOf(seq, nowNs) - mFastest;
}

int64_t LowDelayPlayout::GetTargetNs() const {
    return std::max(kFrameNs, mJitterNs + kMarginNs);
}

void LowDelayPlayout::Measure(uint32_t seq, int64_t arrivalNs) {
    const bool outage = arrivalNs - mLastArrivalNs > kOutageNs;
    const int32_t distance = after(seq, mOriginSeq);
    if (!mHaveOrigin || outage || distance > (1 << 24) || distance < -(1 << 24)) {
        // A fresh estimate of the fastest transit; the jitter measured so far is kept
        // until the new window has enough samples.
        mHaveOrigin = true;
        mOriginSeq = seq;
        mOriginNs = arrivalNs;
        mCount = 0;
        mNext = 0;
    }
    mLastArrivalNs = arrivalNs;
    mTransit[mNext] = TransitOf(seq, arrivalNs);
    mNext = (mNext + 1) % kJitterWindow;
    if (mCount < kJitterWindow) ++mCount;
    UpdateJitter();
}

void LowDelayPlayout::UpdateJitter() {
    int64_t sorted[kJitterWindow] = {};
    std::copy(mTransit, mTransit + mCount, sorted);
    mFastest = *std::min_element(sorted, sorted + mCount);
    if (mCount < kMinSamples) return;
    const int k = (mCount - 1) * kJitterQuantile / 1000;
    std::nth_element(sorted, sorted + k, sorted + mCount);
    mJitterNs = sorted[k] - mFastest;
}

bool LowDelayPlayout::Contains(uint32_t seq) const {
    for (FrameNode* n = mFrames.Tail(); n != nullptr; n = n->prev) {
        const int32_t d = after(FrameList::SequenceOf(n->data), seq);
        if (d == 0) return true;
        if (d > 0) return false;  // ordered: the rest are later still
    }
    return false;
}

void LowDelayPlayout::DiscardOldest() {
    if (FrameNode* node = mFrames.Pop()) mFree.Push(node);
}

void LowDelayPlayout::PopInto(uint8_t* destination) {
    FrameNode* node = mFrames.Pop();
    std::memcpy(destination, node->data, size_t(kFrameSize));
    mFree.Push(node);
}

void LowDelayPlayout::Push(const uint8_t* packet, size_t length, int64_t arrivalNs, bool measured) {
    if (packet == nullptr || length < size_t(kFrameSize)) return;
    const uint32_t seq = FrameList::SequenceOf(packet);
    if (mPlaying && after(seq, mNextSeq) < -kRestartBehind) {
        // The far end numbers from somewhere else now: start over from this frame.
        while (mFrames.Count() > 0) DiscardOldest();
        mPlaying = false;
        mHaveOrigin = false;
    }
    if (measured) Measure(seq, arrivalNs);
    if (mPlaying && after(seq, mNextSeq) < 0) {
        ++mStale;  // its slot has passed
        return;
    }
    if (Contains(seq)) {
        ++mDuplicates;
        return;
    }
    FrameNode* node = mFree.Pop();
    if (node == nullptr) {
        // Every node holds a frame (600 ms): the oldest makes room.
        DiscardOldest();
        node = mFree.Pop();
        if (node == nullptr) return;
    }
    std::memcpy(node->data, packet, size_t(kFrameSize));
    mFrames.Insert(node);
}

LowDelayPlayout::Read LowDelayPlayout::ReadNext(uint8_t* destination, int64_t nowNs, bool silence) {
    if (mFrames.Count() == 0) return Read::Empty;  // not started, or waiting for the frame due
    const int64_t target = GetTargetNs();
    uint32_t oldest = FrameList::SequenceOf(mFrames.Tail()->data);
    if (!mPlaying) {
        if (DelayOf(oldest, nowNs) < target) return Read::Empty;
        mPlaying = true;
        mNextSeq = oldest;
    }
    if (after(oldest, mNextSeq) > int32_t(kMaxConcealedGap)) mNextSeq = oldest;  // a jump
    const int64_t delay = DelayOf(mNextSeq, nowNs);
    if (oldest != mNextSeq) {
        // The number due is missing: wait for it while it can still come in time.
        if (delay < target + kFrameNs) {
            ++mStretched;
            return Read::Empty;
        }
        ++mNextSeq;
        return Read::Missing;
    }
    if (silence && delay >= target + kFrameNs + kHysteresisNs && Contains(mNextSeq + 1)) {
        // A frame too many in a silence: the delay comes down by one frame.
        DiscardOldest();
        ++mDropped;
        ++mNextSeq;
    } else if (silence && delay < target - kHysteresisNs) {
        // Too little delay for the jitter: one more slot, in the silence.
        ++mStretched;
        return Read::Empty;
    }
    PopInto(destination);
    mNextSeq = FrameList::SequenceOf(destination) + 1;
    return Read::Frame;
}
