/*
 * Produces the spoken menu as ready G.729 payloads. MenuSpeech::make() runs espeak-ng once per
 * text, reads the WAV from a pipe, brings it to 8 kHz and a lower level, and encodes it; a prompt
 * handed in as samples skips the speaking. The calls run one after another and block, so this
 * belongs before any serving. The first failure ends the whole build with a null result and a
 * message in error. word() then only looks up what was built.
 */
#include "MenuSpeech.h"

#include "WavSound.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

extern char** environ;

namespace {

constexpr const char* kSpeaker = "espeak-ng";
constexpr const char* kWords[12] = {"zero", "one",   "two",   "three", "four", "five",
                                    "six",  "seven", "eight", "nine",  "star", "hash"};
// espeak-ng speaks near full scale; the service's speech peaks about 6 dB lower.
constexpr double kLevel = 0.5;
// Below this a word's first and last samples are its own silence, cut away.
constexpr int kQuiet = 300;
constexpr std::size_t kWordPauseSamples = 8000 / 10;  // 100 ms
// Per text, not for the whole menu.
constexpr auto kSpeakTimeout = std::chrono::seconds(30);
constexpr std::size_t kMaxSpeechBytes = 32u << 20;

// Runs espeak-ng on `text` and takes the WAV it writes to its standard output.
bool speakToWav(const std::string& text, std::string* wav, std::string* error) {
    int out[2];
    // Close-on-exec keeps both pipe ends out of the speaker; the copy made on its descriptor 1
    // does not carry the flag and stays open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        *error = std::string("--menu: pipe: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    // The service blocks its stop signals and ignores SIGPIPE; the speaker gets neither.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGUSR1}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default signals set above take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // posix_spawnp() wants writable strings, hence the copies. No shell is involved: the text is a
    // single argument whatever it contains.
    std::string program = kSpeaker, toStdout = "--stdout", words = text;
    char* argv[] = {program.data(), toStdout.data(), words.data(), nullptr};
    pid_t pid = -1;
    // Failure comes back as the return value, not in errno, so the message below uses spawned.
    const int spawned = posix_spawnp(&pid, kSpeaker, &files, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        *error = std::string("--menu speaks with ") + kSpeaker +
                 ", which cannot be run: " + std::strerror(spawned);
        return false;
    }
    // One deadline for the whole output: each poll() waits only for what is left, so a speaker
    // that trickles data cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + kSpeakTimeout;
    bool timedOut = false, tooLong = false;
    char buf[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{out[0], POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            timedOut = true;
            break;
        }
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of output shows up as 0 because the parent's write end was closed above. A read
        // error ends the loop too, and the exit status is examined next.
        if (n <= 0) break;
        wav->append(buf, static_cast<std::size_t>(n));
        // Tested after the append, so the text can pass the limit by one buffer at most.
        if (wav->size() > kMaxSpeechBytes) {
            tooLong = true;
            break;
        }
    }
    ::close(out[0]);
    // Without the kill, waitpid() could wait forever for a speaker that hangs. The child is waited
    // for in every case, so none is left as a zombie.
    if (timedOut || tooLong) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string said = std::string(kSpeaker) + " speaking \"" + text + "\"";
    // Comes before the exit status, which would otherwise report only our own SIGKILL.
    if (timedOut || tooLong) {
        *error = "--menu: " + said + (timedOut ? " did not end within 30 s" : " wrote too much");
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        *error = "--menu: " + said + " failed (" +
                 (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                    : "signal " + std::to_string(WTERMSIG(status))) +
                 ")";
        return false;
    }
    return true;
}

// The text spoken, as 8 kHz samples at the service's level.
bool speak(const std::string& text, std::vector<std::int16_t>* samples, std::string* error) {
    std::string wav;
    if (!speakToWav(text, &wav, error)) return false;
    WavSound sound;
    const std::string source = std::string("the speech of ") + kSpeaker;
    if (!parseWav(wav, source, &sound, error)) {
        *error = "--menu: " + *error;
        return false;
    }
    if (!sound.is16BitPcm() || sound.channels != 1 || sound.sampleRate < 4000 ||
        sound.sampleRate > 192000 || sound.samples.empty()) {
        *error = "--menu: " + source + " is " + sound.describe() + " with " +
                 std::to_string(sound.samples.size()) + " samples, not mono 16-bit PCM speech";
        return false;
    }
    *samples = resampleTo8k(sound.samples, sound.sampleRate);
    for (auto& s : *samples) s = static_cast<std::int16_t>(std::lround(s * kLevel));
    return true;
}

}  // namespace

