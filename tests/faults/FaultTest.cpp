// netphone-cli against a netphone-service that fails on purpose. Each case ends the same
// way: the CLI process ends on its own, the call log holds a record for every call that
// was placed, and the next call works. Where the signalling connection drops, how the
// CLI reports it is its own business: only the records and the next call are checked.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "CallTestSupport.h"
#include "CliTestSupport.h"
#include "PrivateSoundServer.h"
#include "RawSignalClient.h"
#include "Signalling.h"
#include "Signals.h"
#include "SpoofedUdp.h"
#include "WavFile.h"

using namespace calltest;
using clitest::CliProcess;
using clitest::runCli;

namespace {

constexpr int kCliEndMs = 120000;

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        home = std::make_unique<ScratchHome>();
    }
    static std::unique_ptr<ServiceProcess> start(const QStringList& extra) {
        QStringList args{"--account", "alice_test:secret1:50.00", "--ring-ms", "100", "--answer-ms",
                         "200"};
        auto s = std::make_unique<ServiceProcess>(args + extra);
        EXPECT_TRUE(s->ready());
        return s;
    }
    static QStringList base(const ServiceProcess& s) {
        return {"--service", s.baseUrl(), "--user", "alice_test", "--password-stdin"};
    }
    // A call with file audio out (`heard` in the scratch home) and the media counters at
    // the end.
    QStringList callArgs(const ServiceProcess& s, int seconds,
                         const QString& heard = "heard.wav") const {
        return base(s) +
               QStringList{
                   "--audio-out", home->dir() + "/" + heard, "--stats", "call", "13912345678",
                   "--seconds",   QString::number(seconds)};
    }
    std::unique_ptr<CliProcess> call(const ServiceProcess& s, int seconds,
                                     const QString& heard = "heard.wav") const {
        return std::make_unique<CliProcess>(callArgs(s, seconds, heard), "secret1\n");
    }
    // The client's media port of the call in progress, as the service names it once it
    // hears from it (the latest call's); 0 when it does not within 5 s.
    static int clientMediaPort(const ServiceProcess& s) {
        const QRegularExpression peer(R"(voip: media peer 127\.0\.0\.1:(\d+))");
        int port = 0;
        testsupport::waitEvents(
            [&] {
                for (auto it = peer.globalMatch(s.logText()); it.hasNext();)
                    port = it.next().captured(1).toInt();
                return port > 0;
            },
            5000);
        return port;
    }
    // The service's media port of the call in progress, as it names it with the client's.
    static int serviceMediaPort(const ServiceProcess& s) {
        const QRegularExpression peer(R"(voip: media peer 127\.0\.0\.1:\d+ on port (\d+))");
        int port = 0;
        for (auto it = peer.globalMatch(s.logText()); it.hasNext();)
            port = it.next().captured(1).toInt();
        return port;
    }
    // The heard tone keeps its level: the level (RMS, 1.0 = full scale) of the heard file
    // over [beforeFrom, beforeTo) seconds and from `afterFrom` to 1.5 s before its end (the
    // call's last second is its hang-up), printed under `what`, the second within 10 % of
    // the first.
    void expectLevelKept(const QString& heard, double beforeFrom, double beforeTo, double afterFrom,
                         const char* what, const QJsonObject& stats) const {
        WavAudio wav;
        std::string error;
        ASSERT_TRUE(readWav((home->dir() + "/" + heard).toStdString(), wav, error)) << error;
        const double afterTo = double(wav.samples.size()) / wav.sampleRate - 1.5;
        auto level = [&](double from, double to) {
            const auto a = std::size_t(from * wav.sampleRate),
                       b = std::min(std::size_t(to * wav.sampleRate), wav.samples.size());
            return b > a ? testsupport::rms(wav.samples.data() + a, b - a) / 32768.0 : -1.0;
        };
        const double before = level(beforeFrom, beforeTo), after = level(afterFrom, afterTo);
        std::printf(
            "%s: heard RMS before %.4f (%.1f s to %.1f s), after %.4f (%.1f s to %.1f s); "
            "packets dropped %d, received %d\n",
            what, before, beforeFrom, beforeTo, after, afterFrom, afterTo,
            stats["packets_dropped"].toInt(), stats["packets_received"].toInt());
        EXPECT_GT(before, 0.05) << "no tone heard before";
        EXPECT_NEAR(after, before, 0.1 * before);
    }
    static QJsonObject statsOf(const QStringList& lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->startsWith('{')) return QJsonDocument::fromJson(it->toUtf8()).object();
        return {};
    }
    static QStringList history() {
        const clitest::CliRun r = runCli({"history"}, "", 30000);
        EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
        return r.lines;
    }
    // The case's end: the call log holds `records` records, and a normal call on the
    // same service works and adds one.
    void expectRecordsAndNextCall(const ServiceProcess& s, int records) {
        EXPECT_EQ(history().size(), records) << history().join('|').toStdString();
        const clitest::CliRun next = runCli(callArgs(s, 2), "secret1\n", kCliEndMs);
        EXPECT_EQ(next.exitCode, 0) << next.errors.toStdString();
        EXPECT_TRUE(next.lines.contains("established")) << next.lines.join('|').toStdString();
        EXPECT_EQ(history().size(), records + 1);
    }

    std::unique_ptr<ScratchHome> home;
};

