#include "AEC.h"
#include "Log.h"
#include "ThreadWakeups.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Frame = std::array<int16_t, 160>;
using Encoded = std::array<uint8_t, 20>;

Frame Constant(int16_t v) {
    Frame f;
    f.fill(v);
    return f;
}

// 400 Hz: exactly 8 periods per 20 ms frame, so every frame is the same.
Frame Tone(double amplitude) {
    Frame f;
    for (int i = 0; i < 160; ++i) {
        f[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 400.0 * i / 8000.0));
    }
    return f;
}

// Records what the processing thread took, pass by pass.
struct PairLog {
    static constexpr int kMax = 64;
    std::array<int16_t, kMax> mic{};
    std::array<int16_t, kMax> ref{};
    std::array<bool, kMax> hadRef{};
    std::array<bool, kMax> encodedSilent{};
    std::array<bool, kMax> encodedIsMic{};
    std::atomic<int> count{0};

    static void Tap(void* ctx, const int16_t* mic, const int16_t* ref, const int16_t* encoded) {
        auto* self = static_cast<PairLog*>(ctx);
        const int n = self->count.load();
        if (n >= kMax) return;
        self->mic[n] = mic[0];
        self->hadRef[n] = ref != nullptr;
        self->ref[n] = ref != nullptr ? ref[0] : 0;
        bool silent = true;
        bool same = true;
        for (int i = 0; i < 160; ++i) {
            silent = silent && encoded[i] == 0;
            same = same && encoded[i] == mic[i];
        }
        self->encodedSilent[n] = silent;
        self->encodedIsMic[n] = same;
        self->count.store(n + 1);
    }
};

class AecTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetSwitches();
        diagLogSetStderr(true);
        aec.SetPairTap(&PairLog::Tap, &log);
        ASSERT_TRUE(aec.IsValid());
    }
    void TearDown() override {
        aec.Stop();
        ResetSwitches();
    }
    static void ResetSwitches() {
        enableAEC = 1;
        enableNC = 1;
        enableMicrophone = 1;
        enableSpeaker = 0;
    }

    // Passes the one-time alignment: afterwards every speaker and microphone frame is
    // queued. The first pass (speaker 2 with microphone 5) is processed here.
    void Align(const Frame& spk, const Frame& mic) {
        aec.SpeakerSound(spk.data());
        aec.MicSound(mic.data());
        aec.SpeakerSound(spk.data());
        for (int i = 0; i < 4; ++i) aec.MicSound(mic.data());
        ASSERT_TRUE(testsupport::waitUntil([&] { return aec.GetPassCount() == 1; }));
    }
    // One speaker and one microphone frame; waits until they were processed.
    // The pass counter moves after the tap has logged, so a pass still finishing when
    // `before` is read would satisfy the first condition alone: wait for the log too.
    void FeedPair(const Frame& spk, const Frame& mic) {
        const uint64_t before = aec.GetPassCount();
        const int logged = log.count.load();
        aec.SpeakerSound(spk.data());
        aec.MicSound(mic.data());
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return aec.GetPassCount() >= before + 1 && log.count.load() >= logged + 1; }));
    }

    PairLog log;
    AEC aec;
};

}  // namespace

TEST_F(AecTest, MicrophoneIsDroppedBeforeSpeakerStarts) {
    const Frame f = Constant(1);
    for (int i = 0; i < 20; ++i) aec.MicSound(f.data());
    EXPECT_EQ(aec.GetMicCount(), 0);
    EXPECT_EQ(aec.GetSpkCount(), 0);
    EXPECT_EQ(aec.GetPassCount(), 0u);
}

