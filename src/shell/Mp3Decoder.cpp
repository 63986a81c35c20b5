/*
 * Decodes an mp3 held in memory in three passes: libmpg123 yields interleaved 16-bit samples at
 * the file's own rate, these are averaged to mono, and the mono signal is interpolated to the
 * requested rate. Rate and channel count become known only during the first pass, when the decoder
 * reports the format, and the later passes depend on them.
 */
#include "Mp3Decoder.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Owned through a unique_ptr, the handle is closed and freed on every return path; the deleter is
// not run for a null pointer.
struct HandleDeleter {
    void operator()(mpg123_handle* h) const {
        mpg123_close(h);
        mpg123_delete(h);
    }
};

}  // namespace

std::optional<std::vector<int16_t>> decodeMp3(const QByteArray& bytes, int outRate,
                                              int maxSeconds) {
    if (bytes.isEmpty() || outRate <= 0) return std::nullopt;
    int err = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleDeleter> h(mpg123_new(nullptr, &err));
    if (!h) return std::nullopt;
    mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    // Signed 16-bit output at whatever rate and channel count the file has.
    mpg123_format_none(h.get());
    // The empty format table is refilled with 16-bit output for each rate the library supports.
    // This has to happen before the feed is opened and decoding starts.
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(h.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(h.get()) != MPG123_OK) return std::nullopt;

    long rate = 0;
    int channels = 0, encoding = 0;
    std::vector<int16_t> interleaved;
    unsigned char out[8192];
    size_t done = 0;
    // The whole input is handed over here. The calls in the loop pass no new bytes and only drain
    // what the decoder has buffered, up to 8192 bytes at a time.
    int ret = mpg123_decode(h.get(), reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<size_t>(bytes.size()), out, sizeof out, &done);
    for (;;) {
        // The format is announced before the samples it applies to, so rate and channels are set
        // before they are used below.
        if (ret == MPG123_NEW_FORMAT) {
            mpg123_getformat(h.get(), &rate, &channels, &encoding);
            if (encoding != MPG123_ENC_SIGNED_16 || channels < 1 || channels > 2 || rate <= 0)
                return std::nullopt;
        }
        if (done > 0) {
            const auto* s = reinterpret_cast<const int16_t*>(out);
            interleaved.insert(interleaved.end(), s, s + done / sizeof(int16_t));
            // The limit counts interleaved values: 44100 Hz stereo for 5 seconds gives 44100 * 2 *
            // 5 = 441000.
            if (rate > 0 && interleaved.size() > static_cast<size_t>(rate) *
                                                     static_cast<size_t>(channels) *
                                                     static_cast<size_t>(maxSeconds))
                break;
        }
        // Running out of input is the normal end of a feed. An error ends the loop in the same
        // way, so samples decoded before it are kept.
        if (ret == MPG123_ERR || ret == MPG123_NEED_MORE || ret == MPG123_DONE) break;
        ret = mpg123_decode(h.get(), nullptr, 0, out, sizeof out, &done);
    }
    // Also guards the arithmetic below: zero channels would divide by zero, and zero frames would
    // make frames - 1 wrap around.
    if (rate <= 0 || interleaved.empty()) return std::nullopt;

    // Mix down to mono.
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    std::vector<float> mono(frames);
    for (size_t i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
        mono[i] = sum / static_cast<float>(channels);
    }
    // Linear rate conversion.
    const double step = static_cast<double>(rate) / outRate;
    // Counts the output positions that fall on or before the last input frame. From 44100 to 22050
    // Hz the step is 2, so 5 frames give floor(4 / 2) + 1 = 3 outputs, at positions 0, 2 and 4.
    const auto outFrames = static_cast<size_t>(std::floor((frames - 1) / step)) + 1;
    std::vector<int16_t> result(outFrames);
    for (size_t i = 0; i < outFrames; ++i) {
        const double pos = i * step;
        const auto j = static_cast<size_t>(pos);
        const double frac = pos - static_cast<double>(j);
        const float a = mono[j];
        // The last frame has no right neighbour and is paired with itself.
        const float b = j + 1 < frames ? mono[j + 1] : a;
        // Between samples 100 and 200, a fraction of 0.25 gives 125.
        const double v = a + (b - a) * frac;
        result[i] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return result;
}
