// One pass of the echo-cancellation pipeline for a 20 ms frame: scale both streams
// down, cancel the echo, denoise, scale back with clipping, and encode two G.729
// frames. Holds the speexdsp states and the G.729 encoder of one call.
//
// Threads: the echo canceller's processing thread only (or a single-threaded caller
// such as a benchmark). Construction allocates; Process never allocates or blocks.
#pragma once

#include <cstdint>

#include "G729Codec.h"
#include "SpeexDsp.h"

class AecProcessor {
  public:
    static constexpr int kFrameSamples = 160;
    static constexpr int kFilterLength = 2560;
    static constexpr int kSampleRate = 8000;
    static constexpr int kEncodedBytes = 20;

    static constexpr double kMicScale = 0.05;
    static constexpr double kSpeakerScale = 0.05;
    static constexpr double kHandsFreeSpeakerScale = 0.3;
    static constexpr double kOutScale = 0.05;
    static constexpr double kHandsFreeOutScale = 0.05001;

    // The switches read once per pass.
    struct Switches {
        bool aec = true;
        bool nc = true;
        bool microphone = true;
        bool speaker = false;
    };

    AecProcessor();
    // Both speexdsp states and the encoder exist.
    bool IsValid() const;

    // Processes mic (and ref when s.aec) into 20 encoded bytes. out160 receives the
    // samples that were encoded. Returns false when the encoder failed; out20 then holds
    // whatever the encoder left in it.
    bool Process(const int16_t* mic, const int16_t* ref, const Switches& s, int16_t* out160,
                 uint8_t* out20);

    // sample * factor, truncated toward zero.
    static int16_t ScaleDown(int16_t sample, double factor);
    // sample / divisor, limited to -32768..32767, truncated toward zero.
    static int16_t ScaleUp(int16_t sample, double divisor);

    // Releases the encoder, then the echo canceller and the preprocessor.
    void Release();

  private:
    SpeexEcho st;
    SpeexPreprocess den;
    G729Encoder encoder;
};
