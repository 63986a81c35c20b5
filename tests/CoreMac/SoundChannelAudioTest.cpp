// The media channel's audio side on a hand-driven device.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "AudioOutputError.h"
#include "G729Codec.h"
#include "MediaPacket.h"
#include "MediaTestSupport.h"
#include "NotificationCenter.h"
#include "SoundChannel.h"
#include "TestNames.h"

using namespace mediatest;

// Drives a SoundChannel through a ManualAudioDevice, whose pull() and push() run the audio
// handlers on the test's own thread, so the counters can be checked right after each step.
// Playback is followed from the buffers primed by start(), through packets sent over loopback UDP,
// to the decoded samples. Capture is followed from raw bytes to counted frames. The failure tests
// set the device's failure fields before start(), which then throws for playback but only logs for
// capture. The device is shared with the channel, so its flags can still be read after stop().
TEST(SoundChannelAudio, StartPrimesFourConcealedBuffersBeforePlaybackStarts) {
    auto device = std::make_shared<ManualAudioDevice>();
    SoundChannel channel(device);
    channel.start();
    EXPECT_EQ(device->enqueuedBeforeStart, 4);
    EXPECT_TRUE(device->outputStarted);
    EXPECT_TRUE(device->inputStarted);
    auto s = channel.statistics();
    EXPECT_EQ(s.playoutReads, 4u);
    EXPECT_EQ(s.concealedReads, 4u);

    int16_t out[160];
    // The pull plays a primed buffer and has it refilled, which is the fifth read; with no packet
    // received, that read is concealed too.
    ASSERT_TRUE(device->pull(out));
    s = channel.statistics();
    EXPECT_EQ(s.playoutReads, 5u);
    EXPECT_EQ(s.concealedReads, 5u);
    channel.stop();
    EXPECT_FALSE(device->outputStarted);
    EXPECT_FALSE(device->pull(out));
}

TEST(SoundChannelAudio, AReceivedFrameIsDecodedHalfByHalf) {
    auto device = std::make_shared<ManualAudioDevice>();
    UdpSocket server;
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    channel.start();

    // Nine packets of real G.729 speech frames: enough to end pre-buffering at depth 18.
    G729Encoder encoder;
    // Each packet carries 160 samples, 20 ms at 8 kHz, encoded as two 10-byte halves of 80
    // samples.
    const auto signal = tone(700, 8000, 8000, 160 * 9);
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int k = 0; k < 9; ++k) {
        std::vector<std::uint8_t> payload(20);
        ASSERT_TRUE(encoder.Encode(signal.data() + 160 * k, payload.data()));
        ASSERT_TRUE(encoder.Encode(signal.data() + 160 * k + 80, payload.data() + 10));
        // 47 bytes are 7 of header and two 20-byte payload slots; both slots get the same payload
        // here.
        std::vector<std::uint8_t> p(47, 0);
        buildMediaPacket(p.data(), std::uint32_t(k), payload.data(), payload.data(), true);
        server.sendTo(channel.localPort(), p);
        payloads.push_back(payload);
    }
    // Packets arrive asynchronously, so pulling before the ninth is counted could add concealed
    // reads and shift the frames compared below.
    ASSERT_TRUE(waitUntil([&] { return channel.statistics().packetsReceived == 9; }));

    // The four primed buffers play first; the fifth pull plays the first frame read.
    int16_t out[160];
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(device->pull(out));
    std::vector<int16_t> played;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(device->pull(out));
        played.insert(played.end(), out, out + 160);
    }
    const auto s = channel.statistics();
    // Four primes and 5 + 4 pulls make 13 reads; only the primes came before the packets, so 4 are
    // concealed.
    EXPECT_EQ(s.playoutReads, 13u);
    EXPECT_EQ(s.concealedReads, 4u);
    EXPECT_EQ(s.jitterDepth, 9 - 9);  // nine pulls after the primes: all nine frames read

    // The same history through a decoder of our own: four concealed reads, then frames
    // 0.. with bytes 7..16 and 17..26 as the two halves.
    G729Decoder reference;
    int16_t scratch[80];
    // The decoder carries state from frame to frame, so the reference must first conceal as the
    // channel did: four reads of two halves are eight calls.
    for (int i = 0; i < 8; ++i) reference.Decode(nullptr, true, scratch);
    std::vector<int16_t> expected(160 * 9);
    for (int k = 0; k < 9; ++k) {
        reference.Decode(payloads[std::size_t(k)].data(), false, expected.data() + 160 * k);
        reference.Decode(payloads[std::size_t(k)].data() + 10, false,
                         expected.data() + 160 * k + 80);
    }
    // Pulls 5 to 8 play frames 1 to 4.
    EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin() + 160));
    // Equality alone would also hold if both decoders gave silence; the level shows that the tone
    // came through.
    EXPECT_GT(rms(played.data(), played.size()), 300.0);
    channel.stop();
}

