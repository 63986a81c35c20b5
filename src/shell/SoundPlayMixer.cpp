#include "SoundPlayMixer.h"

#include <QFile>
#include <algorithm>

#include "Log.h"
#include "Mp3Decoder.h"
#include "SharedInstance.h"

namespace {
constinit SharedInstance<SoundPlayMixer> g_instance;
// How long the control thread waits before opening the stream again after a failure.
constexpr auto kRetryAfter = std::chrono::seconds(10);
}  // namespace

SoundPlayMixer* SoundPlayMixer::makeInstance() {
    auto* player = new SoundPlayMixer();
    if (install(player)) return player;
    delete player;
    return nullptr;
}

SoundPlayMixer* SoundPlayMixer::create() {
    return g_instance.create(&makeInstance);
}

SoundPlayMixer* SoundPlayMixer::sharedInstance() {
    return g_instance.get(&makeInstance);
}

SoundPlayMixer::~SoundPlayMixer() {
    {
        std::lock_guard lock(m_threadLock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void SoundPlayMixer::setAudioSettings(const AudioSettings& settings) {
    std::lock_guard lock(m_threadLock);
    m_settings = settings;
}

void SoundPlayMixer::warmUp() {
    ensureThread();
}

void SoundPlayMixer::ensureThread() {
    std::lock_guard lock(m_threadLock);
    if (m_thread.joinable()) return;
    m_thread = std::thread([this] { controlThread(); });
}

const std::vector<int16_t>* SoundPlayMixer::tone(int32_t tag) {
    if (tag < 1 || tag > 12) return nullptr;
    std::lock_guard lock(m_toneLock);
    if (m_tones[tag]) return m_tones[tag].get();
    if (m_toneMissing[tag]) return nullptr;
    QFile file(m_pattern.arg(tag));
    std::optional<std::vector<int16_t>> pcm;
    if (file.open(QIODevice::ReadOnly) && file.size() < 1024 * 1024)
        pcm = decodeMp3(file.readAll(), kRate);
    if (!pcm || pcm->empty()) {
        m_toneMissing[tag] = true;
        return nullptr;
    }
    m_tones[tag] = std::make_unique<std::vector<int16_t>>(std::move(*pcm));
    return m_tones[tag].get();
}

void SoundPlayMixer::playSoundKeytone(int32_t tag) {
    const std::vector<int16_t>* pcm = tone(tag);
    if (!pcm) return;
    ensureThread();
    m_mixer.start(pcm->data(), static_cast<int>(pcm->size()), ToneMixer::Clock::now());
    wakeStream();
}

void SoundPlayMixer::wakeStream() {
    {
        std::lock_guard lock(m_threadLock);
        m_pressed = true;
    }
    m_wake.notify_all();
}

void SoundPlayMixer::fill(void* user, int16_t* samples, int frames) {
    static_cast<SoundPlayMixer*>(user)->m_mixer.mix(samples, frames);
}

void ToneMixer::disposeOf(bool dropped) {
    m_disposed.fetch_add(1);
    if (dropped) m_dropped.fetch_add(1);
}

void ToneMixer::start(const int16_t* samples, int length, Clock::time_point pressed) {
    // Counted first, so that the audio thread never disposes of a sound not yet counted.
    m_started.fetch_add(1);
    // Starts that could not be taken in time (the stream is not running) go now, unheard.
    const auto late = [pressed](const Start& s) { return pressed - s.pressed > kLateTone; };
    Start taken;
    while (m_starts.popIf(taken, late)) disposeOf(true);
    const Start fresh{samples, length, pressed};
    while (!m_starts.push(fresh)) {
        // Full of starts that wait: the oldest gives way.
        if (m_starts.pop(taken)) disposeOf(false);
    }
}

ToneMixer::Sound& ToneMixer::slotForStart() {
    for (Sound& s : m_sounds)
        if (!s.active) return s;
    // Every slot plays: the sound nearest its end gives way.
    Sound& nearest =
        *std::max_element(m_sounds.begin(), m_sounds.end(), [](const Sound& a, const Sound& b) {
            return a.position * 1.0 / a.length < b.position * 1.0 / b.length;
        });
    disposeOf(false);
    return nearest;
}

void ToneMixer::mix(int16_t* samples, int frames) {
    const Clock::time_point now = Clock::now();
    Start start;
    while (m_starts.pop(start)) {
        // A tone that could not start near its key press would only sound late: dropped.
        if (now - start.pressed > kLateTone) {
            disposeOf(true);
            continue;
        }
        slotForStart() = Sound{start.samples, start.length, 0, true};
        m_lastLatencyUs.store(
            std::chrono::duration_cast<std::chrono::microseconds>(now - start.pressed).count());
    }
    int32_t acc[kFramesPerBuffer] = {};
    const int n = std::min(frames, kFramesPerBuffer);
    for (Sound& s : m_sounds) {
        if (!s.active) continue;
        const int count = std::min(n, s.length - s.position);
        for (int i = 0; i < count; ++i) acc[i] += s.samples[s.position + i];
        s.position += count;
        if (s.position >= s.length) {
            // Finished: the slot is free again; the tone data stays for the next press.
            s.active = false;
            disposeOf(false);
        }
    }
    for (int i = 0; i < n; ++i)
        samples[i] = static_cast<int16_t>(std::clamp(acc[i], -32768, 32767));
    for (int i = n; i < frames; ++i) samples[i] = 0;
}

void SoundPlayMixer::serveStream(AudioOutputStream& stream, std::unique_lock<std::mutex>& lock) {
    bool paused = false;
    while (!m_stop) {
        if (paused) {
            m_wake.wait(lock, [this] { return m_stop || m_pressed; });
            if (m_stop) break;
            lock.unlock();
            stream.setPaused(false);
            lock.lock();
            paused = false;
            m_paused.store(false);
            continue;
        }
        // Playing: pause once no tone has been asked for during the idle time and none
        // plays.
        m_pressed = false;
        const auto idle = m_idlePause;
        if (m_wake.wait_for(lock, idle, [this] { return m_stop || m_pressed; })) continue;
        if (soundsPlaying() > 0) continue;
        lock.unlock();
        paused = stream.setPaused(true);
        lock.lock();
        m_paused.store(paused);
        // A backend that cannot pause plays on; the thread has nothing more to do.
        if (!paused) m_wake.wait(lock, [this] { return m_stop; });
    }
}

void SoundPlayMixer::setIdlePause(std::chrono::milliseconds idle) {
    {
        std::lock_guard lock(m_threadLock);
        m_idlePause = idle;
        m_pressed = true;  // the stream's idle time starts again
    }
    m_wake.notify_all();
}

void SoundPlayMixer::controlThread() {
    // Decode every tone now, so that no press decodes.
    for (int tag = 1; tag <= 12; ++tag) tone(tag);
    std::unique_lock lock(m_threadLock);
    while (!m_stop) {
        const AudioSettings settings = m_settings;
        lock.unlock();
        std::unique_ptr<AudioOutputStream> stream;
        int status = 0;
        if (std::shared_ptr<AudioDevice> device = makeAudioDevice(settings)) {
            stream =
                device->newOutput({kRate, kFramesPerBuffer, kBufferCount, AudioStreamRole::Event},
                                  &fill, this, status);
            if (stream) {
                const int16_t silence[kFramesPerBuffer] = {};
                for (int i = 0; i < kBufferCount; ++i) stream->enqueue(silence);
                status = stream->start();
                if (status != 0) stream.reset();
            }
            lock.lock();
            if (stream) {
                m_running.store(true);
                // The device object lives as long as its stream.
                serveStream(*stream, lock);
                lock.unlock();
                stream->stop();
                stream.reset();
                device.reset();
                m_running.store(false);
                lock.lock();
                break;
            }
        } else {
            lock.lock();
        }
        diagLogf("key tones: the sound device cannot start (status %d)", status);
        m_wake.wait_for(lock, kRetryAfter, [this] { return m_stop; });
    }
}
