#include "LowDelayPlayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "FarEndActivity.h"
#include "PlayoutDelayMeter.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kFrame = LowDelayPlayout::kFrameNs;

std::array<uint8_t, 27> MakeFrame(uint32_t seq) {
    std::array<uint8_t, 27> p{};
    p[0] = 0x86;
    p[2] = uint8_t(seq >> 24);
    p[3] = uint8_t(seq >> 16);
    p[4] = uint8_t(seq >> 8);
    p[5] = uint8_t(seq);
    p[6] = 20;
    for (size_t i = 7; i < p.size(); ++i) p[i] = uint8_t(seq * 3 + i);
    return p;
}

uint32_t SeqOf(const uint8_t* f) {
    return uint32_t(f[2]) << 24 | uint32_t(f[3]) << 16 | uint32_t(f[4]) << 8 | f[5];
}

// A call in simulated time: the far end sends frame n at n * 20 ms, it arrives after a
// delay the test chooses (or never), and playout reads every 20 ms at a phase of its own.
struct Simulation {
    LowDelayPlayout playout;
    struct Arrival {
        int64_t at;
        uint32_t seq;
    };
    std::vector<Arrival> arrivals;  // sorted by time
    std::size_t nextArrival = 0;
    std::vector<int64_t> played;  // sequence per read; -1 concealed (Empty), -2 Missing
    std::vector<int64_t> readAt;

    // Frames 0..count-1 with the delay `delay(n)` in ns, or < 0 for a lost one.
    template <typename Delay>
    void Send(uint32_t from, uint32_t count, int64_t sentFrom, Delay delay) {
        for (uint32_t i = 0; i < count; ++i) {
            const int64_t d = delay(from + i);
            if (d >= 0) arrivals.push_back({sentFrom + int64_t(i) * kFrame + d, from + i});
        }
        std::stable_sort(arrivals.begin() + long(nextArrival), arrivals.end(),
                         [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    }

    // Reads from `from` every 20 ms until `until`, pushing what has arrived before each.
    template <typename Silent>
    void Run(int64_t from, int64_t until, Silent silent) {
        for (int64_t t = from; t < until; t += kFrame) {
            while (nextArrival < arrivals.size() && arrivals[nextArrival].at <= t) {
                const auto f = MakeFrame(arrivals[nextArrival].seq);
                playout.Push(f.data(), f.size(), arrivals[nextArrival].at);
                ++nextArrival;
            }
            uint8_t out[27] = {};
            const auto r = playout.ReadNext(out, t, silent(t));
            played.push_back(r == LowDelayPlayout::Read::Frame     ? int64_t(SeqOf(out))
                             : r == LowDelayPlayout::Read::Missing ? -2
                                                                   : -1);
            readAt.push_back(t);
        }
    }

    std::vector<int64_t> Frames() const {
        std::vector<int64_t> f;
        for (int64_t s : played)
            if (s >= 0) f.push_back(s);
        return f;
    }
};

auto Never = [](int64_t) { return false; };
auto Always = [](int64_t) { return true; };

TEST(LowDelayPlayoutTest, CleanStreamPlaysInOrderWithinTwoFramesOfArrival) {
    Simulation sim;
    sim.Send(0, 250, 0, [](uint32_t) { return 3 * kMs; });
    sim.Run(7 * kMs, 5000 * kMs, Never);
    const auto frames = sim.Frames();
    ASSERT_GE(frames.size(), 240u);
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], int64_t(i));
    // Playout starts as soon as the first frame has waited one frame: the read at 7 ms is
    // concealed, the one at 27 ms plays frame 0 (24 ms after it arrived).
    EXPECT_EQ(sim.played[0], -1);
    EXPECT_EQ(sim.played[1], 0);
    EXPECT_EQ(sim.playout.GetTargetNs(), kFrame);  // the floor: no jitter
    EXPECT_EQ(sim.playout.GetStaleCount(), 0u);
    EXPECT_EQ(sim.playout.GetDroppedInSilence(), 0u);
    EXPECT_LE(sim.playout.GetCurDepth(), 2);
}

