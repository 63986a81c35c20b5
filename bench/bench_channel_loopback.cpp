// Call-quality harness of the media channel: one SoundChannel on the file audio device
// (espeak-ng speech as the microphone, the speaker recorded) against a UDP echo peer on
// loopback, for a fixed time. Prints the mouth-to-ear delay (cross-correlation of the
// input with the recorded output) over the call and over its first and last 5 s, the
// envelope correlation, CPU seconds per call-second of the whole process, wake-ups per
// second by thread and in all over the established call, peak RSS and the channel's
// counters; first without loss, then with each loss rate given, at the echo peer, with
// the share of lost packets rebuilt from the redundant payload. A table of the runs ends
// the output.
//
// With --stops N it instead measures how long SoundChannel::stop() blocks its caller: N
// calls of about 0.4 s each, stopped while every thread waits where a running call waits;
// prints the median, the 90th percentile and the worst.
//
// NETPHONE_PLAYOUT=low-delay runs the calls in the low-delay playout mode.
//
// Usage: bench_channel_loopback [seconds per run (30)] [loss rates (0.05 0.10)]
//        bench_channel_loopback --stops [N (100)]
//        bench_channel_loopback --compare SPOKEN.wav HEARD.wav   (a recorded call, e.g.
//        netphone-cli --audio-in/--audio-out: delay over the call and its first and last
//        5 s, envelope correlation)
#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EchoPeer.h"
#include "FileAudioDevice.h"
#include "Log.h"
#include "ProcessFigures.h"
#include "Signals.h"
#include "SoundChannel.h"
#include "Speech.h"
#include "ThreadWakeups.h"
#include "WavFile.h"

namespace {

// Speech at a quiet microphone's level (peak -20 dBFS), repeated to `seconds`.
bool makeSpeech(const std::filesystem::path& dir, double seconds, std::string& path) {
    path = (dir / "speech.wav").string();
    const std::string text =
        "The quick brown fox jumps over the lazy dog. Please call me back at five thirty "
        "tomorrow. A telephone call carries the voice of the far end to the loudspeaker. "
        "Seven, eight, nine, ten. Please hold the line while we connect your call.";
    WavAudio one;
    std::string error;
    const std::string level = (dir / "speech-level.wav").string();
    // At the capture rate, so that the call does not spend time converting the file.
    if (!testsupport::makeSpeech(level, text, 0, 48000, 0.3) || !readWav(level, one, error))
        return false;
    std::vector<int16_t> all;
    const std::size_t want = std::size_t(seconds * one.sampleRate);
    while (all.size() < want)
        all.insert(all.end(), one.samples.begin(),
                   one.samples.begin() + long(std::min(one.samples.size(), want - all.size())));
    return writeWav(path, one.sampleRate, all);
}

// The far end runs in a child process of its own, as the network and the service do, so
// that the CPU and wake-up figures of this process are the client's alone.
constexpr unsigned kEchoSeed = 20131;

// CPU seconds of the process's threads by name (the engine names its threads "np-...").
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> cpu;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        // Nanoseconds on the CPU (schedstat), finer than the clock ticks of stat.
        double ns = 0;
        std::ifstream(task.path() / "schedstat") >> ns;
        cpu[name] += ns * 1e-9;
    }
    return cpu;
}

struct Delay {
    double ms = 0;
    double envelopeCorrelation = 0;
    double waveformCorrelation = 0;
};

// Coarse lag from the energy envelopes (10 ms steps), then the waveform cross-correlation
// peak within 20 ms of it, at 1-sample resolution.
Delay measureDelay(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    Delay d;
    const auto ei = testsupport::envelope(in), eo = testsupport::envelope(out);
    int bestLag = 0;
    double best = -2;
    const std::size_t n = std::min(ei.size(), eo.size() > 150 ? eo.size() - 150 : 0);
    for (int lag = 0; lag <= 150 && n > 0; ++lag) {
        const double c = testsupport::correlation(ei.data(), eo.data() + lag, n);
        if (c > best) best = c, bestLag = lag;
    }
    d.envelopeCorrelation = best;
    const long center = bestLag * 80;
    const std::size_t len = std::min(in.size(), out.size() > std::size_t(center + 400)
                                                    ? out.size() - std::size_t(center + 400)
                                                    : 0);
    double bestW = -2;
    long bestS = center;
    for (long lag = std::max(0L, center - 160); lag <= center + 160; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i < len; ++i) {
            const double a = in[i], b = out[i + std::size_t(lag)];
            ab += a * b, aa += a * a, bb += b * b;
        }
        const double c = aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
        if (c > bestW) bestW = c, bestS = lag;
    }
    d.waveformCorrelation = bestW;
    d.ms = bestS / 8.0;
    return d;
}

