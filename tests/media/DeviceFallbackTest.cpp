// A call whose chosen sound devices go away mid-call: a second PulseAudio null sink is
// chosen in the preferences, a call through netphone-service runs on it, the sink is
// unloaded, and the call must carry on on the default devices with its media channel.
//
// PortAudio reaches PulseAudio through ALSA's pulse plugin, which lists only the ALSA
// PCMs of the configuration ("default", "pulse", and any defined there), never the
// server's sinks one by one; the test defines one PCM for the extra sink and one for its
// monitor in the private home's ~/.asoundrc, as a user would to reach a sink by name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cstdlib>

#include "../call/CallTestSupport.h"
#include "CallManager.h"
#include "PortAudioDevice.h"
#include "UserInfoManager.h"

using namespace calltest;

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libasound\nleak:libpulse\nleak:libportaudio\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace {

const char* const kUser = "alice_test";
const char* const kPassword = "secret1";
const char* const kSink = "npextra";

QString pactl(const QStringList& args, bool* ok = nullptr) {
    QProcess p;
    p.start("pactl", args);
    const bool done = p.waitForFinished(10000);
    if (ok) *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The index of the named sink or source in pactl's short list, or an empty text.
QString indexOf(const char* kind, const QString& name) {
    for (const QString& line : pactl({"list", "short", kind}).split('\n')) {
        const QStringList f = line.split('\t');
        if (f.size() > 1 && f[1] == name) return f[0];
    }
    return {};
}

// Whether some stream of the kind ("sink-inputs", "source-outputs") plays on that index.
bool streamOn(const char* kind, const QString& index) {
    for (const QString& line : pactl({"list", "short", kind}).split('\n')) {
        const QStringList f = line.split('\t');
        if (f.size() > 1 && f[1] == index) return true;
    }
    return false;
}

bool hasDevice(const std::vector<PortAudioDevice::DeviceInfo>& list, const std::string& name) {
    for (const auto& d : list)
        if (d.name == name) return true;
    return false;
}

class DeviceFallbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        bool ok = false;
        pactl({"info"}, &ok);
        if (!ok) GTEST_SKIP() << "no PulseAudio server (run inside scripts/test-env.sh)";
        home = std::make_unique<PrivateHome>();
        unsetenv("NETPHONE_AUDIO_INPUT");
        unsetenv("NETPHONE_AUDIO_OUTPUT");
        module = pactl({"load-module", "module-null-sink", QString("sink_name=%1").arg(kSink),
                        "rate=48000", "channels=1"},
                       &ok);
        ASSERT_TRUE(ok) << module.toStdString();
        QFile rc(QDir(qEnvironmentVariable("HOME")).filePath(".asoundrc"));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        rc.write(QString("pcm.!default { type pulse }\nctl.!default { type pulse }\n"
                         "pcm.%1 { type pulse\n device %1 }\n"
                         "pcm.%1_mic { type pulse\n device %1.monitor }\n")
                     .arg(kSink)
                     .toUtf8());
        rc.close();
        UserInfoManager::sharedInstance()->saveName(kUser, kPassword);
        CallManager::setAudioSettings(AudioSettings::portAudio());
    }
    void TearDown() override {
        if (!module.isEmpty() && pactl({"list", "short", "modules"}).contains(module + "\t"))
            pactl({"unload-module", module});
    }

    std::unique_ptr<PrivateHome> home;
    QString module;
};

// The sink is unloaded while the call runs: the call stays established, both audio
// directions are reopened on the default devices, and media keeps flowing both ways.
TEST_F(DeviceFallbackTest, CallSurvivesTheChosenSinkGoingAway) {
    const std::string sink = kSink, mic = std::string(kSink) + "_mic";
    ASSERT_TRUE(hasDevice(PortAudioDevice::listDevices(false), sink));
    ASSERT_TRUE(hasDevice(PortAudioDevice::listDevices(true), mic));
    UserInfoManager::sharedInstance()->setAudioOutputDevice(QString::fromStdString(sink));
    UserInfoManager::sharedInstance()->setAudioInputDevice(QString::fromStdString(mic));

    ServiceProcess service({"--account", QString("%1:%2:5.00").arg(kUser, kPassword), "--ring-ms",
                            "100", "--answer-ms", "200"});
    ASSERT_TRUE(service.ok());
    NotificationLog log;
    auto call = CallManager::create();
    ASSERT_TRUE(call->MakeVoipCall(service.voipHost(), service.voipPort()));
    call->set_callNum("13912345678");
    ASSERT_TRUE(waitUntil([&] { return log.count(nf::kVoipEsta) == 1; }, 30000))
        << service.logText().toStdString();

    // The call plays on the chosen sink and records from its monitor.
    ASSERT_TRUE(waitUntil(
        [&] {
            const SoundChannelStats s = call->mediaStatistics();
            return s.playoutReads > 50 && s.captureFrames > 50 && s.packetsReceived > 25;
        },
        30000));
    const QString sinkIndex = indexOf("sinks", kSink);
    const QString sourceIndex = indexOf("sources", QString(kSink) + ".monitor");
    ASSERT_FALSE(sinkIndex.isEmpty());
    EXPECT_TRUE(streamOn("sink-inputs", sinkIndex));
    EXPECT_TRUE(streamOn("source-outputs", sourceIndex));
    EXPECT_EQ(call->mediaStatistics().audioReopens, 0u);

    bool ok = false;
    pactl({"unload-module", module}, &ok);
    ASSERT_TRUE(ok);
    module.clear();

    // The sound server moves the streams to its default sink and source, or they stall or
    // end and the channel reopens them there: either way media goes on both ways, in the
    // same call.
    const SoundChannelStats after = call->mediaStatistics();
    ASSERT_TRUE(waitUntil(
        [&] {
            const SoundChannelStats s = call->mediaStatistics();
            return s.playoutReads > after.playoutReads + 150 &&
                   s.captureFrames > after.captureFrames + 150 &&
                   s.packetsReceived > after.packetsReceived + 150 &&
                   s.packetsSent > after.packetsSent + 150;
        },
        30000))
        << "media stopped after the sink went away";
    const QString spk = indexOf("sinks", "spk");
    EXPECT_TRUE(streamOn("sink-inputs", spk));
    EXPECT_TRUE(streamOn("source-outputs", indexOf("sources", "spk.monitor")));
    RecordProperty("audioReopens", int(call->mediaStatistics().audioReopens));
    EXPECT_TRUE(call->hasSoundChannel());
    EXPECT_TRUE(call->isConnected());
    EXPECT_EQ(log.count(nf::kVoipCleared), 0u);
    EXPECT_EQ(log.count(nf::kSoundStop), 0u);

    call->Hungup();
    ASSERT_TRUE(waitUntil([&] { return log.count(nf::kVoipCleared) >= 2; }, 15000));
    const auto cleared = log.named(nf::kVoipCleared);
    EXPECT_EQ(cleared.back().text, "主叫挂断");
}

}  // namespace
