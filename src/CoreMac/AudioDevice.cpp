#include "AudioDevice.h"

#include <algorithm>
#include <cmath>

#include "FileAudioDevice.h"
#include "PortAudioDevice.h"

std::shared_ptr<AudioDevice> makeAudioDevice(const AudioSettings& settings) {
    if (settings.backend == AudioSettings::Backend::File)
        return std::make_shared<FileAudioDevice>(settings.inputWav, settings.outputWav,
                                                 settings.inputGate);
    return std::make_shared<PortAudioDevice>(settings.inputDevice, settings.outputDevice);
}

void applyVolume(int16_t* samples, int count, float volume) {
    if (volume == 1.0f) return;
    for (int i = 0; i < count; ++i)
        samples[i] = int16_t(std::clamp(std::lround(samples[i] * volume), -32768L, 32767L));
}