TEST_F(FaultTest, SignallingClosedOrResetMidCall) {
    int records = 0;
    for (const char* option : {"--signal-close-at", "--signal-reset-at"}) {
        SCOPED_TRACE(option);
        auto s = start({option, "2", "--fault-calls", "1"});
        auto p = call(*s, 20);
        ASSERT_TRUE(p->waitForLine("established", 30000)) << p->errors().toStdString();
        // The CLI notices and ends on its own, long before the 20 s it was asked for.
        QElapsedTimer clock;
        clock.start();
        const int status = p->waitForExit(kCliEndMs);
        EXPECT_GE(status, 0) << "the CLI did not end";
        std::printf("%s: the CLI ended %.1f s after the call was established, status %d: %s\n",
                    option, clock.elapsed() / 1000.0, status,
                    p->lines().join('|').toUtf8().constData());
        EXPECT_TRUE(s->logText().contains("(fault test)"));
        expectRecordsAndNextCall(*s, records + 1);
        records += 2;
    }
}

TEST_F(FaultTest, FiveSecondMediaOutageThenMediaResumes) {
    auto s = start({"--media-pause-at", "1", "--media-pause-for", "5", "--fault-calls", "1"});
    auto p = call(*s, 10);
    ASSERT_EQ(p->waitForExit(kCliEndMs), 0) << p->errors().toStdString();
    EXPECT_TRUE(p->lines().contains("established"));
    // About 4 s of media out of 10 s come back (200 packets); the outage alone would be
    // far fewer.
    const QJsonObject stats = statsOf(p->lines());
    EXPECT_GT(stats["packets_received"].toInt(), 150) << p->lines().join('|').toStdString();
    EXPECT_GT(stats["frames_concealed"].toInt(), 100);
    expectRecordsAndNextCall(*s, 1);
}

// The service freezes mid-call (SIGSTOP): the CLI hangs up at its time, the call ends on
// the hang-up timer without an answer, and the balance after the call, which the frozen
// service cannot give, is waited for with a word on standard error, then given up.
TEST_F(FaultTest, ServiceFrozenMidCall) {
    auto s = start({});
    auto p = call(*s, 3);
    ASSERT_TRUE(p->waitForLine("established", 30000)) << p->errors().toStdString();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(::kill(s->pid(), SIGSTOP), 0);
    struct Thaw {
        pid_t pid;
        ~Thaw() { ::kill(pid, SIGCONT); }
    } thaw{s->pid()};
    ASSERT_EQ(p->waitForExit(kCliEndMs), 0) << p->errors().toStdString();
    EXPECT_TRUE(p->lines().contains("cleared 主叫挂断")) << p->lines().join('|').toStdString();
    EXPECT_TRUE(p->lines().contains("closed"));
    EXPECT_TRUE(p->errors().contains(
        "netphone-cli: the call has ended; waiting for the service's balance, to tell the "
        "call's cost…\n"))
        << p->errors().toStdString();
    EXPECT_TRUE(p->errors().contains(
        "netphone-cli: the service gave no balance after the call; its cost is not known\n"));
    ::kill(s->pid(), SIGCONT);
    expectRecordsAndNextCall(*s, 1);
}