TEST_F(AecTest, AlignmentPairsSecondSpeakerWithFifthMicrophoneFrame) {
    aec.SpeakerSound(Constant(1001).data());
    aec.MicSound(Constant(1).data());
    aec.SpeakerSound(Constant(1002).data());
    for (int16_t m = 2; m <= 5; ++m) aec.MicSound(Constant(m).data());

    ASSERT_TRUE(testsupport::waitUntil([&] { return log.count.load() >= 1; }));
    EXPECT_EQ(log.ref[0], 1002);
    EXPECT_EQ(log.mic[0], 5);
    ASSERT_TRUE(testsupport::waitUntil([&] { return aec.GetMicCount() == 0; }));
    EXPECT_EQ(aec.GetSpkCount(), 0);
    EXPECT_EQ(log.count.load(), 1);  // speaker 1 and microphone 1 to 4 never reach a pass

    FeedPair(Constant(1003), Constant(6));
    EXPECT_EQ(log.ref[1], 1003);
    EXPECT_EQ(log.mic[1], 6);
}

TEST(AecScalingTest, ScaleDownAndBackWithClipping) {
    struct Case {
        bool up;
        int16_t in;
        double factor;
        int16_t out;
    };
    const std::vector<Case> cases = {
        {false, 1000, AecProcessor::kMicScale, 50},
        {false, -999, AecProcessor::kMicScale, -49},
        {false, 1000, AecProcessor::kHandsFreeSpeakerScale, 300},
        {false, -32768, AecProcessor::kMicScale, -1638},
        {true, 50, AecProcessor::kOutScale, 1000},
        {true, 1700, AecProcessor::kOutScale, 32767},
        {true, -1700, AecProcessor::kOutScale, -32768},
        {true, -49, AecProcessor::kOutScale, -980},
        {true, 50, AecProcessor::kHandsFreeOutScale, 999},
    };
    for (const Case& c : cases) {
        const int16_t got =
            c.up ? AecProcessor::ScaleUp(c.in, c.factor) : AecProcessor::ScaleDown(c.in, c.factor);
        EXPECT_EQ(got, c.out) << (c.up ? "up " : "down ") << c.in << " by " << c.factor;
    }
}

TEST_F(AecTest, MuteWithEchoCancellationSendsSilence) {
    enableMicrophone = 0;
    const Frame loud = Tone(12000);
    Align(loud, loud);
    for (int i = 0; i < 3; ++i) FeedPair(loud, loud);

    // The encoder saw only silence: compare with a fresh encoder fed silence.
    G729Encoder reference;
    const Frame zero{};
    ASSERT_EQ(aec.GetOutCount(), 4);
    Encoded got{};
    EXPECT_FALSE(aec.Out(got.data()));  // filling -> normal
    for (int i = 0; i < 4; ++i) {
        Encoded expected{};
        ASSERT_TRUE(reference.Encode(zero.data(), expected.data()));
        ASSERT_TRUE(reference.Encode(zero.data() + 80, expected.data() + 10));
        ASSERT_TRUE(aec.Out(got.data()));
        EXPECT_EQ(got, expected) << "frame " << i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(log.encodedSilent[i]);
        EXPECT_TRUE(log.hadRef[i]);
    }
}

TEST_F(AecTest, WithoutEchoCancellationMicrophoneIsSentEvenWhenMuted) {
    enableAEC = 0;
    enableMicrophone = 0;
    const Frame voice = Tone(9000);
    const Frame spk = Constant(77);
    Align(spk, voice);
    FeedPair(spk, voice);
    FeedPair(spk, voice);

    EXPECT_FALSE(log.hadRef[0]);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(log.encodedIsMic[i]);
    EXPECT_EQ(aec.GetSpkCount(), 3);  // reference frames stay queued

    G729Encoder reference;
    Encoded got{};
    EXPECT_FALSE(aec.Out(got.data()));
    for (int i = 0; i < 3; ++i) {
        Encoded expected{};
        ASSERT_TRUE(reference.Encode(voice.data(), expected.data()));
        ASSERT_TRUE(reference.Encode(voice.data() + 80, expected.data() + 10));
        ASSERT_TRUE(aec.Out(got.data()));
        EXPECT_EQ(got, expected) << "frame " << i;
    }
}

