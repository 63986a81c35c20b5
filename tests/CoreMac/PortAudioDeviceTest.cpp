// The PortAudio backend against a real sound server: the PulseAudio null sink "spk" that
// the test environment starts, reached through ALSA's pulse plugin. Its monitor is the
// default source, so what is played comes back as capture.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "AudioTester.h"
#include "MediaTestSupport.h"
#include "PortAudioDevice.h"

using namespace mediatest;

namespace {

struct Player {
    std::atomic<int> calls{0};
    int phase = 0;
};

void play(void* user, int16_t* s, int frames) {
    auto* p = static_cast<Player*>(user);
    for (int i = 0; i < frames; ++i, ++p->phase)
        s[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * 1000 * p->phase / 8000.0)));
    ++p->calls;
}

struct Recorder {
    std::vector<int16_t> samples = std::vector<int16_t>(48000 * 30);
    std::atomic<std::size_t> used{0};
    std::atomic<int> calls{0};
};

void record(void* user, const int16_t* s, int frames) {
    auto* r = static_cast<Recorder*>(user);
    const std::size_t at = r->used.load();
    const std::size_t n = std::min(r->samples.size() - at, std::size_t(frames));
    std::copy_n(s, n, r->samples.begin() + std::ptrdiff_t(at));
    r->used.store(at + n);
    ++r->calls;
}

// Callbacks per second over the next `count` callbacks.
double rate(const std::atomic<int>& calls, int count) {
    const int from = calls.load();
    const auto t0 = std::chrono::steady_clock::now();
    if (!waitUntil([&] { return calls.load() >= from + count; }, std::chrono::seconds(30)))
        return 0;
    const int n = calls.load() - from;
    return n / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST(PortAudioDevice, PlaysAndCapturesThroughTheSoundServerAtPace) {
    if (!std::getenv("NETPHONE_TEST_ENV_INNER"))
        GTEST_SKIP() << "needs the sound server of scripts/test-env.sh";
    PortAudioDevice device;
    Player player;
    Recorder recorder;
    int status = 0;
    auto out = device.newOutput(kPlaybackFormat, &play, &player, status);
    ASSERT_TRUE(out) << "output status " << status;
    auto in = device.newInput(kCaptureFormat, &record, &recorder, status);
    ASSERT_TRUE(in) << "input status " << status;
    std::vector<int16_t> silence(160, 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(out->enqueue(silence.data()), 0);
    ASSERT_EQ(out->setVolume(1.0f), 0);
    ASSERT_EQ(out->start(), 0);
    ASSERT_EQ(in->start(), 0);

    // Warm-up: the first seconds after a stream starts may stall.
    ASSERT_TRUE(
        waitUntil([&] { return player.calls.load() >= 100 && recorder.calls.load() >= 100; },
                  std::chrono::seconds(30)));
    const double outRate = rate(player.calls, 100);
    const double inRate = rate(recorder.calls, 100);
    EXPECT_NEAR(outRate, 50.0, 12.0);
    EXPECT_NEAR(inRate, 50.0, 12.0);

    // The last second captured from the sink's monitor holds the tone played.
    const std::size_t n = recorder.used.load();
    ASSERT_GE(n, 48000u);
    const int16_t* last = recorder.samples.data() + n - 48000;
    const double at1k = toneLevel(last, 48000, 1000, 48000);
    const double at3k = toneLevel(last, 48000, 3000, 48000);
    EXPECT_GT(at1k, 2000.0) << "1 kHz captured at " << at1k;
    EXPECT_GT(at1k, 30 * at3k);
    in->stop();
    out->stop();
    // Once stop() has returned no handler runs: nothing arrives over the next ten periods.
    const int after = player.calls.load();
    const int recordedAfter = recorder.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(player.calls.load(), after);
    EXPECT_EQ(recorder.calls.load(), recordedAfter);
}

TEST(PortAudioDevice, AnUnknownDeviceNameFails) {
    PortAudioDevice device("no such device 4711", "no such device 4711");
    Player player;
    Recorder recorder;
    int status = 0;
    EXPECT_FALSE(device.newOutput(kPlaybackFormat, &play, &player, status));
    EXPECT_LT(status, 0);
    status = 0;
    EXPECT_FALSE(device.newInput(kCaptureFormat, &record, &recorder, status));
    EXPECT_LT(status, 0);
}

// Several PortAudio users on their own threads at once, as in the desktop client: a call's
// channel, the key-tone mixer and the device tester each make devices, open, start and
// close streams and read the device lists whenever they need to.
TEST(PortAudioDevice, UsersOnSeveralThreadsAtOnce) {
    if (!std::getenv("NETPHONE_TEST_ENV_INNER"))
        GTEST_SKIP() << "needs the sound server of scripts/test-env.sh";
    std::atomic<int> played{0}, listed{0}, failures{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t)
        users.emplace_back([&] {
            for (int round = 0; round < 4; ++round) {
                // Named, so that PortAudio (not the sound server's library) plays it.
                PortAudioDevice device({}, "default");
                Player player;
                int status = 0;
                auto out = device.newOutput(kPlaybackFormat, &play, &player, status);
                if (!out) {
                    ++failures;
                    continue;
                }
                const std::vector<int16_t> silence(std::size_t(kPlaybackFormat.framesPerBuffer));
                for (int i = 0; i < kPlaybackFormat.bufferCount; ++i) out->enqueue(silence.data());
                if (out->start() != 0 ||
                    !waitUntil([&] { return player.calls.load() >= 3; }, std::chrono::seconds(30)))
                    ++failures;
                else
                    ++played;
                out->stop();
            }
        });
    users.emplace_back([&] {
        for (int round = 0; round < 6; ++round)
            if (!PortAudioDevice::listDevices(false).empty()) ++listed;
    });
    for (std::thread& u : users) u.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(played.load(), 12);
    EXPECT_EQ(listed.load(), 6);
}

// The device tester's thread starts at its construction: a list asked for at once, by
// one tester after another, always arrives.
TEST(AudioTester, ListsTheDevicesAskedForAtOnce) {
    for (int round = 0; round < 10; ++round) {
        AudioTester tester;
        tester.refreshDevices();
        ASSERT_TRUE(waitUntil([&] { return tester.listed(); }, std::chrono::seconds(30)))
            << "round " << round;
    }
}