// The sound server the call plays through is killed two seconds into the call and started
// again three seconds later: the call goes on, the CLI says that the sound went away and
// that it came back, sound and sending resume, and the time without sound is counted.
TEST_F(FaultTest, SoundServerKilledAndRestartedMidCall) {
    if (!PrivateSoundServer::installed()) GTEST_SKIP() << "no pulseaudio";
    PrivateSoundServer sound(home->dir() + "/sound");
    ASSERT_TRUE(sound.start());
    auto s = start({});
    CliProcess p(base(*s) + QStringList{"--stats", "call", "13912345678", "--seconds", "12"},
                 "secret1\n", sound.env());
    ASSERT_TRUE(p.waitForLine("established", 30000)) << p.errors().toStdString();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    sound.kill();
    QElapsedTimer gone;
    gone.start();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double restartedAt = gone.elapsed() / 1000.0;
    ASSERT_TRUE(sound.start());
    // Once it answers and its sink runs.
    const double goneSeconds = gone.elapsed() / 1000.0;
    ASSERT_EQ(p.waitForExit(kCliEndMs), 0) << p.errors().toStdString();
    EXPECT_TRUE(p.lines().contains("cleared 通话结束")) << p.lines().join('|').toStdString();

    const QString errors = p.errors();
    EXPECT_TRUE(errors.contains(QRegularExpression(
        "(^|\\n)the sound server went away at 00:00:0[1-4]; the call goes on without sound "
        "until it returns\\n")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QRegularExpression(
        "(^|\\n)the sound server is back at 00:00:\\d\\d; the call has sound again\\n")))
        << errors.toStdString();
    const QJsonObject stats = statsOf(p.lines());
    const double gap = stats["audio_gap_seconds"].toDouble();
    std::printf(
        "sound server restarted %.1f s after the kill, running %.1f s after it; "
        "audio_gap_seconds %.1f; %s\n",
        restartedAt, goneSeconds, gap, p.lines().last().toUtf8().constData());
    // The gap is the time the server was away, and the time it took to reopen the streams
    // on it (the retries come at most half a second apart).
    EXPECT_GE(gap, restartedAt - 0.5);
    EXPECT_LE(gap, goneSeconds + 4.0);
    // Sending went on once the sound came back: more than the two seconds before the loss.
    EXPECT_GT(stats["packets_sent"].toInt(), 50 * 4) << p.lines().last().toStdString();
    expectRecordsAndNextCall(*s, 1);
}

TEST_F(FaultTest, LossAndJitterWithReordering) {
    struct Case {
        QStringList args;
        const char* counter;  // a counter that must show the impairment was met, or null
    };
    const std::vector<Case> cases = {
        {{"--loss", "30", "--seed", "4"}, "packets_rebuilt"},
        {{"--jitter-ms", "200", "--reorder", "20", "--seed", "5"}, nullptr},
    };
    int records = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        auto s = start(c.args);
        auto p = call(*s, 6);
        ASSERT_EQ(p->waitForExit(kCliEndMs), 0) << p->errors().toStdString();
        EXPECT_TRUE(p->lines().contains("established"));
        const QJsonObject stats = statsOf(p->lines());
        EXPECT_GT(stats["packets_received"].toInt(), 100) << p->lines().join('|').toStdString();
        if (c.counter) {
            EXPECT_GT(stats[c.counter].toInt(), 0) << p->lines().join('|').toStdString();
        }
        ++records;
        expectRecordsAndNextCall(*s, records);
        ++records;
    }
}

