// netphone-cli at its door: what a user, a script or a hostile service hands it is checked
// before it goes anywhere. Numbers, account names, passwords and sound devices that cannot
// work are refused before any request (nothing reaches the service, nothing is recorded);
// texts the service sends print as one plain line; a connection the service closes before
// answering is named as such; a standard output that takes nothing fails the run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <optional>

#include "CallLogArchive.h"
#include "CallPlacement.h"
#include "CliOutput.h"
#include "CliTestSupport.h"
#include "RawSignalClient.h"
#include "TestNames.h"

namespace {

using clitest::account;
using clitest::CliRun;
using clitest::kPassword;
using clitest::runCli;

const QString kUsageHint = "Try 'netphone-cli --help'";

// One refusal at the door: the arguments after the account options (or in place of them),
// the standard input, the environment added, and what the run must print.
struct DoorCase {
    const char* name;
    QStringList args;
    bool withAccount;  // the test account's options in front of args
    QByteArray stdinText;
    QStringList env;  // NAME=VALUE
    QString error;    // a text of the first line of standard error
    bool usageHint;   // a second line pointing at --help (usage errors)
};

class CliDoorTest : public clitest::CliServiceTest,
                    public ::testing::WithParamInterface<DoorCase> {};
using CliDoorTestBase = clitest::CliServiceTest;

QString repeated(char c, int n) {
    return QString(n, QChar(c));
}

TEST_P(CliDoorTest, IsRefusedBeforeAnyRequest) {
    const DoorCase& c = GetParam();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& pair : c.env) env.insert(pair.section('=', 0, 0), pair.section('=', 1));
    // ALSA's default device through the sound server, as in the test environment, so that
    // without a server no other default device stands in.
    {
        QFile asoundrc(home->dir() + "/home/.asoundrc");
        ASSERT_TRUE(asoundrc.open(QIODevice::WriteOnly));
        asoundrc.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    }
    const QStringList args = (c.withAccount ? account() : QStringList{}) + c.args;
    const CliRun r = runCli(args, c.stdinText, 60000, env);

    EXPECT_EQ(r.exitCode, 2) << r.errors.toStdString();
    EXPECT_TRUE(r.lines.isEmpty()) << r.lines.join('|').toStdString();
    const QStringList errors = r.errors.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(errors.size(), c.usageHint ? 2 : 1) << r.errors.toStdString();
    EXPECT_TRUE(errors[0].startsWith("netphone-cli: ")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].contains(c.error)) << errors[0].toStdString();
    if (c.usageHint) {
        EXPECT_TRUE(errors[1].startsWith(kUsageHint)) << errors[1].toStdString();
    } else {  // a sound device that cannot open: the two ways out are named
        for (const char* way : {"--audio-in/--audio-out", "sound server"}) {
            EXPECT_TRUE(errors[0].contains(way)) << errors[0].toStdString();
        }
    }

    // Nothing reached the service, and nothing was recorded.
    testsupport::runEvents(200);
    EXPECT_FALSE(service->logText().contains("http: ")) << service->logText().toStdString();
    EXPECT_FALSE(service->logText().contains("voip: ")) << service->logText().toStdString();
    EXPECT_TRUE(runCli({"history"}).lines.isEmpty());
    EXPECT_FALSE(QFile::exists(home->dir() + "/home/Documents/alice_test/CallLog.plist"));
}

