// The buffers in flight of a playback stream, shared by the backends: a fixed ring of
// bufferCount buffers. Priming queues buffers before start; each period the backend plays
// the oldest buffer, has the handler refill it, and queues it again at the end.
//
// Threads: enqueue() on the control thread before the stream starts; cycle() on the
// backend's playback thread. Never both at once. No allocation after construction.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "AudioDevice.h"

class AudioDeviceQueue {
  public:
    AudioDeviceQueue(const AudioStreamFormat& format, AudioOutputHandler handler, void* user)
        : m_frames(format.framesPerBuffer),
          m_count(std::max(1, format.bufferCount)),
          m_buffers(std::size_t(m_frames) * std::size_t(m_count)),
          m_handler(handler),
          m_user(user) {}

    int frames() const { return m_frames; }

    // Queues one primed buffer; false when all buffers are queued already.
    bool enqueue(const int16_t* samples) {
        if (m_queued >= m_count) return false;
        std::memcpy(slot((m_head + m_queued) % m_count), samples,
                    std::size_t(m_frames) * sizeof(int16_t));
        ++m_queued;
        return true;
    }

    // One period: copies the oldest queued buffer to `out` (silence when none is queued),
    // then lets the handler refill a buffer and queues it.
    void cycle(int16_t* out) {
        if (m_queued > 0) {
            std::memcpy(out, slot(m_head), std::size_t(m_frames) * sizeof(int16_t));
            m_head = (m_head + 1) % m_count;
            --m_queued;
        } else {
            std::fill(out, out + m_frames, int16_t(0));
        }
        int16_t* next = slot((m_head + m_queued) % m_count);
        m_handler(m_user, next, m_frames);
        ++m_queued;
    }

  private:
    int16_t* slot(int i) { return m_buffers.data() + std::size_t(i) * std::size_t(m_frames); }

    int m_frames;
    int m_count;
    std::vector<int16_t> m_buffers;
    AudioOutputHandler m_handler;
    void* m_user;
    int m_head = 0;
    int m_queued = 0;
};