TEST_F(FaultTest, TenThousandForeignAndMalformedDatagramsInOneSecond) {
    auto s = start({});
    auto p = call(*s, 8);
    ASSERT_TRUE(p->waitForLine("established", 30000)) << p->errors().toStdString();
    const int clientPort = clientMediaPort(*s);
    ASSERT_GT(clientPort, 0) << s->logText().toStdString();

    RawMedia foreign("127.0.0.2");  // well-formed packets from an address not the server's
    RawMedia sameHost;              // malformed ones from the server's address
    const std::vector<std::vector<std::uint8_t>> malformed = {
        std::vector<std::uint8_t>(1, 0x86), std::vector<std::uint8_t>(30, 0x86),
        std::vector<std::uint8_t>(46, 0x86), std::vector<std::uint8_t>(48, 0x86),
        std::vector<std::uint8_t>(400, 0xFF)};
    for (int burst = 0; burst < 10; ++burst) {
        for (int i = 0; i < 500; ++i) {
            foreign.sendTo(clientPort, RawMedia::packet(std::uint32_t(burst * 500 + i), 0x55));
            sameHost.sendTo(clientPort, malformed[std::size_t(i) % malformed.size()]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(p->waitForExit(kCliEndMs), 0) << p->errors().toStdString();
    EXPECT_TRUE(p->lines().contains("established"));
    const QJsonObject stats = statsOf(p->lines());
    // The call's own media arrived (8 s: some 400 packets) and none of the 10 000 others
    // was taken for it.
    EXPECT_GT(stats["packets_received"].toInt(), 200) << p->lines().join('|').toStdString();
    EXPECT_LT(stats["packets_received"].toInt(), 1000) << p->lines().join('|').toStdString();
    // Those the socket kept were counted as dropped (the kernel may shed some of the burst).
    EXPECT_GT(stats["packets_dropped"].toInt(), 0) << p->lines().join('|').toStdString();
    expectRecordsAndNextCall(*s, 1);
}

// Datagrams from the service's own address on another port, in the middle of a call that
// hears the service's tone: the level of what is heard after them is the level before.
// Heard file times: the tone plays from about 0.5 s; the datagrams go 2.5 s after the call
// is established (about 2.8 s into the file); the service hangs up at the end of the 9 s.
TEST_F(FaultTest, DatagramsFromAnotherPortOfTheServiceDoNotSilenceTheCall) {
    struct Injection {
        const char* name;
        std::function<void(RawMedia&, int port)> send;
        int droppedAtLeast;
    };
    const std::vector<Injection> injections = {
        {"one packet numbered 0x7FFFFF00",
         [](RawMedia& m, int port) { m.sendTo(port, RawMedia::packet(0x7FFFFF00u, 0x55)); }, 1},
        {"ten random 27- and 47-byte datagrams",
         [](RawMedia& m, int port) {
             std::mt19937 rng(20);
             for (int i = 0; i < 10; ++i) {
                 std::vector<std::uint8_t> d(i % 2 ? 27 : 47);
                 for (auto& b : d) b = std::uint8_t(rng());
                 m.sendTo(port, d);
             }
         },
         10},
        // 3 000 in 0.3 s, half of them well-formed with random numbers.
        {"a burst at 10 000 a second",
         [](RawMedia& m, int port) {
             std::mt19937 rng(21);
             for (int slice = 0; slice < 30; ++slice) {
                 for (int i = 0; i < 100; ++i) {
                     std::vector<std::uint8_t> d = RawMedia::packet(rng(), std::uint8_t(rng()));
                     if (i % 2)
                         for (auto& b : d) b = std::uint8_t(rng());
                     m.sendTo(port, d);
                 }
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
         },
         1},  // the kernel may shed part of a burst
    };
    auto s = start({"--media", "tone"});
    int records = 0;
    for (const Injection& injection : injections) {
        SCOPED_TRACE(injection.name);
        const QString heard = QString("heard-%1.wav").arg(records);
        auto p = call(*s, 9, heard);
        ASSERT_TRUE(p->waitForLine("established", 30000)) << p->errors().toStdString();
        const int clientPort = clientMediaPort(*s);
        ASSERT_GT(clientPort, 0) << s->logText().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        RawMedia neighbour;  // 127.0.0.1, a port of its own
        injection.send(neighbour, clientPort);
        ASSERT_EQ(p->waitForExit(kCliEndMs), 0) << p->errors().toStdString();
        ++records;
        const QJsonObject stats = statsOf(p->lines());
        EXPECT_GE(stats["packets_dropped"].toInt(), injection.droppedAtLeast)
            << p->lines().join('|').toStdString();

        expectLevelKept(heard, 1.0, 2.3, 5.0, injection.name, stats);
    }
    expectRecordsAndNextCall(*s, records);
}

// Packets forged as the service's own, from its address and media port (a raw socket), in
// the middle of a call that hears the service's tone (injected about 2.8 s into the heard
// file). Those the client holds back leave the tone as it was from then on; a forged stream
// steadier than the service's plays while it lasts (0.5 s), and the tone is back at its
// level a second later.
TEST_F(FaultTest, MediaForgedAsTheServicesOwnDoesNotSilenceTheCall) {
    testsupport::SpoofedUdp spoof;
    if (!spoof.available()) GTEST_SKIP() << spoof.why();
    struct Injection {
        const char* name;
        std::function<void(testsupport::SpoofedUdp&, int from, int to)> send;
        int resynchronised;
        double levelFrom;  // heard file time from which the level is that before
        double seconds;    // how long the sending takes on a quiet machine
    };
    auto run = [](std::uint32_t first, int count, int gapMs) {
        return [=](testsupport::SpoofedUdp& u, int from, int to) {
            for (int i = 0; i < count; ++i) {
                u.send(from, to, RawMedia::packet(first + std::uint32_t(i), 0x55));
                if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            }
        };
    };
    const std::vector<Injection> injections = {
        // The service has sent fewer than a thousand packets: 100 000 is far ahead.
        {"three consecutive numbers far ahead", run(100000, 3, 0), 0, 2.5, 0.0},
        {"three ahead without knowing the number", run(0x40000000u, 3, 0), 0, 2.5, 0.0},
        {"five in a burst", run(0x50000000u, 5, 0), 0, 2.5, 0.0},
        // Twice the service's rate for 0.5 s: it plays, and the service's stream takes the
        // call back when it ends.
        {"a forged stream steadier than the service's", run(0x60000000u, 50, 10), 2, 5.0, 0.5},
    };
    auto s = start({"--media", "tone"});
    int records = 0;
    for (const Injection& injection : injections) {
        SCOPED_TRACE(injection.name);
        const QString heard = QString("heard-%1.wav").arg(records);
        auto p = call(*s, 9, heard);
        ASSERT_TRUE(p->waitForLine("established", 30000)) << p->errors().toStdString();
        const int clientPort = clientMediaPort(*s);
        ASSERT_GT(clientPort, 0) << s->logText().toStdString();
        const int servicePort = serviceMediaPort(*s);
        ASSERT_GT(servicePort, 0) << s->logText().toStdString();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        QElapsedTimer sending;
        sending.start();
        injection.send(spoof, servicePort, clientPort);
        // On a busy machine the sender's pauses last longer: the forged stream then ends
        // later in the call, and the level after it is looked at that much later.
        const double late = std::max(0.0, double(sending.elapsed()) / 1000.0 - injection.seconds);
        ASSERT_EQ(p->waitForExit(kCliEndMs), 0) << p->errors().toStdString();
        ++records;
        const QJsonObject stats = statsOf(p->lines());
        EXPECT_EQ(stats["resynchronised"].toInt(), injection.resynchronised)
            << p->lines().join('|').toStdString();
        expectLevelKept(heard, 1.0, 2.3, injection.levelFrom + late, injection.name, stats);
    }
    expectRecordsAndNextCall(*s, records);
}

// The service's numbering jumps a million ahead 3 s into the call: the client takes the
// new numbering once its run in order outweighs the old one, and the tone goes on.
TEST_F(FaultTest, AGenuineJumpInTheServicesNumberingIsFollowed) {
    auto s = start({"--media", "tone", "--media-jump-at", "3", "--media-jump-by", "1000000"});
    auto p = call(*s, 9);
    ASSERT_EQ(p->waitForExit(kCliEndMs), 0) << p->errors().toStdString();
    EXPECT_TRUE(s->logText().contains("numbering jumps by 1000000 (fault test)"));
    const QJsonObject stats = statsOf(p->lines());
    // The packets before the one that took over were held back (and played with it).
    EXPECT_GE(stats["packets_dropped"].toInt(), 4) << p->lines().join('|').toStdString();
    EXPECT_EQ(stats["resynchronised"].toInt(), 1) << p->lines().join('|').toStdString();
    EXPECT_GT(stats["packets_received"].toInt(), 350) << p->lines().join('|').toStdString();
    expectLevelKept("heard.wav", 1.0, 2.5, 4.5, "jump by 1000000", stats);
    expectRecordsAndNextCall(*s, 1);
}

TEST_F(FaultTest, HttpServerErrorThenTheNextLoginWorks) {
    auto s = start({"--http-fault", "500", "--http-fault-count", "1"});
    auto p = call(*s, 2);
    EXPECT_EQ(p->waitForExit(kCliEndMs), 1) << p->errors().toStdString();
    expectRecordsAndNextCall(*s, 0);  // no call was placed, so no record
}

TEST_F(FaultTest, HttpHangPastTheTimeOutThenTheNextLoginWorks) {
    auto s = start({"--http-fault", "hang", "--http-fault-count", "1"});
    QElapsedTimer clock;
    clock.start();
    auto p = call(*s, 2);
    EXPECT_EQ(p->waitForExit(kCliEndMs), 1) << p->errors().toStdString();
    // The client's own 20 s time-out ends the wait, not the service's 25 s hang.
    EXPECT_LT(clock.elapsed(), 24500);
    expectRecordsAndNextCall(*s, 0);
}

TEST_F(FaultTest, TokenRejectedForeverCostsAtMostTwoLoginsPerRequest) {
    auto s = start({"--http-fault", "888"});
    const int before = s->logText().count("http: POST /api/login.php");
    const clitest::CliRun balance =
        runCli(base(*s) + QStringList{"balance"}, "secret1\n", kCliEndMs);
    EXPECT_EQ(balance.exitCode, 1) << balance.lines.join('|').toStdString();
    const int logins = s->logText().count("http: POST /api/login.php") - before;
    // The CLI's own login, then at most two more for the balance request.
    EXPECT_GE(logins, 2);
    EXPECT_LE(logins, 3);
    const int rejected = s->logText().count("/user/getmoney.php 888");
    EXPECT_GE(rejected, 1);
    EXPECT_LE(rejected, logins);
    // A call needs no authorized request: it still works.
    expectRecordsAndNextCall(*s, 0);
}

// Every secret the run handled, and the shapes of request bodies, are absent from the
// client's diagnostic log and the service's log of a whole call.
TEST_F(FaultTest, NoSecretInTheLogsOfAWholeCall) {
    auto s = start({});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETPHONE_CLI_VERBOSE", "1");
    const clitest::CliRun c = runCli(callArgs(*s, 3), "secret1\n", kCliEndMs, env);
    ASSERT_EQ(c.exitCode, 0) << c.errors.toStdString();
    const clitest::CliRun balance =
        runCli(base(*s) + QStringList{"balance"}, "secret1\n", kCliEndMs, env);
    EXPECT_EQ(balance.exitCode, 0);
    const QString logs = c.errors + "\n" + balance.errors + "\n" + s->logText();
    ASSERT_TRUE(logs.contains("login")) << "the verbose log was not captured";

    QStringList secrets{"secret1", "c2VjcmV0MQ==", Signalling::pinDigest("secret1")};
    // The token and the password as the keyring holds them (when one runs here).
    QProcess keyring;
    keyring.start("secret-tool", {"search", "--all", "xdg:schema", "org.netphone.Credentials"});
    if (keyring.waitForFinished(60000)) {  // the suite's keyring is busy under load
        const QString items = QString::fromUtf8(keyring.readAllStandardOutput());
        const QRegularExpression secretLine(R"(^secret = (.+)$)",
                                            QRegularExpression::MultilineOption);
        for (auto it = secretLine.globalMatch(items); it.hasNext();) {
            const QString value = it.next().captured(1).trimmed();
            if (value.size() >= 6) secrets << value;
        }
    }
    std::printf("%lld secrets looked for in %lld log characters\n",
                static_cast<long long>(secrets.size()), static_cast<long long>(logs.size()));
    EXPECT_GE(secrets.size(), 4) << "the keyring held no token";
    for (const QString& secret : secrets)
        EXPECT_FALSE(logs.contains(secret)) << "a secret in the logs: " << secret.toStdString();
    // Nor in any file the client keeps (preferences, call log): credentials live in the
    // keyring only.
    QDirIterator files(home->dir(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int filesRead = 0;
    while (files.hasNext()) {
        const QString path = files.next();
        if (path.endsWith(".wav")) continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        ++filesRead;
        const QByteArray bytes = f.readAll();
        for (const QString& secret : secrets)
            EXPECT_FALSE(bytes.contains(secret.toUtf8()))
                << secret.toStdString() << " in " << path.toStdString();
    }
    EXPECT_GE(filesRead, 2) << "no preferences or call log found";
    for (const char* body : {"upass=", "pwd=", "token=", "DUDEVUVEV-TOKEN", "Pin: "})
        EXPECT_FALSE(logs.contains(body)) << body;
    // No encrypted request (long hex runs) either.
    EXPECT_FALSE(logs.contains(QRegularExpression("[0-9a-f]{64}")));
}

}  // namespace
