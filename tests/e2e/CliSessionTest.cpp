// netphone-cli as a user meets it: a call interrupted by a signal is hung up and recorded,
// a call whose service dies is reported lost, bad options are found before any request,
// the cost of a call comes from two balance readings, failures name their cause, and the
// help names every option and variable.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "AccountSession.h"
#include "BuildConfig.h"
#include "CallTestSupport.h"
#include "CliOptions.h"
#include "CliTestSupport.h"
#include "Public.h"
#include "ServiceHarness.h"
#include "Signals.h"
#include "Speech.h"
#include "WavFile.h"

namespace {

using clitest::account;
using clitest::CliProcess;
using clitest::CliRun;
using clitest::kPassword;
using clitest::runCli;

QStringList historyLines() {
    return runCli({"history"}).lines;
}

CannedHttpServer::Reply reply(int status, std::string body) {
    CannedHttpServer::Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// A login reply that sends calls to the given signalling server.
std::string loginReply(const QString& voipHost, int voipPort) {
    const QString ip = Public::teaEncryptPhoneNumberAndKey(voipHost, BuildConfig::kServerListKey);
    return QString(R"({"cmd":0,"content":"ok","userid":"7",)"
                   R"("token":"t0k3n","server":[{"ip":"%1","port":%2}]})")
        .arg(ip)
        .arg(voipPort)
        .toStdString();
}

double wavSeconds(const QString& path) {
    WavAudio wav;
    std::string error;
    if (!readWav(path.toStdString(), wav, error) || wav.sampleRate <= 0) return -1;
    return double(wav.samples.size()) / wav.sampleRate;
}

class CliSessionTest : public clitest::CliServiceTest {
  protected:
    QString file(const QString& name) const { return home->dir() + "/" + name; }
};

// A service's message is printed inert: without its bidirectional override, and cut to 500
// characters and "…" however long it is (here 100 000 characters; the transport takes
// replies of up to 1 MiB).
TEST_F(CliSessionTest, AServiceMessageIsPrintedInert) {
    const std::string content = "\u202eLLEBLLOR" + std::string(100000, 'x');
    CannedHttpServer http([&](const RecordedRequest&) {
        return reply(200, R"({"cmd":1,"content":")" + content + R"("})");
    });
    const clitest::CliRun r = runCli(account(http.baseUrl()) + QStringList{"login"}, kPassword);
    EXPECT_NE(r.exitCode, 0);
    const QString first = r.errors.section('\n', 0, 0);
    EXPECT_FALSE(first.contains(QChar(0x202e))) << first.left(80).toStdString();
    EXPECT_TRUE(first.endsWith(QStringLiteral("LLEBLLOR") + QString(492, 'x') + QChar(0x2026)))
        << first.left(80).toStdString();
    EXPECT_LT(r.errors.size(), 2000);
}

// The first SIGINT or SIGTERM during an established call hangs up as the call button
// does: the service sees a Bye and no dropped connection, the usual lines are printed,
// the record and a complete recording are written, and the status tells the signal.
TEST_F(CliSessionTest, ASignalHangsUpTheCallAndRecordsIt) {
    struct Case {
        int signal;
        int exitCode;
        QString balance;
    };
    int calls = 0;
    for (const Case& c : {Case{SIGINT, 130, "balance 4.90 (this call 0.10)"},
                          Case{SIGTERM, 143, "balance 4.80 (this call 0.10)"}}) {
        SCOPED_TRACE(c.signal);
        const QString heard = file(QString("heard-%1.wav").arg(c.signal));
        CliProcess cli(
            account(service->baseUrl()) + QStringList{"--audio-out", heard, "--stats", "call",
                                                      "13912345678", "--seconds", "120"},
            kPassword);
        ASSERT_TRUE(cli.waitForLine("established")) << cli.lines().join('|').toStdString();
        const qint64 establishedAt = cli.elapsedMs();
        testsupport::runEvents(2000);  // let the call run for a while
        const qint64 signalledAt = cli.elapsedMs();
        cli.signal(c.signal);
        const int status = cli.waitForExit();
        const qint64 endedAt = cli.elapsedMs();
        ++calls;
        EXPECT_EQ(status, c.exitCode) << cli.errors().toStdString();
        const QStringList& lines = cli.lines();
        ASSERT_EQ(lines.size(), 7) << lines.join('|').toStdString();
        EXPECT_EQ(lines.mid(1, 5),
                  (QStringList{"ringing", "established", "cleared 通话结束", "closed", c.balance}));
        EXPECT_TRUE(lines.last().startsWith("{")) << lines.last().toStdString();

        // The recording covers the call, from the media start before "established" to the
        // hang-up, and its header holds the final size.
        const double seconds = wavSeconds(heard);
        EXPECT_GE(seconds, (signalledAt - establishedAt) / 1000.0 - 0.1);
        EXPECT_LE(seconds, endedAt / 1000.0);

        EXPECT_EQ(historyLines().size(), calls);
        EXPECT_TRUE(testsupport::waitEvents([&] {
            return service->logText().count("ended (bye)") == calls;
        })) << service->logText().toStdString();
        EXPECT_FALSE(service->logText().contains("ended (connection"))
            << service->logText().toStdString();
    }
}

// A reader of standard output that goes away mid-call (`| head -n 3` once it has read
// "established") ends nothing early: the call runs to its end with its Bye and its record,
// and the lost lines fail the run.
TEST_F(CliSessionTest, AReaderThatGoesAwayLosesNoCall) {
    QProcess p;
    p.setProgram(QStringLiteral("bash"));
    p.setArguments(
        QStringList{"-c", R"("$0" "$@" | head -n 3 >/dev/null; exit "${PIPESTATUS[0]}")",
                    QStringLiteral(NETPHONE_CLI_BIN)} +
        account(service->baseUrl()) +
        QStringList{"--audio-out", file("heard.wav"), "call", "13912345678", "--seconds", "2"});
    p.start();
    ASSERT_TRUE(p.waitForStarted(10000));
    p.write(kPassword);
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(90000));
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(errors.contains("standard output could not be written (Broken pipe)"))
        << errors.toStdString();
    EXPECT_EQ(historyLines().size(), 1);
    EXPECT_TRUE(testsupport::waitEvents([&] { return service->logText().contains("ended (bye)"); }))
        << service->logText().toStdString();
}

// A call log that cannot be written (here the account's folder is taken by a file, which
// holds even for the superuser) is reported on stderr; the call's status is unchanged and
// nothing in the way is touched.
TEST_F(CliSessionTest, ARecordThatCannotBeWrittenIsReported) {
    const QString blocker = home->dir() + "/home/Documents/alice_test";
    ASSERT_TRUE(QDir().mkpath(home->dir() + "/home/Documents"));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a folder");
    }
    CliRun r =
        runCli(account(service->baseUrl()) + QStringList{"--audio-out", file("heard.wav"), "call",
                                                         "13912345678", "--seconds", "1"},
               kPassword);
    EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_TRUE(r.lines.contains("established")) << r.lines.join('|').toStdString();
    EXPECT_TRUE(r.errors.contains("the call could not be written to the call log"))
        << r.errors.toStdString();
    // With the free space of the disk it would go to, which tells a full disk at once.
    EXPECT_TRUE(r.errors.contains(QRegularExpression(
        QString(R"(call log \(\d+(\.\d)? (bytes|[KMGTPE]iB) free on the disk of %1\))")
            .arg(QRegularExpression::escape(home->dir() + "/home/Documents/alice_test")))))
        << r.errors.toStdString();
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("not a folder"));
}

