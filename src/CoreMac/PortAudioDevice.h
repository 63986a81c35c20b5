// The PortAudio backend: real capture and playback devices through ALSA (and, through
// ALSA's plugins, PulseAudio or PipeWire). Streams have fixed buffer sizes: capture runs in
// PortAudio's callback mode, playback in its blocking mode, written by a thread of its own
// from an AudioDeviceQueue that keeps its buffers in flight.
// The default device of a direction is the sound server's default sink or source, through
// the server's own backend (PulseAudioDevice.h) whenever a PulseAudio or PipeWire-pulse
// server answers; PortAudio's default device otherwise. PortAudio itself is initialised
// only once a stream needs it.
//
// Threads: each device and its streams are made and used on one control thread; devices
// of several threads may live at once (a call, the key tones, the device tester), as every
// PortAudio call outside the streams' audio threads holds one process-wide lock. Handlers
// run on those threads (PortAudio's callback thread, the playback writer) and must not
// allocate or block.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AudioDevice.h"

class PulseAudioDevice;

class PortAudioDevice : public AudioDevice {
  public:
    // NETPHONE_AUDIO_INPUT / NETPHONE_AUDIO_OUTPUT when set, else the given names; empty
    // means the default device. A name matches a device exactly, or else as the start of
    // its name.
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

    struct DeviceInfo {
        std::string name;         // PortAudio's name: what is stored and opened
        std::string description;  // what the system calls it ("PulseAudio Sound Server"
                                  // for "pulse"); the name when it says nothing more
        bool isDefault = false;
    };
    // The devices PortAudio offers for one direction, in its order, with the descriptions
    // of ALSA's device list. What the libraries print while they probe goes to the log. PortAudio
    // reads the list when it is first initialised in the process, so a list taken while another
    // PortAudio user is alive (the key-tone stream) shows the devices of that moment.
    static std::vector<DeviceInfo> listDevices(bool input);

    bool useDefaultDevice(bool input) override;
    // The names in force (after the environment), for diagnostics and tests.
    const std::string& inputName() const { return m_inputName; }
    const std::string& outputName() const { return m_outputName; }

  private:
    // PortAudio's initialisation status, initialising it on first use.
    int portAudio();
    // The sound server's backend for the default devices, made on first use.
    PulseAudioDevice& soundServer();

    std::string m_inputName;
    std::string m_outputName;
    bool m_initialised = false;
    int m_initError = 0;
    std::unique_ptr<PulseAudioDevice> m_soundServer;
};