INSTANTIATE_TEST_SUITE_P(
    Door, CliDoorTest,
    ::testing::Values(
        DoorCase{"NumberOf500Digits",
                 {"call", repeated('1', 500)},
                 true,
                 kPassword,
                 {},
                 "号码输入错误. (a number has at most 23 characters)",
                 true},
        DoorCase{"NumberOf24Digits",
                 {"call", repeated('9', 24)},
                 true,
                 kPassword,
                 {},
                 "at most 23 characters",
                 true},
        DoorCase{"NumberTooShort", {"call", "12"}, true, kPassword, {}, "号码输入错误.", true},
        DoorCase{"NumberWithALetter",
                 {"call", "139a2345678"},
                 true,
                 kPassword,
                 {},
                 "号码输入错误.",
                 true},
        DoorCase{"NameOf10000Characters",
                 {"--user", repeated('a', 10000), "--password-stdin", "balance"},
                 false,
                 kPassword,
                 {},
                 "--user: an account name has 6 to 25 characters, this one has 10000",
                 true},
        DoorCase{"NameOf5Characters",
                 {"--user", "alice", "--password-stdin", "login"},
                 false,
                 kPassword,
                 {},
                 "this one has 5",
                 true},
        DoorCase{"RegisterNameOf26",
                 {"--password-stdin", "register", repeated('b', 26)},
                 false,
                 kPassword,
                 {},
                 "register NAME: an account name has 6 to 25 characters",
                 true},
        DoorCase{"PlayoutModeUnknown",
                 {"call", "13912345678", "--playout", "fast"},
                 true,
                 kPassword,
                 {},
                 "--playout needs standard or low-delay, not \"fast\"",
                 true},
        DoorCase{"PlayoutModeFromTheEnvironmentUnknown",
                 {"call", "13912345678"},
                 true,
                 kPassword,
                 {"NETPHONE_PLAYOUT=lowdelay"},
                 "NETPHONE_PLAYOUT needs standard or low-delay, not \"lowdelay\"",
                 true},
        // --dtmf names the first character that is no key and its place, before any call.
        DoorCase{"DtmfWithALetter",
                 {"call", "13912345678", "--dtmf", "12a4"},
                 true,
                 kPassword,
                 {},
                 "--dtmf: character 3, “a”, is not a key",
                 true},
        DoorCase{"DtmfWithASpace",
                 {"call", "13912345678", "--dtmf", "1,2 #"},
                 true,
                 kPassword,
                 {},
                 "--dtmf: character 4, “U+0020”, is not a key",
                 true},
        DoorCase{"DtmfEmpty",
                 {"call", "13912345678", "--dtmf", ""},
                 true,
                 kPassword,
                 {},
                 "--dtmf needs at least one key",
                 true},
        DoorCase{"DtmfWithoutACall",
                 {"balance", "--dtmf", "1"},
                 true,
                 kPassword,
                 {},
                 "--dtmf is only for call",
                 true},
        DoorCase{"DtmfKeysWithoutACall",
                 {"login", "--dtmf-keys"},
                 true,
                 kPassword,
                 {},
                 "--dtmf-keys is only for call",
                 true},
        DoorCase{"RecoverNameOf5", {"recover", "bobby"}, false, {}, {}, "recover NAME", true},
        // Characters that would change the form the name goes into, at every door.
        DoorCase{"NameWithAnAmpersand",
                 {"--user", "alice_test&x=1", "--password-stdin", "login"},
                 false,
                 kPassword,
                 {},
                 "--user: an account name cannot contain “&”",
                 true},
        DoorCase{"NameWithASecondPasswordField",
                 {"--user", "alice_test=upass", "--password-stdin", "balance"},
                 false,
                 kPassword,
                 {},
                 "--user: an account name cannot contain “=”",
                 true},
        DoorCase{"RegisterNameWithAnAmpersand",
                 {"--password-stdin", "register", "abc&defgh"},
                 false,
                 kPassword,
                 {},
                 "register NAME: an account name cannot contain “&”",
                 true},
        DoorCase{"RegisterNameWithASpace",
                 {"--password-stdin", "register", "abc defgh"},
                 false,
                 kPassword,
                 {},
                 "register NAME: an account name cannot contain “U+0020”",
                 true},
        DoorCase{"RecoverNameWithATab",
                 {"recover", "abc\tdefgh"},
                 false,
                 {},
                 {},
                 "recover NAME: an account name cannot contain “U+0009”",
                 true},
        DoorCase{"RecoverNameWithAHash",
                 {"recover", "abcdefgh#"},
                 false,
                 {},
                 {},
                 "recover NAME: an account name cannot contain “#”",
                 true},
        DoorCase{"NameWithAPercentOrAQuestionMark",
                 {"--user", "alice%26test?", "--password-stdin", "login"},
                 false,
                 kPassword,
                 {},
                 "--user: an account name cannot contain “%”",
                 true},
        DoorCase{"NameWithABidiOverride",
                 {"--user", QString::fromUtf8("alice\u202Etest"), "--password-stdin", "login"},
                 false,
                 kPassword,
                 {},
                 "--user: an account name cannot contain “U+202E”",
                 true},
        DoorCase{"PasswordWithNul",
                 {"login"},
                 true,
                 QByteArray("secret1\0junk\n", 13),
                 {},
                 "holds a NUL character",
                 true},
        DoorCase{"RegisterPasswordWithNul",
                 {"--password-stdin", "register", "carol_test"},
                 false,
                 QByteArray("Secr3tPw\0junk\n", 14),
                 {},
                 "holds a NUL character",
                 true},
        // Without files, the call's sound devices are opened first; the sound library's own
        // messages about what it could not find stay off the terminal.
        DoorCase{"NamedOutputDeviceMissing",
                 {"call", "13912345678"},
                 true,
                 kPassword,
                 {"NETPHONE_AUDIO_OUTPUT=no-such-device-42"},
                 "the sound output device \"no-such-device-42\" cannot be opened",
                 false},
        DoorCase{"NamedInputDeviceMissing",
                 {"call", "13912345678"},
                 true,
                 kPassword,
                 {"NETPHONE_AUDIO_INPUT=no-such-device-42"},
                 "the sound input device \"no-such-device-42\" cannot be opened",
                 false},
        DoorCase{"NoSoundServer",
                 {"call", "13912345678"},
                 true,
                 kPassword,
                 {"PULSE_SERVER=unix:/nonexistent/netphone-test"},
                 "the default sound output device cannot be opened",
                 false}),
    testsupport::ByName());

