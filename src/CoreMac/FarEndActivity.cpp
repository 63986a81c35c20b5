#include "FarEndActivity.h"

#include <speex/speex_preprocess.h>

#include <cstdlib>
#include <cstring>

FarEndActivity::FarEndActivity() : m_vad(kFrameSamples, 8000) {
    if (!m_vad.IsValid()) return;
    int on = 1, off = 0;
    m_vad.Ctl(SPEEX_PREPROCESS_SET_DENOISE, &off);
    m_vad.Ctl(SPEEX_PREPROCESS_SET_AGC, &off);
    m_vad.Ctl(SPEEX_PREPROCESS_SET_DEREVERB, &off);
    m_vad.Ctl(SPEEX_PREPROCESS_SET_VAD, &on);
}

void FarEndActivity::Note(const int16_t* frame) {
    bool voice;
    if (m_vad.IsValid()) {
        int16_t copy[kFrameSamples];
        std::memcpy(copy, frame, sizeof copy);
        voice = m_vad.Run(copy) != 0;
    } else {
        long sum = 0;
        for (int i = 0; i < kFrameSamples; ++i) sum += std::labs(long(frame[i]));
        voice = sum / kFrameSamples >= kQuietMagnitude;
    }
    m_quiet = voice ? 0 : (m_quiet < kQuietFrames ? m_quiet + 1 : m_quiet);
}