TEST(LowDelayPlayoutTest, ReorderedAndLateFrames) {
    // 10, 12, 11: the missing 11 is waited for and played in its place.
    {
        LowDelayPlayout p;
        uint8_t out[27];
        p.Push(MakeFrame(10).data(), 27, 0);
        p.Push(MakeFrame(12).data(), 27, 40 * kMs);
        ASSERT_EQ(p.ReadNext(out, 25 * kMs, false), LowDelayPlayout::Read::Frame);
        EXPECT_EQ(SeqOf(out), 10u);
        EXPECT_EQ(p.ReadNext(out, 45 * kMs, false), LowDelayPlayout::Read::Empty);  // waits for 11
        p.Push(MakeFrame(11).data(), 27, 50 * kMs);
        ASSERT_EQ(p.ReadNext(out, 65 * kMs, false), LowDelayPlayout::Read::Frame);
        EXPECT_EQ(SeqOf(out), 11u);
        ASSERT_EQ(p.ReadNext(out, 85 * kMs, false), LowDelayPlayout::Read::Frame);
        EXPECT_EQ(SeqOf(out), 12u);
        // 11 again, and 9: their slots have passed.
        p.Push(MakeFrame(11).data(), 27, 90 * kMs);
        p.Push(MakeFrame(9).data(), 27, 90 * kMs);
        EXPECT_EQ(p.GetStaleCount(), 2u);
        EXPECT_EQ(p.GetCurDepth(), 0);
    }
    // A number that never comes is given up once its frame could no longer come within a
    // frame of the target: the read is Missing and the next number plays.
    {
        LowDelayPlayout p;
        uint8_t out[27];
        p.Push(MakeFrame(0).data(), 27, 0);
        ASSERT_EQ(p.ReadNext(out, 20 * kMs, false), LowDelayPlayout::Read::Frame);
        p.Push(MakeFrame(2).data(), 27, 40 * kMs);
        EXPECT_EQ(p.ReadNext(out, 40 * kMs, false), LowDelayPlayout::Read::Empty);
        EXPECT_EQ(p.ReadNext(out, 60 * kMs, false), LowDelayPlayout::Read::Missing);
        ASSERT_EQ(p.ReadNext(out, 80 * kMs, false), LowDelayPlayout::Read::Frame);
        EXPECT_EQ(SeqOf(out), 2u);
    }
    // Repeats are stored once; a jump in numbering beyond five is followed at once.
    {
        LowDelayPlayout p;
        uint8_t out[27];
        for (int i = 0; i < 3; ++i) p.Push(MakeFrame(5).data(), 27, 0);
        EXPECT_EQ(p.GetCurDepth(), 1);
        EXPECT_EQ(p.GetDuplicateCount(), 2u);
        ASSERT_EQ(p.ReadNext(out, 20 * kMs, false), LowDelayPlayout::Read::Frame);
        p.Push(MakeFrame(500).data(), 27, 40 * kMs);
        ASSERT_EQ(p.ReadNext(out, 40 * kMs, false), LowDelayPlayout::Read::Frame);
        EXPECT_EQ(SeqOf(out), 500u);
    }
    // Short packets are ignored.
    {
        LowDelayPlayout p;
        p.Push(MakeFrame(1).data(), 26, 0);
        EXPECT_EQ(p.GetCurDepth(), 0);
    }
}

// Uniform jitter of 0..60 ms on top of a 30 ms delay (60 ± 30 ms): the target follows it,
// the late loss stays within 1 %, and the delay changes only in silences.
TEST(LowDelayPlayoutTest, JitterIsFollowedInSilencesOnly) {
    Simulation sim;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int64_t> jitter(0, 60 * kMs);
    const uint32_t frames = 1500;  // 30 s
    sim.Send(0, frames, 0, [&](uint32_t) { return 30 * kMs + jitter(rng); });
    // The far end talks for 2 s, then is silent for 1 s, and so on.
    auto silent = [](int64_t t) { return (t / kMs) % 3000 >= 2000; };
    // A frame dropped while the far end talks would show as a drop at a read in speech.
    int dropsInSpeech = 0;
    uint64_t dropped = 0;
    for (int64_t t = 11 * kMs; t < frames * kFrame; t += kFrame) {
        sim.Run(t, t + 1, silent);
        if (sim.playout.GetDroppedInSilence() != dropped && !silent(t)) ++dropsInSpeech;
        dropped = sim.playout.GetDroppedInSilence();
    }
    EXPECT_EQ(dropsInSpeech, 0);
    EXPECT_GT(dropped + sim.playout.GetStretched(), 0u);
    EXPECT_GE(sim.playout.GetTargetNs(), 55 * kMs);
    EXPECT_LE(sim.playout.GetTargetNs(), 75 * kMs);
    // Frames that came after their slot, counted after the first 5 s of adaptation.
    const std::size_t skip = 250;
    const auto played = sim.Frames();
    std::vector<bool> seen(frames, false);
    for (int64_t s : played) seen[std::size_t(s)] = true;
    const uint32_t lastPlayed = uint32_t(played.back());
    std::size_t lost = 0;
    for (uint32_t s = skip; s < lastPlayed; ++s) lost += !seen[s];
    EXPECT_LE(double(lost) / double(lastPlayed - skip), 0.01);
    // Played in order.
    EXPECT_TRUE(std::is_sorted(played.begin(), played.end()));
}

