// The capture path of a media channel: a 5000-byte ring that collects 48 kHz 16-bit mono
// capture, cut into 20 ms pieces of 1920 bytes, each converted to one 160-sample 8 kHz frame
// by speexdsp's resampler (low-pass filtered, so nothing above 4 kHz folds into the band).
//
// Threads: open()/close()/reset() on the control thread while capture is stopped; write()
// and the accessors on the audio input thread only. write() neither allocates nor blocks:
// the ring, the piece, the frame and the resampler state exist from open() on.
#pragma once

#include <cstdint>

struct SpeexResamplerState_;

class CaptureRing {
  public:
    static constexpr int kRingSize = 5000;
    static constexpr int kPieceBytes = 1920;   // 960 samples at 48 kHz: 20 ms
    static constexpr int kFrameSamples = 160;  // 20 ms at 8 kHz
    static constexpr int kDefaultQuality = 5;

    CaptureRing() = default;
    ~CaptureRing();
    CaptureRing(const CaptureRing&) = delete;
    CaptureRing& operator=(const CaptureRing&) = delete;

    // Makes the resampler (48000 -> 8000 Hz, speexdsp quality 0..10). False on failure.
    bool open(int quality = kDefaultQuality);
    void close();
    // Empties the ring and clears the resampler's history.
    void reset();

    // Stores `n` captured bytes (bytes beyond the free space are dropped). When 1920 or
    // more bytes are stored, takes one piece and converts it: returns true and frame()
    // holds the new 8 kHz frame. At most one piece per call.
    bool write(const std::uint8_t* bytes, int n);

    int length() const { return m_len; }
    // The last piece taken (1920 bytes in capture order) and the frame made from it.
    const std::uint8_t* piece() const { return reinterpret_cast<const std::uint8_t*>(m_piece); }
    int16_t* frame() { return m_frame; }
    const int16_t* frame() const { return m_frame; }

  private:
    std::uint8_t m_ring[kRingSize]{};
    int m_start = 0;  // where the next piece is read
    int m_end = 0;    // where the next bytes are written
    int m_len = 0;    // bytes stored, not yet read
    int16_t m_piece[kPieceBytes / 2]{};
    int16_t m_frame[kFrameSamples]{};
    SpeexResamplerState_* m_resampler = nullptr;
};
