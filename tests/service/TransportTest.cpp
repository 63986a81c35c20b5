// The transport layers against the real service, and against a canned server for the
// replies the service never gives (500, non-UTF-8, oversized, no reply at all).
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <chrono>
#include <thread>

#include "BuildConfig.h"
#include "CliTestSupport.h"
#include "HttpClient.h"
#include "Log.h"
#include "Public.h"
#include "ServiceFixture.h"
#include "ServiceTimings.h"
#include "Wait.h"

using namespace WebAPI;
using Clock = std::chrono::steady_clock;

namespace {

// These match the account that aliceAccount() registers; with a different name or password
// loginAs() would be refused before a test reaches its own subject.
const QString kUser = QStringLiteral("alice_test");
const QString kPwd = QStringLiteral("secret77");

// The argument packs name, password and balance, split by colons. The last part comes back as
// "basicmoney", so the tests that expect "12.34" depend on it.
std::vector<std::string> aliceAccount() {
    return {"--account", "alice_test:secret77:12.34"};
}

// Text that doesn't parse yields an empty object, so a later value(...).toString() is an empty
// string and the comparison fails instead of crashing.
QJsonObject objectOf(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// A GET of getmoney with the stored token, without any re-login.
long rawMoneyStatus(const QString& base) {
    // Built by hand rather than through getUserMoney(), which answers an 888 by logging in and
    // would replace the very token whose expiry is being watched.
    HttpRequest req;
    req.url = (base + QStringLiteral("/user/getmoney.php")).toStdString();
    req.headers = {
        {"DUDEVUVEV-TOKEN", UserInfoManager::sharedInstance()->getAuthorizeToken().toStdString()},
        {"DUDEVUVEV-USERID",
         UserInfoManager::sharedInstance()->getAuthorizeUserId().toStdString()}};
    return httpPerform(req).status;
}

}  // namespace

using TransportTest = ServiceTest;

TEST_F(TransportTest, RejectedTokenThenSuccessTakesExactlyOneLogin) {
    ServiceProcess& svc = startService(aliceAccount());
    ASSERT_TRUE(svc.ready());
    loginAs(kUser, kPwd);
    const QString goodToken = settings().getAuthorizeToken();
    // Only the token is overwritten. The stored user and password stay good, so the re-login that
    // follows the 888 can succeed.
    settings().setAuthorizeToken(QStringLiteral("stale-token"));
    // Fixes the starting count: one login is in the service's log before the request under test,
    // so the 2 expected below means a single extra one.
    ASSERT_EQ(svc.waitForLogLines("POST /api/login.php", 1), 1);

    QString reply;
    EXPECT_TRUE(getUserMoney(reply));
    EXPECT_EQ(objectOf(reply).value("basicmoney").toString(), QStringLiteral("12.34"));
    EXPECT_EQ(svc.waitForLogLines("GET /user/getmoney.php 200", 1), 1);
    EXPECT_EQ(svc.waitForLogLines("GET /user/getmoney.php 888", 1), 1);
    EXPECT_EQ(svc.waitForLogLines("POST /api/login.php", 2), 2);  // the first login plus one
    EXPECT_NE(settings().getAuthorizeToken(), QStringLiteral("stale-token"));
    // Differing from the first token as well shows that a new login supplied this one, and that
    // the earlier value wasn't merely put back.
    EXPECT_NE(settings().getAuthorizeToken(), goodToken);
}

TEST_F(TransportTest, TwoRejectionsTakeTwoLoginsAndLeaveTheReplyAlone) {
    // Tokens that expire at once: every authorized request is answered with 888.
    ServiceProcess& svc =
        startService({"--account", "alice_test:secret77:12.34", "--token-ttl", "0"});
    ASSERT_TRUE(svc.ready());
    loginAs(kUser, kPwd);

    QString reply;
    EXPECT_FALSE(getUserMoney(reply));
    EXPECT_TRUE(reply.isEmpty());
    // The counts add up as login, GET 888, login, GET 888, login: the second rejection still costs
    // a login, but no third GET follows it.
    EXPECT_EQ(svc.waitForLogLines("POST /api/login.php", 3), 3);  // first login plus two
    EXPECT_EQ(svc.waitForLogLines("GET /user/getmoney.php 888", 2), 2);
}

TEST_F(TransportTest, ExpiredTokenLogsInAgainForReal) {
    ServiceProcess& svc =
        startService({"--account", "alice_test:secret77:12.34", "--token-ttl", "1"});
    ASSERT_TRUE(svc.ready());
    loginAs(kUser, kPwd);
    const QString firstToken = settings().getAuthorizeToken();

    // Wait for the token to run out on the service's clock.
    long status = 0;
    // Polls every 100 ms for up to 30 s instead of sleeping for a fixed time. The status lives
    // outside the lambda so that the assertion after the loop reports the last value seen.
    testsupport::waitUntil(
        [&] {
            status = rawMoneyStatus(svc.baseUrl());
            return status == 888;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    ASSERT_EQ(status, 888);

    QString reply;
    EXPECT_TRUE(getUserMoney(reply));
    EXPECT_EQ(objectOf(reply).value("basicmoney").toString(), QStringLiteral("12.34"));
    // A changed token proves that the success came from a new login and not from a token that was
    // still valid.
    EXPECT_NE(settings().getAuthorizeToken(), firstToken);
}

TEST_F(TransportTest, ServerErrorGivesTheFallbackReply) {
    CannedHttpServer canned([](const RecordedRequest&) {
        return CannedHttpServer::Reply{500, "oops", {}};
    });
    useDomain(canned.baseUrl());
    const QString fallback = QString::fromUtf8(kFallbackReply);
    // Spells the fallback out once, so a change to the constant is noticed here; the later checks
    // compare with the constant itself and would follow such a change.
    EXPECT_EQ(fallback, QStringLiteral(u"{\"content\":\"网络错误,请重试\",\"cmd\":0}"));

    QString reply;
    EXPECT_EQ(httpAuthorizeGetProcess(canned.baseUrl() + "/user/getmoney.php", reply), 0);
    EXPECT_EQ(reply, fallback);
    // Cleared so that displayOpen() has to write the fallback itself; otherwise the text left by
    // the previous call would satisfy the check.
    reply.clear();
    EXPECT_FALSE(displayOpen(reply));
    EXPECT_EQ(reply, fallback);
    EXPECT_EQ(objectOf(reply).value("content").toString(), QStringLiteral(u"网络错误,请重试"));
    // The basic transport reports the same 500 as a null string; the fallback text belongs to the
    // authorized calls.
    EXPECT_TRUE(httpBasicGetMethod(canned.baseUrl() + "/x").isNull());
    EXPECT_EQ(canned.requests().size(), 3u);  // no re-login, no retry
}

TEST_F(TransportTest, RepliesThatCostNothing) {
    // The bytes FF and FE can't occur in UTF-8, while the JSON around them is well formed, so the
    // decoding alone decides the outcome.
    const std::string notUtf8 = "{\"cmd\":0,\"content\":\"\xff\xfe\"}";
    // One byte over the limit, the smallest reply that has to be refused.
    const std::string huge(kMaxReplyBytes + 1, 'x');
    // The envelope takes 22 bytes (20 before the filler, 2 after), so the whole is kMaxReplyBytes
    // - 30 + 22, which is 8 bytes under the limit. It is all ASCII, so its byte count equals the
    // QString length compared below.
    const std::string justFits =
        "{\"cmd\":0,\"content\":\"" + std::string(kMaxReplyBytes - 30, 'y') + "\"}";
    // The handler holds the three strings by reference. They are declared before the server and so
    // are destroyed after it; keep that order.
    CannedHttpServer canned([&](const RecordedRequest& r) {
        if (r.path == "/bad-utf8") return CannedHttpServer::Reply{200, notUtf8, {}};
        if (r.path == "/huge") return CannedHttpServer::Reply{200, huge, {}};
        if (r.path == "/fits") return CannedHttpServer::Reply{200, justFits, {}};
        return CannedHttpServer::Reply{200, "", {}};
    });
    useDomain(canned.baseUrl());
    const QString base = canned.baseUrl();

    EXPECT_TRUE(httpBasicGetMethod(base + "/bad-utf8").isNull());
    EXPECT_TRUE(httpBasicGetMethod(base + "/huge").isNull());
    EXPECT_EQ(httpBasicGetMethod(base + "/fits").size(), static_cast<qsizetype>(justFits.size()));

    QString reply;
    EXPECT_EQ(httpAuthorizeGetMethod(base + "/bad-utf8", reply), 0);
    EXPECT_TRUE(reply.isEmpty());  // an absent text is a failure that leaves the reply
    EXPECT_EQ(httpAuthorizeGetMethod(base + "/huge", reply), 0);
    EXPECT_EQ(reply, QString::fromUtf8(kFallbackReply));  // no reply at all
    // The oversized case left the fallback in the reply; without clearing it, the check that an
    // empty body writes nothing would fail.
    reply.clear();
    EXPECT_EQ(httpAuthorizeGetMethod(base + "/empty", reply), 0);  // 200 with empty body
    EXPECT_TRUE(reply.isEmpty());
}

TEST_F(TransportTest, CachedGetUsesLastModifiedAndNotModified) {
    ServiceProcess& svc = startService(aliceAccount());
    ASSERT_TRUE(svc.ready());
    loginAs(kUser, kPwd);
    const QString url = svc.baseUrl() + "/user/getmoney.php";
    // The date is stored per user and path, for example "10007_/user/getmoney.php_lastModify" for
    // user 10007, while the reply text is stored under the path alone.
    const QString modifyKey = settings().getAuthorizeUserId() + "_/user/getmoney.php_lastModify";

    QString reply;
    ASSERT_EQ(httpGetMethodWithCache(url, reply), 1);
    const QString fresh = reply;
    EXPECT_EQ(objectOf(fresh).value("basicmoney").toString(), QStringLiteral("12.34"));
    EXPECT_FALSE(settings().getString(modifyKey).isEmpty());
    EXPECT_EQ(settings().getString("/user/getmoney.php_lastString"), fresh);

    // 304: the stored reply comes back.
    reply.clear();
    EXPECT_EQ(httpGetMethodWithCache(url, reply), 1);
    EXPECT_EQ(reply, fresh);
    EXPECT_EQ(svc.waitForLogLines("GET /user/getmoney.php 304", 1), 1);

    // 304 with nothing stored for the path: success, reply untouched.
    settings().removeKey("/user/getmoney.php_lastString");
    reply = QStringLiteral("caller's text");
    EXPECT_EQ(httpGetMethodWithCache(url, reply), 1);
    EXPECT_EQ(reply, QStringLiteral("caller's text"));

    // The POST form answers 3 on 304, which its Process layer counts as failure.
    settings().setString("/user/getmoney.php_lastString", fresh);
    reply.clear();
    EXPECT_EQ(httpPostMethodWithCache(url, QString(), reply), 3);
    EXPECT_EQ(reply, fresh);
    EXPECT_EQ(httpAuthorizePostWithCacheProcess(url, QString(), reply), 0);
}

TEST_F(TransportTest, CachedGetWithoutLastModifiedFails) {
    ServiceProcess& svc = startService(aliceAccount());
    ASSERT_TRUE(svc.ready());
    // The bulletin request answers a valid envelope without "Last-Modified".
    const QString sign = Public::MD5Str(QStringLiteral("iphone") + BuildConfig::kBulletinSalt +
                                        BuildConfig::kVersion);
    QString reply;
    // No login is made in this test: the request is identified by its sign. The 0 comes from the
    // cached transport, as the basic one gets its reply for this path just below.
    EXPECT_EQ(httpGetMethodWithCache(svc.baseUrl() + "/user/regad.php?sign=" + sign, reply), 0);
    EXPECT_TRUE(reply.isEmpty());
    EXPECT_TRUE(getBullinImageUrl(reply));  // the same path on the basic transport works
}

TEST_F(TransportTest, CachedRejectionRetriesWithALogin) {
    ServiceProcess& svc = startService(aliceAccount());
    ASSERT_TRUE(svc.ready());
    loginAs(kUser, kPwd);
    // The cached route must recover from a rejected token as the plain one does: 888, a login,
    // then a repeat that returns 1.
    settings().setAuthorizeToken(QStringLiteral("stale-token"));
    QString reply;
    EXPECT_EQ(httpAuthorizeGetWithCacheProcess(svc.baseUrl() + "/user/getmoney.php", reply), 1);
    EXPECT_EQ(objectOf(reply).value("basicmoney").toString(), QStringLiteral("12.34"));
    EXPECT_EQ(svc.waitForLogLines("POST /api/login.php", 2), 2);
}

TEST(ServerJsonCheck, Cases) {
    // To pass, a text must parse as a JSON object and contain both words somewhere, be it as keys
    // or inside a value.
    struct Case {
        const char* text;
        bool expected;
    } cases[] = {
        {"{\"cmd\":0,\"content\":\"ok\"}", true},
        {"{\"note\":\"cmd and content\"}", true},  // a substring test on the raw text
        {"{\"cmd\":0}", false},
        {"{\"content\":\"x\"}", false},
        {"[\"cmd\",\"content\"]", false},  // not an object
        {"cmd content", false},
        {"{\"cmd\":0,\"content\":", false},
        {"", false},
    };
    // The text is streamed into the failure message, as the table rows have no names of their own.
    for (const Case& c : cases)
        EXPECT_EQ(isCorrectServerJsonString(QString::fromUtf8(c.text)), c.expected) << c.text;
    EXPECT_FALSE(isCorrectServerJsonString(QString()));
}

TEST_F(TransportTest, WireFormatIsPlainAndHeadersFollowTheStore) {
    CannedHttpServer canned([](const RecordedRequest&) {
        return CannedHttpServer::Reply{200, "{\"cmd\":0,\"content\":\"ok\"}", {}};
    });
    useDomain(canned.baseUrl());

    // The token headers of a request before login: TokenHeadersOnTheWire.
    QString reply;
    // The characters + & = % and the space are those a form encoder would rewrite, so they show
    // whether the body goes out raw.
    ASSERT_TRUE(getPwdProcess(QStringLiteral("a+b&c=d %x"), reply));
    settings().setAuthorizeToken(QStringLiteral("tok123"));
    settings().setAuthorizeUserId(QStringLiteral("10007"));
    ASSERT_TRUE(getUserMoney(reply));
    // A token with a line break (from a hostile reply) cannot add headers of its own.
    settings().setAuthorizeToken(QStringLiteral("bad\r\nX-Injected: 1"));
    ASSERT_TRUE(getUserMoney(reply));

    // The requests are in call order: 0 is the password request, 1 the balance with "tok123", 2
    // the balance with the broken token.
    auto reqs = canned.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // The whole header is left out rather than cut at the line break, and the user id header still
    // goes out beside it.
    EXPECT_FALSE(reqs[2].hasHeader("DUDEVUVEV-TOKEN"));
    EXPECT_FALSE(reqs[2].hasHeader("X-Injected"));
    EXPECT_EQ(reqs[2].header("DUDEVUVEV-USERID"), "10007");
    // Without a device identifier the literal text "(null)" is sent, so the expected body is built
    // by the same rule.
    const QString udid = Public::deviceIdentifier().value_or(QStringLiteral("(null)"));
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, "username=a+b&c=d %x&udid=" + udid.toStdString());
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].header("User-Agent"), Public::UserAgentString().toStdString());
    EXPECT_EQ(reqs[1].method, "GET");
    EXPECT_EQ(reqs[1].header("DUDEVUVEV-TOKEN"), "tok123");
    EXPECT_EQ(reqs[1].header("DUDEVUVEV-USERID"), "10007");
    EXPECT_EQ(reqs[1].header("User-Agent"), Public::UserAgentString().toStdString());
}

