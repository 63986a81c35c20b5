// The media side of one call on the service: a UDP socket of its own that answers the
// client's 27/47-byte media packets with packets of its own sequence and redundancy,
// sent to the address the client's packets come from. What it sends is an echo of the
// client's payloads (sent back as they come, or queued and sent on a timer of its own), a
// tone, silence, or the spoken menu (MenuSpeech: silence until the call is established,
// then the prompt, and after each key the keys so far, silence between), with seeded loss,
// jitter, reordering and duplication when asked.
//
// What it takes: datagrams from the signalling peer's address that MediaIntake takes,
// from one port of it, the media peer: at first the port of the first media packet heard.
// Packets from the address's other ports are counted as foreign and not echoed (each such
// source is logged once), but they are weighed: one whose packets keep coming in order,
// kSteadyRun at least, and more of them within the last kEvidenceWindow than the media
// peer's by over kEvidenceMargin, becomes the media peer (logged). So a few packets sent
// ahead of the client from another local port cannot take its call, and a client whose
// port really changes is followed. Anything else is counted and ignored.
//
// Threads: the server's loop thread only.
#pragma once

#include "MediaFrames.h"
#include "MenuSpeech.h"
#include "VoipOptions.h"

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

// The client's packets as the service takes them: shaped as media packets (27 or 47
// bytes, type 0x86, payload length 20), and numbered at most kMaxJump beyond the last
// one taken, unless kConfirmations consecutive numbers further ahead show that the
// client's numbering moved on (the last of them is taken, and the numbering followed).
// Earlier numbers are taken: the service echoes whatever order they come in.
class MediaIntake {
  public:
    static constexpr std::int64_t kMaxJump = 30;
    static constexpr int kConfirmations = 3;

    bool take(const std::uint8_t* packet, std::size_t length);

  private:
    bool m_started = false;
    std::int64_t m_last = 0;     // the highest number taken
    std::int64_t m_runLast = 0;  // the run of numbers far ahead: its last number
    int m_run = 0;               // and its length
};

// The packets of one source in order (each numbered above the one before, by at most
// kRunStep), and when the last of them came.
class SourceEvidence {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kSteadyRun = 5;
    static constexpr std::int64_t kRunStep = 4;
    static constexpr auto kEvidenceWindow = std::chrono::milliseconds(200);
    static constexpr int kEvidenceMargin = 2;

    // A packet numbered `seq` came at `now`; false when it is not in order (a new run
    // begins with it).
    void heard(std::int64_t seq, Clock::time_point now);
    // Packets in order within the window before `now`.
    int recent(Clock::time_point now) const;
    int run() const { return m_run; }
    // Whether this source's evidence outweighs `current`'s.
    bool outweighs(const SourceEvidence& current, Clock::time_point now) const {
        return m_run >= kSteadyRun && recent(now) > current.recent(now) + kEvidenceMargin;
    }

  private:
    static constexpr int kArrivals = 16;
    bool m_started = false;
    std::int64_t m_last = 0;
    int m_run = 0;
    Clock::time_point m_arrivals[kArrivals]{};
    int m_count = 0;
};

class MediaLeg {
  public:
    using Clock = std::chrono::steady_clock;

    // The keys of one call the menu speaks back: the last this many.
    static constexpr int kMaxKeys = 32;

    // Only datagrams from peerIp (the signalling peer) are taken. `menu`: the speech of
    // MediaMode::Menu (it outlives the leg); null in the other modes.
    MediaLeg(const VoipOptions& options, MediaMode mode, in_addr peerIp, std::uint64_t seed,
             const MenuSpeech* menu = nullptr);
    ~MediaLeg();
    MediaLeg(const MediaLeg&) = delete;
    MediaLeg& operator=(const MediaLeg&) = delete;

    bool open(const std::string& bindAddress, std::string* error);
    int fd() const { return m_fd; }
    std::uint16_t port() const { return m_port; }

    void onReadable(Clock::time_point now);
    void onTick(Clock::time_point now);
    // The next moment onTick has work, or time_point::max().
    Clock::time_point nextDeadline() const;

    // The call was established: the menu's prompt begins with the next payload sent.
    void answered();
    // A key of the established call: the menu gives up what it is saying and speaks the
    // keys of the call so far. Nothing in the other modes.
    void onKey(char key);

    // No media either way in [from, until) (fault tests).
    void pause(Clock::time_point from, Clock::time_point until) {
        m_pauseFrom = from;
        m_pauseUntil = until;
    }

    std::uint64_t received() const { return m_received; }
    std::uint64_t foreign() const { return m_foreign; }  // from another address or port
    std::uint64_t dropped() const { return m_dropped; }  // refused by MediaIntake
    std::uint64_t sent() const { return m_sent; }

  private:
    struct Pending {
        Clock::time_point at;
        std::uint8_t packet[47];
    };
    // A media packet from another port of the peer's address.
    void weighForeign(const sockaddr_in& from, const std::uint8_t* packet, std::size_t length,
                      Clock::time_point now);
    void queuePayload(const Payload& payload, Clock::time_point now);
    void sendNow(const std::uint8_t* packet, Clock::time_point now);
    // The menu's next payload: the prompt's, a word's, or `silence`.
    const Payload& nextMenuPayload(const Payload& silence);
    // The far end's own packet time (tone, silence, paced echo).
    std::chrono::nanoseconds packetTime() const;
    bool pausedAt(Clock::time_point now) const { return now >= m_pauseFrom && now < m_pauseUntil; }

    const VoipOptions& m_options;
    MediaMode m_mode;
    in_addr m_peerIp;
    std::mt19937_64 m_rng;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    bool m_havePeer = false;
    sockaddr_in m_peer{};
    MediaIntake m_intake;
    SourceEvidence m_peerEvidence;
    struct Contender {
        std::uint16_t port = 0;  // network byte order; 0: unused
        SourceEvidence evidence;
    };
    static constexpr int kContenders = 3;
    Contender m_contenders[kContenders];
    std::vector<std::uint16_t> m_loggedForeign;  // ports logged once (at most kMaxLogged)
    std::uint32_t m_sequence = 0;
    bool m_jumped = false;  // the fault test's jump in numbering was made
    Payload m_previous{};
    std::vector<Pending> m_pending;
    std::deque<Payload> m_heard;  // paced echo: heard, not yet sent
    Clock::time_point m_paceStart{};
    std::int64_t m_paced = 0;  // signed: due times before and after now compare right
    // The menu: what it is saying, how far into it (payloads of the prompt or of the
    // word), which key's word; the keys of the call, the last kMaxKeys.
    enum class Saying { Nothing, Prompt, Keys };
    const MenuSpeech* m_menu;
    Saying m_saying = Saying::Nothing;
    std::size_t m_sayingAt = 0;
    int m_keyWord = 0;
    char m_keys[kMaxKeys] = {};
    int m_keyCount = 0;
    Clock::time_point m_pauseFrom = Clock::time_point::max();
    Clock::time_point m_pauseUntil = Clock::time_point::max();
    std::uint64_t m_received = 0, m_foreign = 0, m_dropped = 0, m_sent = 0;
};
