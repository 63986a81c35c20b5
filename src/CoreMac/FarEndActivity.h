// Whether the far end is talking, from what the call plays, so that the low-delay playout
// changes its delay only in silences. A played frame is voice when the preprocessor's
// voice activity decision (run on a copy; the played samples are not changed) says so and
// its level stands above the quietest level heard lately by kVoiceAboveFloorDb and above
// kVoiceFloorDbfs: speexdsp's decision alone takes faint noise for voice. The far end is
// silent after kQuietFrames frames without voice in a row.
//
// Threads: constructed on the control thread (it allocates the preprocessor); Note and
// Silent on the audio output thread only, which never allocate or block.
#pragma once

#include <cstdint>

#include "SpeexDsp.h"

class FarEndActivity {
  public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kQuietFrames = 3;
    static constexpr double kVoiceAboveFloorDb = 12.0;
    static constexpr double kVoiceFloorDbfs = -50.0;
    // How fast the tracked floor rises when the level stays above it (dB per frame).
    static constexpr double kFloorRiseDb = 0.15;
    // The tracked floor goes no lower than this (digital silence).
    static constexpr double kLowestFloorDbfs = -90.0;

    FarEndActivity();

    // The frame just played (160 samples at 8 kHz).
    void Note(const int16_t* frame);
    bool Silent() const { return m_quiet >= kQuietFrames; }

  private:
    SpeexPreprocess m_vad;
    double m_floorDb = 0;  // the quietest level lately (dBFS)
    bool m_haveFloor = false;
    int m_quiet = 0;
};
