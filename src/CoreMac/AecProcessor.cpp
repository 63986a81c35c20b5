/*
 * Turns one microphone frame and its playback reference into two encoded G.729 frames. With a
 * reference and echo cancellation on, samples pass through local scaled copies, the canceller and
 * optionally the preprocessor before being scaled back; otherwise the microphone frame goes to the
 * encoder unchanged. The canceller, preprocessor and encoder keep state between passes, so frames
 * must be given in order.
 */
#include "AecProcessor.h"

#include <cstring>

extern "C" {
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
}

// 2560 filter samples at 8 kHz let the canceller model 320 ms of echo, or sixteen frames.
AecProcessor::AecProcessor() : st(kFrameSamples, kFilterLength), den(kFrameSamples, kSampleRate) {
    if (!st.IsValid() || !den.IsValid()) return;
    // Preprocessor requests, in this order; the echo state lets the preprocessor also
    // suppress the residual echo.
    int on = 1;
    int off = 0;
    float zero = 0.0f;
    den.Ctl(SPEEX_PREPROCESS_SET_DENOISE, &on);
    den.Ctl(SPEEX_PREPROCESS_SET_VAD, &on);
    den.Ctl(SPEEX_PREPROCESS_SET_AGC, &off);
    den.Ctl(SPEEX_PREPROCESS_SET_DEREVERB, &off);
    den.Ctl(SPEEX_PREPROCESS_SET_DEREVERB_DECAY, &zero);
    den.Ctl(SPEEX_PREPROCESS_SET_DEREVERB_LEVEL, &zero);
    den.Ctl(SPEEX_PREPROCESS_SET_ECHO_STATE, st.Get());
    int rate = kSampleRate;
    st.Ctl(SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
}

bool AecProcessor::IsValid() const {
    return st.IsValid() && den.IsValid() && encoder.IsValid();
}

int16_t AecProcessor::ScaleDown(int16_t sample, double factor) {
    return static_cast<int16_t>(sample * factor);
}

int16_t AecProcessor::ScaleUp(int16_t sample, double divisor) {
    // Undoes ScaleDown: 10000 becomes 500 at 0.05 and returns as 10000. A value of 2000 would give
    // 40000 and is limited to 32767.
    double v = sample / divisor;
    if (v > 32767.0) v = 32767.0;
    if (v < -32768.0) v = -32768.0;
    return static_cast<int16_t>(v);
}

bool AecProcessor::Process(const int16_t* mic, const int16_t* ref, const Switches& s,
                           int16_t* out160, uint8_t* out20) {
    if (!s.aec || ref == nullptr) {
        std::memcpy(out160, mic, sizeof(int16_t) * kFrameSamples);
    } else {
        int16_t m[kFrameSamples];
        int16_t r[kFrameSamples];
        int16_t e[kFrameSamples];
        const double refScale = s.speaker ? kHandsFreeSpeakerScale : kSpeakerScale;
        for (int i = 0; i < kFrameSamples; ++i) {
            m[i] = ScaleDown(mic[i], kMicScale);
            r[i] = ScaleDown(ref[i], refScale);
        }
        // Runs even when the microphone is switched off, so the echo filter keeps following the
        // signal and is ready when it is switched on again.
        st.Cancel(m, r, e);
        if (s.nc) den.Run(e);
        if (!s.microphone) {
            std::memset(out160, 0, sizeof(int16_t) * kFrameSamples);
        } else {
            const double outScale = s.speaker ? kHandsFreeOutScale : kOutScale;
            for (int i = 0; i < kFrameSamples; ++i) out160[i] = ScaleUp(e[i], outScale);
        }
    }
    // Both halves are encoded before the results are combined, so a failure in the first does not
    // skip the second.
    const bool first = encoder.Encode(out160, out20);
    const bool second =
        encoder.Encode(out160 + G729Encoder::kFrameSamples, out20 + G729Encoder::kFrameBytes);
    return first && second;
}

void AecProcessor::Release() {
    encoder.Reset();
    st.Reset();
    den.Reset();
}