// The token headers as they go out: an empty text is an empty header, an absent value
// leaves its header out.
TEST_F(TransportTest, TokenHeadersOnTheWire) {
    WireRecorder wire("{\"cmd\":0,\"content\":\"ok\"}");
    useDomain(wire.baseUrl());
    QString reply;
    // Before any login: no token item, and the user id is its default, the empty text.
    ASSERT_TRUE(getPwdProcess(QStringLiteral("someone"), reply));
    settings().setAuthorizeToken(QStringLiteral("tok123"));
    settings().setAuthorizeUserId(QStringLiteral("10007"));
    ASSERT_TRUE(getUserMoney(reply));
    settings().removeKey(QStringLiteral("authorizeUserId"));
    ASSERT_TRUE(getUserMoney(reply));

    auto reqs = wire.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].path, "/user/findpasswd.php");
    ASSERT_TRUE(reqs[0].hasHeader("DUDEVUVEV-TOKEN"));
    EXPECT_EQ(reqs[0].header("DUDEVUVEV-TOKEN"), "");
    ASSERT_TRUE(reqs[0].hasHeader("DUDEVUVEV-USERID"));
    EXPECT_EQ(reqs[0].header("DUDEVUVEV-USERID"), "");
    EXPECT_EQ(reqs[1].header("DUDEVUVEV-TOKEN"), "tok123");
    EXPECT_EQ(reqs[1].header("DUDEVUVEV-USERID"), "10007");
    EXPECT_EQ(reqs[2].header("DUDEVUVEV-TOKEN"), "tok123");
    EXPECT_FALSE(reqs[2].hasHeader("DUDEVUVEV-USERID"));

    // The header lines in their order: an authorized request has its token headers before
    // "User-Agent", a cached one after it; then what the network stack adds. No cookie, no
    // expectation, no compression asked for.
    settings().setAuthorizeUserId(QStringLiteral("10007"));
    ASSERT_EQ(httpGetMethodWithCache(wire.baseUrl() + QStringLiteral("/cached.php"), reply), 0);
    ASSERT_FALSE(
        httpBasicPostMethod(wire.baseUrl() + QStringLiteral("/basic.php"), QStringLiteral("a=1"))
            .isNull());
    reqs = wire.requests();
    ASSERT_EQ(reqs.size(), 5u);
    const auto names = [](const RecordedRequest& r) {
        std::vector<std::string> out;
        for (const auto& h : r.headers) out.push_back(h.first);
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(reqs[0]), (Names{"Host", "DUDEVUVEV-TOKEN", "DUDEVUVEV-USERID", "User-Agent",
                                     "Content-Type", "Accept", "Accept-Encoding", "Connection",
                                     "Content-Length", "Accept-Language"}));
    EXPECT_EQ(names(reqs[1]),
              (Names{"Host", "DUDEVUVEV-TOKEN", "DUDEVUVEV-USERID", "User-Agent", "Accept",
                     "Accept-Encoding", "Connection", "Accept-Language"}));
    EXPECT_EQ(names(reqs[3]), (Names{"Host", "User-Agent", "DUDEVUVEV-TOKEN", "DUDEVUVEV-USERID",
                                     "If-Modified-Since", "Accept", "Accept-Encoding", "Connection",
                                     "Accept-Language"}));
    EXPECT_EQ(names(reqs[4]),
              (Names{"Host", "User-Agent", "Content-Type", "Accept", "Accept-Encoding",
                     "Connection", "Content-Length", "Accept-Language"}));
    EXPECT_EQ(reqs[4].header("Accept"), "*/*");
    EXPECT_EQ(reqs[4].header("Accept-Encoding"), "identity");
    EXPECT_EQ(reqs[4].header("Connection"), "close");
    EXPECT_EQ(reqs[4].header("Content-Length"), "3");
}

