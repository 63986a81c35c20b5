// RIFF/WAVE sound for the service's spoken menu: the header of any WAV, and the samples
// of 16-bit PCM. Reads espeak-ng's output, which announces a data chunk longer than it
// holds when written to a pipe, and the prompt file of --menu-prompt.
//
// Threads: plain functions, used at start-up only (they allocate).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct WavSound {
    int format = 0;  // 1: integer PCM (WAVE_FORMAT_EXTENSIBLE gives its sub-format)
    int channels = 0;
    int sampleRate = 0;
    int bitsPerSample = 0;
    std::vector<std::int16_t> samples;  // 16-bit PCM only: the frames, channels interleaved

    bool is16BitPcm() const { return format == 1 && bitsPerSample == 16; }
    // "22050 Hz, 2 channels, 16-bit PCM" and the like, for messages.
    std::string describe() const;
};

// The header and, for 16-bit PCM, the samples; false with *error (naming `source`) when
// the bytes are no RIFF/WAVE sound.
bool parseWav(std::string_view bytes, const std::string& source, WavSound* out, std::string* error);

// The prompt of --menu-prompt: a WAV file of 8 kHz mono 16-bit PCM with some sound in it,
// at most kMaxPromptSeconds long; anything else is refused with *error.
inline constexpr int kMaxPromptSeconds = 600;
bool readMenuPrompt(const std::string& path, std::vector<std::int16_t>* samples,
                    std::string* error);
