// SoundChannel: the media side of one call. It sends the caller's encoded speech to the
// media server as one UDP packet every 20 ms, receives the other side's packets into its
// jitter buffer, and connects the audio device: playback pulls, decodes and plays one
// packet every 20 ms; capture collects 48 kHz audio in a ring, cuts it into 20 ms pieces,
// converts each to an 8 kHz frame and hands it to the echo canceller.
//
// Threads:
//  - the control thread (the call manager's): construction, createByServer/createBySocket,
//    start, stop, destruction. start() returns at once with media running; stop() returns
//    after every channel thread and audio callback has ended.
//  - the send thread (ThreadSend, "np-send") and the receive thread (ThreadRecv,
//    "np-recv"), started by start(). Neither polls: the send thread sleeps until its next
//    packet time and then in the echo canceller's Out until a frame is ready; the receive
//    thread sleeps in recvfrom(). stop() wakes both at once and joins them.
//  - the audio device's output thread (readPalyerData) and input thread (writeRecordData).
//    These must not allocate or block beyond the jitter lock and the echo canceller's
//    queue locks.
//  - superviseAudio() runs on the control thread while the channel runs (the call manager
//    calls it a few times a second); it reopens a failed or silent audio direction.
//  - statistics() may be called from any thread at any time; it reads atomics only.
//
// One channel runs at a time: the run flag is process-wide (getSoundChannelStartFlag).
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "AudioDevice.h"
#include "CaptureRing.h"
#include "MediaPacket.h"
#include "PlayoutDelayMeter.h"
#include "PlayoutMode.h"
#include "ThreadSafety.h"
#include "WakeEvent.h"

class JitterBuffer;
class LowDelayPlayout;
class FarEndActivity;
class AEC;
class AGC;
class G729Decoder;

// Counters of a running channel, read without locks.
struct SoundChannelStats {
    std::uint64_t packetsSent = 0;
    std::uint64_t packetsReceived = 0;  // accepted from the media server
    std::uint64_t packetsDropped = 0;   // foreign source, malformed, or held (MediaPacket.h)
    std::uint64_t packetsRebuilt = 0;   // rebuilt from the next packet's redundant payload
    std::uint64_t packetsLate = 0;      // arrived after a newer one: dropped (low delay:
                                        // played if its slot had not passed)
    std::uint64_t resynchronised = 0;   // times another numbering replaced the one played
    std::uint64_t playoutReads = 0;     // playback buffers produced (priming included)
    std::uint64_t concealedReads = 0;   // of those, found no frame: concealed by the decoder
    std::uint64_t missingReads = 0;     // of those, the slot of a number missing in sequence
    std::uint64_t staleFrames = 0;      // frames discarded at playout: their slot had passed
    std::uint64_t overflowFrames = 0;   // frames discarded by a push into a full jitter buffer
    std::uint64_t trimmedFrames = 0;    // frames discarded when the jitter depth was lowered
    std::uint64_t skippedGaps = 0;      // missing numbers skipped by a full buffer, unconcealed
    std::uint64_t captureFrames = 0;    // 8 kHz frames given to the echo canceller
    std::uint64_t audioReopens = 0;     // audio directions reopened after a device failure
    // Sound lost: a direction without a working stream (it failed, stalled, or could not be
    // opened again). audioGapMs is the time so far without sound in either direction;
    // audioLostForMs how long the current loss has lasted, while audioLost.
    bool audioLost = false;
    std::uint64_t audioGapMs = 0;
    std::uint64_t audioLostForMs = 0;
    int jitterDepth = 0;     // frames stored in the jitter buffer now
    int maxJitterDepth = 0;  // largest depth seen
    // The playout: its mode, and how long the played frames waited between arrival and
    // playback. Low delay also counts the frames it dropped and the slots it added in
    // silences, and gives the delay it aims at.
    PlayoutMode playoutMode = PlayoutMode::Standard;
    PlayoutDelaySummary playoutDelay;
    std::uint64_t playoutDropped = 0;
    std::uint64_t playoutStretched = 0;
    int playoutTargetMs = 0;
};

