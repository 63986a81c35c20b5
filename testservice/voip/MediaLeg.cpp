/*
 * Receives one call's media packets and sends the service's own. open() comes first; onReadable()
 * then filters datagrams by address, port and numbering, and settles which port is the media peer.
 * Payloads, echoed on arrival or chosen by the timer in onTick(), go through queuePayload(), which
 * numbers them, applies the configured faults and puts them in m_pending. onTick() also sends what
 * is due there, and nextDeadline() tells the caller when to call it again. Nothing is paced or
 * sent until a first packet has named the peer.
 */
#include "MediaLeg.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
constexpr auto kPacketTime = std::chrono::milliseconds(20);
// Bounds the memory a long delay can take: at one packet per 20 ms, 256 are 5.12 s of sound.
constexpr std::size_t kMaxPending = 256;
// The paced echo's queue of heard payloads: 200 ms; when full the oldest gives way.
constexpr std::size_t kMaxHeard = 10;
}  // namespace

bool MediaIntake::take(const std::uint8_t* packet, std::size_t length) {
    // 27 bytes are a 7-byte header and one payload, 47 the same with a second payload. The length
    // is tested first, so the header bytes are read only when present.
    if ((length != 27 && length != 47) || packet[0] != 0x86 || packet[6] != 20) return false;
    const std::int64_t seq =
        std::int64_t(std::uint32_t(packet[2]) << 24 | std::uint32_t(packet[3]) << 16 |
                     std::uint32_t(packet[4]) << 8 | packet[5]);
    // With m_last at 100, 130 is taken at once. 131 and 132 are refused as the start of a run; 133
    // confirms it, is taken, and becomes m_last.
    if (m_started && seq - m_last > kMaxJump) {
        m_run = m_run > 0 && seq == m_runLast + 1 ? m_run + 1 : 1;
        m_runLast = seq;
        if (m_run < kConfirmations) return false;
        m_last = seq;  // the numbering moved on
    }
    // A packet in the normal range ends the run, so scattered far numbers cannot add up to a
    // confirmation.
    m_run = 0;
    if (!m_started || seq > m_last) m_last = seq;
    m_started = true;
    return true;
}

namespace {
// Reads bytes 2 to 5, so the packet's shape must have been checked: onReadable() calls it after
// take(), weighForeign() after shapedAsMedia().
std::int64_t sequenceOf(const std::uint8_t* packet) {
    return std::int32_t(std::uint32_t(packet[2]) << 24 | std::uint32_t(packet[3]) << 16 |
                        std::uint32_t(packet[4]) << 8 | packet[5]);
}
bool shapedAsMedia(const std::uint8_t* packet, std::size_t length) {
    return (length == 27 || length == 47) && packet[0] == 0x86 && packet[6] == 20;
}
constexpr std::size_t kMaxLogged = 16;
}  // namespace

// After number 10, 11 to 14 continue the run, while 15 or 9 starts a new one. A new run also
// forgets the earlier arrivals, so recent() counts packets of the present run only.
void SourceEvidence::heard(std::int64_t seq, Clock::time_point now) {
    const bool inOrder = m_started && seq > m_last && seq - m_last <= kRunStep;
    if (m_started && seq == m_last) return;  // a repeat adds nothing
    if (!inOrder) {
        m_run = 0;
        m_count = 0;
    }
    m_started = true;
    m_last = seq;
    ++m_run;
    // A ring: the 17th arrival overwrites the first, and m_count goes on counting.
    m_arrivals[m_count % kArrivals] = now;
    ++m_count;
}

int SourceEvidence::recent(Clock::time_point now) const {
    int n = 0;
    // Until the ring has filled, only its first m_count slots hold arrivals; the order of the
    // slots does not matter for counting.
    for (int i = 0; i < std::min(m_count, kArrivals); ++i)
        if (now - m_arrivals[i] < kEvidenceWindow) ++n;
    return n;
}

MediaLeg::MediaLeg(const VoipOptions& options, MediaMode mode, in_addr peerIp, std::uint64_t seed,
                   const MenuSpeech* menu)
    : m_options(options), m_mode(mode), m_peerIp(peerIp), m_rng(seed), m_menu(menu) {
    // From here on Menu mode implies a speech, which lets onKey() and nextMenuPayload() use m_menu
    // without a check.
    if (m_mode == MediaMode::Menu && m_menu == nullptr) m_mode = MediaMode::Silence;
}