TEST_F(AecTest, EmptyQueueInNormalStateGivesUpAfter51Tries) {
    const Frame f = Tone(3000);
    Encoded out{};
    EXPECT_FALSE(aec.Out(out.data()));  // filling, nothing queued
    EXPECT_TRUE(aec.IsOutBuffering());
    Align(f, f);
    EXPECT_FALSE(aec.Out(out.data()));  // one frame: still filling
    EXPECT_TRUE(aec.IsOutBuffering());
    FeedPair(f, f);
    EXPECT_FALSE(aec.Out(out.data()));  // two frames: normal, nothing delivered yet
    EXPECT_FALSE(aec.IsOutBuffering());
    EXPECT_TRUE(aec.Out(out.data()));
    EXPECT_TRUE(aec.Out(out.data()));

    testing::internal::CaptureStderr();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(aec.Out(out.data()));
    const auto waited = std::chrono::steady_clock::now() - t0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(waited, std::chrono::milliseconds(100));  // 51 tries, 2 ms apart
    EXPECT_NE(err.find("outBuffer buffering, waits=51, cur Nodes=0\n"), std::string::npos) << err;
    EXPECT_TRUE(aec.IsOutBuffering());
    EXPECT_FALSE(aec.IsOutDraining());

    // Filling again: immediate false until two frames are queued.
    FeedPair(f, f);
    EXPECT_FALSE(aec.Out(out.data()));
    EXPECT_TRUE(aec.IsOutBuffering());
    FeedPair(f, f);
    EXPECT_FALSE(aec.Out(out.data()));
    EXPECT_FALSE(aec.IsOutBuffering());
    EXPECT_TRUE(aec.Out(out.data()));
}

