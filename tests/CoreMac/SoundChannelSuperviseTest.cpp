// The media channel's watch over its audio streams (superviseAudio), on a hand-driven
// device: a stream that ends or a handler that stops running on a chosen device makes that
// direction reopen on the default device, while the other direction and the network side
// carry on.
#include <gtest/gtest.h>

#include <thread>

#include "MediaTestSupport.h"
#include "SoundChannel.h"

using namespace mediatest;

namespace {

// Sleeps past the stall limit while the named directions keep running, then checks.
int supervisePast(SoundChannel& channel, ManualAudioDevice& device, bool playing, bool capturing,
                  std::chrono::milliseconds limit = SoundChannel::kAudioStallLimit) {
    int16_t buffer[960] = {};
    const auto until = std::chrono::steady_clock::now() + limit + std::chrono::milliseconds(100);
    int reopened = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (playing) device.pull(buffer);
        if (capturing) device.push(buffer, 960);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reopened |= channel.superviseAudio();
    }
    return reopened;
}

struct Case {
    const char* name;
    bool chosen;   // the device was chosen (it can give way to the default one)
    bool ended;    // the stream reports that it ended, else its handler only stops
    bool capture;  // which direction goes wrong
    bool reopenedAtOnce;
    bool reopenedAfterStall;
};

class Supervise : public ::testing::TestWithParam<Case> {};

