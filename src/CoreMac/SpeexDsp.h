// Move-only owners of the speexdsp echo canceller and preprocessor states.
//
// Threads: one thread uses a state at a time (the echo canceller's processing thread).
// Construction allocates; Cancel and Run never allocate or block.
#pragma once

#include <cstdint>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

class SpeexEcho {
  public:
    SpeexEcho(int frameSize, int filterLength);
    ~SpeexEcho();
    SpeexEcho(SpeexEcho&& other) noexcept;
    SpeexEcho& operator=(SpeexEcho&& other) noexcept;
    SpeexEcho(const SpeexEcho&) = delete;
    SpeexEcho& operator=(const SpeexEcho&) = delete;

    bool IsValid() const { return mState != nullptr; }
    SpeexEchoState_* Get() const { return mState; }
    int Ctl(int request, void* value);
    // Removes the echo of played from recorded, writing frameSize samples to out.
    void Cancel(const int16_t* recorded, const int16_t* played, int16_t* out);
    void Reset();

  private:
    SpeexEchoState_* mState = nullptr;
};

class SpeexPreprocess {
  public:
    SpeexPreprocess(int frameSize, int samplingRate);
    ~SpeexPreprocess();
    SpeexPreprocess(SpeexPreprocess&& other) noexcept;
    SpeexPreprocess& operator=(SpeexPreprocess&& other) noexcept;
    SpeexPreprocess(const SpeexPreprocess&) = delete;
    SpeexPreprocess& operator=(const SpeexPreprocess&) = delete;

    bool IsValid() const { return mState != nullptr; }
    SpeexPreprocessState_* Get() const { return mState; }
    int Ctl(int request, void* value);
    // Denoises (and suppresses residual echo of an attached echo state) in place;
    // returns the voice activity decision.
    int Run(int16_t* frame);
    void Reset();

  private:
    SpeexPreprocessState_* mState = nullptr;
};
