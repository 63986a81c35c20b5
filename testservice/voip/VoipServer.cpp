/*
 * Runs a TCP signalling service on one poll loop, where a connection carries at most one call with
 * its own media leg. A round waits for the nearest deadline, accepts newcomers, reads and answers
 * requests, then fires the timers that take a call from accepted through ringing to established.
 * Handlers mark a connection dead instead of deleting it, and the round's last step removes the
 * dead ones, so the pointers gathered for poll stay valid until then. start() prepares the menu
 * and the sockets before the thread exists; stop() wakes the loop through an eventfd, joins it and
 * then closes the descriptors.
 */
#include "VoipServer.h"

#include "ConnectionTally.h"
#include "MediaLeg.h"
#include "MenuSpeech.h"
#include "RequestFramer.h"

#include <BuildConfig.h>
#include <Public.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Limit on replies waiting for one client; past it send() gives the connection up, so a client
// that does not read cannot make the buffer grow without end.
constexpr std::size_t kMaxOutput = 64 * 1024;
// Compared with the framer's running count for the whole connection, not with the count of one
// read.
constexpr std::size_t kMaxDroppedChars = 4096;
// Marks a timer as off: it is never due, and it loses every std::min in loop(), where the
// one-second cap keeps it out of the subtraction.
constexpr auto kNever = Clock::time_point::max();
// Out of descriptors: accepting waits this long instead of spinning on the listener.
constexpr auto kAcceptPause = milliseconds(100);

// Moves forward only. A refused Invite goes from None straight to Ended, and since onInvite()
// wants None, a connection cannot have a second call.
enum class Phase { None, Accepted, Established, Ended };

// Owned through a unique_ptr in Impl::conns, so its address stays the same while the list changes;
// loop() keeps raw pointers to it during a round.
struct Connection {
    int fd = -1;
    sockaddr_in peer{};
    RequestFramer framer{BuildConfig::kCommandKey};
    std::string out;
    // Set this before sending the last reply: send() flushes at once, and flush() closes the
    // connection only if it finds the flag set when the buffer runs empty.
    bool closeAfterFlush = false;
    bool dead = false;
    bool peerCounted = true;  // in perPeer (an eviction takes it out at once)
    Clock::time_point acceptedAt;
    Clock::time_point lastInput;
    // A whole known request has come; until then the connection has firstRequestMs
    // from its accept, and may be closed for a newcomer when the service is full.
    bool spoke = false;

    Phase phase = Phase::None;
    std::string user, callee;
    // Absolute times, kNever when off. endCall() switches off all three, so an ended call cannot
    // ring or be answered later.
    Clock::time_point ringAt = kNever, answerAt = kNever, hangupAt = kNever;
    Clock::time_point faultCloseAt = kNever;
    bool faultReset = false;
    Clock::time_point establishedAt{};
    // Copied from the matching rule at the Invite and used when the call is answered; zero or less
    // leaves the hanging up to the client.
    int hangupMs = -1;
    std::unique_ptr<MediaLeg> media;
    std::uint64_t pings = 0;

    // When onTimers() has set a zero linger time, this close is what sends the reset to the peer.
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
};

// The empty line ends the reply. A status without a text of its own, which a call rule may carry,
// is answered as 105, so the client still gets a complete refusal.
const char* refusalText(int status) {
    switch (status) {
        case 105:
            return "105 Call Failed\r\n\r\n";
        case 106:
            return "106 Balance Empty\r\n\r\n";
        case 107:
            return "107 Balance Low\r\n\r\n";
        case 108:
            return "108 Wrong Number\r\n\r\n";
        case 109:
            return "109 Call Failed\r\n\r\n";
        case 111:
            return "111 Maintenance\r\n\r\n";
        default:
            return "105 Call Failed\r\n\r\n";
    }
}

bool isDtmfKey(char key) {
    return (key >= '0' && key <= '9') || key == '*' || key == '#';
}

