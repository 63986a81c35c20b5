// Counts every heap allocation (operator new and the malloc family, AllocationCounter.h)
// made while the engine runs its per-frame paths in a steady state.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "AEC.h"
#include "AGC.h"
#include "AllocationCounter.h"
#include "FIFO.h"
#include "FarEndActivity.h"
#include "G729Codec.h"
#include "JitterBuffer.h"
#include "Log.h"
#include "LowDelayPlayout.h"
#include "MediaPacket.h"
#include "PlayoutDelayMeter.h"

namespace {

using AllocationCounter::waitFor;

struct Engine {
    FIFO fifo;
    JitterBuffer jitter;
    AGC agc;
    G729Decoder decoder;
    AEC aec;
    MediaPacketFilter filter{true};
    uint32_t seq = 1;

    Engine() { fifo.Create(16, 320); }

    // One 20 ms period of every per-frame path, in the order a call runs them.
    bool Frame(const int16_t* speech) {
        // The receive rule, with a packet far ahead of the stream every tenth period.
        uint8_t payload[kPayloadSize] = {}, previous[kPayloadSize] = {};
        uint8_t packet[kRedundantPacketSize];
        const std::int64_t now = std::int64_t(seq) * 20000;
        if (seq % 10 == 0) {
            buildMediaPacket(packet, 0x7FFFFF00u + seq, payload, previous, true);
            if (filter.accept(packet, sizeof packet, now).verdict !=
                MediaPacketFilter::Verdict::Held)
                return false;
        }
        buildMediaPacket(packet, seq, payload, previous, true);
        ++seq;
        const MediaPacketFilter::Result r = filter.accept(packet, sizeof packet, now);
        if (r.verdict != MediaPacketFilter::Verdict::Accepted) return false;
        pushAccepted(jitter, r);
        uint8_t stored[27];
        const bool got = jitter.ReadData(stored);
        int16_t played[160];
        decoder.Decode(got ? stored + 7 : nullptr, !got, played);
        decoder.Decode(got ? stored + 17 : nullptr, !got, played + 80);

        const uint64_t passes = aec.GetPassCount();
        aec.SpeakerSound(played);
        int16_t captured[160];
        for (int i = 0; i < 160; ++i) captured[i] = speech[i];
        aec.MicSound(captured);
        agc.Process(captured);

        fifo.Push(captured, 320);
        int16_t back[160];
        fifo.Pop(back);

        if (!waitFor([&] { return aec.GetPassCount() > passes; })) return false;
        uint8_t encoded[20];
        aec.Out(encoded);
        return true;
    }
};

}  // namespace

TEST(AllocationTest, SteadyStatePerFramePathsDoNotAllocate) {
    diagLogSetStderr(false);
    Engine engine;
    std::array<int16_t, 160> speech{};
    for (int i = 0; i < 160; ++i) {
        speech[i] = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 400.0 * i / 8000.0));
    }
    // Alignment and warm-up: the output queue reaches its normal state.
    engine.aec.SpeakerSound(speech.data());
    engine.aec.MicSound(speech.data());
    for (int i = 0; i < 4; ++i) engine.aec.SpeakerSound(speech.data());
    for (int i = 0; i < 4; ++i) engine.aec.MicSound(speech.data());
    ASSERT_TRUE(waitFor([&] { return engine.aec.GetPassCount() >= 1; }));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(engine.Frame(speech.data()));

    AllocationCounter::start();
    bool ok = true;
    for (int i = 0; i < 500 && ok; ++i) ok = engine.Frame(speech.data());
    const long allocations = AllocationCounter::stop();
    ASSERT_TRUE(ok);
    EXPECT_EQ(allocations, 0);

    // The counter itself works.
    EXPECT_EQ(AllocationCounter::probe(), 2);
}

// The low-delay playout's per-frame paths: a receive push with its arrival time (late
// and reordered packets among them), the playout read, the delay meter and the far end's
// voice activity on the played frame.
TEST(AllocationTest, LowDelayPlayoutPathsDoNotAllocate) {
    LowDelayPlayout playout;
    PlayoutDelayMeter meter;
    FarEndActivity farEnd;
    G729Decoder decoder;
    MediaPacketFilter filter{true};
    uint8_t payload[kPayloadSize] = {}, previous[kPayloadSize] = {};
    uint32_t seq = 1;
    int64_t now = 0;
    constexpr int64_t kFrameNs = LowDelayPlayout::kFrameNs;
    auto frame = [&] {
        // Every seventh packet comes a frame late, after the next one.
        uint8_t packet[kRedundantPacketSize];
        const uint32_t s = seq % 7 == 0 ? seq + 1 : seq % 7 == 1 && seq > 1 ? seq - 1 : seq;
        buildMediaPacket(packet, s, payload, previous, true);
        const int64_t arrival = now + (seq % 3) * 1000000;
        const MediaPacketFilter::Result r = filter.accept(packet, sizeof packet, arrival / 1000);
        meter.Arrived(s, arrival);
        if (r.verdict == MediaPacketFilter::Verdict::Late)
            playout.Push(r.lateFrame, kPacketSize, arrival);
        for (int i = 0; i < r.frameCount; ++i)
            playout.Push(r.frames[i], kPacketSize, arrival, i == r.frameCount - 1);
        uint8_t stored[kPacketSize] = {};
        const auto read = playout.ReadNext(stored, now + 5000000, farEnd.Silent());
        const bool got = read == LowDelayPlayout::Read::Frame;
        if (got) meter.Played(get_sequence_id(stored), now + 5000000);
        int16_t played[160];
        decoder.Decode(stored + 7, !got, played);
        decoder.Decode(stored + 17, !got, played + 80);
        farEnd.Note(played);
        ++seq;
        now += kFrameNs;
    };
    for (int i = 0; i < 50; ++i) frame();
    AllocationCounter::start();
    for (int i = 0; i < 500; ++i) frame();
    const long allocations = AllocationCounter::stop();
    EXPECT_EQ(allocations, 0);
    EXPECT_GT(meter.Summary().frames, 400u);
}
