// The two ways a call plays what it receives. Standard: the jitter buffer (JitterBuffer),
// deep and slow to change, which protects calls over bad links. Low delay: the adaptive
// playout (LowDelayPlayout) with shorter device buffers and a shorter queue into the
// sender, for a conversation with little delay on a good link.
//
// Threads: plain values and functions; any thread, no allocation.
#pragma once

#include <optional>
#include <string_view>

enum class PlayoutMode { Standard, LowDelay };

// "standard" and "low-delay", the names the command line and the preferences use.
constexpr std::string_view playoutModeName(PlayoutMode mode) {
    return mode == PlayoutMode::LowDelay ? "low-delay" : "standard";
}

// The mode of one of those names; nothing for any other text.
constexpr std::optional<PlayoutMode> parsePlayoutMode(std::string_view name) {
    if (name == "standard") return PlayoutMode::Standard;
    if (name == "low-delay") return PlayoutMode::LowDelay;
    return std::nullopt;
}
