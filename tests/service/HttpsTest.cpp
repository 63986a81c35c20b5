// https end to end: the client's requests against netphone-service's TLS listener (its own
// self-signed certificate, or one given as files), trusted through the extra certificate
// file; certificates that do not verify are refused with their reason; and netphone-cli
// over https with --ca-file, a call's balance reading included.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <nlohmann/json.hpp>

#include "CliTestSupport.h"
#include "HttpClient.h"
#include "ServiceFixture.h"
#include "TestCertificate.h"

using namespace WebAPI;

namespace {

// These must stay equal to the name and password in the "alice_test:secret1:5.00" passed to
// --account below. If one side changes alone, the logins fail for a reason that has nothing to do
// with TLS.
const QString kUser = QStringLiteral("alice_test");
const QString kPwd = QStringLiteral("secret1");

struct Https {
    int port = 0;
    std::string certFile;  // with --tls
};

Https httpsOf(const ServiceProcess& service) {
    Https h;
    try {
        const auto ready = nlohmann::json::parse(service.readyLine());
        const std::string address = ready.at("https").get<std::string>();
        h.port = std::stoi(address.substr(address.rfind(':') + 1));
        if (ready.contains("tls_cert")) h.certFile = ready.at("tls_cert").get<std::string>();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "ready line without https: " << service.readyLine() << " " << e.what();
    }
    return h;
}

QString httpsUrl(const std::string& host, int port) {
    return QStringLiteral("https://%1:%2").arg(QString::fromStdString(host)).arg(port);
}

// The certificate file set by setCaFile outlives the call that sets it. TearDown also runs after a
// failed ASSERT, so clearing it there keeps one test's trust from leaking into the next.
class HttpsTest : public ServiceTest {
  protected:
    void TearDown() override {
        setCaFile(std::string());
        ServiceTest::TearDown();
    }
};

TEST_F(HttpsTest, LoginBalanceAndRegistrationOverHttps) {
    ServiceProcess& s =
        startService({"--tls", "--https", "127.0.0.1:0", "--account", "alice_test:secret1:5.00"});
    ASSERT_TRUE(s.ready());
    const Https https = httpsOf(s);
    ASSERT_GT(https.port, 0);
    ASSERT_FALSE(https.certFile.empty());
    // Has to come before the first request: the service's certificate is self-signed, and without
    // this file the login is refused, as the NotTrusted case below shows.
    setCaFile(https.certFile);

    // The same certificate has to verify for the address and for the name, as the client checks it
    // against the host in the URL.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        useDomain(httpsUrl(host, https.port));
        QString reply;
        ASSERT_TRUE(loginProcess(kUser, kPwd, 1, 1, 1, reply)) << lastFailure();
        // getUserMoney takes no account, so the name and password are stored before it is called.
        settings().saveName(kUser, kPwd);
        QString money;
        ASSERT_TRUE(getUserMoney(money)) << lastFailure();
        // toString() yields an empty string for a JSON number, so this also requires the balance
        // to be sent as text.
        EXPECT_EQ(QJsonDocument::fromJson(money.toUtf8())["basicmoney"].toString(), "5.00");
    }
    QString reply;
    ASSERT_TRUE(registerProcess(QStringLiteral("bob_tester"), QStringLiteral("bobpass1"), reply))
        << lastFailure() << " " << reply.toStdString();
    QString money;
    ASSERT_TRUE(getUserMoney(money)) << lastFailure();
    // Ties the successful registration to a request that the service itself logged, exactly once.
    EXPECT_EQ(s.countLogLines("http: POST /user/register.php"), 1);
}

