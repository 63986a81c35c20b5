#include "PortAudioDevice.h"

#include <alsa/asoundlib.h>
#include <portaudio.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioDeviceQueue.h"
#include "Log.h"
#include "PulseAudioDevice.h"

namespace {

// PortAudio is not thread-safe: its initialisation count, its device lists and its stream
// calls must not be entered from two threads at once. This process has several users on
// their own threads (a call's channel on the main thread, the key-tone mixer's thread, the
// device tester's thread), so every call outside a stream's own audio thread (PortAudio's
// callback thread of a capture stream, the writer thread of a playback stream) holds this
// lock. Recursive: a stream is opened while the device lookup holds it. The audio threads
// never take it, and a stream is stopped and closed only once its writer has ended, so
// closing a stream (which waits for its callback) under the lock cannot deadlock.
std::recursive_mutex& paLock() {
    static std::recursive_mutex lock;
    return lock;
}
using PaGuard = std::lock_guard<std::recursive_mutex>;

int initialize() {
    PaGuard guard(paLock());
    // Probing the host interfaces (ALSA, JACK) prints a page of lines to stderr: into the
    // log.
    int status = paNoError;
    diagLogLibraryOutput([&status] { status = Pa_Initialize(); });
    return status;
}

// ALSA's descriptions of its PCM devices by name, the lines of each joined by ", ".
std::map<std::string, std::string> alsaDescriptions() {
    std::map<std::string, std::string> descriptions;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) != 0 || !hints) return descriptions;
    for (void** hint = hints; *hint; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* desc = snd_device_name_get_hint(*hint, "DESC");
        if (name && desc) {
            std::string text(desc);
            for (std::size_t at; (at = text.find('\n')) != std::string::npos;)
                text.replace(at, 1, ", ");
            descriptions.emplace(name, text);
        }
        std::free(name);
        std::free(desc);
    }
    snd_device_name_free_hint(hints);
    return descriptions;
}

// The environment names a device for tests and odd setups; it wins over the user's choice.
std::string fromEnv(const std::string& given, const char* variable) {
    const char* v = std::getenv(variable);
    return v && *v ? std::string(v) : given;
}

PaStreamParameters parameters(int device, bool input, const AudioStreamFormat& format) {
    PaStreamParameters p{};
    p.device = device;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    const double low =
        info ? (input ? info->defaultLowInputLatency : info->defaultLowOutputLatency) : 0.05;
    // The stream's buffers in flight (4 of 20 ms): the host may then use periods of a whole
    // buffer, one wake-up per buffer, where its lowest latency would cut them into pieces.
    const double inFlight = double(format.bufferCount) * format.framesPerBuffer / format.sampleRate;
    p.suggestedLatency = std::max(low, inFlight);
    return p;
}

// One PortAudio stream of either direction; every call holds the lock. Declared as the last
// member of its owner, so that the stream is closed (and its callback has ended) before the
// owner's other members go.
class PaStreamHandle {
  public:
    PaStreamHandle() = default;
    ~PaStreamHandle() {
        PaGuard guard(paLock());
        if (m_stream) {
            Pa_AbortStream(m_stream);
            Pa_CloseStream(m_stream);
        }
    }
    PaStreamHandle(const PaStreamHandle&) = delete;
    PaStreamHandle& operator=(const PaStreamHandle&) = delete;

    int open(const PaStreamParameters* in, const PaStreamParameters* out,
             const AudioStreamFormat& format, PaStreamCallback* callback, void* user) {
        PaGuard guard(paLock());
        return Pa_OpenStream(&m_stream, in, out, format.sampleRate,
                             unsigned(format.framesPerBuffer), paClipOff, callback, user);
    }
    int start() {
        PaGuard guard(paLock());
        return Pa_StartStream(m_stream);
    }
    // A blocking playback stream's writer thread only, without the lock: frames that can be
    // written without waiting (negative: an error), and a write that waits for room.
    long writable() const { return Pa_GetStreamWriteAvailable(m_stream); }
    int write(const int16_t* samples, int frames) {
        return Pa_WriteStream(m_stream, samples, unsigned(frames));
    }
    void stop() {
        PaGuard guard(paLock());
        if (m_stream && Pa_IsStreamStopped(m_stream) == 0) Pa_AbortStream(m_stream);
    }
    // PortAudio ends a stream whose device reports an error: it is then no longer active.
    bool active() const {
        PaGuard guard(paLock());
        return Pa_IsStreamActive(m_stream) == 1;
    }

  private:
    PaStream* m_stream = nullptr;
};

