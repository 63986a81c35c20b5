// WAV files and the file audio device.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>

#include "FileAudioDevice.h"
#include "MediaTestSupport.h"
#include "ThreadWakeups.h"
#include "WavFile.h"

using namespace mediatest;

namespace {

// The callback fills this while the test thread polls it, so the counters are atomic. The store
// holds four seconds at 48 kHz, 192000 samples, sized up front so that it never grows while a
// stream runs.
struct Capture {
    std::vector<int16_t> samples = std::vector<int16_t>(48000 * 4);
    std::atomic<std::size_t> used{0};
    std::atomic<int> buffers{0};
    std::atomic<int> wrongSize{0};
};

void onCapture(void* user, const int16_t* s, int frames) {
    auto* c = static_cast<Capture*>(user);
    // A capture buffer is 20 ms: 960 frames at 48 kHz. A wrong size is only counted here; the
    // tests check the count once the stream has stopped.
    if (frames != 960) ++c->wrongSize;
    const std::size_t at = c->used.load();
    // After 200 buffers of 960 the store is full and n is 0: later audio is dropped, but the
    // buffer still counts below.
    const std::size_t n = std::min(c->samples.size() - at, std::size_t(frames));
    std::copy_n(s, n, c->samples.begin() + std::ptrdiff_t(at));
    // The length is published after the copy and the buffer count last, so a test that has seen 50
    // buffers finds at least 48000 samples in place.
    c->used.store(at + n);
    ++c->buffers;
}

struct Ramp {
    std::atomic<int> calls{0};
};

void onPlay(void* user, int16_t* s, int frames) {
    auto* r = static_cast<Ramp*>(user);
    // fetch_add returns the count before this call, so the first refill holds 1000 throughout and
    // the second 1001: the value tells which call filled a buffer.
    const int k = r->calls.fetch_add(1);
    for (int i = 0; i < frames; ++i) s[i] = int16_t(1000 + k);
}

}  // namespace

TEST(WavFile, WritesAndReadsMonoPcm) {
    const auto dir = scratchDir("wav");
    const auto samples = tone(300, 12000, 8000, 4000);
    ASSERT_TRUE(writeWav((dir / "a.wav").string(), 8000, samples));
    WavAudio wav;
    std::string error;
    ASSERT_TRUE(readWav((dir / "a.wav").string(), wav, error)) << error;
    EXPECT_EQ(wav.sampleRate, 8000);
    EXPECT_EQ(wav.samples, samples);
}

TEST(WavFile, MixesOtherEncodingsDownToMono) {
    const auto dir = scratchDir("wav-enc");
    ASSERT_TRUE(writeWav((dir / "m.wav").string(), 16000, tone(500, 8000, 16000, 16000)));
    // The same tone as stereo 24-bit and as float, converted by sox.
    for (const char* args : {"-c 2 -b 24 -e signed-integer", "-c 2 -b 32 -e floating-point"}) {
        const std::string out = (dir / "x.wav").string();
        const std::string cmd = "sox '" + (dir / "m.wav").string() + "' " + args + " '" + out + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        WavAudio wav;
        std::string error;
        ASSERT_TRUE(readWav(out, wav, error)) << args << ": " << error;
        EXPECT_EQ(wav.sampleRate, 16000);
        ASSERT_EQ(wav.samples.size(), 16000u);
        // A sine of peak 8000 has an RMS of 8000 / 1.414, about 5657. Channels added instead of
        // averaged would give twice that, far outside the tolerance of 60.
        EXPECT_NEAR(rms(wav.samples.data(), wav.samples.size()), 8000 / std::sqrt(2.0), 60) << args;
    }
}

