// What the sound server is told about each stream, read back from the server of
// scripts/test-env.sh while a call through netphone-service runs on the default devices,
// beside a key-tone stream opened as the key-tone player opens it: the call's playback and
// capture are "phone" streams, the key tones "event" ones (so that the server's role
// policies apply: music paused during a call), and every stream names the application and
// its icon.
#include <gtest/gtest.h>

#include <cstdlib>

#include "EstablishedCall.h"
#include "EventWait.h"
#include "NullSink.h"
#include "PulseAudioStreams.h"
#include "ScratchHome.h"
#include "UserInfoManager.h"

using namespace calltest;
using testsupport::app;
using testsupport::waitEvents;

namespace {

void silence(void*, int16_t* samples, int frames) {
    std::fill(samples, samples + frames, int16_t(0));
}

TEST(StreamRoles, CallStreamsArePhoneAndKeyTonesAreEvents) {
    app();
    if (!NullSink::available())
        GTEST_SKIP() << "no PulseAudio server (run inside scripts/test-env.sh)";
    ScratchHome home;
    unsetenv("NETPHONE_AUDIO_INPUT");
    unsetenv("NETPHONE_AUDIO_OUTPUT");
    UserInfoManager::sharedInstance()->saveName("alice_test", "secret1");
    CallManager::setAudioSettings(AudioSettings::portAudio());

    auto connection = PulseConnection::connect();
    ASSERT_TRUE(connection);
    int status = 0;
    auto tones =
        connection->newOutput({16000, 160, 2, AudioStreamRole::Event}, &silence, nullptr, status);
    ASSERT_TRUE(tones) << status;

    ServiceProcess service(
        {"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms", "200"});
    ASSERT_TRUE(service.ready());
    NotificationLog log;
    auto call = establishCall(service, log, 10);
    ASSERT_TRUE(call);

    QStringList playRoles, captureRoles;
    const auto playing = NullSink::ownStreams("sink-inputs");
    const auto capturing = NullSink::ownStreams("source-outputs");
    for (const auto& s : playing) playRoles << s.value("media.role");
    for (const auto& s : capturing) captureRoles << s.value("media.role");
    playRoles.sort();
    EXPECT_EQ(playRoles, QStringList({"event", "phone"}));
    EXPECT_EQ(captureRoles, QStringList({"phone"}));
    for (const auto& s : playing + capturing) {
        EXPECT_EQ(s.value("application.name"), "netphone");
        EXPECT_EQ(s.value("application.icon_name"), "netphone");
    }

    call->Hungup();
    ASSERT_TRUE(waitEvents([&] { return log.count(nf::kVoipCleared) >= 2; }, 15000));
}

}  // namespace
