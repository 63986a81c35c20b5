/*
 * Opens the sound output and then the input on one PortAudioDevice, so that a device that cannot
 * be used becomes a message for the user. The streams are tried in the playback and capture
 * formats, with callbacks that play zeros and drop what is heard. The result carries either the
 * device or a problem, never both.
 */
#include "SoundDevices.h"

#include <cstdint>

#include "LibraryChatter.h"
#include "PortAudioDevice.h"

namespace Cli {

namespace {

void silence(void*, int16_t* samples, int frames) {
    for (int i = 0; i < frames; ++i) samples[i] = 0;
}
void discard(void*, const int16_t*, int) {}

QString deviceName(const std::string& name, bool input) {
    const QString direction = input ? QStringLiteral("input") : QStringLiteral("output");
    if (name.empty()) return QStringLiteral("the default sound %1 device").arg(direction);
    return QStringLiteral("the sound %1 device \"%2\"")
        .arg(direction, QString::fromStdString(name));
}

// The hint about naming another device is added only when a name was set; the default device gets
// the general advice alone.
QString cannotOpen(const std::string& name, bool input, int status) {
    return QStringLiteral(
               "netphone-cli: %1 cannot be opened (status %2): give --audio-in/--audio-out "
               "FILE.wav, or run a sound server (PulseAudio or PipeWire)%3")
        .arg(deviceName(name, input))
        .arg(status)
        .arg(name.empty() ? QString()
                          : QStringLiteral(", or name another device in %1")
                                .arg(input ? QStringLiteral("NETPHONE_AUDIO_INPUT")
                                           : QStringLiteral("NETPHONE_AUDIO_OUTPUT")));
}

}  // namespace

SoundCheck checkSoundDevices(const AudioSettings& settings, bool verbose) {
    SoundCheck check;
    auto device = std::make_shared<PortAudioDevice>(settings.inputDevice, settings.outputDevice);
    auto probe = [&] {
        int status = 0;
        // A failed output ends the probe, so the input is not tried and one problem is reported.
        if (!device->newOutput(kPlaybackFormat, silence, nullptr, status)) {
            check.problem = cannotOpen(device->outputName(), false, status);
            return;
        }
        if (!device->newInput(kCaptureFormat, discard, nullptr, status))
            check.problem = cannotOpen(device->inputName(), true, status);
    };
    if (verbose)
        probe();
    else
        LibraryChatter::capture(probe);
    if (check.problem.isEmpty()) check.device = std::move(device);
    return check;
}

}  // namespace Cli