TEST_F(HttpsTest, CertificatesThatDoNotVerifyAreRefused) {
    ASSERT_TRUE(
        testsupport::makeCertificate("other.test", home() + "/other.key", home() + "/other.pem"));
    // Each case breaks one condition. ForAnotherName trusts the very certificate served, so what
    // fails is the match of other.test with 127.0.0.1. NotTrusted sets no extra file, so the
    // self-signed certificate has nothing to vouch for it.
    const struct {
        const char* name;
        std::vector<std::string> tls;  // the service's TLS options
        std::string caFile;            // "SELF": the service's own certificate file
        std::string why;               // the start of the reason after the fixed text
    } cases[] = {
        {"ForAnotherName",
         {"--tls-cert", home() + "/other.pem", "--tls-key", home() + "/other.key"},
         home() + "/other.pem",
         "the host name did not match any of the valid hosts for this certificate"},
        {"NotTrusted", {"--tls"}, "", "the certificate is self-signed, and untrusted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.tls;
        // Name and password are valid here, so a failed login cannot be blamed on the account.
        args.insert(args.end(), {"--https", "127.0.0.1:0", "--account", "alice_test:secret1:5.00"});
        ServiceProcess& s = startService(args);
        ASSERT_TRUE(s.ready());
        const Https https = httpsOf(s);
        setCaFile(c.caFile);
        useDomain(httpsUrl("127.0.0.1", https.port));
        QString reply;
        EXPECT_FALSE(loginProcess(kUser, kPwd, 1, 1, 1, reply));
        EXPECT_TRUE(reply.isEmpty());
        const std::string prefix = "the service's certificate could not be verified: ";
        // Compares just the fixed text and the start of the reason; whatever follows may vary. A
        // shorter message is no problem for substr and simply compares unequal.
        EXPECT_EQ(lastFailure().substr(0, prefix.size() + c.why.size()), prefix + c.why);
        // The refusal must come before the request is sent, so no login, and no password, shows up
        // at the service.
        EXPECT_EQ(s.countLogLines("http: POST /api/login.php"), 0);
    }
}

TEST_F(HttpsTest, UnusableCertificateFileFailsEveryHttpsRequest) {
    ServiceProcess& s = startService({"--tls", "--https", "127.0.0.1:0"});
    ASSERT_TRUE(s.ready());
    useDomain(httpsUrl("127.0.0.1", httpsOf(s).port));
    const std::string missing = home() + "/missing.pem";
    const std::string empty = home() + "/service.log";  // a file with no certificate in it
    const struct {
        std::string file, failure;
    } cases[] = {
        {missing,
         "the service's certificate could not be verified: cannot read the "
         "certificate file " +
             missing + " (no such file or directory)"},
        {empty, "the service's certificate could not be verified: the certificate file " + empty +
                    " holds no certificate"},
    };
    // One running service is enough for both cases, since what differs is the client's file. The
    // full message is compared, path included, so an unreadable file and one without a certificate
    // stay distinguishable.
    for (const auto& c : cases) {
        setCaFile(c.file);
        QString reply;
        EXPECT_FALSE(loginProcess(kUser, kPwd, 1, 1, 1, reply));
        EXPECT_EQ(lastFailure(), c.failure);
    }
}

TEST_F(HttpsTest, CliLogsInAndCallsOverHttpsWithItsCertificateFile) {
    ServiceProcess& s =
        startService({"--tls", "--https", "127.0.0.1:0", "--account", "alice_test:secret1:5.00",
                      "--ring-ms", "100", "--answer-ms", "200", "--rate", "0.10"});
    ASSERT_TRUE(s.ready());
    const Https https = httpsOf(s);
    const QString url = httpsUrl("127.0.0.1", https.port);
    const QStringList withCa{"--ca-file", QString::fromStdString(https.certFile)};

    clitest::CliRun balance =
        clitest::runCli(withCa + clitest::account(url) + QStringList{"balance"}, "secret1\n");
    ASSERT_EQ(balance.exitCode, 0) << balance.errors.toStdString();
    // Compares the whole list, so any extra line of output fails too.
    EXPECT_EQ(balance.lines, QStringList{"5.00"});

    clitest::CliRun call = clitest::runCli(
        withCa + clitest::account(url) + QStringList{"call", "5007", "--seconds", "1"},
        "secret1\n");
    ASSERT_EQ(call.exitCode, 0) << call.errors.toStdString();
    // last() must not be called on an empty list, hence the fatal check first.
    ASSERT_FALSE(call.lines.isEmpty());
    // The one-second call is charged 0.10 at the given rate, and 5.00 - 0.10 leaves 4.90.
    EXPECT_EQ(call.lines.last(), "balance 4.90 (this call 0.10)")
        << call.lines.join("|").toStdString();

    // The same through NETPHONE_CA_FILE; without either the certificate is refused.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NETPHONE_CA_FILE", QString::fromStdString(https.certFile));
    clitest::CliRun viaEnv =
        clitest::runCli(clitest::account(url) + QStringList{"balance"}, "secret1\n", 60000, env);
    EXPECT_EQ(viaEnv.exitCode, 0) << viaEnv.errors.toStdString();
    // Also drops a value inherited from the environment the tests run in, which could otherwise
    // let the last run succeed.
    env.remove("NETPHONE_CA_FILE");
    clitest::CliRun refused =
        clitest::runCli(clitest::account(url) + QStringList{"balance"}, "secret1\n", 60000, env);
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_TRUE(refused.errors.contains("the service's certificate could not be verified: "))
        << refused.errors.toStdString();
}

}  // namespace
