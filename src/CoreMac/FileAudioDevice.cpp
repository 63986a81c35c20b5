#include "FileAudioDevice.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

#include "AudioDeviceQueue.h"
#include "Log.h"
#include "WavFile.h"

namespace {

std::int64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleepUntilNs(std::int64_t t) {
    timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Runs `tick` once per period at real-time pace until stopped, like a sound card's clock.
// A thread that falls more than a few periods behind (machine stalled) skips the lost time
// rather than delivering a burst.
class PacedThread {
  public:
    template <class Tick>
    void start(const char* name, std::int64_t periodNs, std::int64_t firstDelayNs,
               std::atomic<std::int64_t>* startNs, Tick tick) {
        m_run.store(true);
        m_thread = std::thread([this, name, periodNs, firstDelayNs, startNs, tick]() mutable {
            pthread_setname_np(pthread_self(), name);
            std::int64_t anchor = nowNs();
            startNs->store(anchor);
            std::int64_t next = anchor + firstDelayNs;
            while (m_run.load(std::memory_order_relaxed)) {
                sleepUntilNs(next);
                if (!m_run.load(std::memory_order_relaxed)) break;
                tick();
                next += periodNs;
                const std::int64_t now = nowNs();
                if (now - next > 8 * periodNs) next = now;
            }
        });
    }
    void stop() {
        m_run.store(false);
        if (m_thread.joinable()) m_thread.join();
    }
    bool running() const { return m_thread.joinable(); }

  private:
    std::atomic<bool> m_run{false};
    std::thread m_thread;
};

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
          m_buffer(std::size_t(format.framesPerBuffer)) {}
    ~FileOutputStream() override {
        stop();
        m_writer.close();
    }
    bool openFile(const std::string& path) {
        return path.empty() || m_writer.open(path, m_format.sampleRate);
    }
    int enqueue(const int16_t* samples) override {
        if (m_thread.running()) return -1;
        return m_queue.enqueue(samples) ? 0 : -1;
    }
    int setVolume(float volume) override {
        m_volume.store(volume);
        return 0;
    }
    int start() override {
        if (m_thread.running()) return 0;
        m_thread.start("np-file-out", periodOf(m_format), 0, &m_device.m_outputStart,
                       [this] { tick(); });
        return 0;
    }
    void stop() override { m_thread.stop(); }

  private:
    void tick() {
        m_queue.cycle(m_buffer.data());
        const float v = m_volume.load(std::memory_order_relaxed);
        if (v != 1.0f) {
            for (auto& s : m_buffer) s = int16_t(std::clamp(std::lround(s * v), -32768L, 32767L));
        }
        m_writer.write(m_buffer.data(), int(m_buffer.size()));
    }

    FileAudioDevice& m_device;
    AudioStreamFormat m_format;
    AudioDeviceQueue m_queue;
    std::vector<int16_t> m_buffer;
    WavWriter m_writer;
    std::atomic<float> m_volume{1.0f};
    PacedThread m_thread;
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
    }
    ~FileInputStream() override { stop(); }
    int setVolume(float volume) override {
        m_volume.store(volume);
        return 0;
    }
    int start() override {
        if (m_thread.running()) return 0;
        // A capture buffer is delivered once it is full: one period after it began.
        m_thread.start("np-file-in", periodOf(m_format), periodOf(m_format), &m_device.m_inputStart,
                       [this] { tick(); });
        return 0;
    }
    void stop() override { m_thread.stop(); }

  private:
    void tick() {
        const std::size_t n = m_buffer.size();
        const bool open = !m_gate || m_gate->load(std::memory_order_acquire);
        const std::size_t avail = open && m_pos < m_samples.size() ? m_samples.size() - m_pos : 0;
        const std::size_t take = std::min(n, avail);
        std::copy_n(m_samples.begin() + std::ptrdiff_t(m_pos), take, m_buffer.begin());
        std::fill(m_buffer.begin() + std::ptrdiff_t(take), m_buffer.end(), int16_t(0));
        m_pos += take;
        const float v = m_volume.load(std::memory_order_relaxed);
        if (v != 1.0f) {
            for (auto& s : m_buffer) s = int16_t(std::clamp(std::lround(s * v), -32768L, 32767L));
        }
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
    PacedThread m_thread;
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
      m_inputGate(std::move(inputGate)) {}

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
