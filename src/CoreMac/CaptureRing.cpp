/*
 * Buffers captured bytes of varying amounts and cuts them into fixed pieces for the resampler.
 * write() stores the input, and once a whole piece is there it copies that piece out of the ring
 * in order and converts it into m_frame. open() must succeed before real audio comes out, and
 * reset() starts a fresh capture.
 */
#include "CaptureRing.h"

#include <speex/speex_resampler.h>

#include <algorithm>
#include <cstring>

CaptureRing::~CaptureRing() {
    close();
}

bool CaptureRing::open(int quality) {
    close();
    int err = 0;
    m_resampler = speex_resampler_init(1, 48000, 8000, quality, &err);
    if (!m_resampler || err != RESAMPLER_ERR_SUCCESS) {
        if (m_resampler) speex_resampler_destroy(m_resampler);
        m_resampler = nullptr;
        return false;
    }
    reset();
    return true;
}

void CaptureRing::close() {
    if (m_resampler) speex_resampler_destroy(m_resampler);
    m_resampler = nullptr;
}

void CaptureRing::reset() {
    // Equal start and end positions can mean empty or full; m_len tells them apart.
    m_start = m_end = m_len = 0;
    if (m_resampler) speex_resampler_reset_mem(m_resampler);
}

bool CaptureRing::write(const std::uint8_t* bytes, int n) {
    // A negative count becomes zero, and the limit keeps unread bytes from being overwritten.
    n = std::clamp(n, 0, kRingSize - m_len);
    // Write up to the end of the array, the rest from its start.
    const int first = std::min(n, kRingSize - m_end);
    // With m_end at 4800 and 1920 bytes, 200 go to the end and 1720 to the start, leaving m_end at
    // 1720.
    std::memcpy(m_ring + m_end, bytes, first);
    std::memcpy(m_ring, bytes + first, n - first);
    m_end = (m_end + n) % kRingSize;
    m_len += n;
    if (m_len < kPieceBytes) return false;

    auto* piece = reinterpret_cast<std::uint8_t*>(m_piece);
    const int head = std::min(kPieceBytes, kRingSize - m_start);
    std::memcpy(piece, m_ring + m_start, head);
    std::memcpy(piece + head, m_ring, kPieceBytes - head);
    m_start = (m_start + kPieceBytes) % kRingSize;
    m_len -= kPieceBytes;

    spx_uint32_t inLen = kPieceBytes / 2;
    spx_uint32_t outLen = kFrameSamples;
    if (!m_resampler || speex_resampler_process_int(m_resampler, 0, m_piece, &inLen, m_frame,
                                                    &outLen) != RESAMPLER_ERR_SUCCESS) {
        // On failure the frame becomes all silence but is still delivered, so one piece taken
        // still means one 20 ms frame.
        outLen = 0;
    }
    // The ratio is exactly 6:1, so a whole piece yields a whole frame; fill defensively.
    std::fill(m_frame + outLen, m_frame + kFrameSamples, int16_t(0));
    return true;
}
