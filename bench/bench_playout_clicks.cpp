// Mouth-to-ear delay from a click train: the tool behind bench/playout_table.sh.
//
//   bench_playout_clicks make OUT.wav SECONDS
//       writes the click train: a 30 ms tone burst every 250 ms, at 48 kHz, the bursts
//       cycling through four pitches so that a click heard up to a second later is still
//       told from its neighbours.
//   bench_playout_clicks measure SPOKEN.wav HEARD.wav OFFSET_MS [RETURN_S]
//       finds each click of SPOKEN in HEARD (the call's recording) and prints its delay:
//       HEARD's sample 0 played OFFSET_MS before SPOKEN's sample 0 was captured (the file
//       device logs it). Prints one line of figures: clicks heard, mean delay after the
//       first 5 s, its 95th percentile and worst, when every later click was within
//       150 ms, and with RETURN_S (seconds into SPOKEN when the packets came back after an
//       outage) how long after that return clicks were heard at the delay of before again.
//   bench_playout_clicks monitor RECORDED.wav
//       the sound server case: RECORDED is the null sink's monitor, holding the click
//       train played into the sink (which the call's microphone, the monitor, hears) and
//       the call's playback of its echo; the delay is from each click to its echo.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "WavFile.h"

namespace {

constexpr int kRate = 48000;
constexpr double kPeriodS = 0.25;
constexpr double kBurstS = 0.03;
constexpr double kPitches[] = {500.0, 800.0, 1200.0, 1800.0};
constexpr int kPitchCount = 4;

bool makeClicks(const std::string& path, double seconds) {
    std::vector<int16_t> s(std::size_t(seconds * kRate), 0);
    const int burst = int(kBurstS * kRate);
    for (int i = 0;; ++i) {
        const std::size_t at = std::size_t(std::lround((0.5 + i * kPeriodS) * kRate));
        if (at + std::size_t(burst) >= s.size()) break;
        const double f = kPitches[i % kPitchCount];
        for (int k = 0; k < burst; ++k) {
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * k / (burst - 1));
            s[at + std::size_t(k)] =
                int16_t(std::lround(9000 * w * std::sin(2 * M_PI * f * k / kRate)));
        }
    }
    return writeWav(path, kRate, s);
}

struct Onset {
    double t;   // seconds into the file
    int pitch;  // index into kPitches
};

