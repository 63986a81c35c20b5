// Owners of the speexdsp echo canceller and preprocessor states, move-only through the
// std::unique_ptr that holds each state.
//
// Threads: one thread uses a state at a time (the echo canceller's processing thread).
// Construction allocates; Cancel and Run never allocate or block.
#pragma once

#include <cstdint>
#include <memory>

struct SpeexEchoState_;
struct SpeexPreprocessState_;

struct SpeexEchoDestroy {
    void operator()(SpeexEchoState_* state) const;
};
struct SpeexPreprocessDestroy {
    void operator()(SpeexPreprocessState_* state) const;
};

class SpeexEcho {
  public:
    SpeexEcho(int frameSize, int filterLength);

    bool IsValid() const { return mState != nullptr; }
    SpeexEchoState_* Get() const { return mState.get(); }
    int Ctl(int request, void* value);
    // Removes the echo of played from recorded, writing frameSize samples to out.
    void Cancel(const int16_t* recorded, const int16_t* played, int16_t* out);
    void Reset() { mState.reset(); }

  private:
    std::unique_ptr<SpeexEchoState_, SpeexEchoDestroy> mState;
};

class SpeexPreprocess {
  public:
    SpeexPreprocess(int frameSize, int samplingRate);

    bool IsValid() const { return mState != nullptr; }
    SpeexPreprocessState_* Get() const { return mState.get(); }
    // As speex_preprocess_ctl. SPEEX_PREPROCESS_SET_VAD is made with standard error
    // caught for its duration (LibraryChatter.h), so set the preprocessor up outside the
    // real-time path.
    int Ctl(int request, void* value);
    // Denoises (and suppresses residual echo of an attached echo state) in place;
    // returns the voice activity decision.
    int Run(int16_t* frame);
    void Reset() { mState.reset(); }

  private:
    std::unique_ptr<SpeexPreprocessState_, SpeexPreprocessDestroy> mState;
};
