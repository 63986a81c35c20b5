// Per-frame costs of the media engine core. One iteration is one 20 ms frame.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "AGC.h"
#include "AecProcessor.h"
#include "CaptureRing.h"
#include "FIFO.h"
#include "G729Codec.h"
#include "JitterBuffer.h"
#include "LockedFifo.h"
#include "WakeEvent.h"

namespace {

constexpr int kFrames = 250;  // 5 s of test signal, cycled

// Voice-like signal: a few harmonics with a slow envelope plus a little noise.
std::vector<int16_t> MakeSignal(uint32_t seed, double level) {
    std::vector<int16_t> s(size_t(kFrames) * 160);
    uint32_t rng = seed;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = double(i) / 8000.0;
        const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 1.7 * t);
        double v = 0;
        for (int h = 1; h <= 5; ++h) v += std::sin(2 * M_PI * 140.0 * h * t) / h;
        rng = rng * 1664525u + 1013904223u;
        v = level * env * v / 2.3 + (int32_t(rng >> 16) - 32768) / 64.0;
        s[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v)));
    }
    return s;
}

// The far signal as the microphone hears it back: 40 ms later at half its level.
std::vector<int16_t> HeardBack(const std::vector<int16_t>& far) {
    std::vector<int16_t> mic(far.size());
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = i >= 320 ? int16_t(far[i - 320] / 2) : 0;
    return mic;
}

// One echo-canceller pass after another over a voice-like far signal heard back.
struct Passes {
    const std::vector<int16_t> far = MakeSignal(1, 12000);
    const std::vector<int16_t> mic = HeardBack(far);
    AecProcessor processor;
    AecProcessor::Switches switches;
    int16_t out[160] = {};
    uint8_t bytes[20] = {};
    size_t frame = 0;

    void next() {
        const size_t at = (frame++ % kFrames) * 160;
        processor.Process(&mic[at], &far[at], switches, out, bytes);
        benchmark::DoNotOptimize(bytes);
    }
};

void BM_AecPass(benchmark::State& state) {
    Passes passes;
    for (auto _ : state) passes.next();
}
BENCHMARK(BM_AecPass)->Unit(benchmark::kMicrosecond);

