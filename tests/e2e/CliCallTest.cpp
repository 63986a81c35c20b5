// netphone-cli end to end against a real netphone-service: a call with file audio both
// ways whose speech comes back, the call log and the balance afterwards, and the exit
// statuses scripts rely on.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include "../call/CallTestSupport.h"
#include "../media/MediaTestSupport.h"
#include "WavFile.h"

namespace {

using calltest::PrivateHome;
using calltest::ServiceProcess;

struct CliRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

CliRun runCli(const QStringList& args, const QByteArray& stdinText = {}, int timeoutMs = 60000) {
    QProcess p;
    p.setProgram(QStringLiteral(NETPHONE_CLI_BIN));
    p.setArguments(args);
    p.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
    p.start();
    CliRun r;
    if (!p.waitForStarted(10000)) return r;
    p.write(stdinText);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    r.errors = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class CliCallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        calltest::app();
        home = std::make_unique<PrivateHome>();
        service = std::make_unique<ServiceProcess>(
            QStringList{"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms",
                        "200", "--rate", "0.10"});
        ASSERT_TRUE(service->ok());
    }
    QStringList base() const {
        return {"--service", service->url(), "--user", "alice_test", "--password-stdin"};
    }
    std::unique_ptr<PrivateHome> home;
    std::unique_ptr<ServiceProcess> service;
};

TEST_F(CliCallTest, CallCarriesSpeechBothWaysAndIsBilledAndLogged) {
    const std::string in = (home->path() + "/speech.wav").toStdString();
    const std::string out = (home->path() + "/heard.wav").toStdString();
    // Word pauses longer than the round trip, so that the echoed words do not overlap the
    // talker's next ones (see the media loopback test).
    ASSERT_TRUE(mediatest::makeSpeech(in, "Hello, this is a test call.", 30));
    CliRun r = runCli(base() + QStringList{"--audio-in", QString::fromStdString(in), "--audio-out",
                                           QString::fromStdString(out), "--stats", "call",
                                           "139 1234 5678", "--seconds", "8"},
                      "secret1\n");
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    ASSERT_EQ(r.lines.size(), 6) << r.lines.join("|").toStdString();
    EXPECT_EQ(r.lines[0],
              QString("connecting %1:%2").arg(service->voipHost()).arg(service->voipPort()));
    EXPECT_EQ(r.lines[1], "ringing");
    EXPECT_EQ(r.lines[2], "established");
    EXPECT_EQ(r.lines[3], "cleared 通话结束");
    EXPECT_EQ(r.lines[4], "closed");
    const QJsonObject stats = QJsonDocument::fromJson(r.lines[5].toUtf8()).object();
    for (const char* key : {"packets_sent", "packets_received", "packets_rebuilt",
                            "frames_concealed", "jitter_max_depth", "setup_ms", "cpu_seconds"})
        EXPECT_TRUE(stats.contains(key)) << key;
    EXPECT_GT(stats["packets_sent"].toInt(), 300);
    EXPECT_GT(stats["packets_received"].toInt(), 300);
    EXPECT_GE(stats["setup_ms"].toInt(), 300);
    std::printf("stats: %s\n", r.lines[5].toUtf8().constData());

    // The speech comes back: compare energy envelopes after the best alignment.
    WavAudio said, heard;
    std::string error;
    ASSERT_TRUE(readWav(in, said, error)) << error;
    ASSERT_TRUE(readWav(out, heard, error)) << error;
    const auto said8k = resampleAudio(said.samples, said.sampleRate, 8000);
    const auto a = mediatest::alignFine(said8k, heard.samples, 300);
    std::printf("round trip %.1f ms, envelope correlation %.3f\n", a.lagSamples / 8.0,
                a.correlation);
    EXPECT_GE(a.correlation, 0.95);

    // One record in the call log, with the cleaned number and today's date.
    CliRun history = runCli({"history"});
    ASSERT_EQ(history.exitCode, 0);
    ASSERT_EQ(history.lines.size(), 1);
    EXPECT_EQ(history.lines[0], QDate::currentDate().toString("yyyy-MM-dd") + " 13912345678");

    // About nine seconds began one minute: 0.10 taken off 5.00.
    CliRun balance = runCli(base() + QStringList{"balance"}, "secret1\n");
    ASSERT_EQ(balance.exitCode, 0) << balance.errors.toStdString();
    EXPECT_EQ(balance.lines, QStringList{"4.90"});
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
        {base() + QStringList{"call", "12"}, "secret1\n", 2, {"号码输入错误."}},
        {base() + QStringList{"call", "12a45"}, "secret1\n", 2, {"号码输入错误."}},
        {base() + QStringList{"call", "13912345678"}, "wrong99\n", 1, {}},
        {base() + QStringList{"call", "12345"},
         "secret1\n",
         3,
         {connecting, "refused 423 您呼叫的号码有误,请检查后再拔", "cleared 主叫挂断", "closed"}},
        {base() + QStringList{"--password", "secret1", "login"}, "", 2, {}},
        {base(), "secret1\n", 2, {}},
        {base() + QStringList{"dance"}, "secret1\n", 2, {}},
        {base() + QStringList{"login"}, "secret1\n", 0, {"logged in as alice_test"}},
        // Saved by the login above: no password needed any more.
        {{"--service", service->url(), "balance"}, "", 0, {"5.00"}},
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
    const QString rules = home->path() + "/rules.txt";
    {
        QFile f(rules);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("0086139 hangup=500\n");
    }
    ServiceProcess hanging({"--account", "alice_test:secret1:5.00", "--ring-ms", "100",
                            "--answer-ms", "100", "--rules", rules});
    ASSERT_TRUE(hanging.ok());
    QElapsedTimer clock;
    clock.start();
    CliRun r =
        runCli({"--service", hanging.url(), "--user", "alice_test", "--password-stdin",
                "--audio-out", home->path() + "/out.wav", "call", "13912345678", "--seconds", "30"},
               "secret1\n");
    EXPECT_LT(clock.elapsed(), 15000);
    ASSERT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_EQ(
        r.lines,
        (QStringList{QString("connecting %1:%2").arg(hanging.voipHost()).arg(hanging.voipPort()),
                     "ringing", "established", "cleared 通话结束", "closed"}));
}

}  // namespace
