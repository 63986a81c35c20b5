// netphone-cli end to end against a real netphone-service: a call with file audio both
// ways whose speech comes back, the call log and the balance afterwards, and the exit
// statuses scripts rely on; the first second of a call on the default devices.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include "BuildConfig.h"
#include "CallTestSupport.h"
#include "CliTestSupport.h"
#include "MyDb.h"
#include "Public.h"
#include "ServiceHarness.h"
#include "Signals.h"
#include "Speech.h"
#include "WavFile.h"

namespace {

using clitest::CliRun;
using clitest::runCli;

using CliCallTest = clitest::CliServiceTest;

TEST_F(CliCallTest, CallCarriesSpeechBothWaysAndIsBilledAndLogged) {
    const std::string in = (home->dir() + "/speech.wav").toStdString();
    const std::string out = (home->dir() + "/heard.wav").toStdString();
    // Word pauses longer than the round trip, so that the echoed words do not overlap the
    // talker's next ones (see the media loopback test).
    ASSERT_TRUE(testsupport::makeSpeech(in, "Hello, this is a test call.", 30));
    CliRun r = runCli(account() + QStringList{"--audio-in", QString::fromStdString(in),
                                              "--audio-out", QString::fromStdString(out), "--stats",
                                              "call", "139 1234 5678", "--seconds", "8"},
                      "secret1\n");
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    ASSERT_EQ(r.lines.size(), 7) << r.lines.join("|").toStdString();
    EXPECT_EQ(r.lines[0],
              QString("connecting %1:%2").arg(service->voipHost()).arg(service->voipPort()));
    EXPECT_EQ(r.lines[1], "ringing");
    EXPECT_EQ(r.lines[2], "established");
    EXPECT_EQ(r.lines[3], "cleared 通话结束");
    EXPECT_EQ(r.lines[4], "closed");
    // About nine seconds began one minute: 0.10 taken off 5.00.
    EXPECT_EQ(r.lines[5], "balance 4.90 (this call 0.10)");
    const QJsonObject stats = QJsonDocument::fromJson(r.lines[6].toUtf8()).object();
    for (const char* key :
         {"packets_sent", "packets_received", "packets_dropped", "packets_late", "resynchronised",
          "packets_rebuilt", "frames_concealed", "frames_dropped_full", "frames_dropped_lowered",
          "frames_dropped_stale", "gaps_skipped", "jitter_max_depth", "setup_ms", "cpu_seconds",
          "wakeups_per_second", "packets_sent_first_second", "audio_gap_seconds"})
        EXPECT_TRUE(stats.contains(key)) << key;
    EXPECT_GT(stats["packets_sent"].toInt(), 300);
    EXPECT_GT(stats["packets_received"].toInt(), 300);
    EXPECT_GE(stats["setup_ms"].toInt(), 300);
    EXPECT_EQ(stats["playout"].toString(), "standard");
    EXPECT_GT(stats["playout_delay_mean_ms"].toDouble(), 100.0);  // the deep jitter buffer
    EXPECT_GE(stats["playout_delay_p95_ms"].toDouble(), stats["playout_delay_mean_ms"].toDouble());
    // On the file devices the media runs from the start: the whole first second is sent.
    EXPECT_GE(stats["packets_sent_first_second"].toInt(), 45);
    EXPECT_EQ(stats["audio_gap_seconds"].toDouble(), 0.0);
    std::printf("stats: %s\n", r.lines[6].toUtf8().constData());

    // The speech comes back: compare energy envelopes after the best alignment.
    WavAudio said, heard;
    std::string error;
    ASSERT_TRUE(readWav(in, said, error)) << error;
    ASSERT_TRUE(readWav(out, heard, error)) << error;
    const auto said8k = resampleAudio(said.samples, said.sampleRate, 8000);
    const auto a = testsupport::alignFine(said8k, heard.samples, 300);
    std::printf("round trip %.1f ms, envelope correlation %.3f\n", a.lagSamples / 8.0,
                a.correlation);
    EXPECT_GE(a.correlation, 0.95);

    // One record in the call log, with the cleaned number, today's date and the cost.
    CliRun history = runCli({"history"});
    ASSERT_EQ(history.exitCode, 0);
    ASSERT_EQ(history.lines.size(), 1);
    EXPECT_EQ(history.lines[0], QDate::currentDate().toString("yyyy-MM-dd") + " 13912345678 0.10");
    // The record is the dial pad's: with the time of day and the established duration (the
    // call was hung up eight seconds after "established").
    const QList<CallRecord> records =
        MyDb::sharedInstance()->readArrayOfAccount(QStringLiteral("alice_test"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_FALSE(records.first()._clock().isEmpty());
    bool whole = false;
    const int seconds = records.first()._seconds().toInt(&whole);
    ASSERT_TRUE(whole) << records.first()._seconds().toStdString();
    EXPECT_GE(seconds, 7);
    EXPECT_LE(seconds, 9);

    // The service agrees.
    CliRun balance = runCli(account() + QStringList{"balance"}, "secret1\n");
    ASSERT_EQ(balance.exitCode, 0) << balance.errors.toStdString();
    EXPECT_EQ(balance.lines, QStringList{"4.90"});
}

// --playout low-delay, and NETPHONE_PLAYOUT, choose the low-delay playout; --stats says
// so, with its shorter playout delay; the option wins over the variable.
TEST_F(CliCallTest, LowDelayPlayoutIsChosenByOptionOrEnvironment) {
    const std::string in = (home->dir() + "/speech.wav").toStdString();
    const std::string out = (home->dir() + "/heard.wav").toStdString();
    ASSERT_TRUE(testsupport::makeSpeech(in, "Hello, this is a test call.", 30));
    struct Case {
        QStringList args;
        QStringList env;
        const char* mode;
    };
    const std::vector<Case> cases = {
        {{"--playout", "low-delay"}, {}, "low-delay"},
        {{}, {"NETPHONE_PLAYOUT=low-delay"}, "low-delay"},
        {{"--playout", "standard"}, {"NETPHONE_PLAYOUT=low-delay"}, "standard"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& pair : c.env) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        CliRun r = runCli(account() + c.args +
                              QStringList{"--audio-in", QString::fromStdString(in), "--audio-out",
                                          QString::fromStdString(out), "--stats", "call",
                                          "13912345678", "--seconds", "4"},
                          "secret1\n", 60000, env);
        ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
        ASSERT_FALSE(r.lines.isEmpty());
        const QJsonObject stats = QJsonDocument::fromJson(r.lines.last().toUtf8()).object();
        EXPECT_EQ(stats["playout"].toString(), c.mode) << r.lines.last().toStdString();
        EXPECT_GT(stats["packets_received"].toInt(), 100);
        if (std::string(c.mode) == "low-delay") {
            EXPECT_LT(stats["playout_delay_mean_ms"].toDouble(), 100.0);
            EXPECT_GT(stats["playout_delay_p95_ms"].toDouble(), 0.0);
        }
    }
}

// On the default devices (the test environment's sound server: a null sink and its
// monitor), the streams run by "established": the caller's first second is sent.
TEST_F(CliCallTest, TheFirstSecondIsSentOnTheDefaultDevices) {
    if (QProcess::execute("pactl", {"info"}) != 0) GTEST_SKIP() << "no sound server";
    CliRun r = runCli(account() + QStringList{"--stats", "call", "13912345678", "--seconds", "2"},
                      "secret1\n");
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    ASSERT_FALSE(r.lines.isEmpty());
    const QJsonObject stats = QJsonDocument::fromJson(r.lines.last().toUtf8()).object();
    std::printf("stats: %s\n", r.lines.last().toUtf8().constData());
    EXPECT_GE(stats["packets_sent_first_second"].toInt(), 45);
    EXPECT_EQ(stats["audio_gap_seconds"].toDouble(), 0.0);
}

TEST_F(CliCallTest, ExitStatuses) {
    struct Case {
        QStringList args;
        QByteArray password;
        int exitCode;
        QStringList lines;
    };
    const QString connecting =
        QString("connecting %1:%2").arg(service->voipHost()).arg(service->voipPort());
    const std::vector<Case> cases = {
        // A usage error says so on stderr (CliDoorTest): nothing on stdout.
        {account() + QStringList{"call", "12"}, "secret1\n", 2, {}},
        {account() + QStringList{"call", "12a45"}, "secret1\n", 2, {}},
        {account() + QStringList{"call", "13912345678"}, "wrong99\n", 1, {}},
        {account() + QStringList{"call", "12345"},
         "secret1\n",
         3,
         {connecting, "refused 423 您呼叫的号码有误,请检查后再拔", "cleared 主叫挂断", "closed",
          "balance 5.00 (this call 0.00)"}},
        {account() + QStringList{"--password", "secret1", "login"}, "", 2, {}},
        {account(), "secret1\n", 2, {}},
        {account() + QStringList{"dance"}, "secret1\n", 2, {}},
        {account() + QStringList{"login"}, "secret1\n", 0, {"logged in as alice_test"}},
        // Saved by the login above: no password needed any more.
        {{"--service", service->baseUrl(), "balance"}, "", 0, {"5.00"}},
    };
    for (const Case& c : cases) {
        CliRun r = runCli(c.args, c.password);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.join(' ').toStdString() << "\n"
                                          << r.errors.toStdString();
        EXPECT_EQ(r.lines, c.lines) << c.args.join(' ').toStdString();
    }
    // Asking for help is no usage error: the text goes to stdout.
    CliRun help = runCli({"--help"}, "");
    EXPECT_EQ(help.exitCode, 0);
    ASSERT_FALSE(help.lines.isEmpty());
    EXPECT_TRUE(help.lines.first().startsWith("usage: netphone-cli"));
}

}  // namespace

namespace {

TEST_F(CliCallTest, CallEndsWhenTheServerEndsIt) {
    const QString rules = home->dir() + "/rules.txt";
    {
        QFile f(rules);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0086139 hangup=500\n");
    }
    ServiceProcess hanging({"--account", "alice_test:secret1:5.00", "--ring-ms", "100",
                            "--answer-ms", "100", "--rules", rules});
    ASSERT_TRUE(hanging.ready());
    QElapsedTimer clock;
    clock.start();
    CliRun r =
        runCli({"--service", hanging.baseUrl(), "--user", "alice_test", "--password-stdin",
                "--audio-out", home->dir() + "/out.wav", "call", "13912345678", "--seconds", "30"},
               "secret1\n");
    EXPECT_LT(clock.elapsed(), 15000);
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_EQ(
        r.lines,
        (QStringList{QString("connecting %1:%2").arg(hanging.voipHost()).arg(hanging.voipPort()),
                     "ringing", "established", "cleared 通话结束", "closed",
                     "balance 4.90 (this call 0.10)"}));
}

// A login reply that sends calls to a signalling port where nothing listens: the call
// never connects, and the CLI says so with exit status 4.
std::string loginReplyTo(int voipPort) {
    const QString ip =
        Public::teaEncryptPhoneNumberAndKey("127.0.0.1", BuildConfig::kServerListKey);
    return QString(R"({"cmd":0,"content":"ok","userid":"7","token":"t0k3n",)"
                   R"("server":[{"ip":"%1","port":%2}]})")
        .arg(ip)
        .arg(voipPort)
        .toStdString();
}

TEST(CliNoConnection, ACallThatNeverConnectsExitsWithFour) {
    testsupport::app();
    ScratchHome home;
    const int closedPort = calltest::closedPort();
    WireRecorder login(loginReplyTo(closedPort));
    CliRun r = runCli({"--service", login.baseUrl(), "--user", "alice_test", "--password-stdin",
                       "--audio-out", home.dir() + "/out.wav", "call", "13912345678"},
                      "secret1\n");
    EXPECT_EQ(r.exitCode, 4) << r.errors.toStdString();
    ASSERT_FALSE(r.lines.isEmpty());
    // Only the attempt and its end: the manager's own hang-up is no clearing by the service.
    EXPECT_EQ(r.lines, (QStringList{QString("connecting 127.0.0.1:%1").arg(closedPort), "closed"}))
        << r.lines.join("|").toStdString();
}

}  // namespace