MediaLeg::~MediaLeg() {
    if (m_fd < 0) return;
    ::close(m_fd);
    std::fprintf(
        stderr, "voip: media port %u: %llu received, %llu foreign, %llu dropped, %llu sent\n",
        static_cast<unsigned>(m_port), static_cast<unsigned long long>(m_received),
        static_cast<unsigned long long>(m_foreign), static_cast<unsigned long long>(m_dropped),
        static_cast<unsigned long long>(m_sent));
}

bool MediaLeg::open(const std::string& bindAddress, std::string* error) {
    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        *error = std::string("media socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 lets the system choose; getsockname() below reads the choice back into addr for
    // port().
    addr.sin_port = 0;
    // An address that does not parse as IPv4 binds all interfaces instead of failing.
    if (::inet_pton(AF_INET, bindAddress.c_str(), &addr.sin_addr) != 1)
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        *error = std::string("media bind: ") + std::strerror(errno);
        ::close(m_fd);
        // Keeps the destructor from closing the descriptor a second time.
        m_fd = -1;
        return false;
    }
    m_port = ntohs(addr.sin_port);
    return true;
}

void MediaLeg::onReadable(Clock::time_point now) {
    std::uint8_t buf[512];
    // At most 64 datagrams a call, so that a flood on one leg cannot hold up the caller; the rest
    // stay in the socket.
    for (int i = 0; i < 64; ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n =
            ::recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) return;  // EAGAIN, or an ICMP error from an earlier send
        // The signalling peer's address; once the client was heard, its media port only.
        if (fromLen != sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != m_peerIp.s_addr) {
            ++m_foreign;
            continue;
        }
        if (m_havePeer && from.sin_port != m_peer.sin_port) {
            ++m_foreign;
            if (!pausedAt(now)) weighForeign(from, buf, static_cast<std::size_t>(n), now);
            // weighForeign() may have changed m_peer, so the port is compared again.
            if (!m_havePeer || from.sin_port != m_peer.sin_port) continue;
            // It became the media peer: this packet is its first.
        }
        // Packets in a pause are read and discarded uncounted, which keeps them from being echoed
        // when the pause ends.
        if (pausedAt(now)) continue;
        if (!m_intake.take(buf, static_cast<std::size_t>(n))) {
            ++m_dropped;
            continue;
        }
        ++m_received;
        // For a source that has just taken over, this number is already the last in the copied
        // evidence, and heard() ignores the repeat.
        m_peerEvidence.heard(sequenceOf(buf), now);
        if (!m_havePeer) {
            m_peer = from;
            m_havePeer = true;
            // Due times of the paced modes are all reckoned from this moment; a later change of
            // peer does not move it.
            m_paceStart = now;
            m_paced = 0;
            char text[INET_ADDRSTRLEN] = "?";
            ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
            std::fprintf(stderr, "voip: media peer %s:%u on port %u\n", text,
                         static_cast<unsigned>(ntohs(from.sin_port)),
                         static_cast<unsigned>(m_port));
        }
        if (m_mode == MediaMode::Echo) {
            Payload p;
            // Only the first payload is echoed; the second one of a 47-byte packet is not used.
            std::memcpy(p.data(), buf + 7, p.size());
            queuePayload(p, now);
        } else if (m_mode == MediaMode::Paced) {
            Payload p;
            std::memcpy(p.data(), buf + 7, p.size());
            if (m_heard.size() >= kMaxHeard) m_heard.pop_front();
            m_heard.push_back(p);
        }
    }
}