struct RunResult {
    double loss = 0;
    std::uint64_t lost = 0, rebuilt = 0, concealed = 0, missing = 0;
    double envelopeCorrelation = 0, delayMs = 0, firstMs = 0, lastMs = 0;
    double cpuPerSecond = 0, wakeupsPerSecond = 0;
};

// The playout mode of the calls: NETPHONE_PLAYOUT (standard or low-delay), standard unless set.
PlayoutMode benchPlayoutMode() {
    const char* name = std::getenv("NETPHONE_PLAYOUT");
    return parsePlayoutMode(name ? name : "").value_or(PlayoutMode::Standard);
}

RunResult runCall(const std::filesystem::path& dir, const std::string& speech, double seconds,
                  double loss) {
    const std::string output = (dir / "out.wav").string();
    auto device = std::make_shared<FileAudioDevice>(speech, output);
    testsupport::EchoPeer peer(loss, kEchoSeed, testsupport::EchoPeer::Where::OwnProcess);
    SoundChannelStats s;
    double cpu = 0, wall = 0;
    std::map<std::string, double> perThread;
    WakeupMeter wakeups;
    {
        SoundChannel channel(device);
        channel.setPlayoutMode(benchPlayoutMode());
        channel.createByServer("127.0.0.1", peer.port());
        const double cpu0 = testsupport::cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        channel.start();
        // The jitter depth once a second; wake-ups from the first second (playout has
        // started) to just before the hang-up.
        std::string depths;
        for (int i = 1; i <= int(seconds); ++i) {
            std::this_thread::sleep_until(t0 + std::chrono::seconds(i));
            if (i == 1) wakeups.begin();
            depths += " " + std::to_string(channel.statistics().jitterDepth);
        }
        std::this_thread::sleep_until(t0 + std::chrono::duration<double>(seconds));
        wakeups.end();
        perThread = threadCpu();
        channel.stop();
        std::printf("\njitter depth each second:%s\n", depths.c_str());
        wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = testsupport::cpuSeconds() - cpu0;
        s = channel.statistics();
    }
    rusage u{};
    getrusage(RUSAGE_SELF, &u);

    RunResult r;
    r.loss = loss;
    r.lost = peer.lost();
    r.rebuilt = s.packetsRebuilt;
    r.concealed = s.concealedReads;
    r.missing = s.missingReads;
    r.cpuPerSecond = cpu / wall;
    r.wakeupsPerSecond = wakeups.perSecond();
    std::printf("\n== loss %.0f%%: %.1f call-seconds ==\n", loss * 100, wall);
    if (loss > 0) {
        const double share =
            peer.lost() ? 100.0 * double(s.packetsRebuilt) / double(peer.lost()) : 0;
        std::printf("loss at echo peer   %.1f%%: %llu of %llu packets dropped\n", loss * 100,
                    (unsigned long long)peer.lost(),
                    (unsigned long long)(peer.lost() + peer.echoed()));
        std::printf("rebuilt from redundancy: %llu = %.1f%% of the lost packets (target >= 90%%)\n",
                    (unsigned long long)s.packetsRebuilt, share);
    }
    WavAudio in, out;
    std::string error;
    if (readWav(speech, in, error) && readWav(output, out, error)) {
        const auto in8k = resampleAudio(in.samples, in.sampleRate, 8000);
        const double offset = double(device->inputStartNs() - device->outputStartNs()) * 1e-9;
        std::vector<int16_t> timeline(std::size_t(std::max(0.0, offset) * 8000), 0);
        timeline.insert(timeline.end(), in8k.begin(), in8k.end());
        const Delay d = measureDelay(timeline, out.samples);
        // The same over the first and the last 5 s of the call.
        auto slice = [](const std::vector<int16_t>& v, std::size_t from, std::size_t n) {
            from = std::min(from, v.size());
            return std::vector<int16_t>(v.begin() + long(from),
                                        v.begin() + long(std::min(v.size(), from + n)));
        };
        const std::size_t fiveS = 5 * 8000;
        const std::size_t lastAt =
            out.samples.size() > 2 * fiveS ? out.samples.size() - 2 * fiveS : 0;
        const Delay early =
            measureDelay(slice(timeline, 0, fiveS), slice(out.samples, 0, fiveS + 12000));
        const Delay late =
            measureDelay(slice(timeline, lastAt, fiveS), slice(out.samples, lastAt, fiveS + 12000));
        r.envelopeCorrelation = d.envelopeCorrelation;
        r.delayMs = d.ms;
        r.firstMs = early.ms;
        r.lastMs = late.ms;
        std::printf(
            "mouth-to-ear delay  %.1f ms (waveform xcorr peak %.2f, envelope "
            "correlation %.3f)\n",
            d.ms, d.waveformCorrelation, d.envelopeCorrelation);
        std::printf("  first 5 s         %.1f ms; last 5 s %.1f ms\n", early.ms, late.ms);
        if (loss == 0)
            std::printf(
                "design implies      320-340 ms = 20 packetisation + 40-60 AEC output queue "
                "(sending starts from 2 queued frames, and the pass that finds them sends none, "
                "so 2-3 stay queued) + 180 pre-buffer (9 = 18/2 frames) + 80 four output "
                "buffers\n");
    }
    std::printf(
        "CPU                 %.4f s per call-second (user+sys, whole process, "
        "target <= 0.015)\n",
        cpu / wall);
    std::printf("  by thread        ");
    for (const auto& [name, seconds] : perThread)
        std::printf(" %s %.4f", name.c_str(), seconds / wall);
    std::printf("\n");
    std::printf("wake-ups            %.0f per second in all (established call, target <= 300)\n",
                wakeups.perSecond());
    std::printf("  by thread        ");
    const auto involuntary = wakeups.perThreadInvoluntaryPerSecond();
    for (const auto& [name, rate] : wakeups.perThreadPerSecond())
        std::printf(" %s %.0f (%.0f involuntary)", name.c_str(), rate, involuntary.at(name));
    std::printf("\n");
    std::printf("peak RSS            %.1f MiB\n", double(u.ru_maxrss) / 1024.0);
    std::printf(
        "counters            sent %llu, received %llu, dropped %llu, rebuilt %llu, "
        "late %llu\n",
        (unsigned long long)s.packetsSent, (unsigned long long)s.packetsReceived,
        (unsigned long long)s.packetsDropped, (unsigned long long)s.packetsRebuilt,
        (unsigned long long)s.packetsLate);
    std::printf(
        "                    playout reads %llu, concealed %llu, capture frames %llu, "
        "jitter depth %d (max %d)\n",
        (unsigned long long)s.playoutReads, (unsigned long long)s.concealedReads,
        (unsigned long long)s.captureFrames, s.jitterDepth, s.maxJitterDepth);
    std::printf(
        "                    of the concealed: %llu slots of a missing number; stale frames "
        "discarded %llu\n",
        (unsigned long long)s.missingReads, (unsigned long long)s.staleFrames);
    std::printf(
        "playout             %s: delay mean %.1f ms, 95th percentile %.1f ms; dropped in "
        "silences %llu, slots added %llu\n",
        std::string(playoutModeName(s.playoutMode)).c_str(), s.playoutDelay.meanMs,
        s.playoutDelay.p95Ms, (unsigned long long)s.playoutDropped,
        (unsigned long long)s.playoutStretched);
    std::printf(
        "                    frames dropped by a full buffer %llu, by a lowered depth %llu; "
        "gaps skipped when full %llu\n",
        (unsigned long long)s.overflowFrames, (unsigned long long)s.trimmedFrames,
        (unsigned long long)s.skippedGaps);
    return r;
}

