// The file audio device: a sound card made of two files, for tests, benchmarks and headless
// use. The microphone plays a WAV file (converted to the capture rate with speexdsp's
// resampler when its rate differs) and goes silent after its end; everything the output
// stream plays is recorded to a WAV file at the playback rate. One clock thread per device
// ("np-file") delivers or pulls one buffer per period for each started stream at real-time
// pace, both directions on one schedule like a duplex sound card.
//
// Threads: made and used on the control thread; handlers run on the streams' threads.
// The timing accessors may be read from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AudioDevice.h"

class FileAudioDevice : public AudioDevice {
  public:
    // Empty paths: silent microphone, output discarded. With a gate, the microphone is
    // silent and stays at the start of the file until the gate is true.
    FileAudioDevice(std::string inputWav, std::string outputWav,
                    std::shared_ptr<const std::atomic<bool>> inputGate = nullptr);
    ~FileAudioDevice() override;

    std::unique_ptr<AudioOutputStream> newOutput(const AudioStreamFormat& format,
                                                 AudioOutputHandler handler, void* user,
                                                 int& status) override;
    std::unique_ptr<AudioInputStream> newInput(const AudioStreamFormat& format,
                                               AudioInputHandler handler, void* user,
                                               int& status) override;

    // CLOCK_MONOTONIC nanoseconds at which the first output buffer was played and the first
    // input buffer began; 0 before. Buffer k of either stream belongs to start + k periods.
    std::int64_t outputStartNs() const { return m_outputStart.load(); }
    std::int64_t inputStartNs() const { return m_inputStart.load(); }
    // When the microphone file's first sample began (the gate opened), on the same clock;
    // 0 before. The destructor logs it against outputStartNs, so that a recorded call can
    // be laid on the played file's time line (benchmarks of mouth-to-ear delay).
    std::int64_t inputFileStartNs() const { return m_inputFileStart.load(); }
    // Whether the microphone has delivered the whole input file.
    bool inputFinished() const { return m_inputDone.load(); }

    // Status codes of failed stream creation.
    static constexpr int kErrOpenInput = -2;
    static constexpr int kErrOpenOutput = -3;
    static constexpr int kErrFormat = -4;

    // Used by the streams.
    class Clock;
    Clock& clock() { return *m_clock; }
    std::atomic<std::int64_t> m_outputStart{0};
    std::atomic<std::int64_t> m_inputStart{0};
    std::atomic<std::int64_t> m_inputFileStart{0};
    std::atomic<bool> m_inputDone{false};

  private:
    std::string m_inputWav;
    std::string m_outputWav;
    std::shared_ptr<const std::atomic<bool>> m_inputGate;
    std::unique_ptr<Clock> m_clock;
};
