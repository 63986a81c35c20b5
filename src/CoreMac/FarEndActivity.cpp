/*
 * Judges each played frame by its level over a tracked floor and by speexdsp's voice decision,
 * counting voiceless frames in a row.
 */
#include "FarEndActivity.h"

#include <speex/speex_preprocess.h>

#include <cmath>
#include <cstring>

FarEndActivity::FarEndActivity() : m_vad(kFrameSamples, 8000) {
    if (!m_vad.IsValid()) return;
    int on = 1, off = 0;
    m_vad.Ctl(SPEEX_PREPROCESS_SET_DENOISE, &on);  // its decision needs the noise estimate
    m_vad.Ctl(SPEEX_PREPROCESS_SET_AGC, &off);
    m_vad.Ctl(SPEEX_PREPROCESS_SET_DEREVERB, &off);
    m_vad.Ctl(SPEEX_PREPROCESS_SET_VAD, &on);
}

void FarEndActivity::Note(const int16_t* frame) {
    double energy = 0;
    for (int i = 0; i < kFrameSamples; ++i) energy += double(frame[i]) * frame[i];
    // The 1e-12 keeps the logarithm finite: an all-zero frame gives -120 dB.
    const double db = 10 * std::log10(energy / kFrameSamples / (32768.0 * 32768.0) + 1e-12);
    // The first frame sets the floor from its own level, so it never counts as voice.
    if (!m_haveFloor || db < m_floorDb) {
        m_floorDb = db < kLowestFloorDbfs ? kLowestFloorDbfs : db;
        m_haveFloor = true;
    } else {
        m_floorDb += kFloorRiseDb;
    }
    bool voice = db > kVoiceFloorDbfs && db > m_floorDb + kVoiceAboveFloorDb;
    if (m_vad.IsValid()) {
        int16_t copy[kFrameSamples];
        std::memcpy(copy, frame, sizeof copy);
        // Run stands first in the && so that the preprocessor's state also follows frames the
        // level test rejects.
        voice = m_vad.Run(copy) != 0 && voice;
    }
    m_quiet = voice ? 0 : (m_quiet < kQuietFrames ? m_quiet + 1 : m_quiet);
}