class SoundChannel {
  public:
    // `init`: prepares the audio formats and the jitter buffer; opens nothing. The playout
    // mode is the settings' (standard when unset).
    explicit SoundChannel(AudioSettings settings = {});
    // A channel on a device made elsewhere (tests, benchmarks).
    explicit SoundChannel(std::shared_ptr<AudioDevice> device);
    ~SoundChannel();  // stop(), then releases the jitter buffer
    SoundChannel(const SoundChannel&) = delete;
    SoundChannel& operator=(const SoundChannel&) = delete;

    // Records the media server (dotted IPv4 text, port), opens a UDP socket bound to an
    // ephemeral port and turns redundancy on. Returns whether the socket is open; without
    // one the channel neither sends nor receives. Only datagrams from that address and
    // port are taken as media, and only those MediaPacketFilter accepts; the rest are
    // counted as dropped.
    bool createByServer(const std::string& host, int32_t port);
    // Adopts an open UDP socket made elsewhere (it is closed by stop()), with a receive
    // time-out of 60 s. Returns false if the time-out cannot be set (socket not adopted).
    bool createBySocket(int sockfd, const sockaddr_in& server, bool plcMode);

    // Starts media: decoder, echo canceller, gain control, playback then capture, posts
    // "nfSoundStart", then the receive and send threads. The arguments are not used.
    // Throws AudioOutputError when playback cannot be started (the channel should then be
    // stopped). A capture failure is logged ("startMicrophone:失败.") and the call goes on.
    void start(const std::string& host = {}, int32_t port = 0);
    // Before start(): how the call plays (standard unless set). Low delay uses the
    // adaptive playout, playback buffers of kLowDelayPlaybackFormat and a queue of one
    // frame into the sender.
    void setPlayoutMode(PlayoutMode mode) { m_playoutMode = mode; }
    PlayoutMode playoutMode() const { return m_playoutMode; }
    // Ends media and posts "nfSoundStop". Safe to call more than once.
    void stop();

    // Control thread, a few times a second while running: a direction whose stream has
    // ended on an error, or whose handler has not run for kAudioStallLimit, is reopened,
    // on the system's default device (the chosen device may have gone away). A direction
    // that ran and cannot be reopened (the sound server is gone) is tried again after
    // kAudioRetryFirst, then at doubling intervals up to kAudioRetryMost, until it opens.
    // The network side and the echo canceller carry on untouched. Returns the directions
    // reopened (bit 0 playback, bit 1 capture).
    int superviseAudio();
    static constexpr std::chrono::milliseconds kAudioRetryFirst{250};
    static constexpr std::chrono::milliseconds kAudioRetryMost{500};
    static constexpr std::chrono::milliseconds kAudioStallLimit{1000};
    // A stream opened on a sound server may take over a second to run its first handler
    // (1.5 s seen through ALSA's pulse plugin): until then it is given this long.
    static constexpr std::chrono::milliseconds kAudioStartLimit{5000};

    // The process-wide run flag: 1 while a channel runs.
    static std::uint8_t getSoundChannelStartFlag();

    SoundChannelStats statistics() const;
    // Local UDP port of the socket, 0 when none (tests, diagnostics).
    int localPort() const;

    // The audio operations, called by the device's handlers.
    // Output thread: produces 160 samples for playback.
    void readPalyerData(int16_t* samples);
    // Input thread: stores captured bytes and processes one complete 20 ms piece.
    void writeRecordData(const std::uint8_t* bytes, int n);
    // Send thread: sends one packet with the payload and the previous payload (20 bytes
    // each). Nothing is sent without a socket or while the run flag is clear.
    void writePayload(const std::uint8_t* payload, const std::uint8_t* previous);

  private:
    void initAudioSession();
    void startPlayer();
    void stopPlayer();
    void startMicrophone();
    void stopMicrophone();
    static void PlayerHandler(void* user, int16_t* samples, int frames);
    static void RecordHandler(void* user, const int16_t* samples, int frames);
    void ThreadSend();
    void ThreadRecv();
    void pushJitter(const MediaPacketFilter::Result& accepted);
    void pushLate(const std::uint8_t* frame);  // low delay: a late frame, for its slot
    void closeSocket();

