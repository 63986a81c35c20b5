// Signal measurements of the media tests and benches: generated tones, levels, the level
// of one frequency, 10 ms level envelopes and their correlation and alignment. Pure
// functions; called from any thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

inline std::vector<int16_t> tone(double hz, double amplitude, int rate, int samples,
                                 double phase = 0.0) {
    std::vector<int16_t> v(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        v[std::size_t(i)] =
            int16_t(std::lround(amplitude * std::sin(phase + 2 * M_PI * hz * i / rate)));
    return v;
}

inline double rms(const int16_t* s, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// Level of one frequency in a signal (Goertzel), as an amplitude.
inline double toneLevel(const int16_t* s, std::size_t n, double hz, int rate) {
    if (n == 0) return 0.0;
    const double w = 2 * M_PI * hz / rate;
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double s0 = s[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

// Level in dB of 20 ms windows every 10 ms at 8 kHz.
inline std::vector<double> envelope(const std::vector<int16_t>& s) {
    std::vector<double> e;
    for (std::size_t start = 0; start + 160 <= s.size(); start += 80) {
        const double r = rms(s.data() + start, 160);
        e.push_back(20.0 * std::log10(r + 1.0));
    }
    return e;
}

// Pearson correlation of two series of n values; 0 when either is flat.
inline double correlation(const double* a, const double* b, std::size_t n) {
    if (n == 0) return 0.0;
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

struct Alignment {
    int lagHops = 0;  // output envelope index = input index + lag
    double correlation = 0;
};

// Best envelope correlation of `out` against `in` over lags 0..maxLagHops (10 ms each).
inline Alignment alignEnvelopes(const std::vector<double>& in, const std::vector<double>& out,
                                int maxLagHops) {
    Alignment best{0, -2.0};
    for (int lag = 0; lag <= maxLagHops; ++lag) {
        if (out.size() < in.size() + std::size_t(lag)) break;
        const double c = correlation(in.data(), out.data() + lag, in.size());
        if (c > best.correlation) best = {lag, c};
    }
    return best;
}

// Alignment of `out` against `in` to within half a millisecond: the best 10 ms lag of the
// envelopes, then the output shifted sample-wise around it (in 4-sample steps), so that the
// windows of both envelopes cover the same stretch of speech.
struct FineAlignment {
    int lagSamples = 0;
    double correlation = 0;
};

inline FineAlignment alignFine(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                               int maxLagHops) {
    const auto eIn = envelope(in);
    const Alignment coarse = alignEnvelopes(eIn, envelope(out), maxLagHops);
    FineAlignment best{coarse.lagHops * 80, coarse.correlation};
    for (int shift = std::max(0, coarse.lagHops * 80 - 80); shift <= coarse.lagHops * 80 + 80;
         shift += 4) {
        if (std::size_t(shift) >= out.size()) break;
        const std::vector<int16_t> shifted(out.begin() + shift, out.end());
        const auto eOut = envelope(shifted);
        if (eOut.size() < eIn.size()) break;
        const double c = correlation(eIn.data(), eOut.data(), eIn.size());
        if (c > best.correlation) best = {shift, c};
    }
    return best;
}

}  // namespace testsupport