// The one dialling check of the keypad and the CLI, at its edges.
struct DialCase {
    const char* name;
    QString entered;
    std::optional<QString> dialled;
};

class NumberToDial : public ::testing::TestWithParam<DialCase> {};

TEST_P(NumberToDial, TakesWhatTheDialPadTakes) {
    EXPECT_EQ(Session::numberToDial(GetParam().entered), GetParam().dialled);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberToDial,
    ::testing::Values(
        DialCase{"ThreeDigits", "123", "123"}, DialCase{"TwoDigits", "12", std::nullopt},
        DialCase{"ServiceNumber", "5007", "5007"},
        DialCase{"SeparatorsDropped", "+86 139-1234-5678", "13912345678"},
        DialCase{"TwentyThree", QString(23, u'1'), QString(23, u'1')},
        DialCase{"TwentyFour", QString(24, u'1'), std::nullopt},
        // Separators do not count: 23 digits in a longer text pass.
        DialCase{"TwentyThreeWithSpaces", QString(23, u'1').replace("1", "1 "), QString(23, u'1')},
        DialCase{"FiveHundred", QString(500, u'1'), std::nullopt},
        // The "#" key is exempt from the digit keys' limit, and so is "#" here,
        // up to what the dial pad's field holds.
        DialCase{"TwentyThreeAndHash", QString(23, u'1') + "#", QString(23, u'1') + "#"},
        DialCase{"FullField", QString(23, u'1') + QString(105, u'#'),
                 QString(23, u'1') + QString(105, u'#')},
        DialCase{"PastTheField", QString(23, u'1') + QString(106, u'#'), std::nullopt},
        DialCase{"TwentyFourAndHash", QString(24, u'1') + "#", std::nullopt},
        DialCase{"Letter", "139a2345678", std::nullopt},
        DialCase{"HashKeyAfterFirst", "*123#", "*123#"}),
    testsupport::ByName());