// A canned signalling server that the test drives by hand, with a login that leads to it and
// a balance of 5.00 before and after the call; the call is placed once the Invite is in.
class CliUnansweredBye : public ::testing::Test {
  protected:
    std::unique_ptr<CliProcess> call(const char* seconds) {
        auto cli = std::make_unique<CliProcess>(
            account(http.baseUrl()) + QStringList{"call", "13912345678", "--seconds", seconds},
            kPassword);
        EXPECT_TRUE(signalling.waitForPeer());
        EXPECT_TRUE(testsupport::waitEvents([&] { return !signalling.received().isEmpty(); }));
        return cli;
    }

    QCoreApplication& application = testsupport::app();  // before the servers
    ScratchHome home;
    calltest::CannedSignallingServer signalling;
    const std::string login = loginReply("127.0.0.1", signalling.port());
    CannedHttpServer http{[this](const RecordedRequest& req) {
        if (req.path.find("login.php") != std::string::npos) return reply(200, login);
        return reply(200, R"({"cmd":0,"content":"","basicmoney":"5.00"})");
    }};
};

// A server that never acknowledges the Bye: the hang-up timer clears the call, and the
// call still ends with "closed".
TEST_F(CliUnansweredBye, TheCallStillEndsWithClosed) {
    const std::unique_ptr<CliProcess> cli = call("1");
    ASSERT_FALSE(HasFailure());
    signalling.write("103 Ringing\r\n\r\n102 Established\r\n\r\n");
    const qsizetype invite = signalling.received().size();
    // The Bye arrives and is left unanswered.
    ASSERT_TRUE(testsupport::waitEvents([&] { return signalling.received().size() > invite; }));
    EXPECT_TRUE(cli->waitForLine("closed", 15000));
    EXPECT_EQ(cli->waitForExit(), 0) << cli->errors().toStdString();
    EXPECT_EQ(cli->lines(), (QStringList{QString("connecting 127.0.0.1:%1").arg(signalling.port()),
                                         "ringing", "established", "cleared 主叫挂断", "closed",
                                         "balance 5.00 (this call 0.00)"}));
}

