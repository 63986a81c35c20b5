/*
 * Turns command-line arguments and a rules file into a VoipOptions, and picks the rule that
 * applies to a called number. The caller feeds arguments one position at a time to
 * consumeVoipOption, which range-checks each value through the small parsers below and converts it
 * to the unit the field holds. Rules files go through the same parsers, so a media word or a
 * number is read alike in both places. Checks that span several options wait for checkVoipOptions,
 * to be called after the last argument. Failures are reported as a false or -1 result with a
 * readable text in *error, and nothing is printed here.
 */
#include "VoipOptions.h"

#include "WavSound.h"

#include <Public.h>

#include <QString>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Accepts text only if strtoll consumes all of it and the result lies in min..max, both included.
// "20ms" fails because parsing stops at the "m". *out is written on success only, so a caller's
// initial value survives a failure.
bool parseInt(const std::string& text, long long min, long long max, long long* out) {
    if (text.empty()) return false;
    // strtoll reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

bool parseDouble(const std::string& text, double min, double max, double* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". The isfinite test is needed for NaN in particular: it
    // compares false with both bounds and would pass the range check.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < min || v > max) return false;
    *out = v;
    return true;
}

// Shared by --media and a rule's media= word, so a mode added here becomes available to both. The
// match is exact and case-sensitive.
std::optional<MediaMode> parseMedia(const std::string& text) {
    if (text == "echo") return MediaMode::Echo;
    if (text == "tone") return MediaMode::Tone;
    if (text == "silence") return MediaMode::Silence;
    if (text == "paced") return MediaMode::Paced;
    return std::nullopt;
}

// Splits at the last colon, so a host may itself contain colons: "::1:2013" gives host "::1" and
// port 2013. An empty host or an empty port is refused. Port 0 is allowed, and *host and *port
// stay untouched on failure.
bool parseHostPort(const std::string& text, std::string* host, std::uint16_t* port) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    long long p = 0;
    if (!parseInt(text.substr(colon + 1), 0, 65535, &p)) return false;
    *host = text.substr(0, colon);
    *port = static_cast<std::uint16_t>(p);
    return true;
}

}  // namespace