// What a service sends is printed as one plain line, whatever it holds.
TEST(CliServiceTexts, PrintAsOnePlainLine) {
    EXPECT_EQ(Cli::terminalText("a\x1b[31mred\x1b[0m\nnext\tline\r\x7f\u0085\u202e!"),
              "a\uFFFD[31mred\uFFFD[0m next line \uFFFD \uFFFD!");
    EXPECT_EQ(Cli::terminalText("余额 5.00"), "余额 5.00");

    testsupport::app();
    ScratchHome home;
    const std::string hostile = R"(\u001b]0;owned\u0007\u001b[2J line one\nline two)";
    CannedHttpServer http([&](const RecordedRequest& req) {
        CannedHttpServer::Reply r;
        if (req.path.find("login.php") != std::string::npos)
            r.body = R"({"cmd":0,"content":"ok","userid":"7","token":"t0k3n"})";
        else if (req.path.find("getmoney") != std::string::npos)
            r.body = R"({"cmd":0,"content":"","basicmoney":")" + hostile + R"("})";
        else
            r.body = R"({"cmd":0,"content":")" + hostile + R"("})";
        return r;
    });
    // A balance that is not an amount is an error, not a text to print.
    const CliRun balance =
        runCli(clitest::account(http.baseUrl()) + QStringList{"balance"}, kPassword);
    EXPECT_EQ(balance.exitCode, 1);
    EXPECT_TRUE(balance.lines.isEmpty()) << balance.lines.join('|').toStdString();
    EXPECT_TRUE(balance.errors.contains("the reply's balance is not an amount"))
        << balance.errors.toStdString();
    // The service's message: one line, no escape left.
    const CliRun recover = runCli({"--service", http.baseUrl(), "recover", "alice_test"});
    EXPECT_EQ(recover.exitCode, 0) << recover.errors.toStdString();
    ASSERT_EQ(recover.lines.size(), 1) << recover.lines.join('|').toStdString();
    EXPECT_EQ(recover.lines[0], "\uFFFD]0;owned\uFFFD\uFFFD[2J line one line two");
    for (const CliRun* r : {&balance, &recover})
        EXPECT_FALSE(r->errors.contains('\x1b')) << r->errors.toStdString();
}

// Connections that the service closes before it answered the Invite (here: over its limit
// of one connection from this address, held by one that made a request and so keeps its
// place): the CLI says so, prints no clearing nobody made, and ends with 4.
TEST(CliClosedUnanswered, SaysTheServiceClosedTheConnection) {
    testsupport::app();
    ScratchHome home;
    ServiceProcess service({"--account", "alice_test:secret1:5.00", "--max-per-peer", "1"});
    ASSERT_TRUE(service.ready());
    calltest::RawSignalClient holder(service.voipPort());  // the one this address may have
    ASSERT_TRUE(holder.sendRequest(Signalling::kPing));
    ASSERT_EQ(holder.readAck().value_or("").substr(0, 3), "100");

    const CliRun r =
        runCli(clitest::account(service.baseUrl()) +
                   QStringList{"--audio-out", home.dir() + "/out.wav", "call", "13912345678"},
               kPassword);
    EXPECT_EQ(r.exitCode, 4) << r.errors.toStdString();
    EXPECT_EQ(
        r.lines,
        (QStringList{QString("connecting %1:%2").arg(service.voipHost()).arg(service.voipPort()),
                     "closed", "balance 5.00 (this call 0.00)"}));
    EXPECT_TRUE(r.errors.contains(
        "netphone-cli: the service closed the connection before answering the call"))
        << r.errors.toStdString();
}

// A standard output that takes nothing fails the run, with the cause.
TEST_F(CliDoorTestBase, AFailedWriteToStandardOutputIsExitOne) {
    for (const QStringList& args : {account() + QStringList{"balance"}, QStringList{"--help"}}) {
        QProcess p;
        p.setProgram(QStringLiteral(NETPHONE_CLI_BIN));
        p.setArguments(args);
        p.setStandardOutputFile("/dev/full");
        p.start();
        ASSERT_TRUE(p.waitForStarted(10000));
        p.write(kPassword);
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString errors = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << args.join(' ').toStdString() << errors.toStdString();
        EXPECT_TRUE(errors.contains(
            "netphone-cli: standard output could not be written (No space left on device)"))
            << errors.toStdString();
    }
}