void MediaLeg::weighForeign(const sockaddr_in& from, const std::uint8_t* packet, std::size_t length,
                            Clock::time_point now) {
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    // The log is limited to one line per port and kMaxLogged ports; packets beyond that are still
    // weighed.
    if (std::find(m_loggedForeign.begin(), m_loggedForeign.end(), from.sin_port) ==
            m_loggedForeign.end() &&
        m_loggedForeign.size() < kMaxLogged) {
        m_loggedForeign.push_back(from.sin_port);
        std::fprintf(stderr, "voip: media port %u: packets from %s:%u, not the media peer %s:%u\n",
                     static_cast<unsigned>(m_port), text,
                     static_cast<unsigned>(ntohs(from.sin_port)), text,
                     static_cast<unsigned>(ntohs(m_peer.sin_port)));
    }
    // Only the shape is tested, not m_intake, whose numbering belongs to the present peer and says
    // nothing about another source.
    if (!shapedAsMedia(packet, length)) return;
    Contender* c = nullptr;
    for (Contender& k : m_contenders)
        if (k.port == from.sin_port) c = &k;
    if (c == nullptr) {
        // A new source takes the place of the one with the least recent evidence.
        c = &m_contenders[0];
        // The first unused slot wins; only when all are taken does the weakest source lose its
        // place and its evidence.
        for (Contender& k : m_contenders) {
            if (k.port == 0) {
                c = &k;
                break;
            }
            if (k.evidence.recent(now) < c->evidence.recent(now)) c = &k;
        }
        *c = Contender{};
        c->port = from.sin_port;
    }
    c->evidence.heard(sequenceOf(packet), now);
    // Against a silent peer, five packets in order within the window are enough. Against a peer
    // with 10 recent packets it takes 13, which a second stream at the same 20 ms rate does not
    // reach.
    if (!c->evidence.outweighs(m_peerEvidence, now)) return;
    std::fprintf(stderr,
                 "voip: media port %u: media peer %s:%u replaces %s:%u, its stream being the "
                 "steadier\n",
                 static_cast<unsigned>(m_port), text, static_cast<unsigned>(ntohs(from.sin_port)),
                 text, static_cast<unsigned>(ntohs(m_peer.sin_port)));
    // The evidence moves along with the peer, and a fresh intake accepts the new source's
    // numbering wherever it stands. m_sequence and the pacing are left alone, so the outgoing
    // stream goes on unbroken.
    m_peer = from;
    m_peerEvidence = c->evidence;
    m_intake = MediaIntake{};
    *c = Contender{};
}

void MediaLeg::queuePayload(const Payload& payload, Clock::time_point now) {
    // Made once per call, counted from the first packet heard, and before this packet is numbered.
    if (!m_jumped && m_options.mediaJumpAtMs >= 0 && m_options.mediaJumpBy > 0 &&
        now >= m_paceStart + std::chrono::milliseconds(m_options.mediaJumpAtMs)) {
        m_jumped = true;
        m_sequence += m_options.mediaJumpBy;
        std::fprintf(stderr, "voip: media port %u: numbering jumps by %u (fault test)\n",
                     static_cast<unsigned>(m_port), static_cast<unsigned>(m_options.mediaJumpBy));
    }
    std::uint8_t packet[47];
    packet[0] = 0x86;
    packet[1] = 0;
    packet[2] = static_cast<std::uint8_t>(m_sequence >> 24);
    packet[3] = static_cast<std::uint8_t>(m_sequence >> 16);
    packet[4] = static_cast<std::uint8_t>(m_sequence >> 8);
    packet[5] = static_cast<std::uint8_t>(m_sequence);
    packet[6] = 20;
    std::memcpy(packet + 7, payload.data(), 20);
    // Each packet repeats the payload before it, so a single loss can be made good from the next
    // packet; the first one carries zeros here.
    std::memcpy(packet + 27, m_previous.data(), 20);
    // Number and previous payload advance before the loss is drawn: a lost packet leaves a gap in
    // the numbering, and its payload still travels in the next packet.
    ++m_sequence;
    m_previous = payload;

    std::uniform_real_distribution<double> pct(0.0, 100.0);
    if (m_options.lossPct > 0 && pct(m_rng) < m_options.lossPct) return;
    auto at = now + std::chrono::milliseconds(m_options.delayMs);
    if (m_options.jitterMs > 0)
        at += std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, m_options.jitterMs * 1000)(m_rng));
    // At a 20 ms pace and without jitter, a packet due at 100 ms moves to 140. The one at 120
    // overtakes it; the one also at 140 stays behind it, because onTick() sorts stably.
    if (m_options.reorderPct > 0 && pct(m_rng) < m_options.reorderPct) at += 2 * kPacketTime;
    int copies = (m_options.duplicatePct > 0 && pct(m_rng) < m_options.duplicatePct) ? 2 : 1;
    for (int c = 0; c < copies && m_pending.size() < kMaxPending; ++c) {
        Pending p;
        p.at = at;
        std::memcpy(p.packet, packet, sizeof packet);
        m_pending.push_back(p);
    }
}

