// Whether the far end is talking, from what the call plays: the preprocessor's voice
// activity decision on each played frame (on a copy; the played samples are not changed),
// with a hang-over, so that the low-delay playout changes its delay only in silences.
//
// Threads: constructed on the control thread (it allocates the preprocessor); Note and
// Silent on the audio output thread only, which never allocate or block.
#pragma once

#include <cstdint>

#include "SpeexDsp.h"

class FarEndActivity {
  public:
    static constexpr int kFrameSamples = 160;
    // Frames without voice in a row before the far end counts as silent.
    static constexpr int kQuietFrames = 3;
    // Without a preprocessor, a frame this quiet (mean magnitude) counts as without voice.
    static constexpr int kQuietMagnitude = 64;

    FarEndActivity();

    // The frame just played (160 samples at 8 kHz).
    void Note(const int16_t* frame);
    bool Silent() const { return m_quiet >= kQuietFrames; }

  private:
    SpeexPreprocess m_vad;
    int m_quiet = 0;
};
