#include "SpeexDsp.h"

#include "LibraryChatter.h"

extern "C" {
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
}

void SpeexEchoDestroy::operator()(SpeexEchoState_* state) const {
    speex_echo_state_destroy(state);
}
void SpeexPreprocessDestroy::operator()(SpeexPreprocessState_* state) const {
    speex_preprocess_state_destroy(state);
}

SpeexEcho::SpeexEcho(int frameSize, int filterLength)
    : mState(speex_echo_state_init(frameSize, filterLength)) {}

int SpeexEcho::Ctl(int request, void* value) {
    return mState != nullptr ? speex_echo_ctl(mState.get(), request, value) : -1;
}

void SpeexEcho::Cancel(const int16_t* recorded, const int16_t* played, int16_t* out) {
    if (mState != nullptr) speex_echo_cancellation(mState.get(), recorded, played, out);
}

SpeexPreprocess::SpeexPreprocess(int frameSize, int samplingRate)
    : mState(speex_preprocess_state_init(frameSize, samplingRate)) {}

int SpeexPreprocess::Ctl(int request, void* value) {
    if (mState == nullptr) return -1;
    if (request != SPEEX_PREPROCESS_SET_VAD)
        return speex_preprocess_ctl(mState.get(), request, value);
    // The library announces on standard error, at every call set-up, that its voice
    // activity detector is a stop-gap; the request itself is made as asked, and only that
    // notice is kept off the user's terminal.
    int result = -1;
    LibraryChatter::dropLine("VAD has been replaced by a hack",
                             [&] { result = speex_preprocess_ctl(mState.get(), request, value); });
    return result;
}

int SpeexPreprocess::Run(int16_t* frame) {
    return mState != nullptr ? speex_preprocess_run(mState.get(), frame) : 0;
}
