/*
 * Picks the backend from the settings: File gives the WAV device with its input gate, and any
 * other value falls through to PortAudio.
 */
#include "AudioDevice.h"

#include "FileAudioDevice.h"
#include "PortAudioDevice.h"

std::shared_ptr<AudioDevice> makeAudioDevice(const AudioSettings& settings) {
    if (settings.backend == AudioSettings::Backend::File)
        return std::make_shared<FileAudioDevice>(settings.inputWav, settings.outputWav,
                                                 settings.inputGate);
    return std::make_shared<PortAudioDevice>(settings.inputDevice, settings.outputDevice);
}
