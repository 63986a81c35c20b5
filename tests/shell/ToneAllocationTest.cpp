// Counts every heap allocation of the process (AllocationCounter.h) while keys are pressed
// and the key-tone player's stream mixes the tones on the file device's audio thread, once
// the tones are decoded and the stream runs: the presses and the mixing allocate nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "AllocationCounter.h"
#include "Log.h"
#include "SoundPlayMixer.h"

using AllocationCounter::waitFor;

TEST(ToneAllocationTest, PressesAndTheMixingDoNotAllocate) {
    diagLogSetStderr(false);
    SoundPlayMixer* player = SoundPlayMixer::sharedInstance();
    ASSERT_NE(player, nullptr);
    player->setAudioSettings(AudioSettings::files({}, {}));
    // No pause and resume of the stream while counting.
    player->setIdlePause(std::chrono::minutes(10));
    player->warmUp();
    ASSERT_TRUE(waitFor([&] { return player->streamRunning(); }));
    // Every tone decoded and heard once.
    for (int tag = 1; tag <= 12; ++tag) player->playSoundKeytone(tag);
    ASSERT_TRUE(
        waitFor([&] { return player->soundsStarted() == 12 && player->soundsPlaying() == 0; }));

    AllocationCounter::start();
    // Single presses, then bursts that fill every slot (sounds giving way).
    bool mixed = true;
    for (int i = 0; i < 40 && mixed; ++i) {
        player->playSoundKeytone(1 + i % 12);
        // Taken by the audio thread and played to its end (or, on a loaded machine where
        // the audio thread came too late, dropped unheard: that path is counted too).
        mixed = waitFor([&] { return player->soundsPlaying() == 0; });
    }
    for (int burst = 0; burst < 5; ++burst) {
        for (int i = 0; i < 2 * SoundPlayMixer::kMaxSounds; ++i)
            player->playSoundKeytone(1 + i % 12);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    const bool drained = waitFor([&] { return player->soundsPlaying() == 0; });
    const long allocations = AllocationCounter::stop();
    ASSERT_TRUE(mixed);
    ASSERT_TRUE(drained);
    EXPECT_EQ(player->soundsStarted(), 12 + 40 + 5 * 2 * SoundPlayMixer::kMaxSounds);
    EXPECT_EQ(allocations, 0);

    // The counter counts in this binary.
    EXPECT_EQ(AllocationCounter::probe(), 2);
}