TEST_F(TransportTest, TaggedReply) {
    CannedHttpServer canned([](const RecordedRequest& r) {
        if (r.path == "/tagged")
            return CannedHttpServer::Reply{
                200, "<cmd>3</cmd><retVal>42</retVal><msg>done</msg>", {}};
        if (r.path == "/novalue")
            return CannedHttpServer::Reply{200, "<cmd>x</cmd><retVal></retVal>", {}};
        return CannedHttpServer::Reply{404, "", {}};
    });
    // One record serves all three posts on purpose: the values 3, 42 and "done" from the first
    // must not survive into the later ones.
    TaggedReply record;
    PostRequest(canned.baseUrl() + "/tagged", record);
    EXPECT_EQ(record.cmd, 3);
    EXPECT_EQ(record.retVal, 42);
    EXPECT_EQ(record.msg, QStringLiteral("done"));

    PostRequest(canned.baseUrl() + "/novalue", record);
    // A cmd that isn't a number becomes 0, an empty retVal becomes -1, and a missing msg tag
    // becomes an empty text.
    EXPECT_EQ(record.cmd, 0);
    EXPECT_EQ(record.retVal, -1);
    EXPECT_EQ(record.msg, QString());

    PostRequest(canned.baseUrl() + "/missing", record);  // empty reply
    EXPECT_EQ(record.retVal, -1);
    EXPECT_EQ(record.msg, QStringLiteral("NetWork Not Available"));
}

