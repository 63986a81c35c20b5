// Helpers of the media tests: loopback UDP sockets, an echo peer, waiting on conditions,
// a hand-driven audio device, generated speech and level measurements.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice.h"
#include "AudioDeviceQueue.h"
#include "MediaPacket.h"

namespace mediatest {

// Polls `condition` every 5 ms until it holds or `timeout` passes.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A UDP socket bound to a loopback address and an ephemeral port.
class UdpSocket {
  public:
    explicit UdpSocket(const char* address = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, address, &a.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~UdpSocket() {
        if (m_fd >= 0) ::close(m_fd);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    int fd() const { return m_fd; }
    int port() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    void sendTo(int port, const std::vector<std::uint8_t>& bytes) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // One datagram, or an empty vector when none arrives within `timeoutMs`.
    std::vector<std::uint8_t> receive(int timeoutMs) const {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return {};
        std::vector<std::uint8_t> buf(2048);
        const ssize_t n = recv(m_fd, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? std::size_t(n) : 0);
        return buf;
    }

  private:
    int m_fd = -1;
};

// Sends every datagram back to where it came from, dropping a share of them at random.
class EchoPeer {
  public:
    explicit EchoPeer(double lossRate = 0.0, unsigned seed = 1) : m_loss(lossRate), m_rng(seed) {
        timeval tv{0, 100000};
        setsockopt(m_socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        m_thread = std::thread([this] { run(); });
    }
    ~EchoPeer() {
        m_run.store(false);
        m_thread.join();
    }
    int port() const { return m_socket.port(); }
    std::uint64_t echoed() const { return m_echoed.load(); }
    std::uint64_t lost() const { return m_lost.load(); }
    // Sequence numbers of the dropped packets.
    std::vector<std::uint32_t> lostSequences() const {
        std::vector<std::uint32_t> v;
        const std::size_t n = m_lostCount.load();
        for (std::size_t i = 0; i < n && i < m_lostSeq.size(); ++i) v.push_back(m_lostSeq[i]);
        return v;
    }

  private:
    void run() {
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::uint8_t buf[2048];
        while (m_run.load()) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_socket.fd(), buf, sizeof buf, 0,
                                       reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            if (m_loss > 0 && uniform(m_rng) < m_loss) {
                ++m_lost;
                const std::size_t i = m_lostCount.load();
                if (i < m_lostSeq.size() && n >= 6) {
                    m_lostSeq[i] = get_sequence_id(buf);
                    m_lostCount.store(i + 1);
                }
                continue;
            }
            sendto(m_socket.fd(), buf, std::size_t(n), 0, reinterpret_cast<sockaddr*>(&from), len);
            ++m_echoed;
        }
    }

    UdpSocket m_socket;
    double m_loss;
    std::mt19937 m_rng;
    std::atomic<bool> m_run{true};
    std::atomic<std::uint64_t> m_echoed{0}, m_lost{0};
    std::vector<std::uint32_t> m_lostSeq = std::vector<std::uint32_t>(100000);
    std::atomic<std::size_t> m_lostCount{0};
    std::thread m_thread;
};

// A sound card driven by hand: the test pulls playback buffers and pushes capture buffers
// when it wants, so that the channel's audio paths run exactly when the test says. Each
// stage of creating the playback stream can be made to fail with a given status. A
// running stream can be made to report that it ended (a device that went away), and the
// device can stand for a chosen one that gives way to the default device once.
class ManualAudioDevice : public AudioDevice {
  public:
    enum class Fail { None, NewOutput, SetVolume, Enqueue, Start };
    Fail outputFailure = Fail::None;
    bool inputFailure = false;
    int failStatus = -7;

    int enqueuedBeforeStart = 0;
    bool outputStarted = false;
    bool inputStarted = false;

    bool outputEnded = false;  // failed() of the current streams
    bool inputEnded = false;
    bool chosenOutput = false;  // useDefaultDevice() clears these and answers true once
    bool chosenInput = false;
    int outputsOpened = 0;
    int inputsOpened = 0;

    bool useDefaultDevice(bool input) override {
        bool& chosen = input ? chosenInput : chosenOutput;
        const bool was = chosen;
        chosen = false;
        return was;
    }

    std::unique_ptr<AudioOutputStream> newOutput(const AudioStreamFormat& format,
                                                 AudioOutputHandler handler, void* user,
                                                 int& status) override {
        if (outputFailure == Fail::NewOutput) {
            status = failStatus;
            return nullptr;
        }
        status = 0;
        ++outputsOpened;
        outputEnded = false;
        auto s = std::make_unique<Output>(*this, format, handler, user);
        m_output = s.get();
        return s;
    }
    std::unique_ptr<AudioInputStream> newInput(const AudioStreamFormat&, AudioInputHandler handler,
                                               void* user, int& status) override {
        if (inputFailure) {
            status = failStatus;
            return nullptr;
        }
        status = 0;
        ++inputsOpened;
        inputEnded = false;
        m_inputHandler = handler;
        m_inputUser = user;
        return std::make_unique<Input>(*this);
    }

    // One playback period; false when no output stream runs.
    bool pull(int16_t* out) {
        if (!m_output || !outputStarted) return false;
        m_output->queue.cycle(out);
        return true;
    }
    bool push(const int16_t* in, int frames) {
        if (!m_inputHandler || !inputStarted) return false;
        m_inputHandler(m_inputUser, in, frames);
        return true;
    }

  private:
    struct Output : AudioOutputStream {
        Output(ManualAudioDevice& d, const AudioStreamFormat& f, AudioOutputHandler h, void* u)
            : device(d), queue(f, h, u) {}
        ~Output() override {
            device.outputStarted = false;
            device.m_output = nullptr;
        }
        int enqueue(const int16_t* samples) override {
            if (device.outputFailure == Fail::Enqueue) return device.failStatus;
            if (!device.outputStarted) ++device.enqueuedBeforeStart;
            return queue.enqueue(samples) ? 0 : -1;
        }
        int setVolume(float) override {
            return device.outputFailure == Fail::SetVolume ? device.failStatus : 0;
        }
        int start() override {
            if (device.outputFailure == Fail::Start) return device.failStatus;
            device.outputStarted = true;
            return 0;
        }
        void stop() override { device.outputStarted = false; }
        bool failed() const override { return device.outputEnded; }
        ManualAudioDevice& device;
        AudioDeviceQueue queue;
    };
    struct Input : AudioInputStream {
        explicit Input(ManualAudioDevice& d) : device(d) {}
        ~Input() override {
            device.inputStarted = false;
            device.m_inputHandler = nullptr;
        }
        int setVolume(float) override { return 0; }
        int start() override {
            device.inputStarted = true;
            return 0;
        }
        void stop() override { device.inputStarted = false; }
        bool failed() const override { return device.inputEnded; }
        ManualAudioDevice& device;
    };

    Output* m_output = nullptr;
    AudioInputHandler m_inputHandler = nullptr;
    void* m_inputUser = nullptr;
};

// A fresh scratch folder for one test.
inline std::filesystem::path scratchDir(const std::string& name) {
    const char* base = std::getenv("NETPHONE_TEST_SCRATCH");
    std::filesystem::path dir =
        std::filesystem::path(base ? base : "/tmp") / (name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Speech from espeak-ng, brought by sox to the level of a quiet microphone (peak -20 dBFS)
// and padded with silence.
// Returns false when the tools fail.
// `wordGap` > 0 adds pauses between words: espeak-ng's -g value (30 gives about 470 ms at
// this speed).
inline bool makeSpeech(const std::filesystem::path& out, const std::string& text, int wordGap = 0) {
    const std::filesystem::path raw = out.parent_path() / "speech-raw.wav";
    const std::string gap = wordGap > 0 ? " -g " + std::to_string(wordGap) : "";
    const std::string speak =
        "espeak-ng -s 150" + gap + " -w '" + raw.string() + "' \"" + text + "\"";
    // Half a second of silence either side: calls begin and end quietly.
    const std::string level =
        "sox '" + raw.string() + "' '" + out.string() + "' gain -n -20 pad 0.5 0.5";
    return std::system(speak.c_str()) == 0 && std::system(level.c_str()) == 0;
}

inline std::vector<int16_t> tone(double hz, double amplitude, int rate, int samples,
                                 double phase = 0.0) {
    std::vector<int16_t> v(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i)
        v[std::size_t(i)] =
            int16_t(std::lround(amplitude * std::sin(phase + 2 * M_PI * hz * i / rate)));
    return v;
}

inline double rms(const int16_t* s, std::size_t n) {
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// Level in dB of 20 ms windows every 10 ms at 8 kHz.
inline std::vector<double> envelope(const std::vector<int16_t>& s) {
    std::vector<double> e;
    for (std::size_t start = 0; start + 160 <= s.size(); start += 80) {
        const double r = rms(s.data() + start, 160);
        e.push_back(20.0 * std::log10(r + 1.0));
    }
    return e;
}

inline double correlation(const double* a, const double* b, std::size_t n) {
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= double(n);
    mb /= double(n);
    double sab = 0, saa = 0, sbb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sab += (a[i] - ma) * (b[i] - mb);
        saa += (a[i] - ma) * (a[i] - ma);
        sbb += (b[i] - mb) * (b[i] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

struct Alignment {
    int lagHops = 0;  // output envelope index = input index + lag
    double correlation = 0;
};

// Best envelope correlation of `out` against `in` over lags 0..maxLagHops (10 ms each).
inline Alignment alignEnvelopes(const std::vector<double>& in, const std::vector<double>& out,
                                int maxLagHops) {
    Alignment best{0, -2.0};
    for (int lag = 0; lag <= maxLagHops; ++lag) {
        if (out.size() < in.size() + std::size_t(lag)) break;
        const double c = correlation(in.data(), out.data() + lag, in.size());
        if (c > best.correlation) best = {lag, c};
    }
    return best;
}

// Alignment of `out` against `in` to within half a millisecond: the best 10 ms lag of the
// envelopes, then the output shifted sample-wise around it (in 4-sample steps), so that the
// windows of both envelopes cover the same stretch of speech.
struct FineAlignment {
    int lagSamples = 0;
    double correlation = 0;
};

inline FineAlignment alignFine(const std::vector<int16_t>& in, const std::vector<int16_t>& out,
                               int maxLagHops) {
    const auto eIn = envelope(in);
    const Alignment coarse = alignEnvelopes(eIn, envelope(out), maxLagHops);
    FineAlignment best{coarse.lagHops * 80, coarse.correlation};
    for (int shift = std::max(0, coarse.lagHops * 80 - 80); shift <= coarse.lagHops * 80 + 80;
         shift += 4) {
        if (std::size_t(shift) >= out.size()) break;
        const std::vector<int16_t> shifted(out.begin() + shift, out.end());
        const auto eOut = envelope(shifted);
        if (eOut.size() < eIn.size()) break;
        const double c = correlation(eIn.data(), eOut.data(), eIn.size());
        if (c > best.correlation) best = {shift, c};
    }
    return best;
}

}  // namespace mediatest
