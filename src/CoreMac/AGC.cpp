/*
 * Scales each frame by a gain that follows recent loudness. Process holds the loudest peak above
 * 2000 as a candidate; at least 51 ms after it was set, a frame no louder hands it to Commit,
 * which keeps it in a slot if it is large enough and has RecomputeTarget derive the new target.
 * Gain, slots and candidate carry over between calls, so frames must arrive in order.
 */
#include "AGC.h"

#include <sys/time.h>

int64_t GetCurrentTimeMillis() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return int64_t(tv.tv_sec) * 1000 + int64_t(tv.tv_usec) / 1000;
}

AGC::AGC(MillisClock clock) : mClock(clock ? clock : &GetCurrentTimeMillis) {}

double AGC::Energe(const int16_t* frame) {
    int peak = 0;
    for (int i = 0; i < kFrameSamples; ++i) {
        int v = frame[i] < 0 ? -int(frame[i]) : int(frame[i]);
        if (v > peak) peak = v;
    }
    return double(peak);
}

void AGC::RecomputeTarget() {
    double sum = mPeakArry[0] + mPeakArry[1] + mPeakArry[2] + mPeakArry[3];
    // Divides by the mean peak: four peaks of 8000 give 4.0, while four of 4000 give 8.0, cut to
    // 6.0 below.
    mAgcDest = 32000.0 / (0.25 * sum);
    if (mAgcDest > 6.0) mAgcDest = 6.0;
}

void AGC::Commit(double peak, int64_t now) {
    if (mPeakCount < 4) {
        mPeakArry[mPeakIndex] = peak;
        mPeakTick[mPeakIndex] = now;
        ++mPeakIndex;
        ++mPeakCount;
        // The starting target of 5.0 stays in force until all four slots are filled.
        if (mPeakCount == 4) {
            mPeakIndex = 0;
            RecomputeTarget();
        }
    } else {
        int smallest = 0;
        for (int i = 1; i < 4; ++i) {
            if (mPeakArry[i] < mPeakArry[smallest]) smallest = i;
        }
        if (mPeakArry[smallest] < peak) {
            mPeakArry[smallest] = peak;
            mPeakTick[smallest] = now;
            RecomputeTarget();
        } else {
            int oldest = 0;
            for (int i = 1; i < 4; ++i) {
                if (mPeakTick[i] < mPeakTick[oldest]) oldest = i;
            }
            // Emptying a stale slot leaves the target alone; the zero only makes it the smallest,
            // so the next peak replaces it.
            if (now - mPeakTick[oldest] >= 2001) mPeakArry[oldest] = 0;
        }
    }
    mLastPeakTime = now;
    mLastPeakVal = 0;
}

void AGC::Process(int16_t* frame) {
    const double e = Energe(frame);
    if (e > mLastPeakVal) {
        if (e > 2000) {
            mLastPeakVal = e;
            mLastPeakTime = mClock();
        }
    } else if (mLastPeakVal > 0) {
        const int64_t now = mClock();
        if (now - mLastPeakTime >= 51) Commit(mLastPeakVal, now);
    }

    if (mAgcDest > mAgcOut) {
        mAgcOut += 0.002;
    } else if (mAgcOut > mAgcDest) {
        mAgcOut -= 0.002;
    }
    const double diff = mAgcOut - mAgcDest;
    // Without this snap, steps of 0.002 could keep swinging around the target.
    if (diff > -0.0019 && diff < 0.0019) mAgcOut = mAgcDest;
    // Peaks averaging above 32000 give a target below 1.0, but the applied gain never attenuates.
    if (mAgcOut < 1.0) mAgcOut = 1.0;

    for (int i = 0; i < kFrameSamples; ++i) {
        double v = frame[i] * mAgcOut;
        if (v > 32767.0) v = 32767.0;
        if (v < -32768.0) v = -32768.0;
        frame[i] = static_cast<int16_t>(v);
    }
}

void AGC::SetStateForTest(double agcOut, double agcDest, const double peaks[4],
                          const int64_t ticks[4], int32_t peakCount) {
    mAgcOut = agcOut;
    mAgcDest = agcDest;
    for (int i = 0; i < 4; ++i) {
        mPeakArry[i] = peaks[i];
        mPeakTick[i] = ticks[i];
    }
    mPeakCount = peakCount;
    mPeakIndex = peakCount >= 4 ? 0 : peakCount;
}
