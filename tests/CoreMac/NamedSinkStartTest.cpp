// Playback on a sink chosen by name (PortAudio through ALSA's pulse plugin) that starts while
// another stream already holds the sink at the latency the plugin asks for the playback (a
// capture of the sink's monitor, as the audio settings screen's meter is). Such a sink
// renders only that far ahead of the clock, so whatever the device holds when it starts is
// taken at once: the start must hand it more than that, or the plugin reports an underrun
// and PortAudio's recovery starts the stream again and again, unheard.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "EventWait.h"
#include "NullSink.h"
#include "PortAudioDevice.h"
#include "ScratchHome.h"
#include "Wait.h"

namespace {

// A tone of kToneBuffers buffers at a quarter of full scale, then silence.
constexpr int kToneBuffers = 50;

struct Tone {
    std::atomic<int> buffers{0};
    int phase = 0;
};

void tone(void* user, int16_t* samples, int frames) {
    auto* t = static_cast<Tone*>(user);
    const bool sounding = t->buffers.load() < kToneBuffers;
    for (int i = 0; i < frames; ++i, ++t->phase)
        samples[i] = sounding
                         ? int16_t(std::lround(8192 * std::sin(2 * M_PI * 440 * t->phase / 8000.0)))
                         : int16_t(0);
    t->buffers.fetch_add(1);
}

struct Meter {
    std::atomic<int> peak{0};
    std::atomic<int> buffers{0};
};

void meter(void* user, const int16_t* samples, int frames) {
    auto* m = static_cast<Meter*>(user);
    int peak = 0;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    if (peak > m->peak.load()) m->peak.store(peak);
    m->buffers.fetch_add(1);
}

// How far ahead of the clock the named sink has rendered and the latency it is configured
// to, in microseconds, from the server's sink listing ("Latency: X usec, configured Y usec");
// false when the sink is not listed.
bool sinkLatency(const QString& name, long long& ahead, long long& configured) {
    bool inSink = false;
    for (const QString& raw : NullSink::pactl({"list", "sinks"}).split('\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(QStringLiteral("Name:")))
            inSink = line.mid(5).trimmed() == name;
        else if (inSink && line.startsWith(QStringLiteral("Latency:"))) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            if (f.size() < 5) return false;
            ahead = f[1].toLongLong();
            configured = f[4].toLongLong();
            return true;
        }
    }
    return false;
}

// ALSA's messages of recoveries from an underrun ("underrun occurred"), counted instead of
// printed.
std::atomic<int> g_underruns{0};

void countUnderruns(const char*, int, const char* function, int, const char*, ...) {
    if (function && std::strcmp(function, "snd_pcm_recover") == 0) g_underruns.fetch_add(1);
}

}  // namespace

TEST(NamedSinkStart, PlaybackStartsOnceAndIsHeardWhileTheMonitorIsRead) {
    testsupport::app();
    if (!NullSink::available())
        GTEST_SKIP() << "no PulseAudio server (run inside scripts/test-env.sh)";
    ScratchHome home;
    unsetenv("NETPHONE_AUDIO_INPUT");
    unsetenv("NETPHONE_AUDIO_OUTPUT");
    NullSink sink(QStringLiteral("npstart"));
    ASSERT_TRUE(sink.ok());

    // The meter on the sink's monitor. An idle null sink has rendered seconds ahead; once
    // the reader is there it renders no further ahead than the reader's latency, which
    // takes as long as it had rendered ahead before.
    PortAudioDevice meterDevice(sink.input().toStdString(), std::string());
    Meter heard;
    int status = 0;
    auto capture = meterDevice.newInput(kCaptureFormat, &meter, &heard, status);
    ASSERT_TRUE(capture) << status;
    ASSERT_EQ(capture->start(), 0);
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            long long ahead = 0, configured = 0;
            return sinkLatency(sink.output(), ahead, configured) && configured <= 100000 &&
                   ahead <= configured;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100)))
        << "the sink still renders further ahead than the meter's latency";
    heard.peak.store(0);

    // The tone on the sink, primed like a call's playback.
    PortAudioDevice toneDevice(std::string(), sink.output().toStdString());
    Tone played;
    auto playback = toneDevice.newOutput(kPlaybackFormat, &tone, &played, status);
    ASSERT_TRUE(playback) << status;
    std::vector<int16_t> primed(std::size_t(kPlaybackFormat.framesPerBuffer));
    for (int i = 0; i < kPlaybackFormat.bufferCount; ++i) {
        tone(&played, primed.data(), kPlaybackFormat.framesPerBuffer);
        ASSERT_EQ(playback->enqueue(primed.data()), 0);
    }
    snd_lib_error_set_handler(&countUnderruns);
    ASSERT_EQ(playback->start(), 0);

    // The tone is heard on the monitor, and the stream never ran dry.
    EXPECT_TRUE(testsupport::waitUntil([&] { return heard.peak.load() >= 8192 / 2; },
                                       std::chrono::seconds(20)))
        << "the tone was not heard, loudest " << heard.peak.load();
    ASSERT_TRUE(testsupport::waitUntil([&] { return played.buffers.load() > kToneBuffers + 25; },
                                       std::chrono::seconds(20)));
    EXPECT_EQ(g_underruns.load(), 0);
    EXPECT_FALSE(playback->failed());
    playback.reset();
    capture.reset();
    snd_lib_error_set_handler(nullptr);
}
