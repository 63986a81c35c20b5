// The key-tone mixer driven period by period as the audio thread drives it: each press its
// own sound summed with the others, finished and late sounds disposed of, the sound nearest
// its end giving way when every slot plays, the press path letting go of starts that no
// period took in time; and presses made while another thread mixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "SoundPlayMixer.h"

namespace {

using Clock = ToneMixer::Clock;
using std::chrono::milliseconds;
constexpr int kPeriod = ToneMixer::kFramesPerBuffer;

std::vector<int16_t> tone(int length, int16_t value) {
    return std::vector<int16_t>(std::size_t(length), value);
}

void start(ToneMixer& mixer, const std::vector<int16_t>& pcm,
           Clock::time_point pressed = Clock::now()) {
    mixer.start(pcm.data(), int(pcm.size()), pressed);
}

// One period; the samples it produced.
std::vector<int16_t> period(ToneMixer& mixer, int frames = kPeriod) {
    std::vector<int16_t> out(std::size_t(frames), int16_t(-1));
    mixer.mix(out.data(), frames);
    return out;
}

bool allEqual(const std::vector<int16_t>& v, std::size_t from, std::size_t to, int16_t value) {
    return std::all_of(v.begin() + long(from), v.begin() + long(to),
                       [value](int16_t s) { return s == value; });
}

TEST(ToneMixer, EachPressIsItsOwnSoundSummedWithTheOthers) {
    ToneMixer mixer;
    const auto a = tone(400, 1000), b = tone(200, 3000);
    start(mixer, a);
    start(mixer, b);
    EXPECT_EQ(mixer.soundsStarted(), 2);
    EXPECT_EQ(mixer.soundsPlaying(), 2);

    // A longer buffer than a period: the rest is silence.
    std::vector<int16_t> out = period(mixer, kPeriod + 40);
    EXPECT_TRUE(allEqual(out, 0, kPeriod, 4000));
    EXPECT_TRUE(allEqual(out, kPeriod, kPeriod + 40, 0));
    EXPECT_GE(mixer.lastStartLatencyUs(), 0);

    out = period(mixer);  // b ends after 40 samples
    EXPECT_TRUE(allEqual(out, 0, 40, 4000));
    EXPECT_TRUE(allEqual(out, 40, kPeriod, 1000));
    EXPECT_EQ(mixer.soundsDisposed(), 1);

    out = period(mixer);  // a ends after 80 samples
    EXPECT_TRUE(allEqual(out, 0, 80, 1000));
    EXPECT_TRUE(allEqual(out, 80, kPeriod, 0));
    EXPECT_EQ(mixer.soundsDisposed(), 2);
    EXPECT_EQ(mixer.soundsPlaying(), 0);
    EXPECT_TRUE(allEqual(period(mixer), 0, kPeriod, 0));
    EXPECT_EQ(mixer.soundsDropped(), 0);
}

TEST(ToneMixer, TheSumIsClampedToTheSampleRange) {
    ToneMixer mixer;
    const auto loud = tone(kPeriod, 30000), quiet = tone(kPeriod, -30000);
    start(mixer, loud);
    start(mixer, loud);
    EXPECT_TRUE(allEqual(period(mixer), 0, kPeriod, 32767));
    start(mixer, quiet);
    start(mixer, quiet);
    EXPECT_TRUE(allEqual(period(mixer), 0, kPeriod, -32768));
}

TEST(ToneMixer, AStartTakenLaterThanTheLateToneLimitIsDroppedUnheard) {
    ToneMixer mixer;
    const auto pcm = tone(1000, 500);
    start(mixer, pcm, Clock::now() - ToneMixer::kLateTone - milliseconds(50));
    EXPECT_TRUE(allEqual(period(mixer), 0, kPeriod, 0));
    EXPECT_EQ(mixer.soundsDropped(), 1);
    EXPECT_EQ(mixer.soundsDisposed(), 1);
    EXPECT_EQ(mixer.soundsPlaying(), 0);
    EXPECT_EQ(mixer.lastStartLatencyUs(), -1);
}

// No period runs (the stream is not running): a press lets go of the starts that have
// waited longer than the limit, and keeps the younger ones.
TEST(ToneMixer, APressLetsGoOfTheStartsNoPeriodTookInTime) {
    ToneMixer mixer;
    const auto pcm = tone(1000, 500);
    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < 5; ++i) start(mixer, pcm, t0);
    start(mixer, pcm, t0 + milliseconds(50));
    EXPECT_EQ(mixer.soundsDropped(), 0);
    start(mixer, pcm, t0 + milliseconds(120));
    EXPECT_EQ(mixer.soundsDropped(), 5);
    EXPECT_EQ(mixer.soundsPlaying(), 2);
    start(mixer, pcm, t0 + milliseconds(300));
    EXPECT_EQ(mixer.soundsDropped(), 7);
    EXPECT_EQ(mixer.soundsStarted(), 8);
    EXPECT_EQ(mixer.soundsPlaying(), 1);
}

