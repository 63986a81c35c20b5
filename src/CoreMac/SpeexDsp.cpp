#include "SpeexDsp.h"

#include <utility>

extern "C" {
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
}

SpeexEcho::SpeexEcho(int frameSize, int filterLength)
    : mState(speex_echo_state_init(frameSize, filterLength)) {}
SpeexEcho::~SpeexEcho() {
    Reset();
}
SpeexEcho::SpeexEcho(SpeexEcho&& other) noexcept : mState(std::exchange(other.mState, nullptr)) {}
SpeexEcho& SpeexEcho::operator=(SpeexEcho&& other) noexcept {
    if (this != &other) {
        Reset();
        mState = std::exchange(other.mState, nullptr);
    }
    return *this;
}

void SpeexEcho::Reset() {
    if (mState != nullptr) speex_echo_state_destroy(std::exchange(mState, nullptr));
}

int SpeexEcho::Ctl(int request, void* value) {
    return mState != nullptr ? speex_echo_ctl(mState, request, value) : -1;
}

void SpeexEcho::Cancel(const int16_t* recorded, const int16_t* played, int16_t* out) {
    if (mState != nullptr) speex_echo_cancellation(mState, recorded, played, out);
}

SpeexPreprocess::SpeexPreprocess(int frameSize, int samplingRate)
    : mState(speex_preprocess_state_init(frameSize, samplingRate)) {}
SpeexPreprocess::~SpeexPreprocess() {
    Reset();
}
SpeexPreprocess::SpeexPreprocess(SpeexPreprocess&& other) noexcept
    : mState(std::exchange(other.mState, nullptr)) {}
SpeexPreprocess& SpeexPreprocess::operator=(SpeexPreprocess&& other) noexcept {
    if (this != &other) {
        Reset();
        mState = std::exchange(other.mState, nullptr);
    }
    return *this;
}

void SpeexPreprocess::Reset() {
    if (mState != nullptr) speex_preprocess_state_destroy(std::exchange(mState, nullptr));
}

int SpeexPreprocess::Ctl(int request, void* value) {
    return mState != nullptr ? speex_preprocess_ctl(mState, request, value) : -1;
}

int SpeexPreprocess::Run(int16_t* frame) {
    return mState != nullptr ? speex_preprocess_run(mState, frame) : 0;
}