// A second signal ends the program at once, without waiting for the hang-up to finish.
TEST_F(CliUnansweredBye, ASecondSignalEndsAtOnce) {
    const std::unique_ptr<CliProcess> cli = call("60");
    ASSERT_FALSE(HasFailure());
    signalling.write("102 Established\r\n\r\n");
    ASSERT_TRUE(cli->waitForLine("established"));
    const qsizetype invite = signalling.received().size();
    cli->signal(SIGINT);
    // The Bye is left unanswered, so the hang-up would take a second to clear.
    ASSERT_TRUE(testsupport::waitEvents([&] { return signalling.received().size() > invite; }));
    cli->signal(SIGINT);
    EXPECT_EQ(cli->waitForExit(), 130);
    EXPECT_FALSE(cli->lines().contains("cleared 主叫挂断")) << cli->lines().join('|').toStdString();
}

// A signal while the login request waits for an answer ends the attempt at once: no call,
// no record.
TEST_F(CliSessionTest, ASignalDuringLoginEndsTheAttempt) {
    SilentServer silent;  // accepts and never answers: the login waits for its time-out
    CliProcess cli(account(silent.baseUrl()) + QStringList{"call", "13912345678"}, kPassword);
    testsupport::runEvents(1000);
    cli.signal(SIGINT);
    EXPECT_EQ(cli.waitForExit(5000), 130);
    EXPECT_TRUE(cli.lines().isEmpty()) << cli.lines().join('|').toStdString();
    EXPECT_TRUE(historyLines().isEmpty());
}

// The service dies in the middle of a call: no Bye from either side, so the call is lost.
TEST(CliLostCall, AServiceThatDiesMidCallLosesTheCall) {
    testsupport::app();
    ScratchHome home;
    const std::string log = (home.dir() + "/service.log").toStdString();
    auto dying = std::make_unique<ServiceProcess>(
        std::vector<std::string>{"--account", "alice_test:secret1:5.00", "--ring-ms", "100",
                                 "--answer-ms", "100", "--db",
                                 (home.dir() + "/accounts.sqlite").toStdString()},
        log);
    ASSERT_TRUE(dying->ready());
    CliProcess cli(
        account(dying->baseUrl()) + QStringList{"--audio-out", home.dir() + "/o.wav", "call",
                                                "13912345678", "--seconds", "120"},
        kPassword);
    ASSERT_TRUE(cli.waitForLine("established")) << cli.lines().join('|').toStdString();
    testsupport::runEvents(500);
    dying->terminate();
    EXPECT_EQ(cli.waitForExit(), 5) << cli.errors().toStdString();
    const QStringList& lines = cli.lines();
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines.mid(1), (QStringList{"ringing", "established", "lost", "closed"}));
    EXPECT_EQ(runCli({"history"}).lines.size(), 1);
}