// Playback in PortAudio's blocking mode, written by a thread of its own. In callback mode
// PortAudio hands the device one period per write and the device starts with the first:
// through ALSA's pulse plugin, whose period is also the latency it asks of the server, a
// sink that renders that far ahead (one with another stream of that latency on it, say a
// reader of its monitor) takes the whole start at once, the plugin reports the underrun, and
// PortAudio's recovery starts a new stream with one period again, a thousand times a second,
// without a sound. The writer hands over everything the device has room for in one write,
// the primed buffers first, so the device starts (and starts again after an underrun) with
// the whole fill in hand.
class PaOutputStream : public AudioOutputStream {
  public:
    PaOutputStream(const AudioStreamFormat& format, AudioOutputHandler handler, void* user)
        : m_queue(format, handler, user),
          m_frames(format.framesPerBuffer),
          m_maxBuffers(std::max(1, format.bufferCount) * 2),
          m_buffer(std::size_t(m_frames) * std::size_t(m_maxBuffers)) {}
    ~PaOutputStream() override { stop(); }
    PaOutputStream(const PaOutputStream&) = delete;
    PaOutputStream& operator=(const PaOutputStream&) = delete;

    int open(int device, const AudioStreamFormat& format) {
        const PaStreamParameters out = parameters(device, false, format);
        return m_stream.open(nullptr, &out, format, nullptr, nullptr);
    }
    int enqueue(const int16_t* samples) override {
        if (m_started) return paStreamIsNotStopped;
        return m_queue.enqueue(samples) ? 0 : paBufferTooBig;
    }
    int setVolume(float volume) override {
        m_volume.store(volume);
        return 0;
    }
    int start() override {
        if (m_started) return paStreamIsNotStopped;
        if (const int status = m_stream.start(); status != paNoError) return status;
        m_started = true;
        m_writer = std::thread(&PaOutputStream::run, this);
        return paNoError;
    }
    void stop() override {
        // The writer ends with its current write, once the device has taken it.
        m_quit.store(true);
        if (m_writer.joinable()) m_writer.join();
        m_stream.stop();
    }
    bool failed() const override { return m_started && m_failed.load(); }

  private:
    // The writer thread: plays whole buffers, as many as the device has room for at once
    // (one at least, waiting for its room), until stopped or the device fails.
    void run() {
        // Named for the thread lists (top -H, the wake-up counts).
        pthread_setname_np(pthread_self(), "np-pa-out");
        while (!m_quit.load(std::memory_order_relaxed)) {
            const long room = m_stream.writable();
            if (room < 0) break;
            const int count = std::clamp(int(room / m_frames), 1, m_maxBuffers);
            const float volume = m_volume.load(std::memory_order_relaxed);
            for (int i = 0; i < count; ++i) {
                int16_t* samples = m_buffer.data() + std::size_t(i) * std::size_t(m_frames);
                m_queue.cycle(samples);
                applyVolume(samples, m_frames, volume);
            }
            // An underrun was recovered from within the write: the stream goes on.
            const int status = m_stream.write(m_buffer.data(), count * m_frames);
            if (status != paNoError && status != paOutputUnderflowed) break;
        }
        if (!m_quit.load()) m_failed.store(true);
    }

    AudioDeviceQueue m_queue;  // writer thread once started
    const int m_frames;
    const int m_maxBuffers;         // written at once at most
    std::vector<int16_t> m_buffer;  // writer thread
    std::atomic<float> m_volume{1.0f};
    bool m_started = false;  // control thread
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_failed{false};
    std::thread m_writer;
    PaStreamHandle m_stream;
};

class PaInputStream : public AudioInputStream {
  public:
    PaInputStream(const AudioStreamFormat& format, AudioInputHandler handler, void* user)
        : m_handler(handler), m_user(user), m_frames(format.framesPerBuffer) {}
    int open(int device, const AudioStreamFormat& format) {
        const PaStreamParameters in = parameters(device, true, format);
        return m_stream.open(&in, nullptr, format, &PaInputStream::callback, this);
    }
    int setVolume(float volume) override {
        m_volume = volume;
        return 0;
    }
    int start() override {
        const int status = m_stream.start();
        m_started = status == paNoError;
        return status;
    }
    void stop() override { m_stream.stop(); }
    bool failed() const override { return m_started && !m_stream.active(); }

  private:
    static int callback(const void* input, void*, unsigned long frames,
                        const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* self) {
        auto* s = static_cast<PaInputStream*>(self);
        if (!s->m_named) s->m_named = pthread_setname_np(pthread_self(), "np-pa-in") == 0;
        if (input && frames == unsigned(s->m_frames))
            s->m_handler(s->m_user, static_cast<const int16_t*>(input), int(frames));
        return paContinue;
    }