// Milliseconds that each of `count` stops blocked its caller, sorted.
std::vector<double> measureStops(const std::string& speech, int count) {
    std::vector<double> ms;
    testsupport::EchoPeer peer(0.0, kEchoSeed, testsupport::EchoPeer::Where::OwnProcess);
    for (int i = 0; i < count; ++i) {
        auto device = std::make_shared<FileAudioDevice>(speech, std::string());
        SoundChannel channel(device);
        channel.createByServer("127.0.0.1", peer.port());
        channel.start();
        // Past the start: packets flow, the send thread waits in Out or in its pacing, the
        // echo canceller's thread for its next pair, the receive thread in recvfrom(). The
        // odd offsets catch the threads at different points of their 20 ms cycles.
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 7 * (i % 3)));
        const auto t0 = std::chrono::steady_clock::now();
        channel.stop();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "--compare") {
        WavAudio in, out;
        std::string error;
        if (!readWav(argv[2], in, error) || !readWav(argv[3], out, error)) {
            std::fprintf(stderr, "bench_channel_loopback: %s\n", error.c_str());
            return 1;
        }
        const auto spoken = resampleAudio(in.samples, in.sampleRate, 8000);
        const auto heard = resampleAudio(out.samples, out.sampleRate, 8000);
        const Delay d = measureDelay(spoken, heard);
        const std::size_t fiveS = 5 * 8000;
        auto slice = [](const std::vector<int16_t>& v, std::size_t from, std::size_t n) {
            from = std::min(from, v.size());
            return std::vector<int16_t>(v.begin() + long(from),
                                        v.begin() + long(std::min(v.size(), from + n)));
        };
        const std::size_t lastAt = heard.size() > 2 * fiveS ? heard.size() - 2 * fiveS : 0;
        const Delay early = measureDelay(slice(spoken, 0, fiveS), slice(heard, 0, fiveS + 12000));
        const Delay late =
            measureDelay(slice(spoken, lastAt, fiveS), slice(heard, lastAt, fiveS + 12000));
        std::printf(
            "delay %.1f ms (first 5 s %.1f ms, last 5 s %.1f ms), envelope correlation %.3f, "
            "waveform %.2f\n",
            d.ms, early.ms, late.ms, d.envelopeCorrelation, d.waveformCorrelation);
        return 0;
    }
    if (argc > 1 && std::string(argv[1]) == "--stops") {
        diagLogSetStderr(false);
        const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
        char templ[] = "/tmp/bench-stop-XXXXXX";
        if (!mkdtemp(templ)) return 1;
        const std::filesystem::path dir(templ);
        std::string speech;
        if (!makeSpeech(dir, 2, speech)) {
            std::fprintf(stderr, "bench_channel_loopback: espeak-ng or sox failed\n");
            return 1;
        }
        // stop() prints a line each time: out of the way while measuring.
        std::fflush(stdout);
        const int saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        const std::vector<double> ms = measureStops(speech, count);
        std::fflush(stdout);
        dup2(saved, 1);
        std::filesystem::remove_all(dir);
        std::printf(
            "SoundChannel::stop over %d stops: median %.2f ms, 90th percentile %.2f ms, worst "
            "%.2f ms (target <= 10 ms)\n",
            count, ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back());
        return 0;
    }
    const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
    std::vector<double> losses = {0.0};
    for (int i = 2; i < argc; ++i) losses.push_back(std::atof(argv[i]));
    if (argc <= 2) losses.insert(losses.end(), {0.05, 0.10});
    diagLogSetStderr(false);
    char templ[] = "/tmp/bench-channel-XXXXXX";
    if (!mkdtemp(templ)) return 1;
    const std::filesystem::path dir(templ);
    std::string speech;
    if (!makeSpeech(dir, seconds + 2, speech)) {
        std::fprintf(stderr, "bench_channel_loopback: espeak-ng or sox failed\n");
        return 1;
    }
    std::vector<RunResult> results;
    for (double loss : losses) results.push_back(runCall(dir, speech, seconds, loss));
    std::filesystem::remove_all(dir);

    std::printf(
        "\n| loss | lost | rebuilt | concealed (of them in place of a lost one) | envelope corr. | "
        "delay (call) | first 5 s | last 5 s | CPU/call-s | wake-ups/s |\n"
        "|---|---|---|---|---|---|---|---|---|---|\n");
    for (const RunResult& r : results)
        std::printf(
            "| %.0f %% | %llu | %llu | %llu (%llu) | %.3f | %.1f ms | %.1f ms | %.1f ms | %.4f | "
            "%.0f |\n",
            r.loss * 100, (unsigned long long)r.lost, (unsigned long long)r.rebuilt,
            (unsigned long long)r.concealed, (unsigned long long)r.missing, r.envelopeCorrelation,
            r.delayMs, r.firstMs, r.lastMs, r.cpuPerSecond, r.wakeupsPerSecond);
    return 0;
}
