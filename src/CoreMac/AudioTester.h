// The audio settings screen's helper: lists the PortAudio devices, runs a microphone
// level meter on the chosen input and plays a short test tone on the chosen output. Every
// PortAudio call (initialising it reads the ALSA configuration and may take a second or
// more) happens on the tester's own control thread ("np-audio-test"), so the caller never
// waits for the audio system; results are read back through atomics and a short lock.
//
// Threads: the public operations are called on one owning thread (the screen's); they
// only queue the request and return. level(), tonePlaying(), tonesPlayed(), devices()
// may be called from any thread. The meter and tone handlers run on PortAudio's threads:
// no allocation, no lock. Destruction stops both streams and joins the control thread
// (it waits at most for a device being opened).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AudioDevice.h"
#include "PortAudioDevice.h"

class AudioTester {
  public:
    struct DeviceLists {
        std::vector<PortAudioDevice::DeviceInfo> inputs;
        std::vector<PortAudioDevice::DeviceInfo> outputs;
    };

    AudioTester();
    ~AudioTester();
    AudioTester(const AudioTester&) = delete;
    AudioTester& operator=(const AudioTester&) = delete;

    // Reads the device lists again; devices() has them once listed() turns true.
    void refreshDevices();
    bool listed() const { return m_listed.load(); }
    DeviceLists devices() const;

    // Runs the meter on the named input device (empty: the default one; the environment
    // wins as for calls), replacing a running meter.
    void startMeter(const std::string& inputName);
    void stopMeter();
    // The loudest sample since the last call, 0 to 32767; -1 while no meter runs.
    int takeLevel();
    // Capture buffers the meter has received (tests, diagnostics).
    std::uint64_t meterBuffers() const { return m_meterBuffers.load(); }

    // Plays the test tone (1 s of 440 Hz at a quarter of full scale) on the named output
    // device, restarting one that plays.
    void playTone(const std::string& outputName);
    bool tonePlaying() const { return m_tonePlaying.load(); }
    // Tone buffers played so far, over all tones (tests, diagnostics).
    std::uint64_t toneBuffers() const { return m_toneBuffers.load(); }
    // Whether the last attempt to open the meter or the tone failed.
    bool meterFailed() const { return m_meterFailed.load(); }
    bool toneFailed() const { return m_toneFailed.load(); }

    static constexpr int kToneHz = 440;
    static constexpr int kToneBuffers = 50;  // of 20 ms
    static constexpr int kToneAmplitude = 8192;

  private:
    void run();
    static void meterHandler(void* user, const int16_t* samples, int frames);
    static void toneHandler(void* user, int16_t* samples, int frames);

    mutable std::mutex m_mutex;  // the requests and the lists
    std::condition_variable m_wake;
    bool m_quit = false;
    bool m_listRequest = false;
    std::optional<std::string> m_meterRequest;  // device name to meter
    bool m_meterStopRequest = false;
    std::optional<std::string> m_toneRequest;
    DeviceLists m_lists;

    std::atomic<bool> m_listed{false};
    std::atomic<bool> m_meterRunning{false};
    std::atomic<int> m_peak{0};
    std::atomic<std::uint64_t> m_meterBuffers{0};
    std::atomic<bool> m_tonePlaying{false};
    std::atomic<int> m_toneLeft{0};  // buffers of the tone still to play
    std::atomic<std::uint64_t> m_toneBuffers{0};
    std::atomic<bool> m_meterFailed{false};
    std::atomic<bool> m_toneFailed{false};
    std::uint32_t m_tonePhase = 0;  // tone handler only

    // Last: the thread starts at its construction and uses every member above, so they
    // must all be constructed first (members are constructed in the order declared).
    std::thread m_thread;
};
