// How good the line of a running call is, from the media channel's counters: the share
// of played frames that the decoder had to conceal and the share of packets rebuilt from
// the next packet's redundant copy, over the last five seconds. The thresholds live here
// only.
//
// Threads: a plain value; use one object from one thread at a time (the in-call screen:
// the main thread, once a second).
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace Session {

enum class Quality { Good, Fair, Poor };

// Counters of a running call, cumulative since the call's media started.
struct QualityCounters {
    uint64_t playoutReads = 0;    // frames played
    uint64_t concealedReads = 0;  // of those, concealed by the decoder
    uint64_t packetsRebuilt = 0;  // packets rebuilt from their successor's redundant copy
};

// The level of a stretch of the call with these counts (differences of the counters).
// Poor when more than kPoorConcealedPercent of the frames were concealed; fair when more
// than kFairConcealedPercent were, or more than kFairRebuiltPercent of them needed the
// redundant copy; good otherwise.
inline constexpr double kPoorConcealedPercent = 5.0;
inline constexpr double kFairConcealedPercent = 1.0;
inline constexpr double kFairRebuiltPercent = 5.0;
Quality qualityOf(uint64_t played, uint64_t concealed, uint64_t rebuilt);

// The text of a level: "良好", "一般", "较差"; and its style name: "good", "fair", "poor".
QString qualityText(Quality quality);
const char* qualityName(Quality quality);

class CallQuality {
  public:
    // Samples are taken once a second; the window spans the last five seconds.
    static constexpr int kWindowSeconds = 5;
    // Fewer frames than this in the window give no level yet (the first second of a call).
    static constexpr uint64_t kMinFrames = 40;

    // Adds the counters read now and returns the level over the window, nullopt while the
    // window holds too little. Counters that went back (a new channel) start afresh.
    std::optional<Quality> sample(const QualityCounters& now);
    // The shares over the window, in percent, as the last sample saw them.
    double concealedPercent() const { return m_concealedPercent; }
    double rebuiltPercent() const { return m_rebuiltPercent; }
    void reset();

  private:
    std::array<QualityCounters, kWindowSeconds + 1> m_samples{};
    int m_count = 0;  // samples held, up to the array's size
    int m_next = 0;   // where the next sample goes
    double m_concealedPercent = 0;
    double m_rebuiltPercent = 0;
};

}  // namespace Session
