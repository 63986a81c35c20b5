/*
 * Rates the difference between the newest and the oldest of up to six cumulative readings kept in
 * a ring. sample() stores a reading, refreshes the two percentages and lets qualityOf() pick the
 * level. Two free functions turn a level into a translated label or a fixed name.
 */
#include "CallQuality.h"

#include <QCoreApplication>

namespace Session {

Quality qualityOf(uint64_t played, uint64_t concealed, uint64_t rebuilt) {
    // Also keeps the divisions below from dividing by zero.
    if (played == 0) return Quality::Poor;
    const double concealedPercent = 100.0 * double(concealed) / double(played);
    const double rebuiltPercent = 100.0 * double(rebuilt) / double(played);
    // The limits are exclusive: of 200 frames, 11 concealed (5.5%) is Poor, while 10 (exactly 5%)
    // is Fair.
    if (concealedPercent > kPoorConcealedPercent) return Quality::Poor;
    if (concealedPercent > kFairConcealedPercent || rebuiltPercent > kFairRebuiltPercent)
        return Quality::Fair;
    return Quality::Good;
}

QString qualityText(Quality quality) {
    switch (quality) {
        case Quality::Good:
            return QCoreApplication::translate("CallQuality", "良好");
        case Quality::Fair:
            return QCoreApplication::translate("CallQuality", "一般");
        case Quality::Poor:
            break;
    }
    return QCoreApplication::translate("CallQuality", "较差");
}

const char* qualityName(Quality quality) {
    switch (quality) {
        case Quality::Good:
            return "good";
        case Quality::Fair:
            return "fair";
        case Quality::Poor:
            break;
    }
    return "poor";
}

std::optional<Quality> CallQuality::sample(const QualityCounters& now) {
    // A counter lower than in the newest reading would make the unsigned subtractions below wrap
    // to huge values, so the ring is emptied first.
    if (m_count > 0) {
        const QualityCounters& last = m_samples[(m_next + m_samples.size() - 1) % m_samples.size()];
        if (now.playoutReads < last.playoutReads || now.concealedReads < last.concealedReads ||
            now.packetsRebuilt < last.packetsRebuilt)
            reset();
    }
    m_samples[m_next] = now;
    m_next = (m_next + 1) % int(m_samples.size());
    if (m_count < int(m_samples.size())) ++m_count;
    // The oldest sample held is the start of the window.
    const QualityCounters& first =
        m_samples[(m_next + m_samples.size() - m_count) % m_samples.size()];
    const uint64_t played = now.playoutReads - first.playoutReads;
    // A lone reading is its own window start, so played is 0. On this return the percentages keep
    // their earlier values.
    if (m_count < 2 || played < kMinFrames) return std::nullopt;
    const uint64_t concealed = now.concealedReads - first.concealedReads;
    const uint64_t rebuilt = now.packetsRebuilt - first.packetsRebuilt;
    m_concealedPercent = 100.0 * double(concealed) / double(played);
    m_rebuiltPercent = 100.0 * double(rebuilt) / double(played);
    return qualityOf(played, concealed, rebuilt);
}

void CallQuality::reset() {
    m_count = 0;
    m_next = 0;
    m_concealedPercent = 0;
    m_rebuiltPercent = 0;
}

}  // namespace Session