// What the options name is checked before any request: a bad address or audio file is a
// usage error naming it, and the service sees no login and no call.
TEST_F(CliSessionTest, BadServiceAddressesAndAudioFilesStopBeforeAnyRequest) {
    const QString notWav = file("notes.txt");
    {
        QFile f(notWav);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a sound file\n");
    }
    QDir().mkpath(file("folder"));
    struct Case {
        QStringList args;
        QString named;  // a text the error must hold
    };
    const QString url = service->baseUrl();
    std::vector<Case> cases = {
        {{"--service", "htp://127.0.0.1:8080"}, "htp://127.0.0.1:8080"},
        {{"--service", "http://"}, "http://"},
        {{"--service", "127.0.0.1:8080"}, "127.0.0.1:8080"},
        {{"--service", "http://127.0.0.1:99999"}, "99999"},
        {{"--service", "http://exa mple.net"}, "exa mple.net"},
        {{"--service", url, "--audio-in", file("missing.wav")}, "missing.wav"},
        {{"--service", url, "--audio-in", notWav}, "notes.txt"},
        {{"--service", url, "--audio-in", file("folder")}, "folder"},
        {{"--service", url, "--audio-out", file("no/such/folder/heard.wav")}, "heard.wav"},
        {{"--service", url, "--audio-out", file("folder")}, "folder"},
        {{"--service", url, "--audio-out", "/proc/netphone-heard.wav"}, "/proc"},
        {{"--service", url, "--bogus"}, "--bogus"},
    };
    if (geteuid() != 0) {  // permission bits do not hold back the superuser
        const QString locked = file("locked.wav");
        ASSERT_TRUE(testsupport::makeSpeech(locked.toStdString(), "hello"));
        ::chmod(locked.toUtf8().constData(), 0);
        cases.push_back({{"--service", url, "--audio-in", locked}, "locked.wav"});
    }
    for (const Case& c : cases) {
        CliRun r = runCli(QStringList{"--user", "alice_test", "--password-stdin"} + c.args +
                              QStringList{"call", "13912345678"},
                          kPassword);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.errors.contains(c.named)) << r.errors.toStdString();
        EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join('|').toStdString();
    }
    // The same check for the address from the environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETPHONE_SERVICE_URL", "htp://127.0.0.1:8080");
    CliRun r =
        runCli({"--user", "alice_test", "--password-stdin", "balance"}, kPassword, 60000, env);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.errors.contains("NETPHONE_SERVICE_URL")) << r.errors.toStdString();

    const QString log = service->logText();
    EXPECT_FALSE(log.contains("login.php")) << log.toStdString();
    EXPECT_FALSE(log.contains("voip:")) << log.toStdString();
    EXPECT_TRUE(historyLines().isEmpty());
}