// A value from the client for the log: at most kShownChars characters; a control
// character, any byte beyond ASCII (UTF-8, or a sequence cut short), a backslash and a
// quote as \xNN, so that one line stays one line of plain text.
std::string printable(const std::string& value) {
    // Counts bytes of the input, not of the result: 32 escaped bytes give 128 characters, and a
    // longer value adds the three dots.
    constexpr std::size_t kShownChars = 32;
    std::string out;
    for (std::size_t i = 0; i < value.size() && i < kShownChars; ++i) {
        const auto b = static_cast<unsigned char>(value[i]);
        if (b >= 0x20 && b < 0x7f && b != '\\' && b != '"') {
            out.push_back(static_cast<char>(b));
        } else {
            // Holds the four characters of one escape and the terminator; a newline becomes \x0a.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        }
    }
    if (value.size() > kShownChars) out += "...";
    return out;
}

std::string peerText(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

// Lives on the stack of run(), so connections and media legs are created, used and destroyed on
// the loop thread and need no lock. What other threads may read goes into the atomic counters of
// m_stats.
struct VoipServer::Impl {
    VoipServer& s;
    // In order of accept, because acceptAll() only appends; evictOldestSilent() relies on this.
    std::list<std::unique_ptr<Connection>> conns;
    std::map<in_addr_t, int> perPeer;  // open connections by peer address
    // Added to the configured seed, so successive media legs get different seeds while the same
    // order of calls gives the same ones again.
    std::uint64_t callCounter = 0;
    int faultedCalls = 0;
    Clock::time_point acceptPausedUntil{};
    ConnectionTally tally;

    explicit Impl(VoipServer& server) : s(server) {}

    void logRefusals(Clock::time_point now) {
        if (const std::string line = tally.takeLine(now, "voip", "valid request"); !line.empty())
            std::fprintf(stderr, "%s\n", line.c_str());
    }

    // Appends behind whatever is still unsent, which keeps replies in order, and tries to write at
    // once. What the socket does not take waits for POLLOUT. The connection may be dead on return.
    void send(Connection& c, std::string_view text) {
        if (c.dead) return;
        c.out.append(text);
        if (c.out.size() > kMaxOutput) c.dead = true;  // the peer does not read
        flush(c);
    }

    void flush(Connection& c) {
        while (!c.out.empty() && !c.dead) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
            // SIGPIPE could end the whole process.
            ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.out.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                return;
            } else {
                c.dead = true;
            }
        }
        if (c.out.empty() && c.closeAfterFlush) c.dead = true;
    }

    // Ends the call on a connection, billing what was established.
    void endCall(Connection& c, const char* why) {
        // Only an established call costs anything. The phase becomes Ended below, so a second
        // endCall() on the same connection bills nothing, and callers need not check the state
        // first.
        if (c.phase == Phase::Established) {
            auto ms =
                std::chrono::duration_cast<milliseconds>(Clock::now() - c.establishedAt).count();
            // Rounds up to whole minutes with a minimum of one: 60000 ms gives 119999 / 60000 = 1,
            // 60001 ms gives 120000 / 60000 = 2, and 0 ms gives 0, which max lifts to 1.
            std::int64_t minutes = std::max<std::int64_t>(1, (ms + 59999) / 60000);
            std::int64_t cost = minutes * s.m_options.rateCentsPerMinute;
            std::int64_t taken = 0;
            // The statistics and the log take the amount debit() reports, not the computed cost;
            // no value counts as nothing taken. With a rate of zero the account is not touched.
            if (cost > 0) taken = s.m_accounts.debit(c.user, cost).value_or(0);
            s.m_stats.billedCents += static_cast<std::uint64_t>(taken);
            std::fprintf(stderr,
                         "voip: call %s -> %s ended (%s) after %.3f s: %lld min, billed %lld "
                         "cents, %llu pings\n",
                         c.user.c_str(), c.callee.c_str(), why, ms / 1000.0,
                         static_cast<long long>(minutes), static_cast<long long>(taken),
                         static_cast<unsigned long long>(c.pings));
        }
        if (c.phase != Phase::None) c.phase = Phase::Ended;
        c.media.reset();
        c.ringAt = c.answerAt = c.hangupAt = kNever;
    }

    // Leaves closeAfterFlush alone, so the client can read the refusal and still ping, but the
    // Ended phase makes a further Invite on this connection go unanswered.
    void refuse(Connection& c, int status, const char* why) {
        ++s.m_stats.refused;
        std::fprintf(stderr, "voip: invite from %s to %s refused %d (%s)\n", c.user.c_str(),
                     c.callee.c_str(), status, why);
        c.phase = Phase::Ended;
        send(c, refusalText(status));
    }

    // Checks the account, the form of the number, the balance and the rules in that order, and the
    // first failure decides the status sent. A media leg is opened only after all of them pass,
    // and the 104 reply comes last because it carries the leg's port. Ringing and answering are
    // left to onTimers().
    void onInvite(Connection& c, const SignalRequest& req) {
        ++s.m_stats.invites;
        if (c.phase != Phase::None) return;  // one call per connection
        auto field = [&](const char* name) {
            auto it = req.fields.find(name);
            return it == req.fields.end() ? std::string() : it->second;
        };
        // Filled before the first check, since refuse() logs both names.
        c.user = field("From");
        c.callee = field("To");
        const std::string pin = field("Pin");
        if (pin.empty() || !s.m_accounts.checkPin(c.user, pin))
            return refuse(c, 105, "account or pin rejected");
        // A number that RegulatePhoneNumber() would change is refused, not corrected, so the rules
        // below see the canonical form only.
        const QString to = QString::fromStdString(c.callee);
        if (to.isEmpty() || Public::RegulatePhoneNumber(to) != to)
            return refuse(c, 108, "callee not in canonical form");
        // An account without a known balance counts as empty.
        if (s.m_accounts.balanceCents(c.user).value_or(0) <= 0)
            return refuse(c, 106, "balance empty");
        // The menu's number is the service's own: the rules do not reach it.
        const bool menu = s.m_menu && c.callee == s.m_options.menuNumber;
        const CallRule* rule = menu ? nullptr : matchCallRule(s.m_options.rules, c.callee);
        if (rule && rule->status != 0) return refuse(c, rule->status, "rule");
        // A matching rule lets a short number through. Without one, "12345" is refused for its
        // five characters, while "5007" passes and gets the tone.
        if (!rule && !menu && c.callee.size() < 7 && c.callee != "5007")
            return refuse(c, 108, "number too short");

        // Later lines win: the menu over a rule's media, and a rule's media over the tone of 5007
        // and the configured default.
        MediaMode mode = c.callee == "5007" ? MediaMode::Tone : s.m_options.media;
        if (rule && rule->media) mode = *rule->media;
        if (menu) mode = MediaMode::Menu;
        // The leg borrows the menu as a plain pointer, null without a menu. The destructor joins
        // the loop thread before m_menu goes away, so the pointer outlasts the leg.
        c.media = std::make_unique<MediaLeg>(s.m_options, mode, c.peer.sin_addr,
                                             s.m_options.seed + callCounter++, s.m_menu.get());
        std::string error;
        if (!c.media->open(s.m_options.address, &error)) {
            // Dropped before refusing, or loop() would go on to poll a leg that did not open.
            c.media.reset();
            return refuse(c, 109, error.c_str());
        }
        ++s.m_stats.accepted;
        c.phase = Phase::Accepted;
        // A negative time in a rule means the service's default; zero is a real value and rings in
        // the next timer pass.
        const int ring = rule && rule->ringMs >= 0 ? rule->ringMs : s.m_options.ringMs;
        const int answer = rule && rule->answerMs >= 0 ? rule->answerMs : s.m_options.answerMs;
        c.hangupMs = rule ? rule->hangupMs : -1;
        auto now = Clock::now();
        c.ringAt = now + milliseconds(ring);
        // Counted from the ringing, not from the Invite: a ring time of 500 and an answer time of
        // 2000 establish the call after 2500 ms.
        c.answerAt = c.ringAt + milliseconds(answer);
        send(c, "104 Accepted\r\nPort: " + std::to_string(c.media->port()) + "\r\n\r\n");
    }

    // One key of an established call is logged with the time since it was established;
    // a key at any other time, or a Num that is not one key, is logged and ignored. The
    // call goes on in every case.
    void onDtmf(Connection& c, const SignalRequest& req) {
        const auto num = req.fields.find("Num");
        // Before an Invite there is no user name, so the log shows the peer's address instead.
        const std::string who = c.user.empty() ? peerText(c.peer) : c.user;
        // The order matters: the iterator may be read only after the end() test, and the first
        // character only when the length is one.
        if (num == req.fields.end() || num->second.size() != 1 || !isDtmfKey(num->second[0])) {
            const std::string shown =
                num == req.fields.end() ? "no Num line" : '"' + printable(num->second) + '"';
            std::fprintf(stderr, "voip: call %s dtmf malformed (%s), ignored\n", who.c_str(),
                         shown.c_str());
            return;
        }
        // One of twelve plain characters from here on, so it is logged without printable().
        const char key = num->second[0];
        if (c.phase == Phase::Ended) {
            // A refused call: its connection stays open until the client closes it.
            std::fprintf(stderr, "voip: call %s dtmf %c after the call ended, ignored\n",
                         who.c_str(), key);
            return;
        }
        if (c.phase != Phase::Established) {
            std::fprintf(stderr, "voip: call %s dtmf %c before the call is established, ignored\n",
                         who.c_str(), key);
            return;
        }
        const double at = std::chrono::duration<double>(Clock::now() - c.establishedAt).count();
        std::fprintf(stderr, "voip: call %s dtmf %c at %.2f s\n", c.user.c_str(), key, at);
        if (c.media) c.media->onKey(key);
    }

    void onRequest(Connection& c, const SignalRequest& req) {
        // Only whole, known requests keep a connection alive.
        if (req.method == "Invite" || req.method == "Ping" || req.method == "Bye" ||
            req.method == "DTMF") {
            c.lastInput = Clock::now();
            c.spoke = true;
        }
        if (req.method == "Invite") {
            onInvite(c, req);
        } else if (req.method == "Ping") {
            ++s.m_stats.pings;
            ++c.pings;
            send(c, "100 Pong\r\nPings: " + std::to_string(c.pings) + "\r\n\r\n");
        } else if (req.method == "Bye") {
            ++s.m_stats.byes;
            endCall(c, "bye");
            // Also stops onReadable() from handling requests that follow the Bye in the same
            // input.
            c.closeAfterFlush = true;
            send(c, "110 Call Cleared\r\n\r\n");
        } else if (req.method == "DTMF") {
            onDtmf(c, req);
        } else {
            std::fprintf(stderr, "voip: %s: unknown method dropped\n", peerText(c.peer).c_str());
        }
    }

    // Reads at most 16 times 4096 bytes per round, so that one busy client cannot hold up the
    // others; poll reports what is left in the next round. Each piece goes through the framer, and
    // every request completed by it is handled before the next read.
    void onReadable(Connection& c) {
        char buf[4096];
        for (int i = 0; i < 16 && !c.dead; ++i) {
            ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
            // The peer has finished sending. The call is billed as after a Bye, but no reply goes
            // out.
            if (n == 0) {
                endCall(c, "connection closed");
                c.dead = true;
                return;
            }
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    endCall(c, "connection error");
                    c.dead = true;
                }
                return;
            }
            // The framer's count runs on over the connection, so only the difference is added to
            // the statistics: from 100 to 130 adds 30.
            const auto droppedBefore = c.framer.droppedChars();
            c.framer.append(std::string_view(buf, static_cast<std::size_t>(n)));
            while (!c.dead && !c.closeAfterFlush) {
                auto req = c.framer.next();
                if (!req) break;
                onRequest(c, *req);
            }
            s.m_stats.droppedChars += c.framer.droppedChars() - droppedBefore;
            if (c.framer.oversizeFrames() > 0 && !c.closeAfterFlush && !c.dead) {
                // Not silence: the client shows a refusal and ends the call.
                std::fprintf(stderr, "voip: %s: request longer than %zu characters, refused\n",
                             peerText(c.peer).c_str(), RequestFramer::kMaxFrameChars);
                endCall(c, "over-size request");
                ++s.m_stats.refused;
                // Needed for a connection without a call, whose phase endCall() leaves at None.
                c.phase = Phase::Ended;
                c.closeAfterFlush = true;
                send(c, refusalText(109));
                return;
            }
            if (c.framer.droppedChars() > kMaxDroppedChars) {
                std::fprintf(stderr, "voip: %s: too much undecodable input, closing\n",
                             peerText(c.peer).c_str());
                endCall(c, "garbage");
                c.dead = true;
            }
        }
    }

    // The fault-test switches, for the first faultCalls established calls (or all).
    void applyFaults(Connection& c, Clock::time_point now) {
        const VoipOptions& o = s.m_options;
        if (o.mediaPauseAtMs < 0 && o.signalResetAtMs < 0 && o.signalCloseAtMs < 0) return;
        // With faultCalls at 2 the third call finds faultedCalls at 2 and is left alone; zero or
        // less sets no limit.
        if (o.faultCalls > 0 && faultedCalls >= o.faultCalls) return;
        ++faultedCalls;
        if (c.media && o.mediaPauseAtMs >= 0 && o.mediaPauseForMs > 0)
            c.media->pause(now + milliseconds(o.mediaPauseAtMs),
                           now + milliseconds(o.mediaPauseAtMs + o.mediaPauseForMs));
        // A reset wins when both a reset and a close are configured.
        if (o.signalResetAtMs >= 0) {
            c.faultCloseAt = now + milliseconds(o.signalResetAtMs);
            c.faultReset = true;
        } else if (o.signalCloseAtMs >= 0) {
            c.faultCloseAt = now + milliseconds(o.signalCloseAtMs);
        }
    }

    // Ringing is tested before answering, so a client gets 103 before 102 even when both fall due
    // in one round. A timer is switched off as it fires, or it would fire again in the next round.
    void onTimers(Connection& c, Clock::time_point now) {
        if (c.dead) return;
        if (c.ringAt <= now) {
            c.ringAt = kNever;
            send(c, "103 Ringing\r\n\r\n");
        }
        if (c.answerAt <= now) {
            c.answerAt = kNever;
            c.phase = Phase::Established;
            // Billing, the hang-up time and the fault times all count from here, not from the
            // Invite.
            c.establishedAt = now;
            if (c.hangupMs > 0) c.hangupAt = now + milliseconds(c.hangupMs);
            applyFaults(c, now);
            if (c.media) c.media->answered();
            send(c, "102 Established\r\n\r\n");
            std::fprintf(stderr, "voip: call %s -> %s established\n", c.user.c_str(),
                         c.callee.c_str());
        }
        if (c.faultCloseAt <= now) {
            std::fprintf(stderr, "voip: %s: %s the connection (fault test)\n",
                         peerText(c.peer).c_str(), c.faultReset ? "resetting" : "closing");
            if (c.faultReset) {
                // Lingering on with a time of zero makes close() discard unsent data and send a
                // reset instead of an orderly end.
                linger hard{1, 0};
                ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            }
            endCall(c, c.faultReset ? "reset (fault test)" : "closed (fault test)");
            c.dead = true;
            return;
        }
        // endCall() clears hangupAt, so this does not repeat while the last reply waits to be
        // written.
        if (c.hangupAt <= now) {
            endCall(c, "server hung up");
            c.closeAfterFlush = true;
            send(c, "110 Call Cleared\r\n\r\n");
        }
        // No endCall() is needed: a connection that has sent no known request has no call to bill.
        if (!c.spoke && now - c.acceptedAt >= milliseconds(s.m_options.firstRequestMs)) {
            ++s.m_stats.cutConnections;
            ++tally.cut;
            c.dead = true;
            return;
        }
        // Holds during an established call too: media packets do not move lastInput, so the client
        // has to keep sending requests such as Ping.
        if (now - c.lastInput > milliseconds(s.m_options.idleTimeoutMs)) {
            std::fprintf(stderr, "voip: %s: silent for too long, closing\n",
                         peerText(c.peer).c_str());
            endCall(c, "idle");
            c.dead = true;
        }
    }

    // Closes the oldest connection that has sent no valid request (from `from` only, when
    // given); false when none has.
    bool evictOldestSilent(const in_addr_t* from = nullptr) {
        // The list is in order of accept, so the first match is the oldest.
        for (auto& c : conns) {
            if (c->spoke || c->dead) continue;
            if (from && c->peer.sin_addr.s_addr != *from) continue;
            c->dead = true;  // closed with the others at the end of the round
            // Its place is free now, for the newcomer of this round.
            if (auto it = perPeer.find(c->peer.sin_addr.s_addr); it != perPeer.end()) --it->second;
            // Keeps the removal at the end of the round from taking the same connection off its
            // address's count a second time.
            c->peerCounted = false;
            ++s.m_stats.evictedConnections;
            ++tally.evicted;
            return true;
        }
        return false;
    }

    void acceptAll(Clock::time_point now) {
        // Connections that died this round are still in the list but no longer hold a place.
        auto live = static_cast<std::size_t>(
            std::count_if(conns.begin(), conns.end(), [](const auto& c) { return !c->dead; }));
        // Limits one round's work; connections beyond 64 stay queued and poll reports them again.
        for (int i = 0; i < 64; ++i) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            int fd = ::accept4(s.m_listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // The pending connection stays queued: poll would report it at once
                // again, so the listener is left out of the poll for a while.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    acceptPausedUntil = now + kAcceptPause;
                    ++tally.deferred;
                }
                break;
            }
            bool refused = peer.sin_family != AF_INET;
            // At its address's cap, the oldest of that address that has said nothing makes
            // room: on loopback every local user shares one address.
            if (!refused && perPeer[peer.sin_addr.s_addr] >= s.m_options.maxPerPeer) {
                refused = !evictOldestSilent(&peer.sin_addr.s_addr);
                // With live one lower, the overall check below passes, so a newcomer pushes out at
                // most one connection.
                if (!refused) --live;
            }
            if (!refused && live >= static_cast<std::size_t>(s.m_options.maxConnections)) {
                refused = !evictOldestSilent();
                if (!refused) --live;
            }
            if (refused) {
                // Looking up the count above may have created an entry of zero; it is taken out so
                // that refused addresses do not pile up in the map.
                if (perPeer[peer.sin_addr.s_addr] == 0) perPeer.erase(peer.sin_addr.s_addr);
                ::close(fd);
                ++s.m_stats.refusedConnections;
                ++tally.refused;
                continue;
            }
            ++perPeer[peer.sin_addr.s_addr];
            // Sends short replies at once instead of letting Nagle's algorithm hold them back.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            c->peer = peer;
            c->acceptedAt = c->lastInput = Clock::now();
            conns.push_back(std::move(c));
            ++live;
            ++s.m_stats.connections;
        }
        logRefusals(now);
    }

    void loop() {
        std::vector<pollfd> fds;
        struct Owner {
            Connection* conn;
            bool media;
        };
        std::vector<Owner> owners;  // per pollfd: the connection, or null
        for (;;) {
            auto now = Clock::now();
            // The loop wakes at least once a second even without deadlines, which also lets
            // logRefusals() run regularly.
            auto next = now + milliseconds(1000);
            for (auto& c : conns) {
                next = std::min({next, c->ringAt, c->answerAt, c->hangupAt, c->faultCloseAt,
                                 c->lastInput + milliseconds(s.m_options.idleTimeoutMs)});
                if (!c->spoke)
                    next = std::min(next, c->acceptedAt + milliseconds(s.m_options.firstRequestMs));
                if (c->media) next = std::min(next, c->media->nextDeadline());
            }
            const bool accepting = now >= acceptPausedUntil;
            if (!accepting) next = std::min(next, acceptPausedUntil);
            int timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<milliseconds>(next - now).count(), 0, 1000));
            // The conversion cuts off fractions: a deadline 0.4 ms away would give a timeout of 0
            // and make the loop spin until it passed.
            if (next > now && timeout == 0) timeout = 1;

            fds.clear();
            owners.clear();
            // Slots 0 and 1 are fixed, the wake descriptor and the listener. Each push to fds
            // needs its push to owners, since both are read by the same index below.
            fds.push_back({s.m_wakeFd, POLLIN, 0});
            owners.push_back({nullptr, false});
            // While accepting is paused the listener keeps its slot but asks for no events, so the
            // indexes do not shift.
            fds.push_back({s.m_listenFd, short(accepting ? POLLIN : 0), 0});
            owners.push_back({nullptr, false});
            for (auto& c : conns) {
                short ev = POLLIN;
                // Asked for only when output is waiting; an idle socket is nearly always writable
                // and would end every poll at once.
                if (!c->out.empty()) ev |= POLLOUT;
                fds.push_back({c->fd, ev, 0});
                owners.push_back({c.get(), false});
                if (c->media) {
                    fds.push_back({c->media->fd(), POLLIN, 0});
                    owners.push_back({c.get(), true});
                }
            }
            int rc = ::poll(fds.data(), fds.size(), timeout);
            // An interrupted poll is no failure: the round goes on and the timers get their turn.
            if (rc < 0 && errno != EINTR) {
                std::fprintf(stderr, "voip: poll: %s\n", std::strerror(errno));
                return;
            }
            if (fds[0].revents & POLLIN) return;
            // Runs before any reading, so a connection evicted here is skipped below. Newcomers
            // are not in fds yet and are first polled in the next round.
            if (fds[1].revents & POLLIN) acceptAll(Clock::now());
            now = Clock::now();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                Connection* c = owners[i].conn;
                if (!fds[i].revents || c->dead) continue;
                if (owners[i].media) {
                    // The leg may be gone by now: the connection's own entry comes first, and a
                    // Bye read there ends the call.
                    if (c->media) c->media->onReadable(now);
                    continue;
                }
                // POLLHUP and POLLERR come without being asked for; the read then finds the end or
                // the error and ends the call.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) onReadable(*c);
                if (fds[i].revents & POLLOUT) flush(*c);
            }
            now = Clock::now();
            for (auto& c : conns) {
                onTimers(*c, now);
                if (c->media) c->media->onTick(now);
            }
            // Destroying the Connection closes its socket. The address's entry goes with its last
            // counted connection, and may already be missing when acceptAll() erased it.
            conns.remove_if([this](const std::unique_ptr<Connection>& c) {
                if (!c->dead) return false;
                auto it = perPeer.find(c->peer.sin_addr.s_addr);
                if (it != perPeer.end()) {
                    if (c->peerCounted) --it->second;
                    if (it->second <= 0) perPeer.erase(it);
                }
                return true;
            });
            logRefusals(now);
        }
    }
};