// The name is looked up first, so that an unknown argument (0) is told apart from a known one
// lacking its value (-1). A new option needs both an entry in kNames and a branch below; with the
// entry alone it would be accepted and have no effect. Numeric branches store their result before
// ok is tested, so after -1 a field may hold 0 instead of its default, and o should not be used.
int consumeVoipOption(int argc, char** argv, int i, VoipOptions& o, std::string* error) {
    const std::string arg = argv[i];
    static const char* const kNames[] = {"--voip",
                                         "--ring-ms",
                                         "--answer-ms",
                                         "--rate",
                                         "--media",
                                         "--pace-ms",
                                         "--loss",
                                         "--jitter-ms",
                                         "--delay-ms",
                                         "--reorder",
                                         "--duplicate",
                                         "--seed",
                                         "--rules",
                                         "--idle-ms",
                                         "--first-request-ms",
                                         "--max-connections",
                                         "--max-per-peer",
                                         "--media-pause-at",
                                         "--media-pause-for",
                                         "--signal-close-at",
                                         "--signal-reset-at",
                                         "--fault-calls",
                                         "--media-jump-at",
                                         "--media-jump-by",
                                         "--menu",
                                         "--menu-prompt"};
    bool known = false;
    for (const char* n : kNames) known = known || arg == n;
    if (!known) return 0;
    // Whatever follows counts as the value, even if it looks like an option: in "--seed --menu",
    // "--menu" is the seed's value and fails to parse as a number.
    if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return -1;
    }
    const std::string v = argv[i + 1];
    long long n = 0;
    double d = 0;
    bool ok = true;
    if (arg == "--voip") {
        ok = parseHostPort(v, &o.address, &o.port);
        o.addressGiven = true;
    } else if (arg == "--ring-ms") {
        ok = parseInt(v, 0, 600000, &n);
        o.ringMs = static_cast<int>(n);
    } else if (arg == "--answer-ms") {
        ok = parseInt(v, 0, 600000, &n);
        o.answerMs = static_cast<int>(n);
    } else if (arg == "--idle-ms") {
        ok = parseInt(v, 100, 3600000, &n);
        o.idleTimeoutMs = static_cast<int>(n);
    } else if (arg == "--first-request-ms") {
        ok = parseInt(v, 100, 3600000, &n);
        o.firstRequestMs = static_cast<int>(n);
    } else if (arg == "--max-connections") {
        ok = parseInt(v, 1, 100000, &n);
        o.maxConnections = static_cast<int>(n);
    } else if (arg == "--max-per-peer") {
        ok = parseInt(v, 1, 100000, &n);
        o.maxPerPeer = static_cast<int>(n);
    } else if (arg == "--fault-calls") {
        ok = parseInt(v, 0, 1000000, &n);
        o.faultCalls = static_cast<int>(n);
    } else if (arg == "--media-jump-at") {
        ok = parseDouble(v, 0, 3600, &d);
        // Given in seconds, kept in milliseconds: 2.5 becomes 2500. The upper limit of 3600 s
        // gives 3600000, well within int. An explicit 0 means at once and differs from the default
        // -1, which means never.
        o.mediaJumpAtMs = static_cast<int>(std::llround(d * 1000));
    } else if (arg == "--media-jump-by") {
        // The upper bound is the largest 32-bit unsigned value, so the cast below loses nothing.
        ok = parseInt(v, 1, 0xFFFFFFFFLL, &n);
        o.mediaJumpBy = static_cast<std::uint32_t>(n);
    } else if (arg == "--media-pause-at" || arg == "--media-pause-for" ||
               arg == "--signal-close-at" || arg == "--signal-reset-at") {
        ok = parseDouble(v, 0, 3600, &d);
        const int ms = static_cast<int>(std::llround(d * 1000));
        (arg == "--media-pause-at"    ? o.mediaPauseAtMs
         : arg == "--media-pause-for" ? o.mediaPauseForMs
         : arg == "--signal-close-at" ? o.signalCloseAtMs
                                      : o.signalResetAtMs) = ms;
    } else if (arg == "--rate") {
        ok = parseDouble(v, 0, 1000, &d);
        // Rounded, not truncated: 0.29 * 100 comes out just below 29 in binary floating point, and
        // a plain cast would charge 28 cents.
        o.rateCentsPerMinute = std::llround(d * 100);
    } else if (arg == "--media") {
        auto m = parseMedia(v);
        ok = m.has_value();
        if (ok) o.media = *m;
    } else if (arg == "--pace-ms") {
        ok = parseDouble(v, 10, 40, &d);
        // Milliseconds with a fraction become whole microseconds, so 19.9 is kept as 19900.
        o.pacePeriodUs = std::llround(d * 1000);
    } else if (arg == "--loss") {
        // The percentages are parsed straight into their fields, which therefore keep their
        // defaults when the value is bad.
        ok = parseDouble(v, 0, 100, &o.lossPct);
    } else if (arg == "--reorder") {
        ok = parseDouble(v, 0, 100, &o.reorderPct);
    } else if (arg == "--duplicate") {
        ok = parseDouble(v, 0, 100, &o.duplicatePct);
    } else if (arg == "--jitter-ms") {
        ok = parseInt(v, 0, 2000, &n);
        o.jitterMs = static_cast<int>(n);
    } else if (arg == "--delay-ms") {
        ok = parseInt(v, 0, 2000, &n);
        o.delayMs = static_cast<int>(n);
    } else if (arg == "--seed") {
        // The limit is the largest signed 64-bit value, because parseInt works in long long; the
        // cast to unsigned is then exact.
        ok = parseInt(v, 0, 0x7fffffffffffffffLL, &n);
        o.seed = static_cast<std::uint64_t>(n);
    } else if (arg == "--rules") {
        ok = loadCallRules(v, o.rules, error);
        // Returns here to keep the loader's message, which names the file and line; the general
        // message below would overwrite it. Rules are appended, so a second --rules adds to the
        // first.
        if (!ok) return -1;
    } else if (arg == "--menu") {
        // Digits only, as the keypad sends them; kept as the client sends the number.
        ok = !v.empty() && v.size() <= 20 && v.find_first_not_of("0123456789") == std::string::npos;
        if (ok) o.menuNumber = Public::RegulatePhoneNumber(QString::fromStdString(v)).toStdString();
        // An empty menuNumber means that there is no menu, so a number that regulates to nothing
        // must be an error; otherwise the option would be silently ignored.
        if (!ok || o.menuNumber.empty()) {
            *error = "bad value for --menu: " + v + " (a telephone number of 4 to 20 digits)";
            return -1;
        }
    } else if (arg == "--menu-prompt") {
        if (!readMenuPrompt(v, &o.menuPrompt, error)) return -1;
    }
    // Common exit for the branches that only set ok and leave the message to be made here.
    if (!ok) {
        *error = "bad value for " + arg + ": " + v;
        return -1;
    }
    return 2;
}

// Kept apart from the parsing because options may come in any order: --menu-prompt may stand
// before its --menu.
bool checkVoipOptions(const VoipOptions& o, std::string* error) {
    if (!o.menuPrompt.empty() && o.menuNumber.empty()) {
        *error = "--menu-prompt needs --menu NUMBER";
        return false;
    }
    return true;
}