// The media engine's own prints reach stderr only with NETPHONE_CLI_VERBOSE=1; stdout
// carries only the CLI's lines either way.
TEST_F(CliSessionTest, TheEngineIsQuietUnlessVerbose) {
    const QStringList args =
        account(service->baseUrl()) +
        QStringList{"--audio-out", file("o.wav"), "call", "13912345678", "--seconds", "1"};
    CliRun quiet = runCli(args, kPassword);
    ASSERT_EQ(quiet.exitCode, 0) << quiet.errors.toStdString();
    EXPECT_FALSE(quiet.errors.contains("stop sound channel")) << quiet.errors.toStdString();
    EXPECT_FALSE(quiet.errors.contains("http:")) << quiet.errors.toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETPHONE_CLI_VERBOSE", "1");
    CliRun loud = runCli(args, kPassword, 60000, env);
    ASSERT_EQ(loud.exitCode, 0) << loud.errors.toStdString();
    EXPECT_TRUE(loud.errors.contains("stop sound channel")) << loud.errors.toStdString();
    EXPECT_TRUE(loud.errors.contains("http:")) << loud.errors.toStdString();
    for (const CliRun* r : {&quiet, &loud}) {
        EXPECT_EQ(r->lines.size(), 6) << r->lines.join('|').toStdString();
        EXPECT_FALSE(r->lines.join('|').contains("stop sound channel"));
    }
}

// register takes its password as login does: from stdin only with --password-stdin.
TEST_F(CliSessionTest, RegisterReadsThePasswordFromStdinWithTheFlag) {
    CliRun r = runCli({"--service", service->baseUrl(), "register", "bob_test1"}, "bobpass1\n");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.errors.contains("--password-stdin")) << r.errors.toStdString();
    r = runCli({"--service", service->baseUrl(), "--password-stdin", "register", "bob_test1"},
               "bobpass1\n");
    EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
    r = runCli(
        {"--service", service->baseUrl(), "--user", "bob_test1", "--password-stdin", "balance"},
        "bobpass1\n");
    EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
}

// A login that gets no reply keeps its message and adds the transport's cause.
TEST_F(CliSessionTest, AFailedLoginNamesItsCause) {
    const int closedPort = calltest::closedPort();
    CliRun r =
        runCli(account(QString("http://127.0.0.1:%1").arg(closedPort)) + QStringList{"balance"},
               kPassword);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.contains("登录失败，请稍后重试.")) << r.errors.toStdString();
    EXPECT_TRUE(r.errors.contains(
        QString("cannot connect to 127.0.0.1:%1 (connection refused)").arg(closedPort)))
        << r.errors.toStdString();

    // A server that answers, but not as the service: its status is the cause.
    CannedHttpServer notFound([](const RecordedRequest&) { return reply(404, ""); });
    r = runCli(account(notFound.baseUrl()) + QStringList{"balance"}, kPassword);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.errors.contains("answered HTTP status 404")) << r.errors.toStdString();

    // A wrong password is the service's own answer: its text, and no transport cause.
    r = runCli(account(service->baseUrl()) + QStringList{"balance"}, "wrong99\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.errors.contains("netphone-cli:")) << r.errors.toStdString();
}

// --audio-in begins when the call is established: with a long ringing phase, the echo
// of the prompt comes back only after it.
TEST(CliAudioIn, ThePromptStartsWhenTheCallIsEstablished) {
    testsupport::app();
    ScratchHome home;
    ServiceProcess ringing(
        {"--account", "alice_test:secret1:5.00", "--ring-ms", "800", "--answer-ms", "800"});
    ASSERT_TRUE(ringing.ready());
    const std::string prompt = (home.dir() + "/prompt.wav").toStdString();
    ASSERT_TRUE(testsupport::makeSpeech(prompt, "Hello, this is a test call."));
    const QString heard = home.dir() + "/heard.wav";
    CliRun r = runCli(account(ringing.baseUrl()) +
                          QStringList{"--audio-in", QString::fromStdString(prompt), "--audio-out",
                                      heard, "call", "13912345678", "--seconds", "3"},
                      kPassword);
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    WavAudio wav;
    std::string error;
    ASSERT_TRUE(readWav(heard.toStdString(), wav, error)) << error;
    // The first 20 ms block with a quarter of the loudest block's level.
    const std::size_t block = std::size_t(wav.sampleRate / 50);
    double loudest = 0;
    for (std::size_t i = 0; i + block <= wav.samples.size(); i += block)
        loudest = std::max(loudest, testsupport::rms(wav.samples.data() + i, block));
    std::size_t onset = wav.samples.size();
    for (std::size_t i = 0; i + block <= wav.samples.size(); i += block) {
        if (testsupport::rms(wav.samples.data() + i, block) > loudest / 4) {
            onset = i;
            break;
        }
    }
    ASSERT_GT(loudest, 100) << "no echo of the prompt";
    // 1.6 s of ringing and answering pass between the media start and "established",
    // and the prompt begins with half a second of silence.
    EXPECT_GE(double(onset) / wav.sampleRate, 1.9);
}

