#include "JitterBuffer.h"

#include <cstring>
#include <ctime>

int64_t JitterBuffer::UnixSeconds() {
    return static_cast<int64_t>(std::time(nullptr));
}

// A null clock falls back to UnixSeconds.
JitterBuffer::JitterBuffer(SecondsClock clock) : mClock(clock ? clock : &UnixSeconds) {
    mFrames.Create(kNodeCount, kFrameSize);
}

void JitterBuffer::Push(const uint8_t* packet, size_t length) {
    if (packet == nullptr || length < size_t(kFrameSize)) return;
    uint8_t flag = 0;
    FrameNode* node = nullptr;
    if (curDepth < maxDepth) {
        node = mFrames.TakeFree();
        if (node != nullptr) ++curDepth;
    }
    if (node == nullptr) {
        // Full: the frame with the smallest sequence number makes room.
        node = mFrames.TakeOldest();
        flag = 1;
        if (node == nullptr) return;
        ++overflowFrames;
    }
    std::memcpy(node->data, packet, size_t(kFrameSize));
    mFrames.QueueInOrder(node);

    pushSamplesFlag[pushSampleIndex] = flag;
    if (++pushSampleIndex >= kPushWindow) EvaluatePushWindow();
}

void JitterBuffer::EvaluatePushWindow() {
    int n = 0;
    for (uint8_t f : pushSamplesFlag) n += f;
    // 2 evictions in 20 give 0.1 and no step, 3 give 1, and 5 give 2. From 11 (0.55) the step is 3
    // and from 15 it is 4, but both need a recorded ring time at least 3 seconds old; otherwise
    // the depth stays.
    const double ratio = n / double(kPushWindow);
    int32_t step = 0;
    if (ratio > 0.1 && ratio < 0.25) {
        step = 1;
    } else if (ratio >= 0.25 && ratio < 0.55) {
        step = 2;
    }
    if (startTick != 0 && mClock() - startTick >= 3) {
        if (ratio >= 0.55 && ratio < 0.75) {
            step = 3;
        } else if (ratio >= 0.75) {
            step = 4;
        }
    }
    pushSampleIndex = 0;
    if (step > 0) SetDelay(maxDepth + step);
}

bool JitterBuffer::CountRead() {
    if (preBuffering) {
        readSampleIndex = 0;
        // At the initial depth of 18, playout waits for 9 frames.
        if (curDepth < maxDepth / 2) return false;
        preBuffering = false;
        return true;
    }
    readSamplesFlag[readSampleIndex] = curDepth == 0 ? 1 : 0;
    if (++readSampleIndex >= kReadWindow) {
        bool anyEmpty = false;
        for (uint8_t f : readSamplesFlag) {
            if (f != 0) {
                anyEmpty = true;
                break;
            }
        }
        // This can drop the oldest frame before the current read takes one.
        if (!anyEmpty) SetDelay(maxDepth - 1);
        readSampleIndex = 0;
    }
    return true;
}

bool JitterBuffer::PopInto(uint8_t* destination) {
    if (curDepth > 0) {
        FrameNode* node = mFrames.TakeOldest();
        if (node != nullptr) {
            std::memcpy(destination, node->data, size_t(kFrameSize));
            mFrames.Release(node);
            --curDepth;
            return true;
        }
    }
    // Running dry starts pre-buffering again, so playout resumes only at half the target depth.
    preBuffering = true;
    return false;
}

bool JitterBuffer::ReadData(uint8_t* destination) {
    if (!CountRead()) return false;
    return PopInto(destination);
}

JitterBuffer::Read JitterBuffer::ReadNext(uint8_t* destination) {
    if (haveNextSeq && !preBuffering) {
        // A frame below the number due has had its slot already.
        while (curDepth > 0 && uint32_t(mFrames.OldestSeq()) < nextSeq) {
            mFrames.Release(mFrames.TakeOldest());
            --curDepth;
            ++staleFrames;
        }
    }
    if (!CountRead()) {
        haveNextSeq = false;
        return Read::Empty;
    }
    if (haveNextSeq && curDepth > 0) {
        const uint32_t tail = uint32_t(mFrames.OldestSeq());
        if (tail > nextSeq && tail - nextSeq <= kMaxConcealedGap) {
            // A full buffer has no room for the missing number: were it to come, it would
            // be the smallest and the first to make room. Waiting for it would only let
            // the next push take the frame now due, and so on, never playing again (a far
            // end whose clock runs a little ahead of ours keeps the buffer full). What is
            // there plays now, and the gap is skipped as ReadData skips it.
            if (curDepth < maxDepth) {
                ++nextSeq;
                return Read::Missing;
            }
            skippedGaps += tail - nextSeq;
        }
    }
    if (!PopInto(destination)) {
        haveNextSeq = false;
        return Read::Empty;
    }
    nextSeq = FrameList::SequenceOf(destination) + 1;
    haveNextSeq = true;
    return Read::Frame;
}

void JitterBuffer::SetDelay(int32_t depth) {
    if (depth > kMaxDepth) {
        maxDepth = kMaxDepth;
    } else if (depth < kMinDepth) {
        maxDepth = kMinDepth;
    } else {
        maxDepth = depth;
    }
    while (curDepth > maxDepth) {
        FrameNode* node = mFrames.TakeOldest();
        if (node == nullptr) break;
        mFrames.Release(node);
        --curDepth;
        ++trimmedFrames;
    }
}

// Until this runs, startTick is 0 and EvaluatePushWindow cannot take its two largest steps.
void JitterBuffer::UpdateRingTime() {
    if (startTick == 0) startTick = mClock();
}
