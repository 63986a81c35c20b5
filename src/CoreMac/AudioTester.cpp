/*
 * Runs the level meter, test tone and device listing on one worker thread. Public calls leave a
 * request under the mutex and wake run(), which takes the pending requests, releases the mutex and
 * then opens or closes streams. The stream handlers exchange peaks and buffer counts with the
 * other threads through atomics. A newer request of the same kind replaces one not yet taken.
 */
#include "AudioTester.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// The tone's phase step at 8 kHz, in 1/65536 of a turn.
constexpr std::uint32_t kPhaseStep = std::uint32_t((AudioTester::kToneHz * 65536LL) / 8000);

}  // namespace

AudioTester::AudioTester() : m_thread(&AudioTester::run, this) {}

AudioTester::~AudioTester() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    // run() closes both streams before it returns, so after the join no handler can still use this
    // object.
    m_thread.join();
}

void AudioTester::refreshDevices() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listRequest = true;
    }
    m_wake.notify_one();
}

AudioTester::DeviceLists AudioTester::devices() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lists;
}

void AudioTester::startMeter(const std::string& inputName) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_meterRequest = inputName;
        // Withdraws a stop that is still pending; run() closes the old meter before opening a new
        // one anyway.
        m_meterStopRequest = false;
    }
    m_wake.notify_one();
}

void AudioTester::stopMeter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_meterRequest.reset();
        m_meterStopRequest = true;
    }
    m_wake.notify_one();
}

int AudioTester::takeLevel() {
    if (!m_meterRunning.load()) return -1;
    // Reading and clearing in one step keeps a peak stored by the handler in between from being
    // lost.
    return m_peak.exchange(0);
}

void AudioTester::playTone(const std::string& outputName) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_toneRequest = outputName;
    }
    // Set before the worker opens the stream, so that the opening time counts as playing too;
    // run() clears it when opening fails or the tone ends.
    m_tonePlaying.store(true);
    m_wake.notify_one();
}

void AudioTester::meterHandler(void* user, const int16_t* samples, int frames) {
    auto* self = static_cast<AudioTester*>(user);
    int peak = 0;
    for (int i = 0; i < frames; ++i) peak = std::max(peak, std::abs(int(samples[i])));
    // A sample of -32768 has the magnitude 32768, one above the promised range.
    peak = std::min(peak, 32767);
    int seen = self->m_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads the stored value, so the loop ends once that value is at least
    // this peak, even if takeLevel() cleared it meanwhile.
    while (peak > seen && !self->m_peak.compare_exchange_weak(seen, peak)) {
    }
    self->m_meterBuffers.fetch_add(1, std::memory_order_relaxed);
}

void AudioTester::toneHandler(void* user, int16_t* samples, int frames) {
    auto* self = static_cast<AudioTester*>(user);
    // The stream stays open for a while after the last tone buffer, and silence fills that time.
    if (self->m_toneLeft.load(std::memory_order_relaxed) <= 0) {
        std::fill(samples, samples + frames, int16_t(0));
        return;
    }
    for (int i = 0; i < frames; ++i) {
        // The low 16 bits are the fraction of a turn. The step is 440 * 65536 / 8000 = 3604.48,
        // cut to 3604, or about 439.9 Hz. The phase carries over between buffers, so there is no
        // click at their edges, and its 32-bit wrap does not disturb the low bits.
        const double turn = double(self->m_tonePhase & 0xFFFF) / 65536.0;
        samples[i] = int16_t(std::lround(kToneAmplitude * std::sin(2.0 * M_PI * turn)));
        self->m_tonePhase += kPhaseStep;
    }
    self->m_toneLeft.fetch_sub(1, std::memory_order_relaxed);
    self->m_toneBuffers.fetch_add(1, std::memory_order_relaxed);
}

