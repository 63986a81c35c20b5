// The sound server's backend: the server's default sink and source (PulseAudio, or
// PipeWire's pulse server), reached through its own client library (PulseAudioStreams.h)
// rather than through ALSA's plugin. Streams come from one connection, made on first use
// and made again once the server has gone away (it may have been restarted); while no
// server answers, every stream fails at once with a negative status.
//
// PortAudioDevice serves its default devices through one of these whenever a server
// answers, and falls back to PortAudio's own default device otherwise.
//
// Threads: made and used on one control thread; the streams' handlers run on the server
// connection's event thread and must not allocate or block.
#pragma once

#include <memory>

#include "AudioDevice.h"

class PulseConnection;

class PulseAudioDevice : public AudioDevice {
  public:
    PulseAudioDevice();
    ~PulseAudioDevice() override;

    std::unique_ptr<AudioOutputStream> newOutput(const AudioStreamFormat& format,
                                                 AudioOutputHandler handler, void* user,
                                                 int& status) override;
    std::unique_ptr<AudioInputStream> newInput(const AudioStreamFormat& format,
                                               AudioInputHandler handler, void* user,
                                               int& status) override;

    // Whether a sound server answers now (asking it again when the last one went away).
    bool available();

  private:
    std::shared_ptr<PulseConnection> soundServer();

    bool m_tried = false;
    std::shared_ptr<PulseConnection> m_server;
};
