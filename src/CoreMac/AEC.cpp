/*
 * Pairs played and captured frames, runs each pair through the processor and hands the encoded
 * bytes to a sender. Input counts only once both sides have started, and the first microphone
 * frames after that are dropped, which fixes the offset between the streams. One worker thread
 * takes from both input queues and fills the output queue, which Out empties. Two flags under the
 * output queue's lock, changed from both sides, tell whether that queue is normal, filling or
 * draining. Flags are stored before the matching event is notified, so a woken thread sees the
 * change.
 */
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
    // Only the low byte counts: 256 stores 0 and mutes, while -1 stores 255 and leaves the
    // microphone on.
    enableMicrophone.store(static_cast<uint8_t>(value & 0xff));
}
uint8_t getMicOn() {
    return enableMicrophone.load();
}

namespace {

double NowSeconds() {
    using namespace std::chrono;
    // Seconds since 1970, far above 1, so a start time below 1.0 can mean "not set yet".
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The highest real-time priority when the system allows it; otherwise the thread keeps
// its normal priority.
void RaiseToHighestPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // A failed query gives -1 and is skipped here; a refused request is ignored.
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
        // Takes back the count of a thread that never ran; mThread stays unjoinable, so Stop skips
        // the join.
        mThreads.fetch_sub(1);
        diagLog("Aec thread could not be started");
    }
}

AEC::~AEC() {
    Stop();
}

void AEC::SetPairTap(PairTap tap, void* context) {
    // The context goes first, so the worker never sees a new tap with the old context.
    mTapContext.store(context);
    mTap.store(tap);
}

void AEC::SpeakerSound(const int16_t* frame) {
    if (!mValid || frame == nullptr) return;
    fSpkStart.store(true);
    // Reference frames before the first accepted microphone call are discarded, not queued.
    if (!fMicStart.load()) return;
    bool started = false;
    if (fSpkStartTime.load() < 1.0) {
        fSpkStartTime.store(NowSeconds());
        started = true;
    }
    spkbuffer.Push(frame, kFrameBytes);
    // The first frame must notify even with no microphone frame queued, because the worker's first
    // wait is for the two start times.
    if (started || micbuffer.GetQueued() > 0) mWork.notify();
}

void AEC::MicSound(const int16_t* frame) {
    if (!mValid || frame == nullptr) return;
    if (!fSpkStart.load()) return;
    fMicStart.store(true);
    if (fMicStartTime.load() < 1.0) {
        fMicStartTime.store(NowSeconds());
        mWork.notify();
    }
    if (!(fSpkStartTime.load() > 0.0)) return;
    // With strictly alternating calls, reference frames 1 to 3 are queued while three microphone
    // frames are dropped, so the fourth is paired with reference 1: an offset of 3 x 20 = 60 ms.
    if (indexMic.fetch_add(1) < kMicFramesDropped) return;
    const bool wasFull = micbuffer.Push(frame, kFrameBytes) >= kInputFrames;
    if (spkbuffer.GetQueued() > 0) mWork.notify();
    if (wasFull) diagLog("Aec mic buffer full");
}