// A low-pass filter and a rate change in one: each output sample is a sum of the input samples
// around its moment, weighted by a sinc under a Blackman window. From 22050 Hz, step is 2.75625,
// cutoff about 0.163 and halfWidth 36.75, so some 73 input samples go into each output sample.
// Without the cut-off, sound above 4 kHz would fold back into the speech.
std::vector<std::int16_t> resampleTo8k(const std::vector<std::int16_t>& in, int fromRate) {
    constexpr int kRate = 8000;
    if (fromRate == kRate || in.empty() || fromRate <= 0) return in;
    const double step = double(fromRate) / kRate;  // input samples per output sample
    // The cut-off in cycles per input sample: 3.6 kHz, or 90 % of a lower input's band.
    const double cutoff = 0.45 * std::min(fromRate, kRate) / fromRate;
    const double halfWidth = 12.0 / (2.0 * cutoff);  // twelve zero crossings either side
    const auto count = static_cast<std::size_t>(double(in.size()) / step);
    std::vector<std::int16_t> out(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = double(n) * step;
        // Cut to the input's range; samples beyond either end count as zero.
        const auto first = static_cast<long>(std::max(0.0, std::ceil(t - halfWidth)));
        const auto last =
            static_cast<long>(std::min(double(in.size() - 1), std::floor(t + halfWidth)));
        double sum = 0;
        for (long k = first; k <= last; ++k) {
            const double d = t - double(k);
            const double x = 2.0 * cutoff * d;
            // The limit at 0, where the formula would divide zero by zero.
            const double sinc = x == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            const double u = d / halfWidth;
            // Falls from 1 at the centre to 0 at halfWidth, so the sinc ends without a step.
            const double window = 0.42 + 0.5 * std::cos(M_PI * u) + 0.08 * std::cos(2 * M_PI * u);
            // The factor 2 * cutoff keeps the level: a steady input comes out at about its own
            // value.
            sum += in[static_cast<std::size_t>(k)] * 2.0 * cutoff * sinc * window;
        }
        // The filter can overshoot on loud input, and a plain cast would wrap around to the
        // opposite sign.
        out[n] = static_cast<std::int16_t>(std::clamp(std::lround(sum), -32768L, 32767L));
    }
    return out;
}

const std::vector<Payload>& MenuSpeech::word(char key) const {
    // Static, because a reference to it is returned; MediaLeg::onKey() takes an empty word as a
    // key to ignore.
    static const std::vector<Payload> kNone;
    if (key >= '0' && key <= '9') return words[key - '0'];
    if (key == '*') return words[10];
    if (key == '#') return words[11];
    return kNone;
}

std::unique_ptr<MenuSpeech> MenuSpeech::make(const std::vector<std::int16_t>& promptSamples,
                                             std::string* error) {
    auto menu = std::make_unique<MenuSpeech>();
    std::vector<std::int16_t> samples;
    if (promptSamples.empty()) {
        if (!speak(kPromptText, &samples, error)) return nullptr;
        menu->prompt = encodePcm(samples.data(), samples.size());
    } else {
        // Taken as 8 kHz samples and encoded as they are, without the level change speak() makes.
        menu->prompt = encodePcm(promptSamples.data(), promptSamples.size());
    }
    for (int i = 0; i < 12; ++i) {
        if (!speak(kWords[i], &samples, error)) return nullptr;
        const auto loud = [](std::int16_t s) { return std::abs(int(s)) >= kQuiet; };
        const auto begin = std::find_if(samples.begin(), samples.end(), loud);
        // base() of the reverse search is one past the last loud sample: loud from 5 to 9 gives
        // begin 5 and end 10.
        const auto end = std::find_if(samples.rbegin(), samples.rend(), loud).base();
        // With no loud sample, begin is the end of the samples and end their start.
        if (begin >= end) {
            *error = std::string("--menu: ") + kSpeaker + " gave silence for \"" + kWords[i] + "\"";
            return nullptr;
        }
        std::vector<std::int16_t> word(begin, end);
        // The pause separates words played back to back. A word of 3000 samples becomes 3800,
        // which encodePcm() fills up to 24 payloads, 480 ms.
        word.resize(word.size() + kWordPauseSamples, 0);
        menu->words[i] = encodePcm(word.data(), word.size());
    }
    return menu;
}