void AudioTester::run() {
    pthread_setname_np(pthread_self(), "np-audio-test");
    // Declared before the streams, so the devices are destroyed after them when the thread ends.
    std::shared_ptr<AudioDevice> meterDevice, toneDevice;
    std::unique_ptr<AudioInputStream> meter;
    std::unique_ptr<AudioOutputStream> tone;
    std::chrono::steady_clock::time_point toneStarted;
    // The tone's length, what the stream holds ahead of the speaker, and a margin.
    constexpr auto kToneHeard = std::chrono::milliseconds(kToneBuffers * 20 + 600);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // A playing tone is checked every 20 ms, so that it is closed once it has played.
        m_wake.wait_for(lock, std::chrono::milliseconds(tone ? 20 : 1000), [&] {
            return m_quit || m_listRequest || m_meterRequest || m_meterStopRequest || m_toneRequest;
        });
        if (m_quit) break;
        // Requests are taken and cleared under the lock, then served without it, so slow device
        // calls do not hold up the callers.
        const bool list = std::exchange(m_listRequest, false);
        std::optional<std::string> meterName = std::exchange(m_meterRequest, std::nullopt);
        const bool meterStop = std::exchange(m_meterStopRequest, false);
        std::optional<std::string> toneName = std::exchange(m_toneRequest, std::nullopt);
        lock.unlock();

        if (list) {
            DeviceLists lists{PortAudioDevice::listDevices(true),
                              PortAudioDevice::listDevices(false)};
            std::lock_guard<std::mutex> relock(m_mutex);
            m_lists = std::move(lists);
            // Set only after the lists are stored, so a caller that sees listed() turn true finds
            // them in devices().
            m_listed.store(true);
        }
        if (meterStop || meterName) {
            // Cleared first, so takeLevel() reports -1 while the meter is being closed or
            // replaced.
            m_meterRunning.store(false);
            meter.reset();
            meterDevice.reset();
        }
        if (meterName) {
            meterDevice = std::make_shared<PortAudioDevice>(*meterName, std::string());
            int status = 0;
            meter = meterDevice->newInput(kCaptureFormat, &AudioTester::meterHandler, this, status);
            if (meter && meter->start() != 0) meter.reset();
            m_meterFailed.store(!meter);
            // Drops any peak left by the previous meter before levels are reported again.
            m_peak.store(0);
            m_meterRunning.store(meter != nullptr);
        }
        if (toneName) {
            // The old stream must be gone before the phase and counter are rewritten, because its
            // handler changes both and the phase is not atomic.
            tone.reset();
            toneDevice = std::make_shared<PortAudioDevice>(std::string(), *toneName);
            int status = 0;
            m_tonePhase = 0;
            m_toneLeft.store(kToneBuffers);
            tone = toneDevice->newOutput(kPlaybackFormat, &AudioTester::toneHandler, this, status);
            const std::vector<int16_t> silence(std::size_t(kPlaybackFormat.framesPerBuffer), 0);
            // Primes four buffers of silence, 80 ms in all. A failed enqueue drops the stream,
            // which also ends the loop.
            for (int i = 0; tone && i < kPlaybackFormat.bufferCount; ++i)
                if (tone->enqueue(silence.data()) != 0) tone.reset();
            if (tone && tone->start() != 0) tone.reset();
            // The tone is closed once its counter is zero and 50 * 20 + 600 = 1600 ms have passed
            // from here, or earlier if the stream fails.
            toneStarted = std::chrono::steady_clock::now();
            m_toneFailed.store(!tone);
            if (!tone) m_tonePlaying.store(false);
        } else if (tone &&
                   (tone->failed() || (m_toneLeft.load() <= 0 && std::chrono::steady_clock::now() >=
                                                                     toneStarted + kToneHeard))) {
            // Closing aborts what the sound system still holds: the tone's buffers may all
            // have been taken at once while the stream started, so it is closed only once
            // the whole tone has had the time to be heard.
            tone.reset();
            toneDevice.reset();
            m_tonePlaying.store(false);
        }
        // The wait needs the lock held, and its condition is tested before sleeping, so requests
        // made during the work above are served at once.
        lock.lock();
    }
    lock.unlock();
    m_meterRunning.store(false);
    meter.reset();
    tone.reset();
}
