// The PortAudio backend: real capture and playback devices through ALSA (and, through
// ALSA's plugins, PulseAudio or PipeWire). Streams run in PortAudio's callback mode with
// fixed buffer sizes; the output keeps its buffers in flight in an AudioDeviceQueue.
//
// Threads: made and used on the control thread; handlers run on PortAudio's callback
// threads and must not allocate or block.
#pragma once

#include <string>

#include "AudioDevice.h"

class PortAudioDevice : public AudioDevice {
  public:
    // Empty names: NETPHONE_AUDIO_INPUT / NETPHONE_AUDIO_OUTPUT, else the default devices.
    // A name matches a device exactly, or else as the start of its name.
    PortAudioDevice(std::string inputName = {}, std::string outputName = {});
    ~PortAudioDevice() override;

    std::unique_ptr<AudioOutputStream> newOutput(const AudioStreamFormat& format,
                                                 AudioOutputHandler handler, void* user,
                                                 int& status) override;
    std::unique_ptr<AudioInputStream> newInput(const AudioStreamFormat& format,
                                               AudioInputHandler handler, void* user,
                                               int& status) override;

    // PortAudio's index of the named device (or the default one for an empty name), or a
    // negative PortAudio error code.
    static int findDevice(const std::string& name, bool input);

  private:
    std::string m_inputName;
    std::string m_outputName;
    int m_initError;
};