VoipServer::VoipServer(VoipOptions options, VoipAccounts& accounts)
    : m_options(std::move(options)), m_accounts(accounts) {}

// The loop thread uses the members, so it must be joined before they are destroyed.
VoipServer::~VoipServer() {
    stop();
}

bool VoipServer::start(std::string* error) {
    MediaFrames::instance();  // encode the tone before the first call needs it
    if (!m_options.menuNumber.empty()) {
        // Made before the thread starts, which is why the loop can read it without a lock.
        m_menu = MenuSpeech::make(m_options.menuPrompt, error);
        if (!m_menu) return false;
        std::fprintf(stderr,
                     "voip: menu on %s: prompt %.2f s (%s), words of the keys made with "
                     "espeak-ng\n",
                     m_options.menuNumber.c_str(), m_menu->prompt.size() * 0.02,
                     m_options.menuPrompt.empty() ? "spoken" : "from --menu-prompt");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_options.port);
    if (::inet_pton(AF_INET, m_options.address.c_str(), &addr.sin_addr) != 1) {
        *error = "--voip needs a numeric IPv4 address, not " + m_options.address;
        return false;
    }
    // Returns a listening socket, or -1 with errno telling why. getsockname() writes the bound
    // address back into the argument, so a request for port 0 comes back with the port the system
    // chose.
    auto listenOn = [&](sockaddr_in& a) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // SO_REUSEADDR lets a restarted service bind while old connections of its port are still
        // in TIME_WAIT.
        int one = 1;
        socklen_t len = sizeof a;
        if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 1024) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            return fd;
        // close() may change errno, which the caller tests for EADDRINUSE and prints.
        const int saved = errno;
        if (fd >= 0) ::close(fd);
        errno = saved;
        return -1;
    };
    m_listenFd = listenOn(addr);
    // Another port is taken only when addressGiven is false; otherwise a busy port is an error.
    if (m_listenFd < 0 && errno == EADDRINUSE && !m_options.addressGiven) {
        std::fprintf(stderr, "voip: port %u is in use, taking a free port instead\n",
                     static_cast<unsigned>(m_options.port));
        addr.sin_port = 0;
        m_listenFd = listenOn(addr);
    }
    if (m_listenFd < 0) {
        *error = "cannot listen on " + m_options.address + ":" + std::to_string(m_options.port) +
                 ": " + std::strerror(errno);
        return false;
    }
    m_port = ntohs(addr.sin_port);
    m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0) {
        // Without it stop() could never end the loop.
        *error = std::string("voip: eventfd: ") + std::strerror(errno);
        ::close(m_listenFd);
        m_listenFd = -1;
        return false;
    }
    // Comes last, because the loop reads both descriptors and the menu without a lock.
    m_thread = std::thread([this] { run(); });
    return true;
}

// Also reached when poll fails. Open calls are billed without a reply to the client, and their
// sockets close as impl is destroyed.
void VoipServer::run() {
    Impl impl(*this);
    impl.loop();
    for (auto& c : impl.conns) impl.endCall(*c, "service stopping");
}

// The join has to come before the closes, or the loop could poll a descriptor that is closed or
// already reused. A second call finds no joinable thread and both descriptors at -1, and does
// nothing.
void VoipServer::stop() {
    if (m_thread.joinable()) {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
    m_listenFd = m_wakeFd = -1;
}