// The pass as a call runs it: once every 20 ms, the thread asleep in between, so that
// the other threads and processes of the machine take the caches meanwhile. The time is
// the thread's CPU time for the pass alone (the sleeps and wake-ups left out); set
// against BM_AecPass it is what cold caches cost.
void BM_AecPassPaced(benchmark::State& state) {
    Passes passes;
    const auto threadSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    while (passes.frame < 50) passes.next();  // the canceller past its start
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const double t0 = threadSeconds();
        passes.next();
        state.SetIterationTime(threadSeconds() - t0);
    }
}
BENCHMARK(BM_AecPassPaced)->Iterations(150)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Breakdown of the pass: the two G.729 encodes alone.
void BM_EncodePacket(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSignal(4, 9000);
    G729Encoder enc;
    uint8_t bytes[20];
    size_t frame = 0;
    for (auto _ : state) {
        const size_t at = (frame++ % kFrames) * 160;
        enc.Encode(&speech[at], bytes);
        enc.Encode(&speech[at + 80], bytes + 10);
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_EncodePacket)->Unit(benchmark::kMicrosecond);

// Breakdown of the pass: the echo canceller alone (frame 160, filter 2560).
void BM_EchoCancelOnly(benchmark::State& state) {
    const std::vector<int16_t> far = MakeSignal(5, 600);
    std::vector<int16_t> mic(far.size());
    for (size_t i = 0; i < mic.size(); ++i) mic[i] = i >= 320 ? int16_t(far[i - 320] / 2) : 0;
    SpeexEcho echo(AecProcessor::kFrameSamples, AecProcessor::kFilterLength);
    int16_t out[160];
    size_t frame = 0;
    for (auto _ : state) {
        const size_t at = (frame++ % kFrames) * 160;
        echo.Cancel(&mic[at], &far[at], out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_EchoCancelOnly)->Unit(benchmark::kMicrosecond);

void BM_DecodePacket(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSignal(2, 9000);
    G729Encoder enc;
    std::vector<uint8_t> bits(size_t(kFrames) * 20);
    for (size_t f = 0; f < size_t(kFrames) * 2; ++f) enc.Encode(&speech[f * 80], &bits[f * 10]);
    G729Decoder dec;
    int16_t out[160];
    size_t frame = 0;
    for (auto _ : state) {
        const size_t at = (frame++ % kFrames) * 20;
        dec.Decode(&bits[at], false, out);
        dec.Decode(&bits[at + 10], false, out + 80);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_DecodePacket)->Unit(benchmark::kMicrosecond);

// The capture path's share: one 20 ms piece of 48 kHz capture cut from the ring and
// converted to an 8 kHz frame.
void BM_CapturePiece(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSignal(6, 9000);
    std::vector<int16_t> piece(960);
    for (size_t i = 0; i < piece.size(); ++i) piece[i] = speech[i / 6];
    CaptureRing ring;
    if (!ring.open()) {
        state.SkipWithError("no resampler");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ring.write(reinterpret_cast<const uint8_t*>(piece.data()), int(piece.size() * 2)));
        benchmark::DoNotOptimize(ring.frame());
    }
}
BENCHMARK(BM_CapturePiece)->Unit(benchmark::kMicrosecond);

// What one thread of the engine pays to sleep until its next period and run again: a
// WakeEvent wait that ends at its 20 ms deadline, as the device clock and the send
// thread's pacing do. CPU time of the waiting thread per wake-up (on a virtual machine
// this includes the timer and the halted CPU's return).
void BM_TimedWakeup(benchmark::State& state) {
    WakeEvent event;
    std::int64_t next = WakeEvent::nowNs();
    for (auto _ : state) {
        next += 20000000;
        benchmark::DoNotOptimize(event.waitUntil(event.epoch(), next));
    }
}
BENCHMARK(BM_TimedWakeup)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_JitterBufferPushRead(benchmark::State& state) {
    JitterBuffer jb;
    uint8_t packet[47] = {0x80};
    uint8_t out[27];
    uint32_t seq = 1;
    auto push = [&] {
        packet[2] = uint8_t(seq >> 24);
        packet[3] = uint8_t(seq >> 16);
        packet[4] = uint8_t(seq >> 8);
        packet[5] = uint8_t(seq);
        ++seq;
        jb.Push(packet, sizeof packet);
    };
    for (int i = 0; i < 12; ++i) push();
    for (auto _ : state) {
        push();
        benchmark::DoNotOptimize(jb.ReadData(out));
    }
}
BENCHMARK(BM_JitterBufferPushRead);

// One frame in and one out of a queue that holds 4: FIFO alone, and the echo
// canceller's LockedFifo (its lock and its unlocked count on top).
template <class Queue>
void PushPop(benchmark::State& state) {
    Queue fifo;
    fifo.Create(16, 320);
    uint8_t in[320];
    uint8_t out[320];
    std::memset(in, 1, sizeof in);
    for (int i = 0; i < 4; ++i) fifo.Push(in, 320);
    for (auto _ : state) {
        fifo.Push(in, 320);
        benchmark::DoNotOptimize(fifo.Pop(out));
    }
}
void BM_FifoPushPop(benchmark::State& state) {
    PushPop<FIFO>(state);
}
BENCHMARK(BM_FifoPushPop);
void BM_LockedFifoPushPop(benchmark::State& state) {
    PushPop<LockedFifo>(state);
}
BENCHMARK(BM_LockedFifoPushPop);

void BM_AgcProcess(benchmark::State& state) {
    const std::vector<int16_t> speech = MakeSignal(3, 6000);
    AGC agc;
    int16_t frame[160];
    size_t n = 0;
    for (auto _ : state) {
        std::memcpy(frame, &speech[(n++ % kFrames) * 160], sizeof frame);
        agc.Process(frame);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_AgcProcess);

}  // namespace