TEST_F(TransportTest, NoSecretReachesTheLog) {
    // The password contains + / and =, which URL encoding would change, so the checks below look
    // for it both raw and in Base64.
    ServiceProcess& svc = startService({"--account", "carol_test:S3cr+t/=9:1.00"});
    ASSERT_TRUE(svc.ready());
    const QString pwd = QStringLiteral("S3cr+t/=9");
    StderrCapture capture;
    // Switched on after the capture begins; without the stderr output there would be no log text
    // to search.
    diagLogSetStderr(true);
    QString reply;
    ASSERT_TRUE(loginProcess(QStringLiteral("carol_test"), pwd, 1, 1, 1, reply));
    // loginProcess() is called directly here, so the name and password are stored by hand for the
    // silent re-login to use.
    settings().saveName(QStringLiteral("carol_test"), pwd);
    settings().setAuthorizeToken(QStringLiteral("stale-token"));
    ASSERT_TRUE(getUserMoney(reply));  // with a silent re-login
    ASSERT_FALSE(isTheNumberRegistered(QStringLiteral("nobody_here")));
    const std::string log = capture.text();
    // Guards the checks that follow: an empty log would contain no secret either and would pass
    // them all.
    EXPECT_NE(log.find("/user/getmoney.php"), std::string::npos) << log;
    // Read after the re-login, so this is the newly issued token; the stale one is listed
    // separately.
    const std::string token = settings().getAuthorizeToken().toStdString();
    for (const std::string& secret :
         {pwd.toStdString(), Public::encodeBase64(pwd).toStdString(), token,
          std::string("stale-token"), std::string("upass="), std::string("pwd=")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
    // The service is stopped before its log file is read, so that nothing is still being written
    // to it.
    svc.terminate();
    const std::string serviceLog = readFile(home() + "/service.log");
    EXPECT_NE(serviceLog.find("POST /api/login.php"), std::string::npos);
    for (const std::string& secret :
         {pwd.toStdString(), Public::encodeBase64(pwd).toStdString(), token})
        EXPECT_EQ(serviceLog.find(secret), std::string::npos) << secret;
}

// Run with the time-out shortened to 2 s (its default, 20 s, is checked with the call
// manager's, in ServiceTimingsTest), so that it does not wait twenty seconds.
TEST_F(TransportTest, NoReplyWithinTwentySecondsFails) {
    ServiceTimings shortened;
    shortened.requestTimeoutSeconds = 2;
    setServiceTimings(shortened);
    SilentServer silent;
    useDomain(silent.baseUrl());
    const auto start = Clock::now();
    QString reply;
    EXPECT_EQ(httpAuthorizeGetMethod(silent.baseUrl() + "/user/getmoney.php", reply), 0);
    const auto elapsed = Clock::now() - start;
    setServiceTimings({});
    EXPECT_EQ(reply, QString::fromUtf8(kFallbackReply));
    EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
    EXPECT_LT(elapsed, std::chrono::seconds(60));
}

TEST_F(TransportTest, RequestsOnSeveralThreadsAtOnce) {
    ServiceProcess& svc = startService(aliceAccount());
    ASSERT_TRUE(svc.ready());
    // Logging in before the threads start gives them all a valid token, so none of them has a
    // reason to log in itself.
    loginAs(kUser, kPwd);
    constexpr int kThreads = 8;
    std::atomic<int> ok{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The lambda captures the counter by reference, so the threads must be joined before it
        // goes out of scope. Each round has its own reply, which leaves the atomic counter as the
        // only local they share.
        threads.emplace_back([&] {
            for (int k = 0; k < 5; ++k) {
                QString reply;
                if (getUserMoney(reply) &&
                    objectOf(reply).value("basicmoney").toString() == QStringLiteral("12.34"))
                    ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 8 threads with 5 requests each make 40; a single failed or mixed-up reply lowers the count.
    EXPECT_EQ(ok.load(), kThreads * 5);
    EXPECT_EQ(svc.countLogLines("POST /api/login.php"), 1);
}

// A reply that the login cannot use says why, as a failure to connect does: the status of
// a redirect or of an unknown kind, a body that is not UTF-8 text. netphone-cli prints it
// as the cause line under its message.
TEST_F(TransportTest, UnusableRepliesSayWhy) {
    const struct {
        const char* name;
        std::string raw;
        std::string failure;  // the peer replaces "PEER"
    } cases[] = {
        {"Moved", "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
         "PEER answered HTTP status 302"},
        {"MovedForGood", "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n",
         "PEER answered HTTP status 301"},
        {"UnknownStatus", "HTTP/1.1 999 What\r\nContent-Length: 0\r\n\r\n",
         "PEER answered HTTP status 999"},
        {"NotUtf8", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n\xff\xfe{}",
         "the reply is not UTF-8 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WireRecorder wire(WireRecorder::Reply{200, "", "", c.raw});
        useDomain(wire.baseUrl());
        std::string failure = c.failure;
        if (const auto at = failure.find("PEER"); at != std::string::npos)
            failure.replace(at, 4, wire.baseUrl().mid(7).toStdString());
        QString reply;
        EXPECT_FALSE(loginProcess(kUser, kPwd, 1, 1, 1, reply));
        EXPECT_TRUE(reply.isEmpty());
        EXPECT_EQ(lastFailure(), failure);
        // The same through netphone-cli.
        const clitest::CliRun cli = clitest::runCli(
            {"--service", wire.baseUrl(), "--user", "alice_test", "--password-stdin", "login"},
            "secret77\n");
        EXPECT_EQ(cli.exitCode, 1);
        EXPECT_TRUE(cli.errors.contains(QString::fromStdString("netphone-cli: " + failure)))
            << cli.errors.toStdString();
    }
}