TEST_F(AecTest, FullOutputQueueDrainsToFour) {
    const Frame f = Tone(3000);
    Encoded out{};
    Align(f, f);
    FeedPair(f, f);
    EXPECT_FALSE(aec.Out(out.data()));  // normal with 2 queued
    for (int i = 0; i < 6; ++i) FeedPair(f, f);
    ASSERT_EQ(aec.GetOutCount(), 8);
    EXPECT_FALSE(aec.IsOutBuffering());

    testing::internal::CaptureStderr();
    FeedPair(f, f);  // ninth
    FeedPair(f, f);  // tenth: already draining, no second line
    const std::string err = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t p = err.find("outBuffer full, buffering\n"); p != std::string::npos;
         p = err.find("outBuffer full, buffering\n", p + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << err;
    EXPECT_TRUE(aec.IsOutDraining());
    EXPECT_EQ(aec.GetOutCount(), 8);

    EXPECT_FALSE(aec.Out(out.data()));
    EXPECT_EQ(aec.GetOutCount(), 4);
    EXPECT_FALSE(aec.IsOutBuffering());
    EXPECT_TRUE(aec.Out(out.data()));
    EXPECT_EQ(aec.GetOutCount(), 3);
}

TEST_F(AecTest, FullMicrophoneQueueIsLogged) {
    const Frame f = Tone(3000);
    Align(f, f);
    // No more reference frames: the thread stops taking microphone frames.
    for (int i = 0; i < 16; ++i) aec.MicSound(f.data());
    EXPECT_EQ(aec.GetMicCount(), 16);
    testing::internal::CaptureStderr();
    aec.MicSound(f.data());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Aec mic buffer full\n"), std::string::npos) << err;
    EXPECT_EQ(aec.GetMicCount(), 16);
}

TEST_F(AecTest, StopEndsThreadWhileWaitingForAlignment) {
    EXPECT_EQ(aec.GetThreadCount(), 1);
    auto done = std::async(std::launch::async, [&] { aec.Stop(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(aec.GetThreadCount(), 0);
    aec.Stop();  // a second Stop is harmless
}

TEST_F(AecTest, StopEndsThreadWhileRunning) {
    const Frame f = Tone(3000);
    Align(f, f);
    FeedPair(f, f);
    auto done = std::async(std::launch::async, [&] { aec.Stop(); });
    // The audio side may still be delivering frames while the call ends.
    for (int i = 0; i < 50; ++i) {
        aec.SpeakerSound(f.data());
        aec.MicSound(f.data());
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(aec.GetThreadCount(), 0);
}

TEST(AecSwitchesTest, AccessorsAndInitialValues) {
    EXPECT_EQ(enableAEC.load(), 1);
    EXPECT_EQ(enableNC.load(), 1);
    EXPECT_EQ(getMicOn(), 1);
    EXPECT_EQ(getSpeakerOn(), 0);
    setMicOn(0x100);  // only the low byte is kept
    EXPECT_EQ(getMicOn(), 0);
    setMicOn(0x201);
    EXPECT_EQ(getMicOn(), 1);
}

TEST(AecProcessorTest, EchoIsCancelled) {
    // White noise played, heard back 40 ms later at half the level.
    AecProcessor p;
    ASSERT_TRUE(p.IsValid());
    uint32_t rng = 12345;
    std::vector<int16_t> far(8000 * 8);
    for (auto& s : far) {
        rng = rng * 1664525u + 1013904223u;
        s = static_cast<int16_t>(int32_t(rng >> 16) - 32768) / 2;
    }
    const int delay = 320;
    double inEnergy = 0;
    double outEnergy = 0;
    AecProcessor::Switches sw;
    for (size_t start = 0; start + 160 <= far.size(); start += 160) {
        int16_t mic[160];
        int16_t out[160];
        uint8_t bytes[20];
        for (int i = 0; i < 160; ++i) {
            const long idx = long(start) + i - delay;
            mic[i] = idx >= 0 ? static_cast<int16_t>(far[size_t(idx)] / 2) : 0;
        }
        ASSERT_TRUE(p.Process(mic, &far[start], sw, out, bytes));
        if (start >= 8000 * 5) {  // after the filter has converged
            for (int i = 0; i < 160; ++i) {
                inEnergy += double(mic[i]) * mic[i];
                outEnergy += double(out[i]) * out[i];
            }
        }
    }
    EXPECT_GT(10 * std::log10(inEnergy / (outEnergy + 1)), 10.0);
}

// The waits of the echo canceller: each sleeps until its event, and Stop ends each at once.
namespace {

// Context switches of the processing thread so far (it names itself "np-aec").
uint64_t ProcessingThreadSwitches() {
    for (const ThreadSwitches& t : readThreadSwitches()) {
        if (t.name == "np-aec") return t.switches;
    }
    return 0;
}

// A frame-less stretch in which a polling thread would have woken dozens of times.
void Idle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// Brings Out into the normal state with an empty output queue.
void EnterNormalAndEmpty(AEC& aec, const std::function<void()>& feedPair) {
    Encoded out{};
    feedPair();
    ASSERT_FALSE(aec.Out(out.data()));  // two frames queued: normal
    ASSERT_FALSE(aec.IsOutBuffering());
    ASSERT_TRUE(aec.Out(out.data()));
    ASSERT_TRUE(aec.Out(out.data()));
    ASSERT_EQ(aec.GetOutCount(), 0);
}

}  // namespace

TEST_F(AecTest, ProcessingThreadSleepsUntilBothSidesHaveAFrame) {
    ASSERT_TRUE(testsupport::waitUntil([] { return ProcessingThreadSwitches() > 0; }));
    // Waiting for the alignment: no wake-ups without frames.
    uint64_t before = ProcessingThreadSwitches();
    Idle();
    EXPECT_LE(ProcessingThreadSwitches() - before, 3u);

    const Frame f = Tone(3000);
    Align(f, f);
    // Microphone frames alone are not work: the thread stays asleep and takes none.
    before = ProcessingThreadSwitches();
    for (int i = 0; i < 3; ++i) aec.MicSound(f.data());
    Idle();
    EXPECT_LE(ProcessingThreadSwitches() - before, 3u);
    EXPECT_EQ(aec.GetPassCount(), 1u);
    EXPECT_EQ(aec.GetMicCount(), 3);

    // The reference frame that completes a pair is processed, and so are the two that
    // follow for the other queued microphone frames.
    aec.SpeakerSound(f.data());
    ASSERT_TRUE(testsupport::waitUntil([&] { return aec.GetPassCount() == 2; }));
    aec.SpeakerSound(f.data());
    aec.SpeakerSound(f.data());
    ASSERT_TRUE(testsupport::waitUntil([&] { return aec.GetPassCount() == 4; }));
    EXPECT_EQ(aec.GetMicCount(), 0);
    EXPECT_EQ(aec.GetSpkCount(), 0);
}

TEST_F(AecTest, OutReturnsAFrameQueuedDuringItsWait) {
    const Frame f = Tone(3000);
    Align(f, f);
    EnterNormalAndEmpty(aec, [&] { FeedPair(f, f); });

    testing::internal::CaptureStderr();
    Encoded got{};
    auto out = std::async(std::launch::async, [&] { return aec.Out(got.data()); });
    // Whether or not Out is asleep yet, the frame must come back, not a time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    aec.SpeakerSound(f.data());
    aec.MicSound(f.data());
    ASSERT_EQ(out.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(out.get());
    EXPECT_EQ(err.find("outBuffer buffering"), std::string::npos) << err;
    EXPECT_FALSE(aec.IsOutBuffering());
    EXPECT_EQ(aec.GetOutCount(), 0);
}

TEST_F(AecTest, OutWithoutFramesGivesUpAfterAbout102Milliseconds) {
    const Frame f = Tone(3000);
    Align(f, f);
    EnterNormalAndEmpty(aec, [&] { FeedPair(f, f); });
    testing::internal::CaptureStderr();
    Encoded got{};
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(aec.Out(got.data()));
    const auto waited = std::chrono::steady_clock::now() - t0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(waited, std::chrono::milliseconds(102));
    EXPECT_LT(waited, std::chrono::seconds(5));
    EXPECT_NE(err.find("outBuffer buffering, waits=51, cur Nodes=0\n"), std::string::npos) << err;
    EXPECT_TRUE(aec.IsOutBuffering());
}

// Stop (and CancelOut, as the channel's stop uses it) ends every wait at once: Out returns
// false without timing out (no time-out line, the state still normal) and the processing
// thread ends wherever it waited.
struct StopCase {
    const char* name;
    bool aligned;      // the processing thread waits for a pair, else for the alignment
    bool cancelFirst;  // CancelOut before Stop
};

class AecStopTest : public AecTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(AecStopTest, EndsEveryWaitAtOnce) {
    const StopCase c = GetParam();
    const Frame f = Tone(3000);
    std::future<bool> out;
    Encoded got{};
    testing::internal::CaptureStderr();
    if (c.aligned) {
        Align(f, f);
        EnterNormalAndEmpty(aec, [&] { FeedPair(f, f); });
        aec.MicSound(f.data());  // half a pair: the thread sleeps on
        out = std::async(std::launch::async, [&] { return aec.Out(got.data()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto t0 = std::chrono::steady_clock::now();
    if (c.cancelFirst) {
        aec.CancelOut();
    } else {
        aec.Stop();
    }
    if (out.valid()) {
        ASSERT_EQ(out.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_FALSE(out.get());
    }
    aec.Stop();
    const auto took = std::chrono::steady_clock::now() - t0;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(aec.GetThreadCount(), 0);
    EXPECT_EQ(err.find("outBuffer buffering"), std::string::npos) << err;
    if (c.aligned) {
        EXPECT_FALSE(aec.IsOutBuffering());
    }
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_FALSE(aec.Out(got.data()));  // after Stop, at once
}

INSTANTIATE_TEST_SUITE_P(Waits, AecStopTest,
                         ::testing::Values(StopCase{"WaitingForAlignment", false, false},
                                           StopCase{"OutAndPairWaiting", true, false},
                                           StopCase{"CancelOutThenStop", true, true}),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });
