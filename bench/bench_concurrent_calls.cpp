// Many netphone-cli calls at once against one netphone-service: how many were
// established and ended cleanly, and what the service spent (CPU seconds, peak RSS,
// threads) while carrying them. With one long call it is the endurance run: the first
// CLI's RSS and CPU are sampled ten times over the call.
//   bench_concurrent_calls [CALLS=50] [SECONDS=10] [SERVICE OPTIONS...]
//   e.g. bench_concurrent_calls 1 600 --loss 5 --jitter-ms 40
// Each CLI has a home of its own (settings, keyring profile, call log), as separate
// users would.
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessFigures.h"

namespace {

// One reading of a process. The last three fields stay -1 when /proc gave no such line, so a -1 in
// the output means "not read" and not a measured value.
struct ProcFigures {
    double cpuSeconds = -1;
    long peakRssKb = -1;
    long rssKb = -1;
    int threads = -1;
};

// Takes the CPU time from the helper and the rest from the "Name: value" lines of
// /proc/PID/status. std::stol skips the blanks after the colon and stops at the unit, so "VmRSS:
// 5120 kB" gives 5120. If the file cannot be opened the loop does not run and the defaults remain.
ProcFigures figuresOf(qint64 pid) {
    ProcFigures f;
    f.cpuSeconds = testsupport::cpuSecondsOf(pid_t(pid));
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) f.peakRssKb = std::stol(line.substr(6));
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::stol(line.substr(6));
        if (line.rfind("Threads:", 0) == 0) f.threads = std::stoi(line.substr(8));
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int calls = argc > 1 ? std::atoi(argv[1]) : 50;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    QStringList serviceOptions;
    for (int i = 3; i < argc; ++i) serviceOptions << argv[i];
    QTemporaryDir dir;

    QProcess service;
    service.setProgram(NETPHONE_SERVICE_BIN);
    // Port 0 lets the kernel pick free ports, so a run cannot collide with another service. The
    // caller's options go after these defaults.
    service.setArguments(QStringList{"--http", "127.0.0.1:0", "--voip", "127.0.0.1:0", "--db",
                                     dir.path() + "/accounts.sqlite", "--account",
                                     "load_user:secret1:1000.00", "--ring-ms", "100", "--answer-ms",
                                     "200"} +
                         serviceOptions);
    service.setStandardErrorFile(dir.path() + "/service.log");
    service.start();
    QByteArray ready;
    // The service announces itself with one line of JSON on its standard output, which may arrive
    // in pieces, so they are joined until the newline. A service that exits or stays silent for 20
    // s ends the loop too, and the address then comes out empty.
    while (!ready.contains('\n') && service.waitForReadyRead(20000))
        ready += service.readAllStandardOutput();
    const QString http = QJsonDocument::fromJson(ready.trimmed()).object().value("http").toString();
    if (http.isEmpty()) {
        std::fprintf(stderr, "netphone-service did not start\n");
        return 1;
    }
    // Baseline before the first call; its CPU seconds are subtracted at the end so that the
    // service's start-up is not charged to the calls.
    const ProcFigures idle = figuresOf(service.processId());

    std::vector<std::unique_ptr<QProcess>> clis;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < calls; ++i) {
        const QString home = QString("%1/cli%2").arg(dir.path()).arg(i);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Each directory is named after its variable, for example cli0/XDG_DATA_HOME.
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            QDir().mkpath(home + "/" + v);
            env.insert(v, home + "/" + v);
        }
        QDir().mkpath(home + "/HOME/Documents");
        env.insert("XDG_DOCUMENTS_DIR", home + "/HOME/Documents");
        auto p = std::make_unique<QProcess>();
        p->setProgram(NETPHONE_CLI_BIN);
        p->setArguments({"--service", "http://" + http, "--user", "load_user", "--password-stdin",
                         "--audio-out", home + "/heard.wav", "--stats", "call", "13912345678",
                         "--seconds", QString::number(seconds)});
        p->setProcessEnvironment(env);
        p->start();
        p->write("secret1\n");
        p->waitForBytesWritten(5000);  // there is no event loop to write it later
        p->closeWriteChannel();
        clis.push_back(std::move(p));
    }
    // The service's figures in the middle of the calls; the first CLI's over the call.
    ProcFigures busy;
    // Kept now because QProcess reports 0 as the process id once the process has ended.
    const qint64 firstCli = clis.front()->processId();
    std::printf("first CLI over the call (s, RSS KiB, CPU s):");
    for (int sample = 1; sample <= 10; ++sample) {
        while (clock.elapsed() < qint64(seconds) * 100 * sample + 500) QThread::msleep(50);
        const ProcFigures f = figuresOf(firstCli);
        std::printf(" [%.0f %ld %.2f]", clock.elapsed() / 1000.0, f.rssKb, f.cpuSeconds);
        std::fflush(stdout);
        if (sample == 5) busy = figuresOf(service.processId());
    }
    std::printf("\n");

    int established = 0, clean = 0;
    long long received = 0, rebuilt = 0, concealed = 0;
    int maxDepth = 0;
    double cliCpu = 0;
    for (auto& p : clis) {
        // The CLIs run in parallel, so waiting for them in start order costs little more than the
        // longest one.
        p->waitForFinished(1000 * (seconds + 120));
        const QString out = QString::fromUtf8(p->readAllStandardOutput());
        if (out.contains("\nestablished\n")) ++established;
        if (p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0) ++clean;
        // The statistics are read from the last non-empty line. If that line is not a JSON object,
        // each value reads as 0 and the call adds nothing to the sums.
        const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
        if (!lines.isEmpty()) {
            const QJsonObject stats = QJsonDocument::fromJson(lines.last().toUtf8()).object();
            received += stats.value("packets_received").toInt();
            rebuilt += stats.value("packets_rebuilt").toInt();
            concealed += stats.value("frames_concealed").toInt();
            maxDepth = std::max(maxDepth, stats.value("jitter_max_depth").toInt());
            cliCpu += stats.value("cpu_seconds").toDouble();
        }
    }
    const double wall = clock.elapsed() / 1000.0;
    // Must come before terminate(), as the /proc entry goes away with the process. VmHWM is a
    // high-water mark, so this one late reading covers the peak of the whole run.
    const ProcFigures after = figuresOf(service.processId());
    service.terminate();
    service.waitForFinished(10000);

    std::printf("calls %d of %d s each, all started at once; wall %.1f s\n", calls, seconds, wall);
    std::printf(
        "established %d, ended with status 0 %d, media packets received %lld (%.0f per "
        "call)\n",
        established, clean, received, calls ? double(received) / calls : 0.0);
    // CPU is divided by calls times seconds: 50 calls of 10 s are 500 call-seconds, so 6 s of CPU
    // in all would print 0.012.
    std::printf(
        "clients: rebuilt %lld, concealed %lld, largest jitter depth %d, CPU %.3f s per "
        "call-second\n",
        rebuilt, concealed, maxDepth, cliCpu / (double(calls) * seconds));
    std::printf(
        "service CPU %.2f s (%.3f s per call-second), RSS idle %ld KiB, during %ld KiB, "
        "peak %ld KiB, threads idle %d, during %d, after %d\n",
        after.cpuSeconds - idle.cpuSeconds,
        (after.cpuSeconds - idle.cpuSeconds) / (double(calls) * seconds), idle.rssKb, busy.rssKb,
        after.peakRssKb, idle.threads, busy.threads, after.threads);
    // A script can rely on the exit status: one call not established or not ended with status 0
    // makes it 1. The CPU and memory figures do not affect it.
    return established == calls && clean == calls ? 0 : 1;
}