TEST(LowDelayPlayoutTest, RecoversRightAfterAnOutage) {
    Simulation sim;
    // 10 s of frames, none of those sent between 4 s and 6 s arrives (the far end's
    // numbering goes on), a clean path otherwise.
    sim.Send(0, 500, 0, [](uint32_t n) {
        const int64_t sent = int64_t(n) * kFrame;
        return sent >= 4000 * kMs && sent < 6000 * kMs ? -1 : 2 * kMs;
    });
    sim.Run(5 * kMs, 10000 * kMs, Always);
    // The first read that plays a frame sent after the outage.
    std::size_t first = 0;
    for (std::size_t i = 0; i < sim.played.size(); ++i)
        if (sim.played[i] >= 300) {
            first = i;
            break;
        }
    ASSERT_GT(first, 0u);
    EXPECT_LE(sim.readAt[first], 6000 * kMs + 2 * kMs + 2 * kFrame);
    // And from then on it plays within two frames of arrival.
    const int64_t s = sim.played.back();
    EXPECT_LE(sim.readAt.back() - (s * kFrame + 2 * kMs), 2 * kFrame + kFrame);
    // The same with a far end whose numbering stopped during the outage (a pausing relay).
    Simulation paused;
    paused.Send(0, 200, 0, [](uint32_t) { return 2 * kMs; });
    paused.Send(200, 200, 6000 * kMs, [](uint32_t) { return 2 * kMs; });
    paused.Run(5 * kMs, 10000 * kMs, Always);
    std::size_t back = 0;
    for (std::size_t i = 0; i < paused.played.size(); ++i)
        if (paused.played[i] >= 200) {
            back = i;
            break;
        }
    ASSERT_GT(back, 0u);
    EXPECT_LE(paused.readAt[back], 6000 * kMs + 2 * kMs + 2 * kFrame);
    EXPECT_EQ(paused.playout.GetStaleCount(), 0u);
}

TEST(LowDelayPlayoutTest, DelayMeterGivesMeanAndPercentile) {
    PlayoutDelayMeter meter;
    // 100 frames waiting 10 ms each, except five of 100 ms.
    for (uint32_t s = 0; s < 100; ++s) {
        meter.Arrived(s, int64_t(s) * kFrame);
        meter.Played(s, int64_t(s) * kFrame + (s % 20 == 0 ? 100 : 10) * kMs);
    }
    // A frame whose arrival is not known is not measured.
    meter.Played(1000, 0);
    const PlayoutDelaySummary d = meter.Summary();
    EXPECT_EQ(d.frames, 100u);
    EXPECT_NEAR(d.meanMs, 14.5, 0.01);
    EXPECT_NEAR(d.p95Ms, 12.0, 0.01);  // the bin of 10..12 ms holds the 95th
    EXPECT_EQ(PlayoutDelayMeter().Summary().frames, 0u);
}

// The far end's activity: silent after a few frames of digital or faint silence, talking
// at once when a voiced sound comes, also over a steady noise.
TEST(LowDelayPlayoutTest, FarEndActivityFollowsTheVoiceActivityDecision) {
    FarEndActivity activity;
    std::mt19937 rng(3);
    std::normal_distribution<double> faint(0, 20);
    int16_t frame[160];
    auto feed = [&](int frames, auto sample) {
        std::vector<bool> silent;
        for (int f = 0; f < frames; ++f) {
            for (int i = 0; i < 160; ++i) frame[i] = int16_t(sample(f * 160 + i));
            activity.Note(frame);
            silent.push_back(activity.Silent());
        }
        return silent;
    };
    auto voiced = [](int n) {
        const double t = n / 8000.0;
        return 6000 *
               (std::sin(2 * M_PI * 220 * t) + 0.5 * std::sin(2 * M_PI * 440 * t) +
                0.3 * std::sin(2 * M_PI * 660 * t)) /
               1.8;
    };
    EXPECT_FALSE(activity.Silent());  // until it has heard anything
    const auto quiet = feed(100, [&](int) { return faint(rng); });
    EXPECT_TRUE(quiet.back());
    const auto talk = feed(25, voiced);
    int talking = 0;
    for (bool s : talk) talking += !s;
    EXPECT_GE(talking, 20);
    const auto after = feed(50, [](int) { return 0.0; });
    EXPECT_TRUE(after.back());
    // Steady noise at -40 dBFS is silence once its level is known; a voice over it is not.
    std::normal_distribution<double> hiss(0, 330);
    EXPECT_TRUE(feed(400, [&](int) { return hiss(rng); }).back());
    int over = 0;
    for (bool s : feed(25, [&](int n) { return voiced(n) + hiss(rng); })) over += !s;
    EXPECT_GE(over, 20);
}

}  // namespace
