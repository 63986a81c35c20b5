// The key-tone player: "%d_mus.mp3" for the key tags 1 to 12, decoded with libmpg123 and
// mixed into one output stream that stays open for tones (opening a stream per press
// stalls far longer than a user tolerates). Each press is its own sound, mixed with any
// still playing, and disposed of when it has finished; a missing or undecodable tone is
// skipped without a word. A tone that cannot start within kLateTone of its key press (the
// stream is not running) is disposed of unheard, so that no burst of old tones plays when
// the device comes back.
//
// The stream is opened on the player's own control thread, started by warmUp() (or the
// first press), so that neither start-up nor a key press waits for the audio system.
// After a few seconds without a tone the control thread pauses the stream (where the
// backend can pause and resume quickly: the sound server's), so that an idle client does
// no audio work at all, and a press resumes it.
//
// Threads: `playSoundKeytone`, `warmUp` and the setters: the main thread; the counters:
// any thread. Decoding runs on the control thread (all twelve tones, from warmUp) or, for
// a tone not decoded yet, on the pressing thread, under the tone lock, which the audio
// thread never takes; decoded tones stay until the player ends. What crosses to the audio
// backend's thread is one "start" per press (the tone's samples, their count, the time of
// the press), through the ToneMixer's lock-free ring (below); the audio thread takes no
// lock, allocates and frees nothing, and keeps the sounds it mixes to itself.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioDevice.h"
#include "ShellServices.h"
#include "SpscRing.h"

// The mixing half of the player. Presses hand their starts to the audio thread through a
// ring of kMaxSounds entries; the audio thread takes them at its next period, mixes up to
// kMaxSounds sounds (when all play, the one nearest its end gives way to a new one) and
// lets each go when it has finished. A start still waiting kLateTone after its press is
// let go unheard, by the audio thread when it takes it late, or by the next press, which
// takes back the late starts nothing has taken (the stream is not running). A full ring
// of fresh starts gives up its oldest to a new press. A sound owns no memory (it plays
// from the decoded tone), so nothing goes back for disposal: the audio thread frees its
// slot and counts it.
//
// Threads: start() on one thread at a time (the pressing thread); mix() on the audio
// thread; the counters anywhere. Neither start() nor mix() allocates, frees or blocks.
class ToneMixer {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kFramesPerBuffer = 160;
    static constexpr int kMaxSounds = 16;
    static constexpr std::chrono::milliseconds kLateTone{100};

    // Starts a sound of the `length` samples at `samples`, which stay valid and unchanged
    // while the mixer lives.
    void start(const int16_t* samples, int length, Clock::time_point pressed);
    // Fills `frames` samples with the sum of the sounds playing (at most kFramesPerBuffer;
    // the rest is silence).
    void mix(int16_t* samples, int frames);

    int soundsStarted() const { return m_started.load(); }
    int soundsDisposed() const { return m_disposed.load(); }
    int soundsPlaying() const { return soundsStarted() - soundsDisposed(); }
    int soundsDropped() const { return m_dropped.load(); }
    int64_t lastStartLatencyUs() const { return m_lastLatencyUs.load(); }

  private:
    // A press as it crosses to the audio thread.
    struct Start {
        const int16_t* samples;
        int32_t length;
        Clock::time_point pressed;
    };
    // A sound the audio thread mixes.
    struct Sound {
        const int16_t* samples = nullptr;
        int length = 0;
        int position = 0;
        bool active = false;
    };

    // Audio thread: the sound that takes the start.
    Sound& slotForStart();
    void disposeOf(bool dropped);

    SpscRing<Start, kMaxSounds> m_starts;
    std::array<Sound, kMaxSounds> m_sounds{};  // the audio thread's alone
    std::atomic<int> m_started{0};
    std::atomic<int> m_disposed{0};
    std::atomic<int> m_dropped{0};
    std::atomic<int64_t> m_lastLatencyUs{-1};
};

class SoundPlayMixer final : public SoundPlay {
  public:
    // The one player, created on first use and installed as g_ptrSoundPlay.
    static SoundPlayMixer* sharedInstance();
    // Creates and installs the player if none exists yet; nullptr once one exists.
    static SoundPlayMixer* create();
    ~SoundPlayMixer() override;

    // The audio backend of the tone stream; before the first warmUp() or press.
    void setAudioSettings(const AudioSettings& settings);
    // Where the tone files are found: "%1" is replaced by the tag.
    void setTonePattern(const QString& pattern) {
        std::lock_guard lock(m_toneLock);
        m_pattern = pattern;
    }

    // Opens the tone stream and decodes the twelve tones on the control thread.
    void warmUp();
    void playSoundKeytone(int32_t tag) override;

    // Sounds started and disposed of so far, and those playing now.
    int soundsStarted() const { return m_mixer.soundsStarted(); }
    int soundsDisposed() const { return m_mixer.soundsDisposed(); }
    int soundsPlaying() const { return m_mixer.soundsPlaying(); }
    // Sounds disposed of unheard because they could not start in time.
    int soundsDropped() const { return m_mixer.soundsDropped(); }
    // Whether the tone stream is open and running (paused or not).
    bool streamRunning() const { return m_running.load(); }
    // Whether the open stream is paused for want of tones.
    bool streamPaused() const { return m_paused.load(); }
    // How long the stream plays on after the last press before it pauses.
    void setIdlePause(std::chrono::milliseconds idle);
    // Microseconds from the last press to the mixing of its first samples (-1 before).
    int64_t lastStartLatencyUs() const { return m_mixer.lastStartLatencyUs(); }

    static constexpr int kRate = 16000;
    static constexpr int kFramesPerBuffer = ToneMixer::kFramesPerBuffer;  // 10 ms
    static constexpr int kBufferCount = 2;
    static constexpr int kMaxSounds = ToneMixer::kMaxSounds;
    static constexpr std::chrono::milliseconds kLateTone = ToneMixer::kLateTone;
    static constexpr std::chrono::milliseconds kIdlePause{3000};

  private:
    SoundPlayMixer() = default;
    static SoundPlayMixer* makeInstance();
    void ensureThread();
    void controlThread();
    const std::vector<int16_t>* tone(int32_t tag);
    // Control thread, m_threadLock held: plays the stream until the player stops,
    // pausing it while idle.
    void serveStream(AudioOutputStream& stream, std::unique_lock<std::mutex>& lock);
    // Tells the control thread that a tone was asked for.
    void wakeStream();
    // The stream's handler, on the audio thread: ToneMixer::mix.
    static void fill(void* user, int16_t* samples, int frames);

    AudioSettings m_settings = AudioSettings::portAudio();

    // The tone files' pattern, and the decoded tones by tag: written once each under
    // m_toneLock, freed with the player.
    std::mutex m_toneLock;
    QString m_pattern = QStringLiteral(":/sounds/%1_mus.mp3");
    std::array<std::unique_ptr<std::vector<int16_t>>, 13> m_tones;
    std::array<bool, 13> m_toneMissing{};

    ToneMixer m_mixer;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_paused{false};
    std::mutex m_threadLock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_pressed = false;  // a tone was asked for since the control thread last looked
    std::chrono::milliseconds m_idlePause = kIdlePause;
    std::thread m_thread;
};
