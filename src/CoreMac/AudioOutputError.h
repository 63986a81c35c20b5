// The error raised when audio playback cannot be started. It is the only exception type
// of the system: SoundChannel::start() throws it, the caller catches it and ends the call.
// Threads: raised and caught on the control thread that starts the channel.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

class AudioOutputError : public std::runtime_error {
  public:
    // `format` holds one "%d" for the audio system's status code, e.g.
    // "AudioQueueNewOutput failed: %d".
    AudioOutputError(const char* format, int status)
        : std::runtime_error(makeText(format, status)), m_status(status) {}

    int status() const { return m_status; }

  private:
    static std::string makeText(const char* format, int status) {
        char text[128];
        std::snprintf(text, sizeof text, format, status);
        return text;
    }
    int m_status;
};
