// G.729 payloads the service sends when it does not echo: a steady tone and silence,
// encoded once at start with bcg729 and replayed in a loop; and encodePcm for other
// sound made at start (the spoken menu).
//
// Threads: built once before the server loop starts; read-only afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

using Payload = std::array<std::uint8_t, 20>;  // two 10-byte G.729 frames = 20 ms

struct MediaFrames {
    std::vector<Payload> tone;     // 2 s of a 425 Hz tone, a whole number of periods
    std::vector<Payload> silence;  // 200 ms of digital silence

    static const MediaFrames& instance();
};

// 8 kHz mono samples as 20 ms payloads, with one encoder state from the first to the
// last; the end is filled up with silence to a whole payload. Allocates: start-up only.
std::vector<Payload> encodePcm(const std::int16_t* samples, std::size_t count);
