#include "FileAudioDevice.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioDeviceQueue.h"
#include "Log.h"
#include "WakeEvent.h"
#include "WavFile.h"

// The device's clock, like a duplex sound card's: one thread ("np-file") runs every started
// stream's tick once per period at real-time pace, and stop() ends a stream's ticks at
// once. A stream that starts while another of the same period runs joins that stream's
// schedule (its first tick waits for the other's next one, less than a period), so that
// both directions are served by one wake-up per period. A stream whose clock falls more
// than a few periods behind (machine stalled) skips the lost time rather than delivering a
// burst.
//
// Threads: add() and remove() on the control thread; ticks on the clock thread, under the
// clock's lock, which the control thread takes only to add or remove a stream.
class FileAudioDevice::Clock {
  public:
    struct Stream {
        std::int64_t periodNs = 0;
        std::int64_t firstDelayNs = 0;                 // from the start to the first tick
        std::atomic<std::int64_t>* startNs = nullptr;  // when buffer 0 began
        void (*tick)(void* self) = nullptr;
        void* self = nullptr;
        std::int64_t next = 0;  // under the lock
        bool active = false;    // under the lock
    };

    ~Clock() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_run = false;
        }
        m_wake.notify();
        if (m_thread.joinable()) m_thread.join();
    }

    void add(Stream& stream) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (stream.active) return;
        const std::int64_t now = WakeEvent::nowNs();
        std::int64_t first = now + stream.firstDelayNs;
        for (Stream* other : m_streams) {
            if (other->periodNs != stream.periodNs) continue;
            std::int64_t due = other->next;
            while (due < first) due += other->periodNs;
            first = due;
            break;
        }
        stream.next = first;
        stream.startNs->store(first - stream.firstDelayNs);
        stream.active = true;
        m_streams.push_back(&stream);
        if (!m_thread.joinable()) {
            m_run = true;
            m_thread = std::thread([this] { run(); });
        }
        m_wake.notify();
    }

    // Once this returns, the stream's tick does not run again.
    void remove(Stream& stream) {
        bool last = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!stream.active) return;
            stream.active = false;
            m_streams.erase(std::find(m_streams.begin(), m_streams.end(), &stream));
            last = m_streams.empty();
            if (last) m_run = false;
        }
        m_wake.notify();
        // The last stream ends the thread; a later add() starts a new one.
        if (last && m_thread.joinable()) m_thread.join();
    }

  private:
    void run() {
        pthread_setname_np(pthread_self(), "np-file");
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            const std::uint32_t seen = m_wake.epoch();
            if (!m_run) break;
            std::int64_t due = INT64_MAX;
            for (const Stream* s : m_streams) due = std::min(due, s->next);
            std::int64_t now = WakeEvent::nowNs();
            if (due > now) {
                lock.unlock();
                const bool woken = m_wake.waitUntil(seen, due);
                lock.lock();
                if (woken) continue;  // a stream was added or removed
                now = WakeEvent::nowNs();
            }
            // In the order the streams started: playback before capture in a call.
            for (Stream* s : m_streams) {
                if (s->next > now) continue;
                s->tick(s->self);
                s->next += s->periodNs;
                if (now - s->next > 8 * s->periodNs) s->next = now;
            }
        }
    }

    std::mutex m_mutex;
    bool m_run = false;              // under the lock
    std::vector<Stream*> m_streams;  // under the lock; capacity kept
    WakeEvent m_wake;
    std::thread m_thread;
};

namespace {

std::int64_t periodOf(const AudioStreamFormat& f) {
    return std::int64_t(f.framesPerBuffer) * 1000000000 / f.sampleRate;
}

class FileOutputStream : public AudioOutputStream {
  public:
    FileOutputStream(FileAudioDevice& device, const AudioStreamFormat& format,
                     AudioOutputHandler handler, void* user)
        : m_device(device),
          m_format(format),
          m_queue(format, handler, user),
          m_buffer(std::size_t(format.framesPerBuffer)) {
        m_clocked.periodNs = periodOf(format);
        m_clocked.firstDelayNs = 0;  // the first buffer plays at once
        m_clocked.startNs = &m_device.m_outputStart;
        m_clocked.tick = [](void* self) { static_cast<FileOutputStream*>(self)->tick(); };
        m_clocked.self = this;
    }
    ~FileOutputStream() override {
        stop();
        m_writer.close();
    }
    bool openFile(const std::string& path) {
        return path.empty() || m_writer.open(path, m_format.sampleRate);
    }
    int enqueue(const int16_t* samples) override {
        if (m_started) return -1;
        return m_queue.enqueue(samples) ? 0 : -1;
    }
    int setVolume(float volume) override {
        m_volume.store(volume);
        return 0;
    }
    int start() override {
        m_started = true;
        m_device.clock().add(m_clocked);
        return 0;
    }
    void stop() override {
        m_device.clock().remove(m_clocked);
        m_started = false;
    }

  private:
    void tick() {
        m_queue.cycle(m_buffer.data());
        applyVolume(m_buffer.data(), int(m_buffer.size()),
                    m_volume.load(std::memory_order_relaxed));
        m_writer.write(m_buffer.data(), int(m_buffer.size()));
    }