TEST_P(Supervise, ReopensOnlyTheDirectionThatWentWrong) {
    const Case c = GetParam();
    auto device = std::make_shared<ManualAudioDevice>();
    device->chosenOutput = device->chosenInput = c.chosen;
    UdpSocket server;
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    channel.start();
    const int port = channel.localPort();
    const int bit = c.capture ? 2 : 1;

    // Both directions run; nothing is reopened while they do.
    EXPECT_EQ(supervisePast(channel, *device, true, true), 0);
    ASSERT_EQ(device->outputsOpened, 1);
    ASSERT_EQ(device->inputsOpened, 1);

    (c.capture ? device->inputEnded : device->outputEnded) = c.ended;
    int16_t buffer[960] = {};
    device->pull(buffer);
    device->push(buffer, 960);
    const int atOnce = channel.superviseAudio();
    EXPECT_EQ(atOnce == bit, c.reopenedAtOnce) << atOnce;
    const int later = c.reopenedAtOnce ? 0 : supervisePast(channel, *device, c.capture, !c.capture);
    EXPECT_EQ(later == bit, c.reopenedAfterStall) << later;

    const bool reopened = c.reopenedAtOnce || c.reopenedAfterStall;
    EXPECT_EQ(device->outputsOpened, !c.capture && reopened ? 2 : 1);
    EXPECT_EQ(device->inputsOpened, c.capture && reopened ? 2 : 1);
    EXPECT_EQ(channel.statistics().audioReopens, reopened ? 1u : 0u);
    if (reopened) {
        // The new stream runs from the same channel: both directions deliver again, and
        // the chosen device has given way for that direction only.
        EXPECT_TRUE(device->outputStarted);
        EXPECT_TRUE(device->inputStarted);
        EXPECT_EQ(c.capture ? device->chosenInput : device->chosenOutput, false);
        EXPECT_EQ(c.capture ? device->chosenOutput : device->chosenInput, c.chosen);
        const SoundChannelStats before = channel.statistics();
        EXPECT_EQ(supervisePast(channel, *device, true, true), 0);
        const SoundChannelStats after = channel.statistics();
        EXPECT_GT(after.playoutReads, before.playoutReads);
        EXPECT_GT(after.captureFrames, before.captureFrames);
    }
    EXPECT_EQ(channel.localPort(), port);
    EXPECT_EQ(SoundChannel::getSoundChannelStartFlag(), 1);
    EXPECT_TRUE(waitUntil([&] { return channel.statistics().packetsSent > 0; }));
    channel.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Supervise,
    ::testing::Values(
        // A chosen device gives way at once when its stream ends, and after a stall.
        Case{"ChosenOutputEnds", true, true, false, true, false},
        Case{"ChosenInputEnds", true, true, true, true, false},
        Case{"ChosenOutputFallsSilent", true, false, false, false, true},
        Case{"ChosenInputFallsSilent", true, false, true, false, true},
        // The default device: an ended stream is retried once the stall limit has passed;
        // a silent one is left running (reopening the same device changes nothing).
        Case{"DefaultOutputEnds", false, true, false, false, true},
        Case{"DefaultInputEnds", false, true, true, false, true},
        Case{"DefaultOutputFallsSilent", false, false, false, false, false},
        Case{"DefaultInputFallsSilent", false, false, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that has not run its handler yet is given the start limit: a sound server may
// take over a second to begin.
TEST(SuperviseStart, ASlowFirstCallbackIsNotAStall) {
    auto device = std::make_shared<ManualAudioDevice>();
    device->chosenOutput = device->chosenInput = true;
    UdpSocket server;
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    channel.start();
    EXPECT_EQ(supervisePast(channel, *device, false, false), 0);
    EXPECT_EQ(supervisePast(channel, *device, false, false,
                            SoundChannel::kAudioStartLimit - SoundChannel::kAudioStallLimit),
              3);
    EXPECT_EQ(device->outputsOpened, 2);
    EXPECT_EQ(device->inputsOpened, 2);
    channel.stop();
}

// The device (the sound server) goes away and comes back seconds later: while it is gone
// neither direction can be reopened, and the channel keeps trying; once it is back both
// directions run again, and the time without sound is counted.
TEST(SuperviseStart, DeviceGoneAndBackIsReopenedAndTheGapCounted) {
    using Clock = std::chrono::steady_clock;
    auto device = std::make_shared<ManualAudioDevice>();
    UdpSocket server;
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    channel.start();
    EXPECT_EQ(supervisePast(channel, *device, true, true), 0);
    EXPECT_FALSE(channel.statistics().audioLost);
    EXPECT_EQ(channel.statistics().audioGapMs, 0u);

    // Gone: the streams end, and no new one can be opened.
    int16_t buffer[960] = {};
    device->pull(buffer);
    device->push(buffer, 960);
    channel.superviseAudio();
    const auto lastHeard = Clock::now();
    device->outputEnded = device->inputEnded = true;
    device->outputFailure = ManualAudioDevice::Fail::NewOutput;
    device->inputFailure = true;
    const auto goneFor = SoundChannel::kAudioStallLimit + std::chrono::seconds(2);
    while (Clock::now() < lastHeard + goneFor) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        channel.superviseAudio();
    }
    SoundChannelStats lost = channel.statistics();
    EXPECT_TRUE(lost.audioLost);
    EXPECT_GE(lost.audioLostForMs, 2000u);
    EXPECT_EQ(device->outputsOpened, 1);
    EXPECT_EQ(device->inputsOpened, 1);

    // Back: both directions are opened again, well within the longest retry interval.
    device->outputFailure = ManualAudioDevice::Fail::None;
    device->inputFailure = false;
    const auto back = Clock::now();
    Clock::time_point heardAgain{};
    while (Clock::now() < back + std::chrono::seconds(20)) {
        const bool played = device->pull(buffer);
        const bool captured = device->push(buffer, 960);
        if (played && captured && heardAgain == Clock::time_point{}) heardAgain = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        channel.superviseAudio();
        if (heardAgain != Clock::time_point{} && !channel.statistics().audioLost) break;
    }
    ASSERT_NE(heardAgain, Clock::time_point{});
    EXPECT_EQ(device->outputsOpened, 2);
    EXPECT_EQ(device->inputsOpened, 2);
    const SoundChannelStats after = channel.statistics();
    EXPECT_FALSE(after.audioLost);
    EXPECT_EQ(after.audioLostForMs, 0u);
    const double gapMs = std::chrono::duration<double, std::milli>(heardAgain - lastHeard).count();
    EXPECT_NEAR(double(after.audioGapMs), gapMs, 500.0);
    // Both directions deliver again, and the figure holds still while they do.
    const SoundChannelStats before = channel.statistics();
    EXPECT_EQ(supervisePast(channel, *device, true, true), 0);
    EXPECT_GT(channel.statistics().playoutReads, before.playoutReads);
    EXPECT_EQ(channel.statistics().audioGapMs, after.audioGapMs);
    channel.stop();
}

// A stopped channel has nothing to watch.
TEST(SuperviseStart, NothingAfterStop) {
    auto device = std::make_shared<ManualAudioDevice>();
    device->chosenOutput = true;
    UdpSocket server;
    SoundChannel channel(device);
    ASSERT_TRUE(channel.createByServer("127.0.0.1", server.port()));
    channel.start();
    channel.stop();
    device->outputEnded = true;
    EXPECT_EQ(channel.superviseAudio(), 0);
    EXPECT_EQ(device->outputsOpened, 1);
}

}  // namespace
