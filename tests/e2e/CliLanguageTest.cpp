// netphone-cli under LANG=en_US.UTF-8: its own texts (help, usage errors) stay as they are,
// and what it prints in Chinese by default comes out in English: the login failure, the
// wrong number, the network error of a request without an answer, the refusal and
// clearing reasons of a call. The progress keywords, the options and the exit statuses
// stay exactly; under the default locale the Chinese texts are unchanged.
#include <gtest/gtest.h>

#include <QProcessEnvironment>
#include <QRegularExpression>

#include "CliTestSupport.h"
#include "ServiceHarness.h"

namespace {

using calltest::closedPort;
using clitest::CliRun;
using clitest::kPassword;
using clitest::runCli;
const QRegularExpression kChinese(QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}]"));

QProcessEnvironment withLanguage(const QString& lang) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), lang);
    return env;
}

const QProcessEnvironment& english() {
    static const QProcessEnvironment env = withLanguage(QStringLiteral("en_US.UTF-8"));
    return env;
}

const QProcessEnvironment& standard() {
    static const QProcessEnvironment env = withLanguage(QStringLiteral("C.UTF-8"));
    return env;
}

class CliLanguageTest : public clitest::CliServiceTest {
  protected:
    CliRun run(const QStringList& args, const QProcessEnvironment& env,
               const QByteArray& input = kPassword) {
        return runCli(args, input, 60000, env);
    }
};

// The help and the usage errors are written in English: the same under either language.
TEST_F(CliLanguageTest, HelpAndUsageErrorsAreTheSame) {
    const CliRun helpEn = run({"--help"}, english(), {});
    const CliRun helpZh = run({"--help"}, standard(), {});
    EXPECT_EQ(helpEn.exitCode, 0);
    ASSERT_FALSE(helpEn.lines.isEmpty());
    EXPECT_EQ(helpEn.lines, helpZh.lines);
    EXPECT_FALSE(helpEn.lines.join('\n').contains(kChinese));

    for (const QStringList& args :
         {QStringList{"dance"}, QStringList{"--seconds", "x", "call", "13912345678"},
          QStringList{"--service", "ftp://example", "balance"}}) {
        const CliRun en = run(args, english(), {});
        const CliRun zh = run(args, standard(), {});
        EXPECT_EQ(en.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_EQ(en.errors, zh.errors) << args.join(' ').toStdString();
        EXPECT_TRUE(en.errors.contains("Try 'netphone-cli --help'")) << en.errors.toStdString();
    }
}

// A login without an answer: the English failure line, then the transport's cause.
TEST_F(CliLanguageTest, LoginFailureAgainstAStoppedService) {
    const int port = closedPort();
    const QStringList args =
        account(QString("http://127.0.0.1:%1").arg(port)) + QStringList{"balance"};
    const QString cause =
        QString("netphone-cli: cannot connect to 127.0.0.1:%1 (connection refused)").arg(port);

    const CliRun en = run(args, english());
    EXPECT_EQ(en.exitCode, 1);
    EXPECT_EQ(en.errors.split('\n', Qt::SkipEmptyParts),
              (QStringList{"Login failed. Please try again later.", cause}))
        << en.errors.toStdString();
    EXPECT_TRUE(en.lines.isEmpty());

    const CliRun zh = run(args, standard());
    EXPECT_EQ(zh.exitCode, 1);
    EXPECT_EQ(zh.errors.split('\n', Qt::SkipEmptyParts),
              (QStringList{"登录失败，请稍后重试.", cause}))
        << zh.errors.toStdString();
}

// The transport's own reply for a request that the server did not answer as the service
// carries the network-error message: in English.
TEST_F(CliLanguageTest, NetworkErrorOfARequestWithoutAnswer) {
    CannedHttpServer notFound([](const RecordedRequest&) {
        CannedHttpServer::Reply r;
        r.status = 404;
        return r;
    });
    const QStringList args = {"--service", notFound.baseUrl(), "recover", "alice_test"};
    const CliRun en = run(args, english(), {});
    EXPECT_EQ(en.exitCode, 1);
    EXPECT_EQ(en.errors, "Network error. Please try again.\n");
    EXPECT_TRUE(en.lines.isEmpty());

    const CliRun zh = run(args, standard(), {});
    EXPECT_EQ(zh.exitCode, 1);
    EXPECT_EQ(zh.errors, "网络错误,请重试\n");
}

// A wrong number: refused before any request when it cannot be a number, by the service
// when it names none; the reasons in English, the keywords, lines and statuses as ever.
TEST_F(CliLanguageTest, WrongNumbersAndTheReasonsOfACall) {
    const QString connecting =
        QString("connecting %1:%2").arg(service->voipHost()).arg(service->voipPort());
    struct Case {
        QStringList args;
        int exitCode;
        QStringList english, chinese;
    };
    // The usage error goes to stderr with the program's prefix.
    const CliRun wrongEn = run(account() + QStringList{"call", "12"}, english());
    EXPECT_EQ(wrongEn.exitCode, 2);
    EXPECT_TRUE(wrongEn.lines.isEmpty());
    EXPECT_TRUE(wrongEn.errors.startsWith("netphone-cli: Invalid number.\n"))
        << wrongEn.errors.toStdString();
    const CliRun wrongZh = run(account() + QStringList{"call", "12"}, standard());
    EXPECT_EQ(wrongZh.exitCode, 2);
    EXPECT_TRUE(wrongZh.errors.startsWith("netphone-cli: 号码输入错误.\n"))
        << wrongZh.errors.toStdString();

    const std::vector<Case> cases = {
        {{"call", "12345"},
         3,
         {connecting, "refused 423 The number you called is wrong. Please check it and dial again.",
          "cleared Caller hung up", "closed", "balance 5.00 (this call 0.00)"},
         {connecting, "refused 423 您呼叫的号码有误,请检查后再拔", "cleared 主叫挂断", "closed",
          "balance 5.00 (this call 0.00)"}},
    };
    for (const Case& c : cases) {
        const CliRun en = run(account() + c.args, english());
        EXPECT_EQ(en.exitCode, c.exitCode) << en.errors.toStdString();
        EXPECT_EQ(en.lines, c.english) << en.lines.join('|').toStdString();
        const CliRun zh = run(account() + c.args, standard());
        EXPECT_EQ(zh.exitCode, c.exitCode) << zh.errors.toStdString();
        EXPECT_EQ(zh.lines, c.chinese) << zh.lines.join('|').toStdString();
    }

    // An established call that the service ends after the hang-up: "Call ended".
    const QString heard = home->dir() + "/heard.wav";
    const CliRun call =
        run(account() + QStringList{"--audio-out", heard, "call", "13912345678", "--seconds", "1"},
            english());
    EXPECT_EQ(call.exitCode, 0) << call.errors.toStdString();
    ASSERT_EQ(call.lines.size(), 6) << call.lines.join('|').toStdString();
    EXPECT_EQ(call.lines.mid(1, 4),
              (QStringList{"ringing", "established", "cleared Call ended", "closed"}));
    EXPECT_TRUE(call.lines[5].startsWith("balance ")) << call.lines[5].toStdString();
}

}  // namespace
