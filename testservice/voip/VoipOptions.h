// Options of the VoIP side of netphone-service and the per-prefix call rules.
//
// Threads: parsed once on the main thread before the server starts; read-only after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Echo sends each payload back as it arrives (the far end on the client's clock); Paced
// queues them and sends one each pacePeriodUs on its own timer (a far end with a clock of
// its own), silence when none is queued. Menu (the --menu number only, never chosen by
// --media or a rule) speaks a prompt once the call is established and, after each key,
// the keys so far, with silence between, on its own timer.
enum class MediaMode { Echo, Tone, Silence, Paced, Menu };

// What a rule does to a call whose callee begins with its prefix.
struct CallRule {
    std::string prefix;
    int status = 0;     // 105..109 or 111 refuses or clears at once; 0 accepts
    int ringMs = -1;    // -1: the server's default
    int answerMs = -1;  // -1: the server's default
    int hangupMs = -1;  // > 0: the server clears the call this long after 102
    std::optional<MediaMode> media;
};

struct VoipOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 2013;
    // Without --voip a busy default port is given up for a free one (the ready line and
    // the login reply name it); an address given with --voip must be had as it is.
    bool addressGiven = false;
    int ringMs = 500;
    int answerMs = 1500;
    std::int64_t rateCentsPerMinute = 10;
    MediaMode media = MediaMode::Echo;
    // --pace-ms: the packet time of the paced echo, and of the tone (20 ms).
    std::int64_t pacePeriodUs = 20000;
    double lossPct = 0;
    double reorderPct = 0;
    double duplicatePct = 0;
    int jitterMs = 0;
    // A fixed delay of the media sent to clients, under the jitter: with --jitter-ms J
    // every packet is held delayMs + 0..J ms (--delay-ms 30 --jitter-ms 60: 60 ± 30 ms).
    int delayMs = 0;
    std::uint64_t seed = 1;
    int idleTimeoutMs = 60000;
    // The first whole known request must come this long after the accept.
    int firstRequestMs = 5000;
    int maxConnections = 512;
    int maxPerPeer = 128;  // signalling connections from one address
    // Fault tests, in ms after a call is established (-1: off): media stops both ways
    // for mediaPauseForMs; the service closes the signalling connection, or resets it.
    int mediaPauseAtMs = -1;
    int mediaPauseForMs = 0;
    int signalCloseAtMs = -1;
    int signalResetAtMs = -1;
    int faultCalls = 0;  // the faults above hit the first this many calls; 0: every call
    // Fault tests: mediaJumpAtMs after it first hears the client (-1: never), a call's
    // media numbering jumps forward by mediaJumpBy, once.
    int mediaJumpAtMs = -1;
    std::uint32_t mediaJumpBy = 0;
    std::vector<CallRule> rules;
    // --menu: the number of the spoken menu, in the form the client sends it (as
    // Public::RegulatePhoneNumber gives it: 4000, or 008613912345678 for 13912345678);
    // empty: none. Calls to it are answered with the defaults above, whatever the rules.
    std::string menuNumber;
    // --menu-prompt: the prompt as 8 kHz mono samples; empty: espeak-ng speaks it.
    std::vector<std::int16_t> menuPrompt;
};

// Consumes one VoIP option at argv[i] (with its value in argv[i + 1]). Returns the
// number of arguments used (2), 0 when argv[i] is no VoIP option, or -1 with *error set.
int consumeVoipOption(int argc, char** argv, int i, VoipOptions& options, std::string* error);

// Checks the options together once all are consumed (--menu-prompt needs --menu); false
// with *error set.
bool checkVoipOptions(const VoipOptions& options, std::string* error);

// Parses a rules file: one rule a line, "PREFIX [STATUS] [ring=MS] [answer=MS]
// [hangup=MS] [media=echo|tone|silence|paced]"; "#" starts a comment.
bool loadCallRules(const std::string& path, std::vector<CallRule>& rules, std::string* error);

// The rule with the longest prefix of the callee, or null.
const CallRule* matchCallRule(const std::vector<CallRule>& rules, const std::string& callee);

// The usage lines of the VoIP options, for the service's --help.
const char* voipUsage();
