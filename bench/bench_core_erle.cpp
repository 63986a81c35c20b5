// Echo return loss enhancement of the whole echo-cancellation path.
//
// Far end: speech synthesised at run time (espeak-ng, resampled by sox to 8 kHz mono
// 16-bit). Echo: that speech delayed 40 ms at gain 0.5; the near end is silent, so the
// microphone hears only the echo. Both streams go through AEC frame by frame (its
// alignment, its processing thread, its output queue); the figures compare the
// microphone energy with the energy of what the canceller passed to the encoder and of
// the decoded frames that Out delivered, per successive 2-second window.
//
// Usage: bench_core_erle [seconds]   (default 20)
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "AEC.h"
#include "G729Codec.h"
#include "Log.h"
#include "RunCommand.h"

namespace {

constexpr int kRate = 8000;
constexpr int kFrame = 160;
constexpr int kDelaySamples = kRate * 40 / 1000;
constexpr int kWindowFrames = 100;  // 2 s

std::vector<int16_t> SynthesiseSpeech(double seconds) {
    char dir[] = "/tmp/erleXXXXXX";
    if (mkdtemp(dir) == nullptr) return {};
    const std::string wav = std::string(dir) + "/speech.wav";
    const std::string raw = std::string(dir) + "/speech.raw";
    const std::string text =
        "The quick brown fox jumps over the lazy dog. A telephone call carries the voice "
        "of the far end to the loudspeaker, and the microphone hears it again a little "
        "later. Echo cancellation removes that copy before the speech is encoded and sent "
        "back over the network. Seven, eight, nine, ten. Please hold the line while we "
        "connect your call.";
    std::vector<int16_t> samples;
    if (testsupport::runCommand({"espeak-ng", "-s", "160", "-w", wav, text}) &&
        testsupport::runCommand({"sox", wav, "-r", "8000", "-c", "1", "-b", "16", "-e",
                                 "signed-integer", "-t", "raw", raw, "gain", "-n", "-3"})) {
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        samples.resize(bytes.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] =
                int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
        }
    }
    std::remove(wav.c_str());
    std::remove(raw.c_str());
    rmdir(dir);
    if (samples.empty()) return samples;
    // Repeat the utterance to the requested length.
    const size_t want = size_t(seconds * kRate);
    std::vector<int16_t> out;
    out.reserve(want);
    while (out.size() < want) {
        out.insert(out.end(), samples.begin(),
                   samples.begin() + long(std::min(samples.size(), want - out.size())));
    }
    return out;
}

struct Capture {
    std::vector<int16_t> mic;
    std::vector<int16_t> encoded;
    std::atomic<int> passes{0};

    static void Tap(void* ctx, const int16_t* mic, const int16_t*, const int16_t* encoded) {
        auto* self = static_cast<Capture*>(ctx);
        const size_t at = size_t(self->passes.load()) * kFrame;
        if (at + kFrame <= self->mic.size()) {
            std::copy(mic, mic + kFrame, self->mic.begin() + long(at));
            std::copy(encoded, encoded + kFrame, self->encoded.begin() + long(at));
        }
        self->passes.fetch_add(1);
    }
};

double Energy(const int16_t* s, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += double(s[i]) * s[i];
    return e;
}

double Db(double num, double den) {
    return 10.0 * std::log10((num + 1.0) / (den + 1.0));
}

struct Result {
    int passes = 0;
    size_t delivered = 0;
    std::vector<double> micDb, erle, erleDecoded;
};

// Echo heard by the microphone: the reference reaches the loudspeaker latencyMs after
// SpeakerSound, then travels 40 ms back to the microphone at gain 0.5.
Result RunOnce(const std::vector<int16_t>& far, int latencyMs) {
    const size_t lag = size_t(kDelaySamples + kRate * latencyMs / 1000);
    std::vector<int16_t> mic(far.size(), 0);
    for (size_t i = lag; i < far.size(); ++i) mic[i] = int16_t(far[i - lag] / 2);

    const size_t frames = far.size() / kFrame;
    Capture cap;
    cap.mic.assign(frames * kFrame, 0);
    cap.encoded.assign(frames * kFrame, 0);
    std::vector<int16_t> decoded;
    decoded.reserve(frames * kFrame);

    Result r;
    AEC aec;
    if (!aec.IsValid()) return r;
    aec.SetPairTap(&Capture::Tap, &cap);
    G729Decoder decoder;
    for (size_t f = 0; f < frames; ++f) {
        const int before = cap.passes.load();
        aec.SpeakerSound(&far[f * kFrame]);
        aec.MicSound(&mic[f * kFrame]);
        if (aec.GetMicCount() > 0 || before > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (cap.passes.load() == before && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        uint8_t bytes[20];
        if (aec.GetOutCount() > 0 && aec.Out(bytes)) {
            int16_t pcm[kFrame];
            decoder.Decode(bytes, false, pcm);
            decoder.Decode(bytes + 10, false, pcm + 80);
            decoded.insert(decoded.end(), pcm, pcm + kFrame);
        }
    }
    aec.Stop();

    r.passes = cap.passes.load();
    r.delivered = decoded.size() / kFrame;
    const size_t n = size_t(kWindowFrames) * kFrame;
    for (size_t w = 0; w < size_t(r.passes) / kWindowFrames; ++w) {
        const size_t at = w * n;
        const double eMic = Energy(&cap.mic[at], n);
        r.micDb.push_back(10 * std::log10(eMic / double(n) + 1e-9));
        r.erle.push_back(Db(eMic, Energy(&cap.encoded[at], n)));
        r.erleDecoded.push_back(at + n <= decoded.size() ? Db(eMic, Energy(&decoded[at], n)) : NAN);
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    diagLogSetStderr(false);
    const std::vector<int16_t> far = SynthesiseSpeech(seconds);
    if (far.empty()) {
        std::fprintf(stderr, "could not synthesise speech (espeak-ng and sox needed)\n");
        return 1;
    }
    std::printf("far end: %.1f s of synthetic speech; echo 40 ms at gain 0.5; near end silent\n",
                double(far.size()) / kRate);
    std::printf("ERLE per 2 s window, dB: canceller output / after G.729 decoding of Out\n");
    // 0 ms: the echo arrives 40 ms after SpeakerSound; 20 ms matches the 60 ms
    // alignment of the two streams; 80 ms adds the four 20 ms playback buffers, 40 ms the
    // two of the low-delay playout mode.
    for (int latencyMs : {0, 20, 40, 80}) {
        const Result r = RunOnce(far, latencyMs);
        std::printf(
            "\nplayback latency %d ms (echo %d ms after SpeakerSound): %d passes, %zu "
            "frames delivered\n",
            latencyMs, latencyMs + 40, r.passes, r.delivered);
        std::printf("%-7s %-9s %9s %9s %9s\n", "window", "time s", "mic dB", "ERLE", "decoded");
        double minFromThird = 1e9;
        for (size_t w = 0; w < r.erle.size(); ++w) {
            std::printf("%-7zu %3.0f-%-5.0f %9.1f %9.1f %9.1f\n", w + 1, w * 2.0, w * 2.0 + 2.0,
                        r.micDb[w], r.erle[w], r.erleDecoded[w]);
            if (w >= 2) minFromThird = std::min(minFromThird, r.erle[w]);
        }
        std::printf("lowest ERLE from the third window on: %.1f dB (target >= 20)\n", minFromThird);
    }
    return 0;
}