void MediaLeg::sendNow(const std::uint8_t* packet, Clock::time_point now) {
    // The caller removes the packet from m_pending either way, so a packet due in a pause, or one
    // whose send fails, is lost and not retried.
    if (!m_havePeer || pausedAt(now)) return;
    if (::sendto(m_fd, packet, 47, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&m_peer),
                 sizeof m_peer) == 47)
        ++m_sent;
}

void MediaLeg::onTick(Clock::time_point now) {
    if (m_havePeer && m_mode != MediaMode::Echo) {
        const auto& frames = m_mode == MediaMode::Tone ? MediaFrames::instance().tone
                                                       : MediaFrames::instance().silence;
        const auto period = packetTime();
        // Paced from the first packet heard; a loop that fell far behind skips ahead
        // instead of bursting.
        auto due = m_paceStart + m_paced * period;
        // With a 20 ms period, 100 payloads made and 2510 ms gone, due is 2000. m_paced becomes
        // 125 and one payload goes out, for 2500; the 25 between are skipped. A lag of up to ten
        // periods is caught up in full.
        if (now - due > 10 * period) {
            m_paced = static_cast<std::int64_t>((now - m_paceStart) / period);
            due = m_paceStart + m_paced * period;
        }
        while (due <= now) {
            const std::size_t i = static_cast<std::size_t>(m_paced) % frames.size();
            if (m_mode == MediaMode::Paced && !m_heard.empty()) {
                // The due time is passed, not now, so that a late tick does not shift the spacing
                // of the packets.
                queuePayload(m_heard.front(), due);
                m_heard.pop_front();
            } else if (m_mode == MediaMode::Menu) {
                queuePayload(nextMenuPayload(frames[i]), due);
            } else {
                // Also the paced echo with nothing heard in its queue, which sends silence to keep
                // the stream going.
                queuePayload(frames[i], due);
            }
            ++m_paced;
            due += period;
        }
    }
    if (m_pending.empty()) return;
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const Pending& a, const Pending& b) { return a.at < b.at; });
    std::size_t sent = 0;
    while (sent < m_pending.size() && m_pending[sent].at <= now)
        sendNow(m_pending[sent++].packet, now);
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(sent));
}

void MediaLeg::answered() {
    if (m_mode != MediaMode::Menu) return;
    m_saying = Saying::Prompt;
    m_sayingAt = 0;
}

void MediaLeg::onKey(char key) {
    // A key without a word is ignored and does not interrupt the speech.
    if (m_mode != MediaMode::Menu || m_menu->word(key).empty()) return;
    // The 33rd key pushes out the first, keeping the latest 32 in order.
    if (m_keyCount == kMaxKeys) {
        std::memmove(m_keys, m_keys + 1, kMaxKeys - 1);
        --m_keyCount;
    }
    m_keys[m_keyCount++] = key;
    // Speaking starts over from the oldest key kept: after 1 and then 2 it says "one two".
    m_saying = Saying::Keys;
    m_keyWord = 0;
    m_sayingAt = 0;
}

const Payload& MediaLeg::nextMenuPayload(const Payload& silence) {
    if (m_saying == Saying::Prompt) {
        if (m_sayingAt < m_menu->prompt.size()) return m_menu->prompt[m_sayingAt++];
        m_saying = Saying::Nothing;
    }
    // A loop, so that when a word ends the next word's first payload is returned by the same call.
    // After the last word the keys are kept for the next onKey().
    while (m_saying == Saying::Keys) {
        const std::vector<Payload>& word = m_menu->word(m_keys[m_keyWord]);
        if (m_sayingAt < word.size()) return word[m_sayingAt++];
        m_sayingAt = 0;
        if (++m_keyWord >= m_keyCount) m_saying = Saying::Nothing;
    }
    return silence;
}

std::chrono::nanoseconds MediaLeg::packetTime() const {
    return std::chrono::microseconds(m_options.pacePeriodUs);
}

MediaLeg::Clock::time_point MediaLeg::nextDeadline() const {
    auto next = Clock::time_point::max();
    // Echo has no timer of its own, so only its pending packets set a deadline.
    if (m_havePeer && m_mode != MediaMode::Echo) next = m_paceStart + m_paced * packetTime();
    for (const auto& p : m_pending) next = std::min(next, p.at);
    return next;
}