// Power at f over n samples from `from` (Goertzel).
double power(const std::vector<int16_t>& x, std::size_t from, std::size_t n, double f, int rate) {
    const double c = 2 * std::cos(2 * M_PI * f / rate);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < std::min(x.size(), from + n); ++i) {
        const double s0 = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Onsets at 8 kHz: a 2 ms envelope that rises above a fifth of the loud level after at
// least 60 ms below a tenth of it.
std::vector<Onset> onsets(const std::vector<int16_t>& x) {
    const int block = 16;
    std::vector<double> env(x.size() / block);
    for (std::size_t b = 0; b < env.size(); ++b) {
        double sum = 0;
        for (int i = 0; i < block; ++i) sum += std::abs(double(x[b * block + std::size_t(i)]));
        env[b] = sum / block;
    }
    std::vector<double> sorted = env;
    std::sort(sorted.begin(), sorted.end());
    const double loud = sorted.empty() ? 0 : sorted[sorted.size() * 995 / 1000];
    std::vector<Onset> out;
    int quiet = 0;
    for (std::size_t b = 0; b < env.size(); ++b) {
        if (env[b] > loud / 5 && quiet >= 30) {
            const std::size_t at = b * block;
            int best = 0;
            double bestPower = -1;
            for (int p = 0; p < kPitchCount; ++p) {
                const double w = power(x, at, 240, kPitches[p], 8000);
                if (w > bestPower) bestPower = w, best = p;
            }
            out.push_back({double(at) / 8000, best});
            quiet = 0;
        } else if (env[b] < loud / 10) {
            ++quiet;
        } else if (env[b] > loud / 5) {
            quiet = 0;
        }
    }
    return out;
}

bool read8k(const std::string& path, std::vector<int16_t>& out) {
    WavAudio w;
    std::string error;
    if (!readWav(path, w, error)) {
        std::fprintf(stderr, "bench_playout_clicks: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    out = resampleAudio(w.samples, w.sampleRate, 8000);
    return true;
}

struct Heard {
    double sent;   // seconds into the spoken file
    double delay;  // seconds; < 0 when not heard
};

void report(const std::vector<Heard>& clicks, double returnS) {
    std::vector<double> steady;
    std::size_t heard = 0;
    for (const Heard& h : clicks) {
        if (h.delay < 0) continue;
        ++heard;
        if (h.sent >= 5.0 && (returnS <= 0 || h.sent < returnS - 2.5 || h.sent >= returnS + 2))
            steady.push_back(h.delay);
    }
    std::sort(steady.begin(), steady.end());
    double mean = 0;
    for (double d : steady) mean += d;
    mean = steady.empty() ? 0 : mean / double(steady.size());
    const double p95 = steady.empty() ? 0 : steady[(steady.size() * 95 + 99) / 100 - 1];
    const double worst = steady.empty() ? 0 : steady.back();
    // The first click from which on every heard click came within 150 ms.
    double within = -1;
    for (std::size_t i = clicks.size(); i-- > 0;) {
        if (clicks[i].delay < 0 || (returnS > 0 && clicks[i].sent >= returnS - 2.5)) continue;
        if (clicks[i].delay > 0.150) break;
        within = clicks[i].sent;
    }
    std::printf("clicks %zu heard %zu mean_ms %.1f p95_ms %.1f worst_ms %.1f within150_from_s %.2f",
                clicks.size(), heard, mean * 1e3, p95 * 1e3, worst * 1e3, within);
    if (returnS > 0) {
        // The delay before the outage, and the first click after the return heard at it
        // (within 40 ms) again: how long after the return it was heard.
        std::vector<double> before;
        for (const Heard& h : clicks)
            if (h.delay >= 0 && h.sent >= 2 && h.sent < returnS - 2.5) before.push_back(h.delay);
        std::sort(before.begin(), before.end());
        const double normal = before.empty() ? 0 : before[before.size() / 2];
        double recovered = -1;
        for (const Heard& h : clicks) {
            if (h.sent < returnS || h.delay < 0 || h.delay > normal + 0.040) continue;
            recovered = h.sent + h.delay - returnS;
            break;
        }
        std::printf(" before_ms %.1f recovered_after_return_s %.2f", normal * 1e3, recovered);
    }
    std::printf("\n");
}

// Each spoken click's first heard click of the same pitch within a second after it.
std::vector<Heard> match(const std::vector<Onset>& spoken, const std::vector<Onset>& heard,
                         double offsetS) {
    std::vector<Heard> out;
    for (const Onset& s : spoken) {
        Heard h{s.t, -1};
        for (const Onset& e : heard) {
            const double d = e.t - offsetS - s.t;
            if (d < 0 || e.pitch != s.pitch) continue;
            if (d < kPeriodS * kPitchCount) h.delay = d;
            break;
        }
        out.push_back(h);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "make" && argc == 4) return makeClicks(argv[2], std::atof(argv[3])) ? 0 : 1;
    if (cmd == "measure" && (argc == 5 || argc == 6)) {
        std::vector<int16_t> spoken, heard;
        if (!read8k(argv[2], spoken) || !read8k(argv[3], heard)) return 1;
        const double offsetS = std::atof(argv[4]) / 1e3;
        report(match(onsets(spoken), onsets(heard), offsetS), argc == 6 ? std::atof(argv[5]) : 0);
        return 0;
    }
    if (cmd == "monitor" && argc == 3) {
        std::vector<int16_t> recorded;
        if (!read8k(argv[2], recorded)) return 1;
        // The clicks played into the sink are the onsets on the train's own schedule (the
        // first one and every period after it); the rest are their echoes.
        const std::vector<Onset> all = onsets(recorded);
        if (all.empty()) {
            std::printf("clicks 0 heard 0\n");
            return 0;
        }
        std::vector<Onset> direct, echoes;
        const double t0 = all.front().t;
        for (const Onset& o : all) {
            const double k = (o.t - t0) / kPeriodS;
            const bool onSchedule = std::abs(k - std::round(k)) * kPeriodS < 0.006 &&
                                    o.pitch == int(std::lround(k)) % kPitchCount;
            (onSchedule ? direct : echoes).push_back(o);
        }
        std::vector<Heard> clicks = match(direct, echoes, 0);
        for (Heard& h : clicks) h.sent -= t0;
        report(clicks, 0);
        return 0;
    }
    std::fprintf(stderr,
                 "usage: bench_playout_clicks make OUT.wav SECONDS\n"
                 "       bench_playout_clicks measure SPOKEN.wav HEARD.wav OFFSET_MS [RETURN_S]\n"
                 "       bench_playout_clicks monitor RECORDED.wav\n");
    return 2;
}
