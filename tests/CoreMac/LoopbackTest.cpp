// End to end: speech from a WAV file through capture, echo canceller, G.729 and UDP to an
// echo peer, and back through the jitter buffer and the decoder into the recorded WAV.
#include <gtest/gtest.h>

#include "FileAudioDevice.h"
#include "MediaTestSupport.h"
#include "SoundChannel.h"
#include "WavFile.h"

using namespace mediatest;

namespace {

struct LoopbackCall {
    SoundChannelStats stats;
    FineAlignment alignment;
};

// One call of the sentence against the echo peer in the given playout mode.
void runLoopback(PlayoutMode mode, const char* name, LoopbackCall& call) {
    const auto dir = scratchDir(name);
    const auto input = dir / "speech.wav";
    const auto output = dir / "out.wav";
    // Pauses between the words longer than the round trip: the echo peer's return of a word
    // falls into the next pause, as a far end answers in turn; an echo canceller that heard
    // the talker's own voice coming back over it would rightly suppress the overlap.
    ASSERT_TRUE(makeSpeech(input, "The quick brown fox jumps over the lazy dog.", 30));
    EchoPeer peer;
    auto device = std::make_shared<FileAudioDevice>(input.string(), output.string());
    {
        SoundChannel channel(device);
        channel.setPlayoutMode(mode);
        ASSERT_TRUE(channel.createByServer("127.0.0.1", peer.port()));
        channel.start();
        ASSERT_TRUE(waitUntil([&] { return device->inputFinished(); }, std::chrono::seconds(60)));
        // Play out the tail: 1.5 s more.
        const auto reads = channel.statistics().playoutReads;
        ASSERT_TRUE(waitUntil([&] { return channel.statistics().playoutReads >= reads + 75; }));
        channel.stop();
        call.stats = channel.statistics();
    }

    WavAudio in, out;
    std::string error;
    ASSERT_TRUE(readWav(input.string(), in, error)) << error;
    ASSERT_TRUE(readWav(output.string(), out, error)) << error;
    ASSERT_EQ(out.sampleRate, 8000);
    const auto in8k = resampleAudio(in.samples, in.sampleRate, 8000);
    // Place the input on the output's time line: sample 0 of the output played at
    // outputStartNs, sample 0 of the input began at inputStartNs.
    const double offset = double(device->inputStartNs() - device->outputStartNs()) * 1e-9;
    std::vector<int16_t> inTimeline(std::size_t(std::max(0.0, offset) * 8000), 0);
    inTimeline.insert(inTimeline.end(), in8k.begin(), in8k.end());

    call.alignment = alignFine(inTimeline, out.samples, 150);
    std::printf("%s: mouth-to-ear %.1f ms, envelope correlation %.3f\n",
                std::string(playoutModeName(mode)).c_str(), call.alignment.lagSamples / 8.0,
                call.alignment.correlation);
}

}  // namespace

TEST(Loopback, RecordedSpeechFollowsTheInputAfterTheDelay) {
    LoopbackCall call;
    ASSERT_NO_FATAL_FAILURE(runLoopback(PlayoutMode::Standard, "loopback", call));
    const SoundChannelStats& stats = call.stats;
    EXPECT_GT(stats.packetsSent, 100u);
    EXPECT_GT(stats.packetsReceived, 100u);
    EXPECT_EQ(stats.packetsDropped, 0u);
    EXPECT_EQ(stats.packetsLate, 0u);
    EXPECT_EQ(stats.playoutMode, PlayoutMode::Standard);
    EXPECT_GE(call.alignment.correlation, 0.95);
    EXPECT_GT(call.alignment.lagSamples, 8 * 100);  // at least packetisation and pre-buffering
}

// The low-delay mode plays the same speech, whole, with far less delay: the playout's
// share is a frame or two on a clean path, the device buffers are shorter.
TEST(Loopback, LowDelayPlaysTheSpeechSooner) {
    LoopbackCall call;
    ASSERT_NO_FATAL_FAILURE(runLoopback(PlayoutMode::LowDelay, "loopback-low-delay", call));
    const SoundChannelStats& stats = call.stats;
    EXPECT_GT(stats.packetsReceived, 100u);
    EXPECT_EQ(stats.packetsDropped, 0u);
    EXPECT_EQ(stats.playoutMode, PlayoutMode::LowDelay);
    EXPECT_GT(stats.playoutDelay.frames, 100u);
    EXPECT_LT(stats.playoutDelay.meanMs, 80.0);
    EXPECT_GE(call.alignment.correlation, 0.9);
    EXPECT_GT(call.alignment.lagSamples, 8 * 40);
    EXPECT_LT(call.alignment.lagSamples, 8 * 250);
}
