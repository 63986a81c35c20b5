// The playout delay of a call: how long each played frame waited between its arrival and
// the read that took it for playback, in either playout mode. Gives the mean and the 95th
// percentile over the call.
//
// Threads: Arrived on the receive thread and Played on the audio output thread, both under
// the media channel's jitter lock (the arrival times are shared between them); Summary on
// any thread at any time (it reads atomics only). Nothing allocates or blocks.
#pragma once

#include <atomic>
#include <cstdint>

struct PlayoutDelaySummary {
    std::uint64_t frames = 0;  // played frames measured
    double meanMs = 0;
    double p95Ms = 0;  // to the histogram's 2 ms
};

class PlayoutDelayMeter {
  public:
    static constexpr int kSlots = 64;  // arrival times kept, by sequence number
    static constexpr int kBins = 500;  // 2 ms each; the last takes everything longer
    static constexpr std::int64_t kBinNs = 2000000;

    void Arrived(std::uint32_t seq, std::int64_t nowNs);
    // The frame numbered seq was read for playout at nowNs. A frame whose arrival is no
    // longer known (more than kSlots numbers ago) is not measured.
    void Played(std::uint32_t seq, std::int64_t nowNs);

    PlayoutDelaySummary Summary() const;

  private:
    struct Slot {
        std::uint32_t seq = 0;
        bool set = false;
        std::int64_t atNs = 0;
    };
    Slot m_arrivals[kSlots];
    std::atomic<std::uint32_t> m_bins[kBins] = {};
    std::atomic<std::uint64_t> m_frames{0};
    std::atomic<std::int64_t> m_sumNs{0};
};
