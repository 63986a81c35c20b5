// The spoken menu of --menu: the prompt and one word a key ("zero" to "nine", "star",
// "hash"), as 20 ms G.729 payloads. Made at start: espeak-ng speaks each text (run
// without a shell, its WAV read from a pipe), the speech is brought to 8 kHz and encoded
// with bcg729; a prompt from --menu-prompt is encoded as it is.
//
// Threads: made on the main thread before the server loop starts; read-only afterwards
// (the loop's media legs read the payloads, allocating nothing).
#pragma once

#include "MediaFrames.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct MenuSpeech {
    static constexpr const char* kPromptText = "press one for the balance, two for a tone";

    std::vector<Payload> prompt;
    // Each word ends in a short pause, so that words spoken one after the other stay apart.
    std::vector<Payload> words[12];

    // The word of a keypad key ("0"-"9", "*", "#"); an empty list for anything else.
    const std::vector<Payload>& word(char key) const;

    // promptSamples: the prompt as 8 kHz mono samples, or empty for the spoken default.
    // Null with *error when espeak-ng cannot be run or gives no speech.
    static std::unique_ptr<MenuSpeech> make(const std::vector<std::int16_t>& promptSamples,
                                            std::string* error);
};

// Mono samples at `fromRate` brought to 8 kHz (a windowed-sinc low-pass at 3.6 kHz).
std::vector<std::int16_t> resampleTo8k(const std::vector<std::int16_t>& in, int fromRate);
