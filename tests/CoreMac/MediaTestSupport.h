// Helpers of the media tests: a hand-driven audio device and scratch folders, with the
// shared ones (loopback UDP sockets, an echo peer, waiting on conditions, generated
// speech and level measurements) from tests/support.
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
#include "EchoPeer.h"
#include "MediaPacket.h"
#include "Signals.h"
#include "Speech.h"
#include "UdpSocket.h"
#include "Wait.h"

namespace mediatest {

// The shared helpers (tests/support), under the names the media tests use.
using testsupport::alignEnvelopes;
using testsupport::alignFine;
using testsupport::Alignment;
using testsupport::correlation;
using testsupport::EchoPeer;
using testsupport::envelope;
using testsupport::FineAlignment;
using testsupport::makeSpeech;
using testsupport::rms;
using testsupport::tone;
using testsupport::toneLevel;
using testsupport::UdpSocket;
using testsupport::waitUntil;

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

}  // namespace mediatest
