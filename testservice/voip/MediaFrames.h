// G.729 payloads the service sends when it does not echo: a steady tone and silence,
// encoded once at start with bcg729 and replayed in a loop.
//
// Threads: built once before the server loop starts; read-only afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

using Payload = std::array<std::uint8_t, 20>;  // two 10-byte G.729 frames = 20 ms

struct MediaFrames {
    std::vector<Payload> tone;     // 2 s of a 425 Hz tone, a whole number of periods
    std::vector<Payload> silence;  // 200 ms of digital silence

    static const MediaFrames& instance();
};