    AudioInputHandler m_handler;
    void* m_user;
    int m_frames;
    float m_volume = 1.0f;
    bool m_started = false;
    bool m_named = false;  // callback thread only
    PaStreamHandle m_stream;
};

// Opens a stream of one direction on the named device; null with `status` set on failure.
template <class Stream, class Handler>
std::unique_ptr<Stream> openStream(int initError, const std::string& name, bool input,
                                   const AudioStreamFormat& format, Handler handler, void* user,
                                   int& status) {
    PaGuard guard(paLock());
    if (initError != paNoError) {
        status = initError;
        return nullptr;
    }
    const char* direction = input ? "input" : "output";
    const int device = PortAudioDevice::findDevice(name, input);
    if (device < 0) {
        diagLogf("PortAudio: no %s device \"%s\"", direction, name.c_str());
        status = device;
        return nullptr;
    }
    auto stream = std::make_unique<Stream>(format, handler, user);
    status = stream->open(device, format);
    if (status != paNoError) {
        diagLogf("PortAudio %s: %s", direction, Pa_GetErrorText(status));
        return nullptr;
    }
    return stream;
}

}  // namespace

PortAudioDevice::PortAudioDevice(std::string inputName, std::string outputName)
    : m_inputName(fromEnv(inputName, "NETPHONE_AUDIO_INPUT")),
      m_outputName(fromEnv(outputName, "NETPHONE_AUDIO_OUTPUT")) {}

PortAudioDevice::~PortAudioDevice() {
    m_soundServer.reset();
    PaGuard guard(paLock());
    if (m_initialised && m_initError == paNoError) Pa_Terminate();
}

int PortAudioDevice::portAudio() {
    if (!m_initialised) {
        m_initialised = true;
        m_initError = initialize();
        if (m_initError != paNoError) diagLogf("PortAudio: %s", Pa_GetErrorText(m_initError));
    }
    return m_initError;
}

PulseAudioDevice& PortAudioDevice::soundServer() {
    if (!m_soundServer) m_soundServer = std::make_unique<PulseAudioDevice>();
    return *m_soundServer;
}

int PortAudioDevice::findDevice(const std::string& name, bool input) {
    PaGuard guard(paLock());
    if (name.empty()) {
        const int d = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
        return d == paNoDevice ? int(paDeviceUnavailable) : d;
    }
    const int count = Pa_GetDeviceCount();
    int prefix = paInvalidDevice;
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || (input ? info->maxInputChannels : info->maxOutputChannels) < 1) continue;
        if (name == info->name) return i;
        if (prefix < 0 && std::strncmp(info->name, name.c_str(), name.size()) == 0) prefix = i;
    }
    return prefix;
}

std::unique_ptr<AudioOutputStream> PortAudioDevice::newOutput(const AudioStreamFormat& format,
                                                              AudioOutputHandler handler,
                                                              void* user, int& status) {
    if (m_outputName.empty() && soundServer().available()) {
        if (auto stream = m_soundServer->newOutput(format, handler, user, status)) return stream;
    }
    return openStream<PaOutputStream>(portAudio(), m_outputName, false, format, handler, user,
                                      status);
}

std::unique_ptr<AudioInputStream> PortAudioDevice::newInput(const AudioStreamFormat& format,
                                                            AudioInputHandler handler, void* user,
                                                            int& status) {
    if (m_inputName.empty() && soundServer().available()) {
        if (auto stream = m_soundServer->newInput(format, handler, user, status)) return stream;
    }
    return openStream<PaInputStream>(portAudio(), m_inputName, true, format, handler, user, status);
}

std::vector<PortAudioDevice::DeviceInfo> PortAudioDevice::listDevices(bool input) {
    std::vector<DeviceInfo> list;
    PaGuard guard(paLock());
    if (initialize() != paNoError) return list;
    const std::map<std::string, std::string> descriptions = alsaDescriptions();
    const int fallback = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
    const int count = Pa_GetDeviceCount();
    for (int i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        if (!info || !info->name || (input ? info->maxInputChannels : info->maxOutputChannels) < 1)
            continue;
        const auto described = descriptions.find(info->name);
        list.push_back({info->name,
                        described == descriptions.end() || described->second.empty()
                            ? std::string(info->name)
                            : described->second,
                        i == fallback});
    }
    Pa_Terminate();
    return list;
}

bool PortAudioDevice::useDefaultDevice(bool input) {
    std::string& name = input ? m_inputName : m_outputName;
    if (name.empty()) return false;
    diagLogf("PortAudio: %s device \"%s\" given up for the default device",
             input ? "input" : "output", name.c_str());
    name.clear();
    return true;
}
