/*
 * Makes 8 kHz samples into G.729 payloads through one encoder per sound; the fixed tone and
 * silence are sines (the silence of amplitude zero) passed through that same path.
 */
#include "MediaFrames.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <bcg729/encoder.h>
}

namespace {

constexpr std::size_t kPayloadSamples = 160;

std::vector<std::int16_t> sine(int packets, double hz, double amplitude) {
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(packets) * kPayloadSamples);
    for (std::size_t n = 0; n < pcm.size(); ++n)
        pcm[n] =
            static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * double(n) / 8000.0));
    return pcm;
}

std::vector<Payload> encode(const std::vector<std::int16_t>& pcm) {
    return encodePcm(pcm.data(), pcm.size());
}

}  // namespace

std::vector<Payload> encodePcm(const std::int16_t* samples, std::size_t count) {
    // Rounded up: 161 samples give two payloads, and no samples give none.
    std::vector<Payload> out((count + kPayloadSamples - 1) / kPayloadSamples);
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    std::int16_t pcm[80];
    std::size_t at = 0;
    for (auto& payload : out) {
        for (int half = 0; half < 2; ++half) {
            // Past the end n is 0 and the half is all zeros: with 200 samples the four halves take
            // 80, 80, 40 and 0.
            const std::size_t n = at < count ? std::min<std::size_t>(80, count - at) : 0;
            std::copy(samples + at, samples + at + n, pcm);
            std::fill(pcm + n, pcm + 80, std::int16_t(0));
            at += 80;
            std::uint8_t len = 0;
            bcg729Encoder(enc, pcm, payload.data() + 10 * half, &len);
        }
    }
    closeBcg729EncoderChannel(enc);
    return out;
}

const MediaFrames& MediaFrames::instance() {
    // Built by the first call, which therefore pays for the encoding; later calls return the same
    // object.
    static const MediaFrames frames{encode(sine(100, 425.0, 8000.0)), encode(sine(10, 0.0, 0.0))};
    return frames;
}
