// Audio device interface of the media engine: a pull-model output stream and a push-model
// input stream of 16-bit signed mono PCM, each with a fixed number of buffers in flight and
// its handler called on the backend's own thread, like a sound card's buffer callbacks.
//
// Backends: PortAudio (real devices, PortAudioDevice.h), whose default devices are the sound
// server's through its own client library when one answers (PulseAudioDevice.h), and a file
// device that plays a WAV file as the microphone and records what is played to a WAV file
// (FileAudioDevice.h).
//
// Threads: streams are made, started, stopped and destroyed on one control thread (the
// media channel's caller). Handlers run on the backend's thread; they must not allocate and
// must block only for short locks. After stop() or destruction returns, no handler runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PlayoutMode.h"

// What a stream is for, as the sound server is told (its policies act on it: music paused
// during a call, say).
enum class AudioStreamRole { Call, Event };

// One direction's stream format. Samples are always 16-bit signed, native order, mono.
struct AudioStreamFormat {
    int sampleRate;       // Hz
    int framesPerBuffer;  // samples per buffer
    int bufferCount;      // buffers in flight
    AudioStreamRole role = AudioStreamRole::Call;
};

// Playback: 160 samples (20 ms) at 8 kHz; capture: 960 samples (20 ms) at 48 kHz.
inline constexpr AudioStreamFormat kPlaybackFormat{8000, 160, 4};
inline constexpr AudioStreamFormat kCaptureFormat{48000, 960, 4};
// Playback of the low-delay mode: two buffers in flight (the sound server's target fill,
// tlength, is then 40 ms).
inline constexpr AudioStreamFormat kLowDelayPlaybackFormat{8000, 160, 2};

// Fills `samples` (framesPerBuffer of them) with audio to play. The buffer is played after
// the buffers queued before it.
using AudioOutputHandler = void (*)(void* user, int16_t* samples, int frames);
// Receives one filled capture buffer.
using AudioInputHandler = void (*)(void* user, const int16_t* samples, int frames);

// Playback stream. Destruction stops it at once and disposes of its buffers.
class AudioOutputStream {
  public:
    virtual ~AudioOutputStream() = default;
    // Before start(): queues one buffer of framesPerBuffer samples (priming). At most
    // bufferCount buffers can be queued; the handler refills each one once it has played.
    // Returns 0 or a backend status code.
    virtual int enqueue(const int16_t* samples) = 0;
    virtual int setVolume(float volume) = 0;
    virtual int start() = 0;
    // Stops at once without draining the queued buffers.
    virtual void stop() = 0;
    // Whether the started stream has ended on its own (the device failed or went away):
    // its handler will not run again. Control thread.
    virtual bool failed() const { return false; }
    // Pauses the started stream (nothing is asked of the handler, nothing plays, no
    // wake-ups) or resumes it: what was queued is dropped, and the next sound heard is
    // what the handler fills from then on. False where the backend cannot pause or resume
    // quickly; the stream then plays on as before. Control thread.
    virtual bool setPaused(bool /*paused*/) { return false; }
};

// Capture stream. Destruction stops it at once.
class AudioInputStream {
  public:
    virtual ~AudioInputStream() = default;
    virtual int setVolume(float volume) = 0;
    virtual int start() = 0;
    virtual void stop() = 0;
    // As AudioOutputStream::failed().
    virtual bool failed() const { return false; }
};

class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    // Each returns the new stream, or null with `status` set to the backend's error code.
    virtual std::unique_ptr<AudioOutputStream> newOutput(const AudioStreamFormat& format,
                                                         AudioOutputHandler handler, void* user,
                                                         int& status) = 0;
    virtual std::unique_ptr<AudioInputStream> newInput(const AudioStreamFormat& format,
                                                       AudioInputHandler handler, void* user,
                                                       int& status) = 0;
    // Makes the streams of one direction opened from now on use the system's default
    // device (after the chosen one failed). False when that direction uses it already.
    virtual bool useDefaultDevice(bool /*input*/) { return false; }
};

// Which audio backend a media channel uses.
struct AudioSettings {
    enum class Backend { PortAudio, File };
    Backend backend = Backend::PortAudio;
    // PortAudio: device names (the user's choice). NETPHONE_AUDIO_INPUT /
    // NETPHONE_AUDIO_OUTPUT win over them when set; empty means the default device.
    std::string inputDevice;
    std::string outputDevice;
    // File: the WAV file played as the microphone (empty: silence) and the WAV file that
    // records everything played (empty: discarded).
    std::string inputWav;
    std::string outputWav;
    // File: when set, the microphone delivers silence and keeps its place in the file
    // until the flag turns true (so that playing starts when the caller chooses).
    std::shared_ptr<const std::atomic<bool>> inputGate;
    // The playout mode of the call (SoundChannel::setPlayoutMode); unset: the caller's
    // default (the preferences, for calls of the call manager), else standard.
    std::optional<PlayoutMode> playout;

    static AudioSettings portAudio() { return {}; }
    static AudioSettings files(std::string in, std::string out) {
        AudioSettings s;
        s.backend = Backend::File;
        s.inputWav = std::move(in);
        s.outputWav = std::move(out);
        return s;
    }
};

// Scales samples by a stream's volume parameter, rounded and limited to 16 bits; nothing
// to do at 1.0. Any thread; the backends call it on their audio threads (no allocation).
void applyVolume(int16_t* samples, int count, float volume);

// Makes the device the settings name. Threads: any; not on the audio path.
std::shared_ptr<AudioDevice> makeAudioDevice(const AudioSettings& settings);