// The cost line comes from the balance before and after the call; when the reading after
// it fails, no line is printed, the status stays and the record has no cost.
TEST(CliCost, TheCostComesFromTwoBalanceReadings) {
    testsupport::app();
    ScratchHome home;
    ServiceProcess voip(
        {"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms", "100"});
    ASSERT_TRUE(voip.ready());
    struct Case {
        int secondStatus;
        std::string secondBalance;
        QString line;  // empty: no balance line
        QString historyCost;
    };
    const std::vector<Case> cases = {
        {200, "12.5", "balance 12.5 (this call 0.40)", " 0.40"},
        {500, "", "", ""},
    };
    int calls = 0;
    for (const Case& c : cases) {
        std::atomic<int> readings{0};
        const std::string login = loginReply(voip.voipHost(), voip.voipPort());
        CannedHttpServer http([&](const RecordedRequest& req) -> CannedHttpServer::Reply {
            if (req.path.find("login.php") != std::string::npos) return reply(200, login);
            if (req.path.find("getmoney.php") != std::string::npos) {
                if (readings++ == 0)
                    return reply(200, R"({"cmd":0,"content":"","basicmoney":"12.90"})");
                if (c.secondStatus != 200) return reply(c.secondStatus, "");
                return reply(200,
                             R"({"cmd":0,"content":"","basicmoney":")" + c.secondBalance + "\"}");
            }
            return reply(404, "");
        });
        CliRun r =
            runCli(account(http.baseUrl()) + QStringList{"--audio-out", home.dir() + "/o.wav",
                                                         "call", "13912345678", "--seconds", "1"},
                   kPassword);
        ++calls;
        EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
        EXPECT_GE(readings.load(), 2);
        ASSERT_GE(r.lines.size(), 5) << r.lines.join('|').toStdString();
        EXPECT_EQ(r.lines[4], "closed");
        if (c.line.isEmpty())
            EXPECT_EQ(r.lines.size(), 5) << r.lines.join('|').toStdString();
        else
            EXPECT_EQ(r.lines.value(5), c.line);
        const QStringList history = runCli({"history"}).lines;
        ASSERT_EQ(history.size(), calls);
        EXPECT_EQ(history.first(),
                  QDate::currentDate().toString("yyyy-MM-dd") + " 13912345678" + c.historyCost);
    }
}

TEST(CliCost, CostOfTwoBalanceTexts) {
    struct Case {
        const char *before, *after;
        std::optional<QString> cost;
    };
    for (const Case& c : std::vector<Case>{{"5.00", "4.90", "0.10"},
                                           {"10", "9.5", "0.50"},
                                           {"0.05", "-0.05", "0.10"},
                                           {"4.90", "5.00", "-0.10"},
                                           {"5.00", "5.00", "0.00"},
                                           {"5.00", "", std::nullopt},
                                           {"5.00", "4.905", std::nullopt},
                                           {"五元", "4.90", std::nullopt}})
        EXPECT_EQ(Session::callCost(c.before, c.after), c.cost) << c.before << " " << c.after;
}

// Without a Secret Service the login still works, and says that the password is kept
// for this run only.
TEST(CliLogin, WithoutAKeyringThePasswordIsNotSaved) {
    testsupport::app();
    ScratchHome home;
    ServiceProcess svc({"--account", "alice_test:secret1:5.00"});
    ASSERT_TRUE(svc.ready());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/netphone-test-bus");
    CliRun r = runCli(account(svc.baseUrl()) + QStringList{"login"}, kPassword, 60000, env);
    EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_EQ(r.lines, QStringList{"logged in as alice_test"});
    EXPECT_TRUE(r.errors.contains("the password could not be saved")) << r.errors.toStdString();
    EXPECT_TRUE(r.errors.contains("kept for this run only"));
    // With the keyring the same login says nothing more.
    r = runCli(account(svc.baseUrl()) + QStringList{"login"}, kPassword);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.errors.contains("could not be saved")) << r.errors.toStdString();
}