TEST(SoundChannelAudio, CaptureDeliveriesBecomeFramesAtTwentyMilliseconds) {
    auto device = std::make_shared<ManualAudioDevice>();
    SoundChannel channel(device);
    channel.start();
    std::vector<std::uint8_t> bytes(2000, 1);
    // At 48 kHz, 20 ms are 960 two-byte samples, or 1920 bytes: the first 1000 bytes fall short,
    // and 2000 complete one frame.
    channel.writeRecordData(bytes.data(), 1000);
    EXPECT_EQ(channel.statistics().captureFrames, 0u);
    channel.writeRecordData(bytes.data() + 1000, 1000);
    EXPECT_EQ(channel.statistics().captureFrames, 1u);
    // A device buffer of 960 samples is one piece.
    const auto buffer = tone(1000, 3000, 48000, 960);
    ASSERT_TRUE(device->push(buffer.data(), 960));
    EXPECT_EQ(channel.statistics().captureFrames, 2u);
    channel.stop();
}

struct PlaybackFailure {
    ManualAudioDevice::Fail stage;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PlaybackFailure; without it a failing case would be printed as raw bytes.
void PrintTo(const PlaybackFailure& f, std::ostream* os) {
    *os << f.text;
}

class PlaybackStartFailure : public ::testing::TestWithParam<PlaybackFailure> {};

TEST_P(PlaybackStartFailure, RaisesAudioOutputErrorWithTheStatus) {
    auto device = std::make_shared<ManualAudioDevice>();
    device->outputFailure = GetParam().stage;
    // Differs from the device's default of -7 and must match the number in the expected texts
    // below.
    device->failStatus = -9986;
    int stops = 0;
    ScopedObserver onStop(nf::kSoundStop, [&](const Notification&) { ++stops; });
    SoundChannel channel(device);
    try {
        channel.start();
        FAIL() << "no AudioOutputError";
    } catch (const AudioOutputError& e) {
        EXPECT_STREQ(e.what(), GetParam().text);
        EXPECT_EQ(e.status(), -9986);
    }
    EXPECT_FALSE(device->outputStarted);
    EXPECT_FALSE(device->inputStarted);  // capture is not started after a playback failure
    channel.stop();
    // Counted from before start(), so the failed start and the explicit stop() together post a
    // single notification.
    EXPECT_EQ(stops, 1);
    // The flag is static and outlives the channel, so a failed start must not leave it set.
    EXPECT_EQ(SoundChannel::getSoundChannelStartFlag(), 0);
}

// Each row pairs the device call that fails with the complete message expected; the text also
// names the test case.
INSTANTIATE_TEST_SUITE_P(
    Stages, PlaybackStartFailure,
    ::testing::Values(
        PlaybackFailure{ManualAudioDevice::Fail::NewOutput, "AudioQueueNewOutput failed: -9986"},
        PlaybackFailure{ManualAudioDevice::Fail::SetVolume, "AudioQueueSetParameter failed: -9986"},
        PlaybackFailure{ManualAudioDevice::Fail::Enqueue, "AudioQueueAllocateBuffer failed: -9986"},
        PlaybackFailure{ManualAudioDevice::Fail::Start, "AudioQueueStart failed: -9986"}),
    testsupport::NamedBy<&PlaybackFailure::text>());

TEST(SoundChannelAudio, ACaptureFailureIsLoggedAndPlaybackGoesOn) {
    auto device = std::make_shared<ManualAudioDevice>();
    device->inputFailure = true;
    UdpSocket server;
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    testing::internal::CaptureStderr();
    channel.start();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string text = "startMicrophone:失败.";
    const auto at = log.find(text);
    ASSERT_NE(at, std::string::npos) << log;
    // Searching again from one past the first match finds a second copy of the message, if there
    // is one.
    EXPECT_EQ(log.find(text, at + 1), std::string::npos) << "logged more than once";
    EXPECT_TRUE(device->outputStarted);
    EXPECT_EQ(SoundChannel::getSoundChannelStartFlag(), 1);
    int16_t out[160];
    EXPECT_TRUE(device->pull(out));
    channel.stop();
}
