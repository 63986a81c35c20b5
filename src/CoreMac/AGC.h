// Automatic gain control for 20 ms frames (160 samples at 8 kHz): tracks the four most
// significant recent peaks, derives a target gain that brings a typical peak to 32000,
// slews the applied gain towards it by 0.002 per frame and applies it with saturation.
//
// Threads: the audio input thread only; no lock. Process never allocates or blocks.
#pragma once

#include <cstdint>

// Wall clock in milliseconds: whole seconds * 1000 + microseconds / 1000.
int64_t GetCurrentTimeMillis();

class AGC {
  public:
    static constexpr int kFrameSamples = 160;
    using MillisClock = int64_t (*)();

    explicit AGC(MillisClock clock = &GetCurrentTimeMillis);

    // Largest absolute sample value of a 160-sample frame (32768 for -32768).
    static double Energe(const int16_t* frame);
    // Updates the peak state and the gain, then scales the frame in place.
    void Process(int16_t* frame);

    double GetAgcOut() const { return mAgcOut; }
    double GetAgcDest() const { return mAgcDest; }
    double GetPeak(int slot) const { return mPeakArry[slot]; }
    int64_t GetPeakTick(int slot) const { return mPeakTick[slot]; }
    int32_t GetPeakCount() const { return mPeakCount; }
    double GetLastPeakVal() const { return mLastPeakVal; }

    // Test access: sets the applied gain and the four slots directly.
    void SetStateForTest(double agcOut, double agcDest, const double peaks[4],
                         const int64_t ticks[4], int32_t peakCount);

  private:
    void Commit(double peak, int64_t now);
    void RecomputeTarget();

    MillisClock mClock;
    double mAgcOut = 5.0;
    double mAgcDest = 5.0;
    double mPeakArry[4] = {0, 0, 0, 0};
    int64_t mPeakTick[4] = {0, 0, 0, 0};
    double mLastPeakVal = 0;
    int64_t mLastPeakTime = 0;
    int32_t mPeakIndex = 0;
    int32_t mPeakCount = 0;
};
