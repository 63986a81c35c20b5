// Echo canceller and encoder of one call. The audio callbacks hand in the played
// reference (SpeakerSound) and the captured signal (MicSound); a processing thread of
// its own ("np-aec"), at the highest priority it may get, aligns the two streams once,
// pairs the oldest frame of each, cancels the echo, denoises, encodes two G.729 frames
// and queues the 20 bytes for the send thread (Out).
//
// Threads:
//  - constructor, Stop, CancelOut, destructor: the thread that owns the call (main
//    thread).
//  - SpeakerSound: audio output thread; MicSound: audio input thread. Both copy into a
//    preallocated queue under its short lock and wake the processing thread through a
//    WakeEvent (no lock, no allocation); they never block otherwise.
//  - Out: the send thread; sleeps until a frame is queued, for up to about 100 ms, never
//    allocates.
//  - The processing thread sleeps until a microphone and a reference frame are both
//    queued (or Stop); it never wakes for one side alone.
// Each queue holds its own lock (LockedFifo): mutexSpx is spkbuffer's, mutexMic is
// micbuffer's, and mutexOut, outbuffer's, also guards the buffering state of Out. Each
// is held only for one queue operation or count, and never with another.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "AecProcessor.h"
#include "LockedFifo.h"
#include "ThreadSafety.h"
#include "WakeEvent.h"

// Process-wide switches, read once per processing pass.
extern std::atomic<uint8_t> enableAEC;         // 1: echo cancellation path (initially 1)
extern std::atomic<uint8_t> enableNC;          // 1: noise suppression (initially 1)
extern std::atomic<uint8_t> enableMicrophone;  // 0: mute after echo cancellation (initially 1)
extern std::atomic<uint8_t> enableSpeaker;     // 1: hands-free scaling (initially 0)

uint8_t getSpeakerOn();
void setMicOn(int value);  // stores the low byte
uint8_t getMicOn();

class AEC {
  public:
    static constexpr int kFrameSamples = AecProcessor::kFrameSamples;
    static constexpr int kFrameBytes = kFrameSamples * 2;
    static constexpr int kEncodedBytes = AecProcessor::kEncodedBytes;
    static constexpr int kInputFrames = 16;
    static constexpr int kOutputFrames = 8;
    static constexpr int kOutTries = 51;
    static constexpr int64_t kOutTryNs = 2000000;  // 2 ms per try
    static constexpr int kMicFramesDropped = 3;

    // Taps the processing thread calls after each pass (tests and measurements):
    // the microphone frame, the reference frame (null without echo cancellation) and
    // the samples that were encoded. Called on the processing thread; must not block.
    using PairTap = void (*)(void* context, const int16_t* mic, const int16_t* ref,
                             const int16_t* encoded);

    AEC();
    ~AEC();  // stops the thread if Stop was not called
    AEC(const AEC&) = delete;
    AEC& operator=(const AEC&) = delete;

    void SpeakerSound(const int16_t* frame);  // 160 samples
    void MicSound(const int16_t* frame);      // 160 samples
    // Delivers the next 20 encoded bytes; false when none is delivered.
    //  - filling (initial, or after the queue stayed empty for 51 tries): false at once;
    //    2 or more frames queued (SetOutFill) switch to normal.
    //  - normal: pops a frame, or sleeps until one is queued, for at most the 102 ms that
    //    51 tries of 2 ms allow; when none came, switches to filling.
    //  - draining (the queue ran full): discards frames until 4 remain, back to normal.
    bool Out(uint8_t* destination) NP_EXCLUDES(mutexOut());
    // Ends the processing thread and releases the encoder and the speexdsp states. A
    // thread waiting in Out returns false at once.
    void Stop();
    // For the end of a call: a send thread waiting in Out returns false at once, without
    // a change of the buffering state, and every later Out returns false at once.
    void CancelOut();

    // Set before frames arrive.
    void SetPairTap(PairTap tap, void* context);
    // Set before frames arrive: the frames queued that end Out's filling (2 unless set;
    // the low-delay mode sets 1, for a shorter queue into the sender).
    void SetOutFill(int32_t frames) { mOutFill.store(frames < 1 ? 1 : frames); }

    // Queries for tests and monitoring (each takes its queue's lock).
    bool IsValid() const { return mValid; }
    int32_t GetOutCount();
    int32_t GetMicCount();
    int32_t GetSpkCount();
    bool IsOutBuffering() NP_EXCLUDES(mutexOut());
    bool IsOutDraining() NP_EXCLUDES(mutexOut());
    int32_t GetThreadCount() const { return mThreads.load(); }
    uint64_t GetPassCount() const { return mPasses.load(); }

  private:
    void ThreadAEC() NP_EXCLUDES(mutexOut());
    Mutex& mutexOut() NP_RETURN_CAPABILITY(outbuffer.GetMutex()) { return outbuffer.GetMutex(); }

    AecProcessor mProcessor;
    bool mValid = false;
    // The frame counts of micbuffer and spkbuffer (GetQueued) are read without their
    // locks: a producer wakes the processing thread only when the other side has a frame
    // too.
    LockedFifo spkbuffer;
    LockedFifo micbuffer;
    LockedFifo outbuffer;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> fMicStart{false};
    std::atomic<bool> fSpkStart{false};
    bool fOutBuffering NP_GUARDED_BY(mutexOut()) = true;
    bool fOutBufferDir NP_GUARDED_BY(mutexOut()) = false;
    std::atomic<double> fMicStartTime{0.0};
    std::atomic<double> fSpkStartTime{0.0};
    std::atomic<int32_t> mThreads{0};
    WakeEvent mWork;      // a start time was set, or both queues hold a frame; or Stop
    WakeEvent mOutReady;  // a frame was queued in outbuffer; or Stop / CancelOut
    std::atomic<bool> mOutCancelled{false};
    std::atomic<int32_t> mOutFill{2};
    std::atomic<int32_t> indexMic{0};
    std::atomic<uint64_t> mPasses{0};
    std::atomic<PairTap> mTap{nullptr};
    std::atomic<void*> mTapContext{nullptr};
    std::atomic<bool> mReleased{false};
    std::thread mThread;
};
