// A harness, not a test: places many calls one after another in one process through the
// very call path of netphone-cli (login, server list, CallSession, CallManager,
// SoundChannel with file audio) against a real netphone-service, and prints the figures:
// call set-up time beyond the configured ring and answer delays, CPU per call-second,
// and threads, descriptors and RSS before and after.
//
//   call_soak [CALLS] [SECONDS_PER_CALL]
// Run it inside scripts/test-env.sh (it needs the keyring and scratch folders).
#include <sys/resource.h>

#include <QDir>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "CallManager.h"
#include "CallSession.h"
#include "CallTestSupport.h"
#include "Log.h"
#include "ProcessFigures.h"
#include "UserInfoManager.h"
#include "VoipServerManager.h"
#include "WebAPI.h"

namespace {

// Handed to the service as its delays and subtracted again from each measured set-up time, so both
// uses must share these constants.
constexpr int kRingMs = 100;
constexpr int kAnswerMs = 200;

struct Resources {
    long threads = 0, fds = 0, rssKb = 0;
};

Resources sample() {
    Resources r;
    r.threads = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    // QDir::System is needed here: links to sockets and pipes have no file path behind them and
    // would be left out of the count without it.
    r.fds = QDir("/proc/self/fd")
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)
                .size();
    std::ifstream status("/proc/self/status");
    // "VmRSS:" is six characters long; stol skips the blanks after it and stops before the unit.
    // Without such a line rssKb stays 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) r.rssKb = std::stol(line.substr(6));
    return r;
}

void print(const char* label, const Resources& r) {
    std::printf("%-22s threads %3ld  fds %3ld  rss %6ld kB\n", label, r.threads, r.fds, r.rssKb);
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 100;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 1;
    testsupport::app();
    diagLogSetStderr(false);
    ScratchHome home;
    ServiceProcess service({"--account", "soak_user:secret1:1000", "--ring-ms",
                            QString::number(kRingMs), "--answer-ms", QString::number(kAnswerMs)});
    if (!service.ready()) {
        std::fprintf(stderr, "call_soak: the service did not start\n");
        return 1;
    }
    UserInfoManager::setDomainOverride(service.baseUrl());
    QString reply;
    if (!WebAPI::loginProcess("soak_user", "secret1", 1, 1, 1, reply)) {
        std::fprintf(stderr, "call_soak: login failed\n");
        return 1;
    }
    UserInfoManager::sharedInstance()->saveName("soak_user", "secret1");
    VoipServerManager::sharedInstance()->voipServerProcess(reply);
    CallManager::setAudioSettings(AudioSettings::files({}, {}));

    // Taken after the login and server list, so their cost is not laid to the calls.
    const Resources before = sample();
    Resources afterFirst;
    std::vector<qint64> extraSetup;
    int ended = 0;
    QElapsedTimer talk;
    qint64 talkMs = 0;
    double cpuAfterFirst = 0;
    for (int i = 0; i < calls; ++i) {
        // Talk time runs from "established" to the next line starting with "cleared"; a clearing
        // without a running timer adds nothing.
        CallSession session("13912345678", seconds, [&](const QString& line) {
            if (line == "established") talk.start();
            if (line.startsWith("cleared") && talk.isValid()) {
                talkMs += talk.elapsed();
                talk.invalidate();
            }
        });
        bool finished = false;
        // Connected before start(), so that a call finishing at once is not missed.
        QObject::connect(&session, &CallSession::finished, [&] { finished = true; });
        session.start();
        if (!testsupport::waitEvents([&] { return finished; }, 60000)) {
            std::fprintf(stderr, "call_soak: call %d did not finish\n", i + 1);
            return 1;
        }
        if (session.outcome() == CallSession::Outcome::Ended) ++ended;
        // With the delays of 100 and 200 ms, a set-up of 345 ms leaves 45 ms.
        extraSetup.push_back(session.setupMs() - kRingMs - kAnswerMs);
        if ((i + 1) % 25 == 0) {
            char label[32];
            std::snprintf(label, sizeof label, "after call %d", i + 1);
            print(label, sample());
        }
        // The first call is the baseline, so what it sets up once stays out of the CPU figure. Its
        // talk time is dropped as well, so that CPU and talk time both cover calls 2 onwards. Its
        // session still exists at this sample, while the final sample follows the destruction of
        // the last one.
        if (i == 0) {
            afterFirst = sample();
            cpuAfterFirst = testsupport::cpuSeconds();
            talkMs = 0;
        }
    }
    const Resources after = sample();
    std::sort(extraSetup.begin(), extraSetup.end());
    std::printf("calls %d, established and ended %d\n", calls, ended);
    // The sorted list gives both figures; for an even count the median is the upper of the two
    // middle values, index 50 for 100 calls.
    std::printf("set-up beyond ring+answer delays: median %lld ms, max %lld ms\n",
                static_cast<long long>(extraSetup[extraSetup.size() / 2]),
                static_cast<long long>(extraSetup.back()));
    // With a single call or no talk time there is nothing to divide by. 1.98 CPU seconds over
    // 99000 ms of talk would print 0.0200; CPU spent on set-up and clearing is included.
    if (calls > 1 && talkMs > 0)
        std::printf("CPU per call-second (calls 2..%d, whole process): %.4f\n", calls,
                    (testsupport::cpuSeconds() - cpuAfterFirst) / (talkMs / 1000.0));
    print("before the first call", before);
    print("after the first call", afterFirst);
    print("after the last call", after);
    return ended == calls ? 0 : 1;
}
