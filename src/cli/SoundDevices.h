// The sound devices of a call without --audio-in/--audio-out, opened once before any
// request: a device that cannot open stops the run before anything is placed or billed,
// instead of failing after the call was set up.
//
// The sound libraries print their own diagnostics on standard error while they look for
// devices (often many lines for a machine without a sound server); they are kept off the
// terminal unless NETPHONE_CLI_VERBOSE asks for diagnostics.
//
// Threads: the main thread, before the call.
#pragma once

#include <QString>
#include <memory>

#include "AudioDevice.h"

namespace Cli {

struct SoundCheck {
    // Empty when both directions opened; else one line naming the device that did not,
    // with the two ways out.
    QString problem;
    // The device that was opened, kept for the run: the sound library stays initialised,
    // so that the call's own streams do not make it look for devices (and speak) again.
    std::shared_ptr<AudioDevice> device;
};

// Opens (and closes again) a playback and a capture stream in the call's formats on the
// devices the settings name (PortAudio backend; NETPHONE_AUDIO_INPUT / _OUTPUT win).
SoundCheck checkSoundDevices(const AudioSettings& settings, bool verbose);

}  // namespace Cli