TEST(WavFile, RejectsWhatItCannotRead) {
    const auto dir = scratchDir("wav-bad");
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The length is given because the header contains zero bytes; a std::string built from the
    // plain literal would end at the first one.
    std::string alaw(
        "RIFF\x24\0\0\0WAVEfmt "
        "\x10\0\0\0\x06\0\x01\0\x40\x1f\0\0\x40\x1f\0\0\x01\0\x08\0data\0\0\0\0",
        44);
    for (const Case& c :
         {Case{"empty", ""}, Case{"text", "hello, this is not audio"},
          Case{"truncated", std::string("RIFF\x10\0\0\0WAVEfmt ", 16)}, Case{"alaw", alaw}}) {
        const auto path = (dir / c.name).string();
        std::ofstream(path, std::ios::binary) << c.bytes;
        WavAudio wav;
        std::string error;
        EXPECT_FALSE(readWav(path, wav, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    WavAudio wav;
    std::string error;
    EXPECT_FALSE(readWav((dir / "missing.wav").string(), wav, error));
    EXPECT_NE(error.find("missing.wav"), std::string::npos);
}

TEST(WavFile, ADataChunkLongerThanTheFileIsCut) {
    const auto dir = scratchDir("wav-long");
    const auto path = (dir / "s.wav").string();
    ASSERT_TRUE(writeWav(path, 8000, std::vector<int16_t>(100, 7)));
    {
        // Opening for reading as well as writing keeps the content, which writing alone would
        // truncate. The block closes the stream before readWav opens the file.
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        // With a 16-byte format chunk, the size of the data chunk lies at offset 40, right before
        // the samples at 44. The test relies on writeWav producing that layout.
        f.seekp(40);
        const char huge[4] = {'\xff', '\xff', '\xff', '\x7f'};
        f.write(huge, 4);
    }
    WavAudio wav;
    std::string error;
    ASSERT_TRUE(readWav(path, wav, error)) << error;
    EXPECT_EQ(wav.samples.size(), 100u);
}

TEST(FileAudioDevice, MicrophonePlaysTheFileAtTheCaptureRateThenSilence) {
    const auto dir = scratchDir("filedev-in");
    const auto path = (dir / "in.wav").string();
    // Half a second of 1 kHz at 16 kHz: the device converts it to 48 kHz.
    ASSERT_TRUE(writeWav(path, 16000, tone(1000, 10000, 16000, 8000)));
    FileAudioDevice device(path, "");
    Capture capture;
    int status = 1;
    auto in = device.newInput(kCaptureFormat, &onCapture, &capture, status);
    ASSERT_TRUE(in) << status;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(in->start(), 0);
    // 50 buffers of 960 are 48000 samples, one second: twice the length of the file, which leaves
    // half a second of silence to check.
    ASSERT_TRUE(waitUntil([&] { return capture.buffers.load() >= 50; }));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    in->stop();
    EXPECT_TRUE(device.inputFinished());
    EXPECT_EQ(capture.wrongSize.load(), 0);
    // Real-time pace: 50 buffers of 20 ms cannot arrive in less than about a second.
    EXPECT_GE(elapsed, 0.95);
    EXPECT_GT(device.inputStartNs(), 0);

    const int16_t* s = capture.samples.data();
    const std::size_t n = capture.used.load();
    ASSERT_GE(n, 48000u);
    // The window covers samples 4800 to 19200, 100 ms to 400 ms, clear of the start and of the
    // file's end at 24000. The level at 3 kHz, the third harmonic, shows whether the conversion
    // distorts.
    EXPECT_NEAR(toneLevel(s + 4800, 14400, 1000, 48000), 10000, 600);
    EXPECT_LT(toneLevel(s + 4800, 14400, 3000, 48000), 100);
    // After the file: silence.
    for (std::size_t i = 24000 + 200; i < n; ++i) ASSERT_EQ(s[i], 0) << "sample " << i;
}

TEST(FileAudioDevice, RecordsThePrimedBuffersThenWhatTheHandlerGives) {
    const auto dir = scratchDir("filedev-out");
    const auto path = (dir / "out.wav").string();
    FileAudioDevice device("", path);
    Ramp ramp;
    int status = 1;
    auto out = device.newOutput(kPlaybackFormat, &onPlay, &ramp, status);
    ASSERT_TRUE(out) << status;
    for (int i = 0; i < 4; ++i) {
        // 160 samples are 20 ms at 8 kHz. The values -1 to -4 cannot be mistaken for refills,
        // which start at 1000.
        std::vector<int16_t> primed(160, int16_t(-1 - i));
        ASSERT_EQ(out->enqueue(primed.data()), 0);
    }
    std::vector<int16_t> extra(160, 0);
    EXPECT_NE(out->enqueue(extra.data()), 0);  // only four buffers in flight
    ASSERT_EQ(out->start(), 0);
    ASSERT_TRUE(waitUntil([&] { return ramp.calls.load() >= 10; }));
    out->stop();
    // Read after stop, when no handler runs any more; otherwise the count could pass the number of
    // buffers in the file.
    const int calls = ramp.calls.load();
    out.reset();  // disposing closes the file

    WavAudio wav;
    std::string error;
    ASSERT_TRUE(readWav(path, wav, error)) << error;
    EXPECT_EQ(wav.sampleRate, 8000);
    // Each period plays one buffer and refills one: as many played as refilled.
    ASSERT_EQ(wav.samples.size(), std::size_t(calls) * 160);
    for (int b = 0; b < calls; ++b) {
        // With 10 calls, buffers 0 to 3 are the primed -1 to -4 and buffers 4 to 9 hold 1000 to
        // 1005. The refills of the last four calls are still queued at the stop and never reach
        // the file.
        const int16_t want = b < 4 ? int16_t(-1 - b) : int16_t(1000 + b - 4);
        EXPECT_EQ(wav.samples[std::size_t(b) * 160], want) << "buffer " << b;
        EXPECT_EQ(wav.samples[std::size_t(b) * 160 + 159], want) << "buffer " << b;
    }
}

namespace {

int clockThreads() {
    int n = 0;
    for (const ThreadSwitches& t : readThreadSwitches()) n += t.name == "np-file";
    return n;
}

}  // namespace

// Like a duplex sound card: one clock thread serves both directions, the capture joins the
// playback's schedule (its buffers begin a whole number of periods after the playback's),
// and each direction stops on its own.
TEST(FileAudioDevice, BothDirectionsShareOneClockAndStopApart) {
    const auto dir = scratchDir("filedev-duplex");
    const auto path = (dir / "in.wav").string();
    // Ten seconds of input, far more than the buffers of 20 ms awaited below, so the capture does
    // not reach the file's end.
    ASSERT_TRUE(writeWav(path, 48000, tone(1000, 10000, 48000, 48000 * 10)));
    FileAudioDevice device(path, "");
    Ramp ramp;
    Capture capture;
    int status = 1;
    auto out = device.newOutput(kPlaybackFormat, &onPlay, &ramp, status);
    ASSERT_TRUE(out) << status;
    auto in = device.newInput(kCaptureFormat, &onCapture, &capture, status);
    ASSERT_TRUE(in) << status;
    std::vector<int16_t> silence(160, 0);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(out->enqueue(silence.data()), 0);
    // Playback starts first: the checks below expect the capture to join a schedule that is
    // already running.
    ASSERT_EQ(out->start(), 0);
    ASSERT_EQ(in->start(), 0);
    ASSERT_TRUE(waitUntil([&] { return ramp.calls.load() >= 20 && capture.buffers.load() >= 20; }));
    EXPECT_EQ(clockThreads(), 1);
    const std::int64_t period = 20000000;
    EXPECT_GT(device.inputStartNs(), device.outputStartNs());
    // If playback began at time T, capture may begin at T + 20 ms or T + 40 ms, but not at T + 30
    // ms.
    EXPECT_EQ((device.inputStartNs() - device.outputStartNs()) % period, 0);

    // Playback stops; capture goes on, and no playback handler runs any more.
    out->stop();
    // stop must not return while a handler is still running, or this count could be one too low
    // for the comparison below.
    const int played = ramp.calls.load();
    const int captured = capture.buffers.load();
    ASSERT_TRUE(waitUntil([&] { return capture.buffers.load() >= captured + 10; }));
    EXPECT_EQ(ramp.calls.load(), played);
    EXPECT_EQ(clockThreads(), 1);

    // Once the last stream stops, the clock thread is gone; a new start brings it back.
    in->stop();
    // There is no wait here: stop has to end the thread before it returns.
    EXPECT_EQ(clockThreads(), 0);
    const int before = capture.buffers.load();
    ASSERT_EQ(in->start(), 0);
    ASSERT_TRUE(waitUntil([&] { return capture.buffers.load() >= before + 5; }));
    in->stop();
    EXPECT_EQ(capture.wrongSize.load(), 0);
}

TEST(FileAudioDevice, UnreadableInputOrUnwritableOutputFailsWithAStatus) {
    const auto dir = scratchDir("filedev-bad");
    std::ofstream((dir / "junk.wav").string()) << "junk";
    FileAudioDevice device((dir / "junk.wav").string(), (dir / "no" / "such" / "o.wav").string());
    Capture capture;
    Ramp ramp;
    // Starting from 0 makes sure that the codes compared below were set by the calls.
    int status = 0;
    EXPECT_FALSE(device.newInput(kCaptureFormat, &onCapture, &capture, status));
    EXPECT_EQ(status, FileAudioDevice::kErrOpenInput);
    EXPECT_FALSE(device.newOutput(kPlaybackFormat, &onPlay, &ramp, status));
    EXPECT_EQ(status, FileAudioDevice::kErrOpenOutput);
}