void AEC::ThreadAEC() {
    pthread_setname_np(pthread_self(), "np-aec");
    RaiseToHighestPriority();
    // Each wait reads the epoch before testing its condition, so that a notify made
    // after the test ends the wait at once.
    for (;;) {
        const uint32_t seen = mWork.epoch();
        if (m_stop.load() || (fSpkStartTime.load() >= 1.0 && fMicStartTime.load() >= 1.0)) break;
        mWork.wait(seen);
    }
    int16_t mic[kFrameSamples];
    int16_t ref[kFrameSamples];
    int16_t encoded[kFrameSamples];
    uint8_t bytes[kEncodedBytes] = {};
    for (;;) {
        const uint32_t seen = mWork.epoch();
        if (m_stop.load()) break;
        if (micbuffer.GetQueued() == 0 || spkbuffer.GetQueued() == 0) {
            mWork.wait(seen);
            continue;
        }
        // Read once per pass, so that popping the reference and passing it on follow the same
        // value even if a switch changes meanwhile.
        AecProcessor::Switches switches;
        switches.aec = enableAEC.load() != 0;
        switches.nc = enableNC.load() == 1;
        switches.microphone = enableMicrophone.load() != 0;
        switches.speaker = enableSpeaker.load() == 1;
        micbuffer.Pop(mic);
        if (switches.aec) spkbuffer.Pop(ref);
        if (!mProcessor.Process(mic, switches.aec ? ref : nullptr, switches, encoded, bytes)) {
            std::printf("\n AEC g729 encode exception");
            std::fflush(stdout);
        }
        if (PairTap tap = mTap.load())
            tap(mTapContext.load(), mic, switches.aec ? ref : nullptr, encoded);

        bool turnedFull = false;
        {
            MutexLock lock(mutexOut());
            // A queue that is already filling is left so; only a normal one turns to draining.
            if (!fOutBuffering && outbuffer.GetBufferCountLocked() >= kOutputFrames) {
                fOutBuffering = true;
                fOutBufferDir = true;
                turnedFull = true;
            }
            outbuffer.PushLocked(bytes, kEncodedBytes);
        }
        mOutReady.notify();
        if (turnedFull) diagLog("outBuffer full, buffering");
        mPasses.fetch_add(1);
    }
    // Last touch of this object: Stop may release everything once the count is 0.
    mThreads.fetch_sub(1);
}

bool AEC::Out(uint8_t* destination) {
    if (mOutCancelled.load()) return false;
    {
        MutexLock lock(mutexOut());
        if (fOutBuffering) {
            if (fOutBufferDir) {
                // Draining: cut the queue's delay back to 4 frames.
                uint8_t discard[kEncodedBytes];
                // From 8 queued frames this discards four, or 80 ms of speech; this call still
                // delivers nothing, and the next one pops normally.
                do {
                    outbuffer.PopLocked(discard);
                } while (outbuffer.GetBufferCountLocked() > 4);
                fOutBuffering = false;
                fOutBufferDir = false;
            } else if (outbuffer.GetBufferCountLocked() >= mOutFill.load()) {
                fOutBuffering = false;  // filled: back to normal
            }
            return false;
        }
    }
    // The 51 tries of 2 ms of the polling design, as one wait for the next frame.
    const int64_t deadline = WakeEvent::nowNs() + int64_t(kOutTries) * kOutTryNs;
    for (;;) {
        const uint32_t seen = mOutReady.epoch();
        if (outbuffer.Pop(destination)) return true;
        if (mOutCancelled.load()) return false;
        if (!mOutReady.waitUntil(seen, deadline)) break;
    }
    int32_t nodes = 0;
    {
        MutexLock lock(mutexOut());
        // The worker may have started draining since the wait ended; that state must not be
        // overwritten with filling.
        if (fOutBuffering) return false;
        fOutBuffering = true;
        fOutBufferDir = false;
        nodes = outbuffer.GetBufferCountLocked();
    }
    diagLogf("outBuffer buffering, waits=%d, cur Nodes=%d", kOutTries, nodes);
    return false;
}

void AEC::CancelOut() {
    mOutCancelled.store(true);
    mOutReady.notify();
}

// The join comes before Release because the worker uses mProcessor until it exits. A second call,
// such as the destructor's, releases nothing again. A thread inside Out is woken but not waited
// for, so it must have finished before the object is destroyed.
void AEC::Stop() {
    m_stop.store(true);
    mWork.notify();
    CancelOut();
    if (mThread.joinable()) mThread.join();
    if (!mReleased.exchange(true)) mProcessor.Release();
}

int32_t AEC::GetOutCount() {
    return outbuffer.GetBufferCount();
}

int32_t AEC::GetMicCount() {
    return micbuffer.GetBufferCount();
}

int32_t AEC::GetSpkCount() {
    return spkbuffer.GetBufferCount();
}

bool AEC::IsOutBuffering() {
    MutexLock lock(mutexOut());
    return fOutBuffering;
}

bool AEC::IsOutDraining() {
    MutexLock lock(mutexOut());
    return fOutBuffering && fOutBufferDir;
}
