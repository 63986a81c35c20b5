// The sound server's client-library streams and their device (PulseAudioDevice, the default
// devices of PortAudioDevice) against the PulseAudio server of scripts/test-env.sh: a
// missing server, a server that drops the client while both directions run, and a server
// that comes back. Playing and capturing at pace is covered through PortAudioDevice in
// PortAudioDeviceTest.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "MediaTestSupport.h"
#include "PulseAudioDevice.h"
#include "PulseAudioStreams.h"

using namespace mediatest;

namespace {

std::atomic<int> played{0};
std::atomic<int> captured{0};

void play(void*, int16_t* s, int frames) {
    std::fill(s, s + frames, int16_t(0));
    ++played;
}

void record(void*, const int16_t*, int frames) {
    if (frames == kCaptureFormat.framesPerBuffer) ++captured;
}

}  // namespace

TEST(PulseConnection, NoServerMeansNoConnection) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string previous = saved ? saved : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/netphone/native", 1);
    EXPECT_FALSE(PulseConnection::connect());
    if (saved)
        setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
}

// The device over the connection: without a server each stream fails at once with a
// negative status; once a server answers, the same device opens both directions on it.
TEST(PulseAudioDevice, FailsWithoutAServerAndOpensOnceOneAnswers) {
    if (!std::getenv("NETPHONE_TEST_ENV_INNER"))
        GTEST_SKIP() << "needs the sound server of scripts/test-env.sh";
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string previous = saved ? saved : "";
    PulseAudioDevice device;
    setenv("PULSE_SERVER", "unix:/nonexistent/netphone/native", 1);
    int status = 0;
    EXPECT_FALSE(device.available());
    EXPECT_FALSE(device.newOutput(kPlaybackFormat, &play, nullptr, status));
    EXPECT_LT(status, 0);
    status = 0;
    EXPECT_FALSE(device.newInput(kCaptureFormat, &record, nullptr, status));
    EXPECT_LT(status, 0);
    if (saved)
        setenv("PULSE_SERVER", previous.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    // The server is asked again: it answers now.
    EXPECT_TRUE(device.available());
    auto out = device.newOutput(kPlaybackFormat, &play, nullptr, status);
    EXPECT_TRUE(out) << status;
    auto in = device.newInput(kCaptureFormat, &record, nullptr, status);
    EXPECT_TRUE(in) << status;
}

// The server ends the client (as when it is restarted): both running streams report that
// they failed, so that the media channel reopens them, and they can still be disposed of.
TEST(PulseConnection, StreamsReportTheServerDroppingThem) {
    if (!std::getenv("NETPHONE_TEST_ENV_INNER"))
        GTEST_SKIP() << "needs the sound server of scripts/test-env.sh";
    auto connection = PulseConnection::connect();
    ASSERT_TRUE(connection);
    int status = 0;
    auto out = connection->newOutput(kPlaybackFormat, &play, nullptr, status);
    ASSERT_TRUE(out) << status;
    auto in = connection->newInput(kCaptureFormat, &record, nullptr, status);
    ASSERT_TRUE(in) << status;
    const std::vector<int16_t> silence(160, 0);
    for (int i = 0; i < kPlaybackFormat.bufferCount; ++i)
        ASSERT_EQ(out->enqueue(silence.data()), 0);
    EXPECT_NE(out->enqueue(silence.data()), 0);  // four buffers in flight
    EXPECT_FALSE(out->failed());                 // not started: nothing to report
    ASSERT_EQ(out->start(), 0);
    ASSERT_EQ(in->start(), 0);
    ASSERT_TRUE(waitUntil([] { return played.load() >= 10 && captured.load() >= 10; },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(connection->alive());
    EXPECT_FALSE(out->failed());
    EXPECT_FALSE(in->failed());

    pa_threaded_mainloop_lock(connection->loop());
    const std::uint32_t index = pa_context_get_index(connection->context());
    pa_threaded_mainloop_unlock(connection->loop());
    ASSERT_NE(index, PA_INVALID_INDEX);
    // A second client asks the server to end the first one.
    auto other = PulseConnection::connect();
    ASSERT_TRUE(other);
    pa_threaded_mainloop_lock(other->loop());
    pa_operation* kill = pa_context_kill_client(other->context(), index, nullptr, nullptr);
    if (kill) pa_operation_unref(kill);
    pa_threaded_mainloop_unlock(other->loop());
    ASSERT_TRUE(kill);
    ASSERT_TRUE(waitUntil([&] { return out->failed() && in->failed(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(connection->alive());
    out.reset();
    in.reset();
}

// A paused playback stream (the idle key-tone stream) asks for nothing, so that an idle
// client does no audio work; resumed, it asks for new sound at once, and goes on playing.
TEST(PulseConnection, PausedPlaybackAsksForNothingAndResumes) {
    if (!std::getenv("NETPHONE_TEST_ENV_INNER"))
        GTEST_SKIP() << "needs the sound server of scripts/test-env.sh";
    auto connection = PulseConnection::connect();
    ASSERT_TRUE(connection);
    static std::atomic<int> asked{0};
    auto count = [](void*, int16_t* s, int frames) {
        std::fill(s, s + frames, int16_t(0));
        ++asked;
    };
    int status = 0;
    const AudioStreamFormat format{16000, 160, 2, AudioStreamRole::Event};
    auto out = connection->newOutput(format, count, nullptr, status);
    ASSERT_TRUE(out) << status;
    EXPECT_FALSE(out->setPaused(true));  // not started
    const std::vector<int16_t> silence(160, 0);
    for (int i = 0; i < format.bufferCount; ++i) ASSERT_EQ(out->enqueue(silence.data()), 0);
    ASSERT_EQ(out->start(), 0);
    ASSERT_TRUE(waitUntil([] { return asked.load() >= 20; }, std::chrono::seconds(30)));

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(out->setPaused(true));
        EXPECT_TRUE(out->setPaused(true));  // already paused
        // Settled once nothing was asked for during 300 ms; then nothing more is.
        int last = asked.load();
        ASSERT_TRUE(waitUntil(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                const int now = asked.load();
                const bool still = now == last;
                last = now;
                return still;
            },
            std::chrono::seconds(10)));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_EQ(asked.load(), last) << "a paused stream went on asking for sound";
        EXPECT_FALSE(out->failed());

        ASSERT_TRUE(out->setPaused(false));
        ASSERT_TRUE(waitUntil([&] { return asked.load() >= last + 20; }, std::chrono::seconds(10)))
            << "the resumed stream does not play";
    }
    EXPECT_FALSE(out->failed());
}