    FileAudioDevice& m_device;
    AudioStreamFormat m_format;
    AudioDeviceQueue m_queue;
    std::vector<int16_t> m_buffer;
    WavWriter m_writer;
    std::atomic<float> m_volume{1.0f};
    bool m_started = false;  // control thread
    FileAudioDevice::Clock::Stream m_clocked;
};

class FileInputStream : public AudioInputStream {
  public:
    FileInputStream(FileAudioDevice& device, const AudioStreamFormat& format,
                    AudioInputHandler handler, void* user, std::vector<int16_t> samples,
                    std::shared_ptr<const std::atomic<bool>> gate)
        : m_device(device),
          m_format(format),
          m_handler(handler),
          m_user(user),
          m_samples(std::move(samples)),
          m_gate(std::move(gate)),
          m_buffer(std::size_t(format.framesPerBuffer)) {
        if (m_samples.empty()) m_device.m_inputDone.store(true);
        // A capture buffer is delivered once it is full: one period after it began.
        m_clocked.periodNs = periodOf(format);
        m_clocked.firstDelayNs = periodOf(format);
        m_clocked.startNs = &m_device.m_inputStart;
        m_clocked.tick = [](void* self) { static_cast<FileInputStream*>(self)->tick(); };
        m_clocked.self = this;
    }
    ~FileInputStream() override { stop(); }
    int setVolume(float volume) override {
        m_volume.store(volume);
        return 0;
    }
    int start() override {
        m_device.clock().add(m_clocked);
        return 0;
    }
    void stop() override { m_device.clock().remove(m_clocked); }

  private:
    void tick() {
        const std::size_t n = m_buffer.size();
        const bool open = !m_gate || m_gate->load(std::memory_order_acquire);
        if (open && m_pos == 0 && m_device.m_inputFileStart.load() == 0)
            m_device.m_inputFileStart.store(m_clocked.next - m_clocked.periodNs);
        const std::size_t avail = open && m_pos < m_samples.size() ? m_samples.size() - m_pos : 0;
        const std::size_t take = std::min(n, avail);
        std::copy_n(m_samples.begin() + std::ptrdiff_t(m_pos), take, m_buffer.begin());
        std::fill(m_buffer.begin() + std::ptrdiff_t(take), m_buffer.end(), int16_t(0));
        m_pos += take;
        applyVolume(m_buffer.data(), int(n), m_volume.load(std::memory_order_relaxed));
        m_handler(m_user, m_buffer.data(), int(n));
        if (open && take < n) m_device.m_inputDone.store(true);
    }

    FileAudioDevice& m_device;
    AudioStreamFormat m_format;
    AudioInputHandler m_handler;
    void* m_user;
    std::vector<int16_t> m_samples;
    std::shared_ptr<const std::atomic<bool>> m_gate;
    std::size_t m_pos = 0;
    std::vector<int16_t> m_buffer;
    std::atomic<float> m_volume{1.0f};
    FileAudioDevice::Clock::Stream m_clocked;
};

bool validFormat(const AudioStreamFormat& f) {
    return f.sampleRate >= 1000 && f.sampleRate <= 384000 && f.framesPerBuffer > 0 &&
           f.framesPerBuffer <= 65536 && f.bufferCount > 0 && f.bufferCount <= 64;
}

}  // namespace

FileAudioDevice::FileAudioDevice(std::string inputWav, std::string outputWav,
                                 std::shared_ptr<const std::atomic<bool>> inputGate)
    : m_inputWav(std::move(inputWav)),
      m_outputWav(std::move(outputWav)),
      m_inputGate(std::move(inputGate)),
      m_clock(std::make_unique<Clock>()) {}

FileAudioDevice::~FileAudioDevice() {
    const std::int64_t in = m_inputFileStart.load(), out = m_outputStart.load();
    if (in != 0 && out != 0)
        diagLogf(
            "FileAudioDevice: the microphone file began %.3f ms after the first played "
            "sample",
            double(in - out) / 1e6);
}

std::unique_ptr<AudioOutputStream> FileAudioDevice::newOutput(const AudioStreamFormat& format,
                                                              AudioOutputHandler handler,
                                                              void* user, int& status) {
    if (!validFormat(format) || !handler) {
        status = kErrFormat;
        return nullptr;
    }
    auto stream = std::make_unique<FileOutputStream>(*this, format, handler, user);
    if (!stream->openFile(m_outputWav)) {
        diagLogf("audio file device: cannot write %s", m_outputWav.c_str());
        status = kErrOpenOutput;
        return nullptr;
    }
    status = 0;
    return stream;
}

std::unique_ptr<AudioInputStream> FileAudioDevice::newInput(const AudioStreamFormat& format,
                                                            AudioInputHandler handler, void* user,
                                                            int& status) {
    if (!validFormat(format) || !handler) {
        status = kErrFormat;
        return nullptr;
    }
    std::vector<int16_t> samples;
    if (!m_inputWav.empty()) {
        WavAudio wav;
        std::string error;
        if (!readWav(m_inputWav, wav, error)) {
            diagLogf("audio file device: %s", error.c_str());
            status = kErrOpenInput;
            return nullptr;
        }
        samples = wav.sampleRate == format.sampleRate
                      ? std::move(wav.samples)
                      : resampleAudio(wav.samples, wav.sampleRate, format.sampleRate);
    }
    m_inputDone.store(false);
    status = 0;
    return std::make_unique<FileInputStream>(*this, format, handler, user, std::move(samples),
                                             m_inputGate);
}
