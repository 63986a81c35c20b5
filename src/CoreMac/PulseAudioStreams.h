// Streams through the sound server's own client library (a PulseAudio server, or PipeWire's
// pulse server), served as an AudioDevice by PulseAudioDevice.h, whose default sink and
// source PortAudioDevice uses whenever such a server answers. One connection runs one event
// thread ("np-pulse") that serves the playback and the capture stream of a call alike, like
// the two directions of one sound card.
//
// Capturing through ALSA's pulse plugin spins at full CPU while the server has nothing to
// deliver (seconds after a stream starts on a null sink's monitor); a stream of the client
// library simply waits for its data.
//
// Threads: connect(), the stream operations and destruction on the control thread; the
// handlers run on the event thread, with the connection's lock held, and must not
// allocate or block. After a stream's stop() or destruction returns, its handler does not
// run again.
#pragma once

#include <atomic>
#include <memory>

#include "AudioDevice.h"

struct pa_threaded_mainloop;
struct pa_context;

class PulseConnection : public std::enable_shared_from_this<PulseConnection> {
  public:
    // Connects to the user's sound server without starting one; null when none answers
    // within `timeoutMs`.
    static std::shared_ptr<PulseConnection> connect(int timeoutMs = 2000);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Whether the server still answers (it may have gone away since).
    bool alive() const { return !m_lost.load(); }

    // Streams on the server's default sink and source, in the formats of AudioDevice.h.
    // Null with `status` set to a negative code on failure.
    std::unique_ptr<AudioOutputStream> newOutput(const AudioStreamFormat& format,
                                                 AudioOutputHandler handler, void* user,
                                                 int& status);
    std::unique_ptr<AudioInputStream> newInput(const AudioStreamFormat& format,
                                               AudioInputHandler handler, void* user, int& status);

    // Used by the streams.
    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

  private:
    PulseConnection() = default;
    static void stateChanged(pa_context* context, void* self);

    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    bool m_running = false;           // the event thread was started
    std::atomic<bool> m_lost{false};  // the connection failed or ended
};
