// Counts every heap allocation (operator new and the malloc family) made while the
// engine runs its per-frame paths in a steady state.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

#include "AEC.h"
#include "AGC.h"
#include "FIFO.h"
#include "G729Codec.h"
#include "JitterBuffer.h"
#include "Log.h"
#include "MediaPacket.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void Note() {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1);
}
}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    Note();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    Note();
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    Note();
    return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
    Note();
    return __libc_memalign(a, n);
}
void* aligned_alloc(size_t a, size_t n) {
    Note();
    return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
    Note();
    void* p = __libc_memalign(a, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
}

void* operator new(size_t n) {
    Note();
    if (void* p = __libc_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    Note();
    return __libc_malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    Note();
    return __libc_malloc(n ? n : 1);
}
void* operator new(size_t n, std::align_val_t a) {
    Note();
    if (void* p = __libc_memalign(size_t(a), n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n, std::align_val_t a) {
    return operator new(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    std::free(p);
}

namespace {

template <typename Pred>
bool WaitFor(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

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
        if (seq % 10 == 0) {
            buildMediaPacket(packet, 0x7FFFFF00u, payload, previous, true);
            if (filter.accept(packet, sizeof packet).verdict != MediaPacketFilter::Verdict::Ahead)
                return false;
        }
        buildMediaPacket(packet, seq, payload, previous, true);
        ++seq;
        const MediaPacketFilter::Result r = filter.accept(packet, sizeof packet);
        if (r.verdict != MediaPacketFilter::Verdict::Accepted) return false;
        if (r.rebuilt) jitter.Push(r.rebuiltFrame, kPacketSize);
        jitter.Push(packet, sizeof packet);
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

        if (!WaitFor([&] { return aec.GetPassCount() > passes; })) return false;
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
    ASSERT_TRUE(WaitFor([&] { return engine.aec.GetPassCount() >= 1; }));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(engine.Frame(speech.data()));

    g_allocations = 0;
    g_counting = true;
    bool ok = true;
    for (int i = 0; i < 500 && ok; ++i) ok = engine.Frame(speech.data());
    g_counting = false;
    ASSERT_TRUE(ok);
    EXPECT_EQ(g_allocations.load(), 0);

    // The counter itself works.
    g_counting = true;
    auto* probe = new int(3);
    void* raw = std::malloc(16);
    g_counting = false;
    delete probe;
    std::free(raw);
    EXPECT_EQ(g_allocations.load(), 2);
}
