#include "AEC.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "Log.h"

std::atomic<uint8_t> enableAEC{1};
std::atomic<uint8_t> enableNC{1};
std::atomic<uint8_t> enableMicrophone{1};
std::atomic<uint8_t> enableSpeaker{0};

uint8_t getSpeakerOn() {
    return enableSpeaker.load();
}
void setMicOn(int value) {
    enableMicrophone.store(static_cast<uint8_t>(value & 0xff));
}
uint8_t getMicOn() {
    return enableMicrophone.load();
}

namespace {

double NowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

void SleepMillis(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The highest real-time priority when the system allows it; otherwise the thread keeps
// its normal priority.
void RaiseToHighestPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    if (param.sched_priority > 0) pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

}  // namespace

AEC::AEC() {
    // When a speexdsp state or the encoder could not be made there are no queues and
    // no thread: the inputs are ignored and Out never delivers.
    mValid = mProcessor.IsValid();
    if (!mValid) return;
    spkbuffer.Create(kInputFrames, kFrameBytes);
    micbuffer.Create(kInputFrames, kFrameBytes);
    outbuffer.Create(kOutputFrames, kEncodedBytes);
    // Counted before the thread exists so that Stop never misses a thread still starting.
    mThreads.fetch_add(1);
    try {
        mThread = std::thread(&AEC::ThreadAEC, this);
    } catch (const std::system_error&) {
        mThreads.fetch_sub(1);
        diagLog("Aec thread could not be started");
    }
}

AEC::~AEC() {
    Stop();
}

void AEC::SetPairTap(PairTap tap, void* context) {
    mTapContext.store(context);
    mTap.store(tap);
}

void AEC::SpeakerSound(const int16_t* frame) {
    if (!mValid || frame == nullptr) return;
    fSpkStart.store(true);
    if (!fMicStart.load()) return;
    if (fSpkStartTime.load() < 1.0) fSpkStartTime.store(NowSeconds());
    std::lock_guard<std::mutex> lock(mutexSpx);
    spkbuffer.Push(frame, kFrameBytes);
}

void AEC::MicSound(const int16_t* frame) {
    if (!mValid || frame == nullptr) return;
    if (!fSpkStart.load()) return;
    fMicStart.store(true);
    if (fMicStartTime.load() < 1.0) fMicStartTime.store(NowSeconds());
    if (!(fSpkStartTime.load() > 0.0)) return;
    if (indexMic.fetch_add(1) < kMicFramesDropped) return;
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> lock(mutexMic);
        wasFull = micbuffer.GetBufferCount() >= kInputFrames;
        micbuffer.Push(frame, kFrameBytes);
    }
    if (wasFull) diagLog("Aec mic buffer full");
}

void AEC::ThreadAEC() {
    RaiseToHighestPriority();
    while (!m_stop.load() && (fSpkStartTime.load() < 1.0 || fMicStartTime.load() < 1.0)) {
        SleepMillis(1);
    }
    int16_t mic[kFrameSamples];
    int16_t ref[kFrameSamples];
    int16_t encoded[kFrameSamples];
    uint8_t bytes[kEncodedBytes] = {};
    while (!m_stop.load()) {
        int32_t micCount = 0;
        int32_t spkCount = 0;
        {
            std::lock_guard<std::mutex> lock(mutexMic);
            micCount = micbuffer.GetBufferCount();
        }
        {
            std::lock_guard<std::mutex> lock(mutexSpx);
            spkCount = spkbuffer.GetBufferCount();
        }
        if (micCount == 0 || spkCount == 0) {
            SleepMillis(2);
            continue;
        }
        AecProcessor::Switches switches;
        switches.aec = enableAEC.load() != 0;
        switches.nc = enableNC.load() == 1;
        switches.microphone = enableMicrophone.load() != 0;
        switches.speaker = enableSpeaker.load() == 1;
        {
            std::lock_guard<std::mutex> lock(mutexMic);
            micbuffer.Pop(mic);
        }
        if (switches.aec) {
            std::lock_guard<std::mutex> lock(mutexSpx);
            spkbuffer.Pop(ref);
        }
        if (!mProcessor.Process(mic, switches.aec ? ref : nullptr, switches, encoded, bytes)) {
            std::printf("\n AEC g729 encode exception");
            std::fflush(stdout);
        }
        if (PairTap tap = mTap.load())
            tap(mTapContext.load(), mic, switches.aec ? ref : nullptr, encoded);

        bool turnedFull = false;
        {
            std::lock_guard<std::mutex> lock(mutexOut);
            if (!fOutBuffering && outbuffer.GetBufferCount() >= kOutputFrames) {
                fOutBuffering = true;
                fOutBufferDir = true;
                turnedFull = true;
            }
            outbuffer.Push(bytes, kEncodedBytes);
        }
        if (turnedFull) diagLog("outBuffer full, buffering");
        mPasses.fetch_add(1);
    }
    // Last touch of this object: Stop may release everything once the count is 0.
    mThreads.fetch_sub(1);
}

bool AEC::Out(uint8_t* destination) {
    {
        std::lock_guard<std::mutex> lock(mutexOut);
        if (fOutBuffering) {
            if (fOutBufferDir) {
                // Draining: cut the queue's delay back to 4 frames.
                uint8_t discard[kEncodedBytes];
                do {
                    outbuffer.Pop(discard);
                } while (outbuffer.GetBufferCount() > 4);
                fOutBuffering = false;
                fOutBufferDir = false;
            } else if (outbuffer.GetBufferCount() >= 2) {
                fOutBuffering = false;  // filled: back to normal
            }
            return false;
        }
    }
    for (int tries = 0; tries < kOutTries; ++tries) {
        {
            std::lock_guard<std::mutex> lock(mutexOut);
            if (outbuffer.Pop(destination)) return true;
        }
        SleepMillis(2);
    }
    int32_t nodes = 0;
    {
        std::lock_guard<std::mutex> lock(mutexOut);
        if (fOutBuffering) return false;
        fOutBuffering = true;
        fOutBufferDir = false;
        nodes = outbuffer.GetBufferCount();
    }
    diagLogf("outBuffer buffering, waits=%d, cur Nodes=%d", kOutTries, nodes);
    return false;
}

void AEC::Stop() {
    m_stop.store(true);
    while (mThreads.load() != 0) SleepMillis(1);
    if (mThread.joinable()) mThread.join();
    if (!mReleased.exchange(true)) mProcessor.Release();
}

int32_t AEC::GetOutCount() {
    std::lock_guard<std::mutex> lock(mutexOut);
    return outbuffer.GetBufferCount();
}

int32_t AEC::GetMicCount() {
    std::lock_guard<std::mutex> lock(mutexMic);
    return micbuffer.GetBufferCount();
}

int32_t AEC::GetSpkCount() {
    std::lock_guard<std::mutex> lock(mutexSpx);
    return spkbuffer.GetBufferCount();
}

bool AEC::IsOutBuffering() {
    std::lock_guard<std::mutex> lock(mutexOut);
    return fOutBuffering;
}

bool AEC::IsOutDraining() {
    std::lock_guard<std::mutex> lock(mutexOut);
    return fOutBuffering && fOutBufferDir;
}