TEST(ToneMixer, WhenEverySlotPlaysTheSoundNearestItsEndGivesWay) {
    ToneMixer mixer;
    const auto nearEnd = tone(3 * kPeriod, 1), silent = tone(100 * kPeriod, 0),
               fresh = tone(kPeriod, 7);
    start(mixer, nearEnd);
    period(mixer);
    for (int i = 1; i < ToneMixer::kMaxSounds; ++i) start(mixer, silent);
    EXPECT_TRUE(allEqual(period(mixer), 0, kPeriod, 1));  // every slot plays now
    EXPECT_EQ(mixer.soundsPlaying(), ToneMixer::kMaxSounds);
    start(mixer, fresh);
    EXPECT_TRUE(allEqual(period(mixer), 0, kPeriod, 7));  // nearEnd no longer sounds
    EXPECT_EQ(mixer.soundsDisposed(), 2);                 // nearEnd, then fresh ended
    EXPECT_EQ(mixer.soundsDropped(), 0);
}

TEST(ToneMixer, AFullRingOfWaitingStartsGivesUpItsOldest) {
    ToneMixer mixer;
    const auto first = tone(kPeriod, 1000), other = tone(kPeriod, 1);
    start(mixer, first);
    for (int i = 1; i <= ToneMixer::kMaxSounds; ++i) start(mixer, other);
    EXPECT_EQ(mixer.soundsStarted(), ToneMixer::kMaxSounds + 1);
    EXPECT_EQ(mixer.soundsPlaying(), ToneMixer::kMaxSounds);
    EXPECT_EQ(mixer.soundsDropped(), 0);
    EXPECT_TRUE(allEqual(period(mixer), 0, kPeriod, ToneMixer::kMaxSounds));
}

TEST(ToneMixer, TheLatencyRunsFromThePressToTheFirstPeriod) {
    ToneMixer mixer;
    const auto pcm = tone(kPeriod, 1);
    start(mixer, pcm, Clock::now() - milliseconds(20));
    period(mixer);
    EXPECT_GE(mixer.lastStartLatencyUs(), 20000);
    EXPECT_LT(mixer.lastStartLatencyUs(), 20000 + 1000000);
}

// Presses from this thread while another mixes, as the player runs: every sound started is
// disposed of once, heard or (on a starved machine) dropped.
TEST(ToneMixer, PressesWhileAnotherThreadMixes) {
    ToneMixer mixer;
    const auto pcm = tone(3 * kPeriod + 7, 100);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        int16_t out[kPeriod];
        while (!stop.load()) {
            mixer.mix(out, kPeriod);
            for (int16_t s : out) ASSERT_LE(s, 100 * ToneMixer::kMaxSounds);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    constexpr int kPresses = 3000;
    for (int i = 0; i < kPresses; ++i) {
        start(mixer, pcm);
        if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (mixer.soundsPlaying() > 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    stop = true;
    audio.join();
    EXPECT_EQ(mixer.soundsStarted(), kPresses);
    EXPECT_EQ(mixer.soundsDisposed(), kPresses);
    EXPECT_LE(mixer.soundsDropped(), kPresses);
}

}  // namespace
