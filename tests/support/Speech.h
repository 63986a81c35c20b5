// Generated speech for the media tests and benches: espeak-ng, brought by sox to the
// level of a quiet microphone (peak -20 dBFS) and padded with silence. Called from any
// thread.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "RunCommand.h"

namespace testsupport {

// Writes `text` spoken to the WAV file `out`; false when the tools fail. `wordGap` > 0 adds
// pauses between words: espeak-ng's -g value (30 gives about 470 ms at this speed). `rate`
// > 0 resamples to that rate (otherwise espeak-ng's own). `padSeconds` of silence either
// side: calls begin and end quietly.
inline bool makeSpeech(const std::filesystem::path& out, const std::string& text, int wordGap = 0,
                       int rate = 0, double padSeconds = 0.5) {
    const std::string raw = (out.parent_path() / "speech-raw.wav").string();
    std::vector<std::string> speak{"espeak-ng", "-s", "150"};
    if (wordGap > 0) speak.insert(speak.end(), {"-g", std::to_string(wordGap)});
    speak.insert(speak.end(), {"-w", raw, text});
    std::vector<std::string> level{"sox", raw};
    if (rate > 0) level.insert(level.end(), {"-r", std::to_string(rate)});
    char pad[32];
    std::snprintf(pad, sizeof pad, "%g", padSeconds);
    level.insert(level.end(), {out.string(), "gain", "-n", "-20", "pad", pad, pad});
    return runCommand(speak) && runCommand(level);
}

}  // namespace testsupport