// Every NETPHONE_ variable named in the sources of the libraries netphone-cli runs on.
std::set<std::string> variablesInSources() {
    std::set<std::string> names;
    const std::regex literal("\"(NETPHONE_[A-Z_]+)\"");
    for (const char* dir : {"cli", "session", "service", "state", "call", "CoreMac", "common"}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(
                 std::string(NETPHONE_SOURCE_DIR) + "/src/" + dir)) {
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            for (auto it = std::sregex_iterator(s.begin(), s.end(), literal);
                 it != std::sregex_iterator(); ++it)
                names.insert((*it)[1]);
        }
    }
    return names;
}

TEST(CliHelp, NamesEveryOptionVariableAndExitStatus) {
    testsupport::app();
    CliRun help = runCli({"--help"});
    ASSERT_EQ(help.exitCode, 0);
    const QString text = help.lines.join('\n');
    EXPECT_TRUE(text.startsWith("usage: netphone-cli"));
    for (const Cli::OptionSpec& o : Cli::options()) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(o.name))) << o.name;
        // The parser knows every option of the table.
        QString problem;
        QStringList args{QString::fromUtf8(o.name)};
        if (o.value) args << (QString(o.name) == "--seconds" ? "5" : "x");
        Cli::parse(args + QStringList{"history"}, &problem);
        EXPECT_FALSE(problem.contains("unknown option")) << o.name;
    }
    for (const Cli::CommandSpec& c : Cli::commands())
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.synopsis))) << c.synopsis;
    for (const Cli::ExitSpec& x : Cli::exitStatuses())
        EXPECT_TRUE(text.contains(QRegularExpression(QString("\\n  %1 ").arg(x.code)))) << x.code;
    std::set<std::string> table;
    for (const Cli::EnvironmentSpec& e : Cli::environment()) {
        table.insert(e.name);
        EXPECT_TRUE(text.contains(QString::fromUtf8(e.name))) << e.name;
    }
    const std::set<std::string> read = variablesInSources();
    EXPECT_FALSE(read.empty());
    for (const std::string& name : read)
        EXPECT_TRUE(table.count(name)) << name << " is read but missing from the help";
    // The password sources, in a text whose lines may break anywhere.
    for (const char* source : {"--password-stdin", "NETPHONE_PASSWORD", "Secret Service keyring"})
        EXPECT_TRUE(text.simplified().contains(source)) << source;
    // The lines fit a terminal.
    for (const QString& line : help.lines) EXPECT_LE(line.size(), 92) << line.toStdString();
}

}  // namespace

namespace {

// netphone-service --help: one list, every description starting in one column.
TEST(ServiceHelp, IsOneAlignedList) {
    testsupport::app();
    QProcess p;
    p.start(QStringLiteral(NETPHONE_SERVICE_BIN), {"--help"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n');
    std::set<qsizetype> columns;
    int options = 0;
    for (const QString& line : lines) {
        if (line.startsWith("  -")) ++options;
        const QRegularExpressionMatch m =
            QRegularExpression("^  -\\S+(?: \\S+)?  +(\\S)").match(line);
        if (m.hasMatch()) columns.insert(m.capturedStart(1));
        // Continuation lines start in that column too.
        if (line.startsWith("      ")) columns.insert(line.indexOf(QRegularExpression("\\S")));
    }
    EXPECT_GE(options, 12);
    EXPECT_EQ(columns.size(), 1u) << lines.join('\n').toStdString();
    for (const char* option : {"--http", "--voip", "--media", "--rate", "--help"})
        EXPECT_TRUE(lines.join('\n').contains(option)) << option;
}

}  // namespace