    // Audio side.
    std::shared_ptr<AudioDevice> m_device;
    AudioStreamFormat m_recordFormat{};
    AudioStreamFormat m_playerFormat{};
    std::unique_ptr<AudioInputStream> mRecord;
    std::unique_ptr<AudioOutputStream> mPlayer;
    // Progress of one direction's handler, as seen by superviseAudio (control thread).
    struct AudioWatch {
        std::uint64_t count = 0;
        std::chrono::steady_clock::time_point since{};
        bool running = false;  // the handler has run since the stream was opened
    };
    bool audioStalled(AudioWatch& watch, std::uint64_t count,
                      std::chrono::steady_clock::time_point now);
    // When a direction that has no stream is next tried, and the wait after that.
    struct AudioRetry {
        std::chrono::steady_clock::time_point at{};
        std::chrono::milliseconds wait{0};
    };
    void scheduleRetry(AudioRetry& retry, std::chrono::steady_clock::time_point now);
    // Opens the direction again; true when it has a started stream.
    bool reopenPlayer();
    bool reopenMicrophone();
    // Keeps the time without sound: lost while a direction has no running stream, since
    // the last time its handler was seen running.
    void trackAudioLoss(std::chrono::steady_clock::time_point now);
    AudioWatch m_playWatch;
    AudioWatch m_recordWatch;
    AudioRetry m_playRetry;
    AudioRetry m_recordRetry;
    bool m_playEverRan = false;  // the direction's handler has run in this call
    bool m_recordEverRan = false;
    // Steady-clock nanoseconds at which the current loss began (0: sound now), and the
    // nanoseconds of the losses that have ended.
    std::atomic<std::int64_t> m_audioLostSince{0};
    std::atomic<std::int64_t> m_audioGapNs{0};
    std::atomic<std::uint64_t> m_audioReopens{0};
    CaptureRing m_capture;  // the 5000-byte ring, the piece and frame buffers, the resampler
    std::unique_ptr<G729Decoder> decoderChannelContext;
    // A change of stream (the receive rule's resynchronisation) starts a fresh decoder at
    // the new stream's first frame, so that what the old stream left in the decoder's
    // state (a forged stream's noise) does not go on sounding. The receive thread writes
    // the first number, then counts the change; the audio thread swaps in one of the
    // decoders made at start (no allocation there), as long as there is one left.
    static constexpr int kFreshDecoders = 4;
    std::array<std::unique_ptr<G729Decoder>, kFreshDecoders> m_freshDecoders;
    std::atomic<std::uint32_t> m_newStreamFrom{0};
    std::atomic<int> m_streamChanges{0};
    int m_streamChangesDecoded = 0;  // audio thread
    int m_freshDecodersUsed = 0;     // audio thread

    // Network side.
    std::unique_ptr<JitterBuffer> mJitterBuffer NP_PT_GUARDED_BY(mLockJitter);
    // Low delay only: made by start(), released by the destructor.
    PlayoutMode m_playoutMode = PlayoutMode::Standard;
    std::unique_ptr<LowDelayPlayout> mLowDelay NP_PT_GUARDED_BY(mLockJitter);
    std::unique_ptr<FarEndActivity> m_farEnd;  // output thread, while running
    PlayoutDelayMeter m_delayMeter;            // arrivals under mLockJitter; the figures atomic
    std::atomic<std::uint64_t> m_playoutDropped{0}, m_playoutStretched{0};
    std::atomic<int> m_playoutTargetMs{0};
    std::unique_ptr<AEC> aec;
    std::unique_ptr<AGC> agc;
    std::atomic<int> mSockfd{0};
    std::atomic<int> mThreads{0};
    std::atomic<int32_t> mSequence{0};
    sockaddr_in mSeverAddr{};
    Mutex mLockJitter;
    bool mPlcMode = false;
    WakeEvent m_sendWake;  // ends the send thread's pacing sleep (stop)
    std::thread m_sendThread;
    std::thread m_recvThread;

    static std::atomic<std::uint8_t> mStop;

    struct Counters {
        std::atomic<std::uint64_t> sent{0}, received{0}, dropped{0}, rebuilt{0}, late{0},
            resynchronised{0}, reads{0}, concealed{0}, captured{0}, missing{0}, stale{0},
            overflow{0}, trimmed{0}, skipped{0};
        std::atomic<int> depth{0}, maxDepth{0};
    };
    Counters m_stats;
};