// history --user NAME prints NAME's call log, not the saved account's, and says when
// there is none.
TEST_F(CliDoorTestBase, HistoryOfAnotherAccount) {
    const QString folder = home->dir() + "/home/Documents/carol_test";
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile f(folder + "/CallLog.plist");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(CallLogArchive::encode(
            {CallRecord("13912345678", "2026-01-02", "0.10"), CallRecord("5007", "2026-01-03")}));
    }
    ASSERT_EQ(runCli(account() + QStringList{"login"}, kPassword).exitCode, 0);

    const CliRun carol = runCli({"history", "--user", "carol_test"});
    EXPECT_EQ(carol.exitCode, 0) << carol.errors.toStdString();
    EXPECT_EQ(carol.lines, (QStringList{"2026-01-03 5007", "2026-01-02 13912345678 0.10"}));
    EXPECT_TRUE(runCli({"history"}).lines.isEmpty());  // alice_test's own: none yet

    const CliRun nobody = runCli({"history", "--user", "nobody_test"});
    EXPECT_EQ(nobody.exitCode, 0);
    EXPECT_TRUE(nobody.lines.isEmpty());
    EXPECT_TRUE(nobody.errors.contains("nobody_test has no calls in the call log"))
        << nobody.errors.toStdString();
}

// A damaged call log: history tells so, naming the file, and the next call tells where it
// was moved, each once, on stderr.
TEST_F(CliDoorTestBase, ADamagedCallLogIsToldOfAndWhereItWent) {
    const QString folder = home->dir() + "/home/Documents/alice_test";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/CallLog.plist";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("garbage");
    }
    const CliRun history = runCli({"history", "--user", "alice_test"});
    EXPECT_EQ(history.exitCode, 0);
    EXPECT_EQ(history.errors.count(path), 1) << history.errors.toStdString();

    const CliRun call = runCli(account() + QStringList{"--audio-out", home->dir() + "/out.wav",
                                                       "call", "5007", "--seconds", "1"},
                               kPassword);
    EXPECT_EQ(call.exitCode, 0) << call.errors.toStdString();
    const QStringList aside = QDir(folder).entryList({"CallLog.plist.corrupt-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_TRUE(call.errors.contains(folder + "/" + aside[0])) << call.errors.toStdString();
    EXPECT_EQ(runCli({"history", "--user", "alice_test"}).lines.size(), 1);
}

// Texts that misled: a missing password, a TLS failure's cause, the set-up time of a call
// that never was.
TEST_F(CliDoorTestBase, MessagesSayWhatHappened) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("NETPHONE_PASSWORD");
    const CliRun noPassword =
        runCli({"--service", service->baseUrl(), "--user", "alice_test", "login"}, {}, 60000, env);
    EXPECT_EQ(noPassword.exitCode, 1);
    EXPECT_TRUE(noPassword.errors.contains("netphone-cli: no password for alice_test"))
        << noPassword.errors.toStdString();

    // https:// to the plain HTTP port.
    QString tls = service->baseUrl();
    tls.replace("http://", "https://");
    const CliRun ssl = runCli(account(tls) + QStringList{"balance"}, kPassword);
    EXPECT_EQ(ssl.exitCode, 1);
    EXPECT_TRUE(ssl.errors.contains("SSL")) << ssl.errors.toStdString();
    EXPECT_FALSE(ssl.errors.contains("sSL")) << ssl.errors.toStdString();

    const CliRun refused = runCli(
        account() + QStringList{"--audio-out", home->dir() + "/o.wav", "--stats", "call", "12345"},
        kPassword);
    EXPECT_EQ(refused.exitCode, 3) << refused.errors.toStdString();
    ASSERT_FALSE(refused.lines.isEmpty());
    const QJsonObject stats = QJsonDocument::fromJson(refused.lines.last().toUtf8()).object();
    EXPECT_TRUE(stats.contains("packets_sent")) << refused.lines.last().toStdString();
    EXPECT_FALSE(stats.contains("setup_ms")) << refused.lines.last().toStdString();
}

}  // namespace
