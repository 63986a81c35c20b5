// End to end: speech from a WAV file through capture, echo canceller, G.729 and UDP to an
// echo peer, and back through the jitter buffer and the decoder into the recorded WAV.
#include <gtest/gtest.h>

#include "FileAudioDevice.h"
#include "MediaTestSupport.h"
#include "SoundChannel.h"
#include "WavFile.h"

using namespace mediatest;

TEST(Loopback, RecordedSpeechFollowsTheInputAfterTheDelay) {
    const auto dir = scratchDir("loopback");
    const auto input = dir / "speech.wav";
    const auto output = dir / "out.wav";
    // Pauses between the words longer than the round trip: the echo peer's return of a word
    // falls into the next pause, as a far end answers in turn; an echo canceller that heard
    // the talker's own voice coming back over it would rightly suppress the overlap.
    ASSERT_TRUE(makeSpeech(input, "The quick brown fox jumps over the lazy dog.", 30));
    EchoPeer peer;
    auto device = std::make_shared<FileAudioDevice>(input.string(), output.string());
    SoundChannelStats stats;
    {
        SoundChannel channel(device);
        ASSERT_TRUE(channel.createByServer("127.0.0.1", peer.port()));
        channel.start();
        ASSERT_TRUE(waitUntil([&] { return device->inputFinished(); }, std::chrono::seconds(60)));
        // Play out the tail: 1.5 s more.
        const auto reads = channel.statistics().playoutReads;
        ASSERT_TRUE(waitUntil([&] { return channel.statistics().playoutReads >= reads + 75; }));
        channel.stop();
        stats = channel.statistics();
    }
    EXPECT_GT(stats.packetsSent, 100u);
    EXPECT_GT(stats.packetsReceived, 100u);
    EXPECT_EQ(stats.packetsDropped, 0u);
    EXPECT_EQ(stats.packetsLate, 0u);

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

    const FineAlignment a = alignFine(inTimeline, out.samples, 150);
    std::printf("mouth-to-ear %.1f ms, envelope correlation %.3f\n", a.lagSamples / 8.0,
                a.correlation);
    EXPECT_GE(a.correlation, 0.95);
    EXPECT_GT(a.lagSamples, 8 * 100);  // at least packetisation and pre-buffering
}