// Appends rules as it reads and stops at the first bad line, so on failure the vector still holds
// the rules from the lines before it. A line such as "0086139 ring=200 media=tone" sets those two
// and leaves status 0 and the other delays at -1.
bool loadCallRules(const std::string& path, std::vector<CallRule>& rules, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read rules file " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so that the number in an error
        // message matches the file.
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        CallRule rule;
        // No first word means the line was blank or held only a comment.
        if (!(words >> rule.prefix)) continue;
        bool ok = rule.prefix.find_first_not_of("0123456789*#") == std::string::npos;
        std::string word;
        // Testing ok before reading stops at the first bad word, so a later good one cannot hide
        // it. If a setting is repeated, the last one wins.
        while (ok && words >> word) {
            long long n = 0;
            auto eq = word.find('=');
            if (eq == std::string::npos) {
                // The range 105 to 111 has a gap: 110 parses as a number but is refused.
                ok = parseInt(word, 105, 111, &n) && n != 110;
                rule.status = static_cast<int>(n);
                continue;
            }
            const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
            if (key == "media") {
                rule.media = parseMedia(value);
                ok = rule.media.has_value();
            } else if (key == "ring" || key == "answer" || key == "hangup") {
                // "ring=" leaves an empty value, which parseInt refuses. An explicit 0 means no
                // delay, unlike the -1 that stands for the server's default.
                ok = parseInt(value, 0, 600000, &n);
                (key == "ring"     ? rule.ringMs
                 : key == "answer" ? rule.answerMs
                                   : rule.hangupMs) = static_cast<int>(n);
            } else {
                ok = false;
            }
        }
        if (!ok) {
            *error = path + ":" + std::to_string(lineNo) + ": bad rule";
            return false;
        }
        rules.push_back(std::move(rule));
    }
    return true;
}

// With rules for 0086 and 0086139, callee 008613912345678 gets the second. The comparison is
// strict, so of two rules with the same prefix the earlier one wins. A callee shorter than a
// prefix does not match it. The result points into rules and is valid only while that vector is
// unchanged.
const CallRule* matchCallRule(const std::vector<CallRule>& rules, const std::string& callee) {
    const CallRule* best = nullptr;
    for (const auto& r : rules) {
        if (callee.compare(0, r.prefix.size(), r.prefix) == 0 &&
            (!best || r.prefix.size() > best->prefix.size()))
            best = &r;
    }
    return best;
}

// The defaults, ranges and statuses in this text are written by hand; change them together with
// VoipOptions and the limits in consumeVoipOption and loadCallRules. For example, "default 0.10"
// is rateCentsPerMinute = 10. The text is a string literal, so the caller must not free it.
const char* voipUsage() {
    return "  --voip ADDR:PORT      VoIP signalling address (default 127.0.0.1:2013, port 0 = "
           "free)\n"
           "  --ring-ms N           delay from 104 to 103 (default 500)\n"
           "  --answer-ms N         delay from 103 to 102 (default 1500)\n"
           "  --rate R              price per started minute (default 0.10)\n"
           "  --media MODE          echo | tone | silence | paced (default echo); paced\n"
           "                        queues what it hears and sends it on its own timer\n"
           "  --pace-ms MS          packet time of paced and tone media (10 to 40, default\n"
           "                        20): 19.9 is a far end whose clock runs 0.5 % fast\n"
           "  --loss PCT --jitter-ms N --reorder PCT --duplicate PCT --seed N\n"
           "                        seeded impairments of the media sent to clients\n"
           "  --delay-ms N          hold every media packet sent to clients N ms (0..2000),\n"
           "                        under the jitter: --delay-ms 30 --jitter-ms 60 is 60 +- 30\n"
           "  --rules FILE          per-prefix statuses (105-109, 111) and delays; a prefix\n"
           "                        matches the number as the client sends it, with the\n"
           "                        country code: 0086139 (not 139) for 139 1234 5678\n"
           "  --menu NUMBER         calls to NUMBER hear a spoken menu instead of the echo:\n"
           "                        a prompt once established, then after each key the keys\n"
           "                        so far (made with espeak-ng at start); NUMBER as the\n"
           "                        client sends it, 13912345678 meaning 008613912345678;\n"
           "                        the rules do not apply to it\n"
           "  --menu-prompt FILE    the menu's prompt from a WAV file (8000 Hz mono 16-bit\n"
           "                        PCM) instead of the spoken one\n"
           "  --idle-ms N           drop a signalling connection that sends no valid request\n"
           "                        this long (60000)\n"
           "  --first-request-ms N  drop a signalling connection whose first valid request\n"
           "                        has not come N ms after its accept (5000)\n"
           "  --max-connections N   signalling connections in all (512); when full, the\n"
           "                        oldest without a valid request is dropped for a new one\n"
           "  --max-per-peer N      signalling connections from one address (128); when\n"
           "                        full, its oldest without a valid request is dropped\n"
           "  --media-pause-at S --media-pause-for S\n"
           "                        fault tests: S seconds after a call is established, no\n"
           "                        media either way for the given seconds\n"
           "  --signal-close-at S   fault tests: close the signalling connection S seconds\n"
           "                        after a call is established\n"
           "  --signal-reset-at S   the same with a reset (SO_LINGER 0)\n"
           "  --fault-calls N       the three faults above hit only the first N calls\n"
           "  --media-jump-at S --media-jump-by N\n"
           "                        fault tests: S seconds after it first hears the client,\n"
           "                        a call's media numbering jumps forward by N, once\n";
}
