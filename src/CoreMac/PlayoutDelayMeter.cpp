/*
 * Stamps each arrival into a ring by sequence number; playing a frame turns its stamp into a wait,
 * added to a histogram and running totals, which are all the summary reads.
 */
#include "PlayoutDelayMeter.h"

void PlayoutDelayMeter::Arrived(std::uint32_t seq, std::int64_t nowNs) {
    Slot& s = m_arrivals[seq % kSlots];
    if (s.set && s.seq == seq) return;  // a repeat keeps the first arrival
    s = {seq, true, nowNs};
}

void PlayoutDelayMeter::Played(std::uint32_t seq, std::int64_t nowNs) {
    const Slot& s = m_arrivals[seq % kSlots];
    // Numbers 6 and 70 share slot 6, so the stored number must match; a negative wait could index
    // below the first bin.
    if (!s.set || s.seq != seq || nowNs < s.atNs) return;
    const std::int64_t waited = nowNs - s.atNs;
    const std::int64_t bin = waited / kBinNs;
    m_bins[bin >= kBins ? kBins - 1 : bin].fetch_add(1, std::memory_order_relaxed);
    m_sumNs.fetch_add(waited, std::memory_order_relaxed);
    m_frames.fetch_add(1, std::memory_order_relaxed);
}

PlayoutDelaySummary PlayoutDelayMeter::Summary() const {
    PlayoutDelaySummary r;
    std::uint64_t counts[kBins];
    std::uint64_t total = 0;
    for (int i = 0; i < kBins; ++i) total += counts[i] = m_bins[i].load(std::memory_order_relaxed);
    if (total == 0) return r;
    r.frames = total;
    r.meanMs = double(m_sumNs.load(std::memory_order_relaxed)) / double(m_frames.load()) / 1e6;
    // Rounded up: 1 frame gives rank 1, 30 give 29.
    const std::uint64_t rank = (total * 95 + 99) / 100;  // the 95th percentile's frame
    std::uint64_t seen = 0;
    for (int i = 0; i < kBins; ++i) {
        seen += counts[i];
        if (seen >= rank) {
            // The bin's upper edge: 41 ms falls in bin 20 and reads 42; the last bin reads 1000.
            r.p95Ms = double((i + 1) * kBinNs) / 1e6;
            break;
        }
    }
    return r;
}
