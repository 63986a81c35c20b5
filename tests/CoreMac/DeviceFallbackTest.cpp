// A call whose chosen sound devices go away mid-call: a second PulseAudio null sink is
// chosen in the preferences, a call through netphone-service runs on it, the sink is
// unloaded, and the call must carry on on the default devices with its media channel.
//
// PortAudio reaches PulseAudio through ALSA's pulse plugin, which lists only the ALSA
// PCMs of the configuration ("default", "pulse", and any defined there), never the
// server's sinks one by one; the test defines one PCM for the extra sink and one for its
// monitor in the private home's ~/.asoundrc, as a user would to reach a sink by name.
#include <gtest/gtest.h>

#include <cstdlib>

#include "CallManager.h"
#include "EstablishedCall.h"
#include "EventWait.h"
#include "NullSink.h"
#include "PortAudioDevice.h"
#include "ScratchHome.h"
#include "UserInfoManager.h"

using namespace calltest;
using testsupport::app;
using testsupport::waitEvents;

namespace {

const char* const kUser = "alice_test";
const char* const kPassword = "secret1";

bool hasDevice(const std::vector<PortAudioDevice::DeviceInfo>& list, const std::string& name) {
    for (const auto& d : list)
        if (d.name == name) return true;
    return false;
}

class DeviceFallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        if (!NullSink::available())
            GTEST_SKIP() << "no PulseAudio server (run inside scripts/test-env.sh)";
        home = std::make_unique<ScratchHome>();
        unsetenv("NETPHONE_AUDIO_INPUT");
        unsetenv("NETPHONE_AUDIO_OUTPUT");
        sink = std::make_unique<NullSink>(QStringLiteral("npextra"));
        ASSERT_TRUE(sink->ok());
        UserInfoManager::sharedInstance()->saveName(kUser, kPassword);
        CallManager::setAudioSettings(AudioSettings::portAudio());
    }

    std::unique_ptr<ScratchHome> home;
    std::unique_ptr<NullSink> sink;
};

// The sink is unloaded while the call runs: the call stays established, both audio
// directions are reopened on the default devices, and media keeps flowing both ways.
TEST_F(DeviceFallbackTest, CallSurvivesTheChosenSinkGoingAway) {
    ASSERT_TRUE(hasDevice(PortAudioDevice::listDevices(false), sink->output().toStdString()));
    ASSERT_TRUE(hasDevice(PortAudioDevice::listDevices(true), sink->input().toStdString()));
    UserInfoManager::sharedInstance()->setAudioOutputDevice(sink->output());
    UserInfoManager::sharedInstance()->setAudioInputDevice(sink->input());

    ServiceProcess service({"--account", QString("%1:%2:5.00").arg(kUser, kPassword), "--ring-ms",
                            "100", "--answer-ms", "200"});
    ASSERT_TRUE(service.ready());
    NotificationLog log;
    // The call plays on the chosen sink and records from its monitor.
    auto call = establishCall(service, log);
    ASSERT_TRUE(call);
    const QString sinkIndex = NullSink::indexOf("sinks", sink->output());
    const QString sourceIndex = NullSink::indexOf("sources", sink->output() + ".monitor");
    ASSERT_FALSE(sinkIndex.isEmpty());
    EXPECT_TRUE(NullSink::streamOn("sink-inputs", sinkIndex));
    EXPECT_TRUE(NullSink::streamOn("source-outputs", sourceIndex));
    EXPECT_EQ(call->mediaStatistics().audioReopens, 0u);

    ASSERT_TRUE(sink->unload());

    // The sound server moves the streams to its default sink and source, or they stall or
    // end and the channel reopens them there: either way media goes on both ways, in the
    // same call.
    const SoundChannelStats after = call->mediaStatistics();
    ASSERT_TRUE(waitEvents(
        [&] {
            const SoundChannelStats s = call->mediaStatistics();
            return s.playoutReads > after.playoutReads + 150 &&
                   s.captureFrames > after.captureFrames + 150 &&
                   s.packetsReceived > after.packetsReceived + 150 &&
                   s.packetsSent > after.packetsSent + 150;
        },
        30000))
        << "media stopped after the sink went away";
    EXPECT_TRUE(NullSink::streamOn("sink-inputs", NullSink::indexOf("sinks", "spk")));
    EXPECT_TRUE(NullSink::streamOn("source-outputs", NullSink::indexOf("sources", "spk.monitor")));
    RecordProperty("audioReopens", int(call->mediaStatistics().audioReopens));
    EXPECT_TRUE(call->hasSoundChannel());
    EXPECT_TRUE(call->isConnected());
    EXPECT_EQ(log.count(nf::kVoipCleared), 0u);
    EXPECT_EQ(log.count(nf::kSoundStop), 0u);

    call->Hungup();
    ASSERT_TRUE(waitEvents([&] { return log.count(nf::kVoipCleared) >= 2; }, 15000));
    const auto cleared = log.named(nf::kVoipCleared);
    EXPECT_EQ(cleared.back().text, "主叫挂断");
}

}  // namespace
