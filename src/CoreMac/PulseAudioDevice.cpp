#include "PulseAudioDevice.h"

#include "PulseAudioStreams.h"

namespace {
// The status of a stream asked for while no sound server answers.
constexpr int kNoServer = -1;
}  // namespace

PulseAudioDevice::PulseAudioDevice() = default;

PulseAudioDevice::~PulseAudioDevice() = default;

std::shared_ptr<PulseConnection> PulseAudioDevice::soundServer() {
    // Asked again after the server went away, and while none answers: it may have been
    // restarted. Without a server, asking fails at once (no socket to connect to).
    if (!m_tried || !m_server || !m_server->alive()) {
        m_tried = true;
        m_server = PulseConnection::connect();
    }
    return m_server;
}

bool PulseAudioDevice::available() {
    return soundServer() != nullptr;
}

std::unique_ptr<AudioOutputStream> PulseAudioDevice::newOutput(const AudioStreamFormat& format,
                                                               AudioOutputHandler handler,
                                                               void* user, int& status) {
    if (const std::shared_ptr<PulseConnection> server = soundServer())
        return server->newOutput(format, handler, user, status);
    status = kNoServer;
    return nullptr;
}

std::unique_ptr<AudioInputStream> PulseAudioDevice::newInput(const AudioStreamFormat& format,
                                                             AudioInputHandler handler, void* user,
                                                             int& status) {
    if (const std::shared_ptr<PulseConnection> server = soundServer())
        return server->newInput(format, handler, user, status);
    status = kNoServer;
    return nullptr;
}
