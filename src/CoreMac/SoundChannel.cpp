#include "SoundChannel.h"

#include <arpa/inet.h>
#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "AEC.h"
#include "AGC.h"
#include "AudioOutputError.h"
#include "FarEndActivity.h"
#include "G729Codec.h"
#include "JitterBuffer.h"
#include "Log.h"
#include "LowDelayPlayout.h"
#include "NotificationCenter.h"

std::atomic<std::uint8_t> SoundChannel::mStop{0};

namespace {

constexpr std::int64_t kPacketTimeNs = 20000000;  // one packet time, 20 ms
// A frame that took longer than this to come was waited for.
constexpr std::int64_t kFrameWaitedNs = 1000000;
constexpr int kWindowPasses = 100;  // k runs 0..100: 101 passes per schedule window

void raiseMax(std::atomic<int>& max, int value) {
    int seen = max.load(std::memory_order_relaxed);
    while (value > seen && !max.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

SoundChannel::SoundChannel(AudioSettings settings) : SoundChannel(makeAudioDevice(settings)) {
    m_playoutMode = settings.playout.value_or(PlayoutMode::Standard);
}

SoundChannel::SoundChannel(std::shared_ptr<AudioDevice> device)
    : m_device(std::move(device)), mJitterBuffer(std::make_unique<JitterBuffer>()) {
    initAudioSession();
}

SoundChannel::~SoundChannel() {
    stop();
}

void SoundChannel::initAudioSession() {
    m_playerFormat = kPlaybackFormat;
    m_recordFormat = kCaptureFormat;
}

bool SoundChannel::createByServer(const std::string& host, int32_t port) {
    closeSocket();
    mSeverAddr = {};
    mSeverAddr.sin_family = AF_INET;
    mSeverAddr.sin_port = htons(std::uint16_t(port));
    mPlcMode = true;
    if (port < 1 || port > 65535) {
        diagLogf("SoundChannel: bad media server port %d", port);
        return false;
    }
    if (inet_pton(AF_INET, host.c_str(), &mSeverAddr.sin_addr) != 1) {
        diagLogf("SoundChannel: bad media server address \"%s\"", host.c_str());
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        diagLogf("SoundChannel: socket: %s", std::strerror(errno));
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        diagLogf("SoundChannel: bind: %s", std::strerror(errno));
        ::close(fd);
        return false;
    }
    mSockfd.store(fd);
    return true;
}

bool SoundChannel::createBySocket(int sockfd, const sockaddr_in& server, bool plcMode) {
    timeval timeout{60, 0};
    if (setsockopt(sockfd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        std::perror("setsockopt");
        return false;
    }
    closeSocket();
    mSockfd.store(sockfd);
    mSeverAddr = server;
    mPlcMode = plcMode;
    return true;
}

void SoundChannel::start(const std::string& /*host*/, int32_t /*port*/) {
    if (m_sendThread.joinable() || m_recvThread.joinable()) return;  // not restarted
    mStop.store(1);
    decoderChannelContext = std::make_unique<G729Decoder>();
    for (std::unique_ptr<G729Decoder>& fresh : m_freshDecoders)
        fresh = std::make_unique<G729Decoder>();
    m_streamChangesDecoded = m_streamChanges.load();
    m_freshDecodersUsed = 0;
    aec = std::make_unique<AEC>();
    agc = std::make_unique<AGC>();
    if (m_playoutMode == PlayoutMode::LowDelay) {
        m_playerFormat = kLowDelayPlaybackFormat;
        aec->SetOutFill(1);
        m_farEnd = std::make_unique<FarEndActivity>();
        MutexLock lock(mLockJitter);
        mLowDelay = std::make_unique<LowDelayPlayout>();
    }
    if (!m_capture.open()) diagLog("SoundChannel: resampler could not be made");
    m_capture.reset();

    startPlayer();  // throws AudioOutputError
    startMicrophone();
    const auto now = std::chrono::steady_clock::now();
    m_playWatch = {m_stats.reads.load(), now, false};
    m_recordWatch = {m_stats.captured.load(), now, false};
    m_playRetry = m_recordRetry = {};
    m_playEverRan = m_recordEverRan = false;

    NotificationCenter::defaultCenter().post(nf::kSoundStart);
    m_recvThread = std::thread(&SoundChannel::ThreadRecv, this);
    m_sendThread = std::thread(&SoundChannel::ThreadSend, this);
}

void SoundChannel::stop() {
    // A diagnostic line, to the log as every other; standard output stays the programs'.
    diagLog("stop sound channel");
    mStop.store(0);
    // Every channel thread is woken where it waits: the send thread in its pacing sleep
    // or in the echo canceller's Out, the receive thread in recvfrom(). close() does not
    // wake a thread blocked in recvfrom() on Linux; shutdown() does. The descriptor itself
    // is closed below, once both channel threads have ended.
    m_sendWake.notify();
    if (aec) aec->CancelOut();
    const int fd = mSockfd.load();
    if (fd != 0) ::shutdown(fd, SHUT_RDWR);
    stopPlayer();
    stopMicrophone();
    decoderChannelContext.reset();
    if (m_recvThread.joinable()) m_recvThread.join();
    for (std::unique_ptr<G729Decoder>& fresh : m_freshDecoders) fresh.reset();
    if (m_sendThread.joinable()) m_sendThread.join();
    closeSocket();
    if (aec) {
        aec->Stop();
        aec.reset();
    }
    agc.reset();
    m_farEnd.reset();
    m_capture.close();
    NotificationCenter::defaultCenter().post(nf::kSoundStop);
}

bool SoundChannel::audioStalled(AudioWatch& watch, std::uint64_t count,
                                std::chrono::steady_clock::time_point now) {
    if (count != watch.count) {
        watch = {count, now, true};
        return false;
    }
    return now - watch.since >= (watch.running ? kAudioStallLimit : kAudioStartLimit);
}

int SoundChannel::superviseAudio() {
    if (mStop.load() != 1 || !m_sendThread.joinable()) return 0;
    int reopened = 0;
    const auto now = std::chrono::steady_clock::now();
    // A device that went away shows in one of two ways, depending on the host: an ALSA
    // error ends the stream; a sound server that moves or drops the stream leaves it
    // running without callbacks for a while. Either way, a chosen device gives way to the
    // default one at once. A failed stream of the default device is reopened once per
    // stall period; a silent one is left running, since reopening the same device would
    // find the same silence. A direction that ran in this call and now has no stream (it
    // could not be reopened: the sound server is gone, say) is tried again with backoff
    // until it opens; one that never ran (no microphone at all) is left alone.
    if (mPlayer) {
        const bool failed = mPlayer->failed();
        const bool stalled = audioStalled(m_playWatch, m_stats.reads.load(), now);
        if (failed || stalled) {
            const bool moved = m_device->useDefaultDevice(false);
            if (moved || (failed && stalled)) {
                diagLogf("SoundChannel: playback %s; reopening it", failed ? "failed" : "stalled");
                stopPlayer();
                if (!reopenPlayer()) scheduleRetry(m_playRetry = {}, now);
                reopened |= 1;
            }
            if (moved || stalled) m_playWatch = {m_stats.reads.load(), now, false};
        }
    } else if (m_playEverRan && now >= m_playRetry.at) {
        if (reopenPlayer()) {
            diagLog("SoundChannel: playback reopened");
            m_playWatch = {m_stats.reads.load(), now, false};
            reopened |= 1;
        } else {
            scheduleRetry(m_playRetry, now);
        }
    }
    if (mRecord) {
        const bool failed = mRecord->failed();
        const bool stalled = audioStalled(m_recordWatch, m_stats.captured.load(), now);
        if (failed || stalled) {
            const bool moved = m_device->useDefaultDevice(true);
            if (moved || (failed && stalled)) {
                diagLogf("SoundChannel: capture %s; reopening it", failed ? "failed" : "stalled");
                stopMicrophone();
                if (!reopenMicrophone()) scheduleRetry(m_recordRetry = {}, now);
                reopened |= 2;
            }
            if (moved || stalled) m_recordWatch = {m_stats.captured.load(), now, false};
        }
    } else if (m_recordEverRan && now >= m_recordRetry.at) {
        if (reopenMicrophone()) {
            diagLog("SoundChannel: capture reopened");
            m_recordWatch = {m_stats.captured.load(), now, false};
            reopened |= 2;
        } else {
            scheduleRetry(m_recordRetry, now);
        }
    }
    if (reopened) m_audioReopens.fetch_add(1);
    trackAudioLoss(now);
    return reopened;
}

void SoundChannel::scheduleRetry(AudioRetry& retry, std::chrono::steady_clock::time_point now) {
    retry.wait =
        retry.wait.count() == 0 ? kAudioRetryFirst : std::min(2 * retry.wait, kAudioRetryMost);
    retry.at = now + retry.wait;
}

bool SoundChannel::reopenPlayer() {
    try {
        startPlayer();
    } catch (const AudioOutputError& e) {
        mPlayer.reset();
        diagLogf("SoundChannel: playback not reopened: %s", e.what());
        return false;
    }
    return true;
}

bool SoundChannel::reopenMicrophone() {
    startMicrophone();
    return mRecord != nullptr;
}

void SoundChannel::trackAudioLoss(std::chrono::steady_clock::time_point now) {
    // A direction is without sound while it has no stream, its stream has failed, or its
    // handler has not run since it was (re)opened or for the stall limit.
    const auto out = [&](bool hasStream, bool failed, const AudioWatch& watch) {
        return !hasStream || failed || !watch.running || now - watch.since >= kAudioStallLimit;
    };
    // A direction that has not run at all in this call (no microphone, say) is no loss.
    m_playEverRan = m_playEverRan || m_playWatch.running;
    m_recordEverRan = m_recordEverRan || m_recordWatch.running;
    const bool playOut =
        m_playEverRan && out(mPlayer != nullptr, mPlayer && mPlayer->failed(), m_playWatch);
    const bool recordOut =
        m_recordEverRan && out(mRecord != nullptr, mRecord && mRecord->failed(), m_recordWatch);
    const auto ns = [](std::chrono::steady_clock::time_point t) {
        return std::int64_t(
            std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
    };
    const std::int64_t since = m_audioLostSince.load();
    if (playOut || recordOut) {
        if (since == 0) {
            // From when the handler that stopped was last seen running.
            auto from = now;
            if (playOut) from = std::min(from, m_playWatch.since);
            if (recordOut) from = std::min(from, m_recordWatch.since);
            m_audioLostSince.store(std::max<std::int64_t>(1, ns(from)));
            diagLog("SoundChannel: sound lost");
        }
    } else if (since != 0) {
        m_audioGapNs.fetch_add(ns(now) - since);
        m_audioLostSince.store(0);
        diagLog("SoundChannel: sound back");
    }
}

std::uint8_t SoundChannel::getSoundChannelStartFlag() {
    return mStop.load();
}

void SoundChannel::closeSocket() {
    const int fd = mSockfd.exchange(0);
    if (fd != 0) ::close(fd);
}

int SoundChannel::localPort() const {
    const int fd = mSockfd.load();
    if (fd == 0) return 0;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

SoundChannelStats SoundChannel::statistics() const {
    SoundChannelStats s;
    s.packetsSent = m_stats.sent.load();
    s.packetsReceived = m_stats.received.load();
    s.packetsDropped = m_stats.dropped.load();
    s.packetsRebuilt = m_stats.rebuilt.load();
    s.packetsLate = m_stats.late.load();
    s.resynchronised = m_stats.resynchronised.load();
    s.playoutReads = m_stats.reads.load();
    s.concealedReads = m_stats.concealed.load();
    s.captureFrames = m_stats.captured.load();
    s.missingReads = m_stats.missing.load();
    s.staleFrames = m_stats.stale.load();
    s.overflowFrames = m_stats.overflow.load();
    s.trimmedFrames = m_stats.trimmed.load();
    s.skippedGaps = m_stats.skipped.load();
    s.audioReopens = m_audioReopens.load();
    const std::int64_t lostSince = m_audioLostSince.load();
    const std::int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
    const std::int64_t lostFor = lostSince == 0 ? 0 : std::max<std::int64_t>(0, nowNs - lostSince);
    s.audioLost = lostSince != 0;
    s.audioLostForMs = std::uint64_t(lostFor / 1000000);
    s.audioGapMs = std::uint64_t((m_audioGapNs.load() + lostFor) / 1000000);
    s.jitterDepth = m_stats.depth.load();
    s.maxJitterDepth = m_stats.maxDepth.load();
    s.playoutMode = m_playoutMode;
    s.playoutDelay = m_delayMeter.Summary();
    s.playoutDropped = m_playoutDropped.load(std::memory_order_relaxed);
    s.playoutStretched = m_playoutStretched.load(std::memory_order_relaxed);
    s.playoutTargetMs = m_playoutTargetMs.load(std::memory_order_relaxed);
    return s;
}

// ---- playback ----

void SoundChannel::startPlayer() {
    int status = 0;
    mPlayer = m_device->newOutput(m_playerFormat, &SoundChannel::PlayerHandler, this, status);
    if (!mPlayer) throw AudioOutputError("AudioQueueNewOutput failed: %d", status);
    if ((status = mPlayer->setVolume(1.0f)) != 0) {
        mPlayer.reset();
        throw AudioOutputError("AudioQueueSetParameter failed: %d", status);
    }
    // Prime every buffer before the stream starts: the first 80 ms are concealment, since
    // nothing has been received yet.
    std::array<int16_t, CaptureRing::kFrameSamples> buffer{};
    for (int i = 0; i < m_playerFormat.bufferCount; ++i) {
        readPalyerData(buffer.data());
        if ((status = mPlayer->enqueue(buffer.data())) != 0) {
            mPlayer.reset();
            throw AudioOutputError("AudioQueueAllocateBuffer failed: %d", status);
        }
    }
    if ((status = mPlayer->start()) != 0) {
        mPlayer.reset();
        throw AudioOutputError("AudioQueueStart failed: %d", status);
    }
}

void SoundChannel::stopPlayer() {
    if (!mPlayer) return;
    mPlayer->stop();
    mPlayer.reset();
}

void SoundChannel::PlayerHandler(void* user, int16_t* samples, int frames) {
    if (frames != CaptureRing::kFrameSamples) {
        std::memset(samples, 0, std::size_t(frames) * sizeof(int16_t));
        return;
    }
    static_cast<SoundChannel*>(user)->readPalyerData(samples);
}

void SoundChannel::readPalyerData(int16_t* samples) {
    std::uint8_t frame[kPacketSize] = {};
    JitterBuffer::Read read;
    int depth;
    std::uint64_t stale, trimmed, skipped;
    {
        MutexLock lock(mLockJitter);
        const std::int64_t now = WakeEvent::nowNs();
        if (mLowDelay) {
            // Low delay: the adaptive playout, which changes its delay in the far end's
            // silences only.
            const auto r = mLowDelay->ReadNext(frame, now, m_farEnd && m_farEnd->Silent());
            read = r == LowDelayPlayout::Read::Frame     ? JitterBuffer::Read::Frame
                   : r == LowDelayPlayout::Read::Missing ? JitterBuffer::Read::Missing
                                                         : JitterBuffer::Read::Empty;
            depth = mLowDelay->GetCurDepth();
            stale = mLowDelay->GetStaleCount();
            m_playoutDropped.store(mLowDelay->GetDroppedInSilence(), std::memory_order_relaxed);
            m_playoutStretched.store(mLowDelay->GetStretched(), std::memory_order_relaxed);
            m_playoutTargetMs.store(int(mLowDelay->GetTargetNs() / 1000000),
                                    std::memory_order_relaxed);
            trimmed = 0;
            skipped = 0;
        } else {
            read = mJitterBuffer->ReadNext(frame);
            depth = mJitterBuffer->GetCurDepth();
            stale = mJitterBuffer->GetStaleCount();
            trimmed = mJitterBuffer->GetTrimmedCount();
            skipped = mJitterBuffer->GetSkippedCount();
        }
        if (read == JitterBuffer::Read::Frame) m_delayMeter.Played(get_sequence_id(frame), now);
    }
    const bool got = read == JitterBuffer::Read::Frame;
    m_stats.depth.store(depth, std::memory_order_relaxed);
    m_stats.stale.store(stale, std::memory_order_relaxed);
    m_stats.trimmed.store(trimmed, std::memory_order_relaxed);
    m_stats.skipped.store(skipped, std::memory_order_relaxed);
    m_stats.reads.fetch_add(1, std::memory_order_relaxed);
    if (!got) m_stats.concealed.fetch_add(1, std::memory_order_relaxed);
    if (read == JitterBuffer::Read::Missing)
        m_stats.missing.fetch_add(1, std::memory_order_relaxed);

    if (got) {
        // The first frame of a new stream: a fresh decoder from here on.
        const int changes = m_streamChanges.load(std::memory_order_acquire);
        if (changes != m_streamChangesDecoded &&
            std::int32_t(get_sequence_id(frame) -
                         m_newStreamFrom.load(std::memory_order_relaxed)) >= 0) {
            m_streamChangesDecoded = changes;
            if (m_freshDecodersUsed < kFreshDecoders)
                std::swap(decoderChannelContext, m_freshDecoders[m_freshDecodersUsed++]);
        }
    }
    if (decoderChannelContext && decoderChannelContext->IsValid()) {
        // Without a frame the decoder conceals each missing 10 ms from its own state.
        decoderChannelContext->Decode(frame + kPacketHeaderSize, !got, samples);
        decoderChannelContext->Decode(frame + kPacketHeaderSize + G729Decoder::kFrameBytes, !got,
                                      samples + G729Decoder::kFrameSamples);
    } else {
        std::memset(samples, 0, CaptureRing::kFrameSamples * sizeof(int16_t));
    }
    if (m_farEnd) m_farEnd->Note(samples);
    if (aec) aec->SpeakerSound(samples);
}

// ---- capture ----

void SoundChannel::startMicrophone() {
    int status = 0;
    mRecord = m_device->newInput(m_recordFormat, &SoundChannel::RecordHandler, this, status);
    if (!mRecord) {
        diagLog("startMicrophone:失败.");
        return;
    }
    if ((status = mRecord->setVolume(1.0f)) != 0)
        std::fprintf(stderr, "AudioQueueSetParameter err %d\n", status);
    if ((status = mRecord->start()) != 0) {
        mRecord.reset();
        diagLog("startMicrophone:失败.");
    }
}

void SoundChannel::stopMicrophone() {
    if (!mRecord) return;
    mRecord->stop();
    mRecord.reset();
}

void SoundChannel::RecordHandler(void* user, const int16_t* samples, int frames) {
    static_cast<SoundChannel*>(user)->writeRecordData(
        reinterpret_cast<const std::uint8_t*>(samples), frames * int(sizeof(int16_t)));
}

void SoundChannel::writeRecordData(const std::uint8_t* bytes, int n) {
    if (!m_capture.write(bytes, n)) return;
    m_stats.captured.fetch_add(1, std::memory_order_relaxed);
    int16_t* frame = m_capture.frame();
    // Gain control sits here, and only here: on the captured 8 kHz frame, before the echo
    // canceller copies it, so that its gain reaches the far end. The played reference
    // stays as decoded, and the gain moves by at most 0.1 per second, which the canceller
    // follows like a slowly changing echo path.
    if (agc) agc->Process(frame);
    if (aec) aec->MicSound(frame);
}

// ---- network ----

void SoundChannel::writePayload(const std::uint8_t* payload, const std::uint8_t* previous) {
    const int fd = mSockfd.load();
    if (fd == 0 || mStop.load() != 1) return;
    std::uint8_t packet[kRedundantPacketSize];
    const int length = buildMediaPacket(packet, std::uint32_t(mSequence.fetch_add(1)), payload,
                                        previous, mPlcMode);
    const ssize_t sent = sendto(fd, packet, std::size_t(length), 0,
                                reinterpret_cast<const sockaddr*>(&mSeverAddr), sizeof mSeverAddr);
    if (sent <= 0) {
        diagLog("## sendto failed ##");
        return;
    }
    m_stats.sent.fetch_add(1, std::memory_order_relaxed);
}

void SoundChannel::ThreadSend() {
    mThreads.fetch_add(1);
    pthread_setname_np(pthread_self(), "np-send");
    std::uint8_t payload[kPayloadSize] = {};
    std::uint8_t previous[kPayloadSize] = {};
    std::int64_t t0 = 0;
    int k = 0;
    // Which of the two waits of a pass comes first. A packet is never sent before its
    // time; when the encoder's frames come after that time (the capture's phase), the pass
    // waits for the frame alone instead of first sleeping to the time and then waiting,
    // so that it wakes once. The phase is followed: a frame that was there before its
    // time turns the order back.
    bool frameFirst = false;
    for (;;) {
        // Read before the run flag, so that stop()'s wake-up cannot fall between the test
        // and the sleep.
        const std::uint32_t seen = m_sendWake.epoch();
        if (mStop.load() != 1) break;
        const std::int64_t now = WakeEvent::nowNs();
        if (k == 0) t0 = now;
        // Pass k belongs at t0 + k packet times. A thread that is behind, or more than one
        // packet time ahead, does not sleep; stop() ends the sleep at once. True when it
        // slept.
        const std::int64_t due = t0 + k * kPacketTimeNs;
        const auto pace = [&] {
            const std::int64_t wait = due - WakeEvent::nowNs();
            if (k == 0 || wait <= 0 || wait >= kPacketTimeNs) return false;
            m_sendWake.waitUntil(seen, due);
            return true;
        };
        if (!frameFirst) pace();
        const std::int64_t asked = WakeEvent::nowNs();
        const bool got = aec && aec->Out(payload);
        if (frameFirst) {
            if (pace()) frameFirst = false;  // the frame came before its time
        } else if (got && WakeEvent::nowNs() - asked > kFrameWaitedNs) {
            frameFirst = true;  // the pass waited for the frame after its time
        }
        if (got) {
            writePayload(payload, previous);
            std::memcpy(previous, payload, kPayloadSize);
        }
        k = k >= kWindowPasses ? 0 : k + 1;
    }
    mThreads.fetch_sub(1);
}

void SoundChannel::pushJitter(const MediaPacketFilter::Result& accepted) {
    int depth;
    std::uint64_t overflow, trimmed;
    {
        MutexLock lock(mLockJitter);
        const std::int64_t now = WakeEvent::nowNs();
        for (int i = 0; i < accepted.frameCount; ++i)
            m_delayMeter.Arrived(get_sequence_id(accepted.frames[i]), now);
        if (mLowDelay) {
            // Only the packet that just came tells its transit: a frame rebuilt from its
            // redundancy, or held while its stream was a contender, came earlier.
            for (int i = 0; i < accepted.frameCount; ++i)
                mLowDelay->Push(accepted.frames[i], kPacketSize, now, i == accepted.frameCount - 1);
            depth = mLowDelay->GetCurDepth();
            overflow = 0;
            trimmed = 0;
        } else {
            depth = pushAccepted(*mJitterBuffer, accepted);
            overflow = mJitterBuffer->GetOverflowCount();
            trimmed = mJitterBuffer->GetTrimmedCount();
        }
    }
    m_stats.depth.store(depth, std::memory_order_relaxed);
    m_stats.overflow.store(overflow, std::memory_order_relaxed);
    m_stats.trimmed.store(trimmed, std::memory_order_relaxed);
    raiseMax(m_stats.maxDepth, depth);
}

void SoundChannel::pushLate(const std::uint8_t* frame) {
    int depth;
    {
        MutexLock lock(mLockJitter);
        if (!mLowDelay) return;
        const std::int64_t now = WakeEvent::nowNs();
        m_delayMeter.Arrived(get_sequence_id(frame), now);
        mLowDelay->Push(frame, kPacketSize, now);
        depth = mLowDelay->GetCurDepth();
    }
    m_stats.depth.store(depth, std::memory_order_relaxed);
    raiseMax(m_stats.maxDepth, depth);
}

void SoundChannel::ThreadRecv() {
    mThreads.fetch_add(1);
    pthread_setname_np(pthread_self(), "np-recv");
    const int fd = mSockfd.load();
    if (fd != 0) {
        MediaPacketFilter filter(mPlcMode);
        std::uint8_t buffer[256];
        while (mStop.load() == 1) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            const ssize_t n =
                recvfrom(fd, buffer, 255, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (n == 0 && fromLen == 0) break;  // shut down by stop()
            // Media comes from the address and port the server announced, the port packets
            // are sent to: any other sender is foreign, on the server's host or not.
            if (fromLen < sizeof from || from.sin_family != AF_INET ||
                from.sin_addr.s_addr != mSeverAddr.sin_addr.s_addr ||
                from.sin_port != mSeverAddr.sin_port) {
                m_stats.dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            const auto arrival = std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
            const MediaPacketFilter::Result r = filter.accept(buffer, int(n), arrival.count());
            if (r.verdict == MediaPacketFilter::Verdict::Malformed ||
                r.verdict == MediaPacketFilter::Verdict::Held) {
                m_stats.dropped.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (r.verdict == MediaPacketFilter::Verdict::Late) {
                // Low delay: a late packet is still played if its slot has not passed
                // (counted once it is stored, as received packets are).
                if (m_playoutMode == PlayoutMode::LowDelay) pushLate(r.lateFrame);
                m_stats.late.fetch_add(1, std::memory_order_release);
                continue;
            }
            if (r.resynchronised && r.frameCount > 0) {
                // Where the audio thread starts a fresh decoder.
                m_newStreamFrom.store(get_sequence_id(r.frames[0]), std::memory_order_relaxed);
                m_streamChanges.fetch_add(1, std::memory_order_release);
            }
            pushJitter(r);
            // Counted once the frames are in the jitter buffer (release: a reader that sees
            // the count also sees the depth that goes with it).
            if (r.rebuilt) m_stats.rebuilt.fetch_add(1, std::memory_order_relaxed);
            if (r.resynchronised) m_stats.resynchronised.fetch_add(1, std::memory_order_relaxed);
            m_stats.received.fetch_add(1, std::memory_order_release);
        }
    }
    // Ends the send thread too. The socket itself is closed by stop(), once both channel
    // threads have ended, so that no thread can use a descriptor after it was closed.
    mStop.store(0);
    mThreads.fetch_sub(1);
}
