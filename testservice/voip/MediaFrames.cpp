/*
 * Synthesises a sine or silence as 16-bit samples at 8000 per second and encodes it with bcg729,
 * once, on the first call to instance().
 */
#include "MediaFrames.h"

#include <cmath>

extern "C" {
#include <bcg729/encoder.h>
}

namespace {

std::vector<Payload> encode(int packets, double hz, double amplitude) {
    std::vector<Payload> out(packets);
    bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
    std::int16_t pcm[80];
    // Runs on across frames and packets, so the sine keeps its phase at each 80-sample boundary.
    long n = 0;
    for (auto& payload : out) {
        for (int half = 0; half < 2; ++half) {
            for (auto& s : pcm) {
                s = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * hz * n / 8000.0));
                ++n;
            }
            std::uint8_t len = 0;
            bcg729Encoder(enc, pcm, payload.data() + 10 * half, &len);
        }
    }
    closeBcg729EncoderChannel(enc);
    return out;
}

}  // namespace

const MediaFrames& MediaFrames::instance() {
    static const MediaFrames frames{encode(100, 425.0, 8000.0), encode(10, 0.0, 0.0)};
    return frames;
}
