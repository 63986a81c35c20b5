// The account requests against the real service.
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

#include "BuildConfig.h"

#include "HttpClient.h"
#include "Public.h"
#include "ServiceFixture.h"

using namespace WebAPI;

namespace {
// Text that is no JSON object parses to an empty one, so a lookup in it gives an empty string or 0
// rather than failing here. An empty or broken reply therefore cannot pass the checks below that
// want "cmd" to be 1.
QJsonObject objectOf(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}
// A missing "content", or one that is not a string, reads as empty, which is why some tests only
// check that the message is not empty.
QString content(const QString& reply) {
    return objectOf(reply).value("content").toString();
}
}  // namespace

using AccountRequestsTest = ServiceTest;

TEST_F(AccountRequestsTest, RegistrationReplacesTheToken) {
    // The account is given as name:password:balance. Its 7.00 differs from the 0.00 of a newly
    // made account, so the balance tells which of the two a request ran as.
    ServiceProcess& svc = startService({"--account", "first_user:firstpw1:7.00"});
    ASSERT_TRUE(svc.ready());
    loginAs(QStringLiteral("first_user"), QStringLiteral("firstpw1"));
    // Copies taken before the registration, which overwrites the stored token and user id.
    const QString oldToken = settings().getAuthorizeToken();
    const QString oldUserId = settings().getAuthorizeUserId();

    QString reply;
    // "+" in the name reaches the service as "+".
    ASSERT_TRUE(registerProcess(QStringLiteral("new+user1"), QStringLiteral("newpw+/1"), reply))
        << reply.toStdString();
    EXPECT_NE(settings().getAuthorizeToken(), oldToken);
    EXPECT_NE(settings().getAuthorizeUserId(), oldUserId);
    // Being different from the old id is not enough: the stored one has to be the id that the
    // reply handed out.
    EXPECT_EQ(settings().getAuthorizeUserId(), objectOf(reply).value("userid").toString());

    // The next authorized request runs as the new account (balance 0.00), no re-login.
    reply.clear();
    ASSERT_TRUE(getUserMoney(reply));
    EXPECT_EQ(objectOf(reply).value("basicmoney").toString(), QStringLiteral("0.00"));
    // The one login is that of loginAs, so the balance request did not log in again. The count has
    // to be read before the loginProcess call further down, which logs in once more.
    EXPECT_EQ(svc.countLogLines("POST /api/login.php"), 1);

    // And the new account logs in under its name as registered.
    EXPECT_TRUE(isTheNumberRegistered(QStringLiteral("new+user1")));
    reply.clear();
    EXPECT_TRUE(
        loginProcess(QStringLiteral("new+user1"), QStringLiteral("newpw+/1"), 1, 1, 1, reply));
}

TEST_F(AccountRequestsTest, RegistrationRefusalHandsBackTheMessage) {
    ServiceProcess& svc = startService({"--account", "first_user:firstpw1:7.00"});
    ASSERT_TRUE(svc.ready());
    // A made-up token with no login behind it: easy to recognise, and any write to the setting
    // during the refused registration would show.
    settings().setAuthorizeToken(QStringLiteral("keep-me"));
    QString reply;
    EXPECT_FALSE(registerProcess(QStringLiteral("first_user"), QStringLiteral("whatever1"), reply));
    // The reply is filled in although the function returns false; the caller gets its message from
    // there.
    EXPECT_EQ(objectOf(reply).value("cmd").toInt(), 1);
    EXPECT_EQ(content(reply), QStringLiteral(u"该账号已被注册"));
    EXPECT_EQ(settings().getAuthorizeToken(), QStringLiteral("keep-me"));
}

// Names that the form would not carry as they are (sent here as the request function
// sends any name, unchecked): the stand-in refuses to register them, and none is made.
TEST_F(AccountRequestsTest, RegistrationRefusesNamesThatWouldChangeTheForm) {
    ServiceProcess& svc = startService({"--account", "first_user:firstpw1:7.00"});
    ASSERT_TRUE(svc.ready());
    // Each name holds something that a form or an address reads in its own way, or white space,
    // the last one a wide space beyond ASCII. "abc%26defgh", for one, would decode to the
    // different name "abc&defgh".
    for (const QString& name :
         {QStringLiteral("abc defgh"), QStringLiteral("abc#defgh"), QStringLiteral("abc%26defgh"),
          QStringLiteral("abc?defgh"), QStringLiteral("abc\tdefgh"),
          QString::fromUtf8("abc\u3000defgh")}) {
        SCOPED_TRACE(name.toStdString());
        // Declared inside the loop so that a message left by the previous name cannot satisfy the
        // checks for this one.
        QString reply;
        EXPECT_FALSE(registerProcess(name, QStringLiteral("whatever1"), reply));
        EXPECT_EQ(objectOf(reply).value("cmd").toInt(), 1);
        // (A control character is refused with the other malformed names.)
        EXPECT_TRUE(content(reply).startsWith(QStringLiteral(u"账号不能含有")) ||
                    content(reply) == QStringLiteral(u"账号或密码格式错误"))
            << reply.toStdString();
        EXPECT_FALSE(isTheNumberRegistered(name));
    }
    // A name of letters, digits and "+", "_", "." is made as before.
    QString reply;
    EXPECT_TRUE(registerProcess(QStringLiteral("new_user.2+x"), QStringLiteral("whatever1"), reply))
        << reply.toStdString();
}

TEST_F(AccountRequestsTest, BalanceBulletinAndNameCheck) {
    ServiceProcess& svc = startService({"--account", "first_user:firstpw1:12.05"});
    ASSERT_TRUE(svc.ready());
    loginAs(QStringLiteral("first_user"), QStringLiteral("firstpw1"));
    QString reply;
    ASSERT_TRUE(getUserMoney(reply));
    // The zero after the point matters: a balance turned into a number and back without fixed
    // decimals could still look right for 12.05, but the text is compared as the service was given
    // it, not as a value.
    EXPECT_EQ(objectOf(reply).value("basicmoney").toString(), QStringLiteral("12.05"));

    reply.clear();
    ASSERT_TRUE(getBullinImageUrl(reply));
    const QString imageUrl = content(reply);
    // Fatal on failure, because the address is fetched next and has to belong to this test's own
    // service.
    ASSERT_TRUE(imageUrl.startsWith(svc.baseUrl())) << imageUrl.toStdString();
    HttpRequest req;
    req.url = imageUrl.toStdString();
    HttpResponse image = httpPerform(req);
    EXPECT_EQ(image.status, 200);
    // The eight bytes that open every PNG file. A shorter body gives a shorter string here, so it
    // fails the comparison instead of reading past the end.
    EXPECT_EQ(image.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(image.header("content-type"), "image/png");

    EXPECT_TRUE(isTheNumberRegistered(QStringLiteral("first_user")));
    EXPECT_FALSE(isTheNumberRegistered(QStringLiteral("free_name_1")));
    // Both name checks were answered with 200, so the "false" for the free name is a real answer
    // and not a failed request, which gives "false" as well (see the last check).
    EXPECT_EQ(svc.waitForLogLines("GET /user/checkuser.php 200", 2), 2);  // the signature held
    // Port 1 on loopback, where no server is expected. A name that was just found registered now
    // reads as not registered, since no answer also gives false. This comes last because later
    // requests would go to that address too.
    useDomain(QStringLiteral("http://127.0.0.1:1"));
    EXPECT_FALSE(isTheNumberRegistered(QStringLiteral("first_user")));
}

TEST_F(AccountRequestsTest, BindingCodeModeFollowsTheStoredAuthMethod) {
    // Each request is answered with success, so the cases differ only in what is sent.
    CannedHttpServer canned([](const RecordedRequest&) {
        return CannedHttpServer::Reply{200, "{\"cmd\":0,\"content\":\"ok\"}", {}};
    });
    useDomain(canned.baseUrl());
    // Only the exact text "voice" selects voice; nothing stored, another case ("Voice") or an
    // unknown word ("fax") falls back to sms. "send" carries the mode and leaves out the code,
    // although 4321 is passed in; "edit" carries the code and leaves out the mode.
    struct Case {
        QString stored;  // null: nothing stored
        QString command;
        std::string body;
    } cases[] = {
        {QString(), "send", "phone=13912345678&cmd=send&codemode=sms"},
        {"voice", "send", "phone=13912345678&cmd=send&codemode=voice"},
        {"sms", "send", "phone=13912345678&cmd=send&codemode=sms"},
        {"Voice", "send", "phone=13912345678&cmd=send&codemode=sms"},
        {"fax", "send", "phone=13912345678&cmd=send&codemode=sms"},
        {"voice", "edit", "phone=13912345678&cmd=edit&code=4321"},
    };
    for (const Case& c : cases) {
        // A null string means that the key is removed, so that a method stored earlier cannot
        // decide this case.
        if (c.stored.isNull())
            settings().removeKey("authmethod");
        else
            settings().setAuthmethod(c.stored);
        QString reply;
        EXPECT_TRUE(modifyBindInfo(QStringLiteral("13912345678"), QStringLiteral("4321"), c.command,
                                   reply));
        // Guards the back() calls below, which need at least one request. The recorder keeps the
        // earlier cases' requests, so the last one is this case's.
        ASSERT_FALSE(canned.requests().empty());
        EXPECT_EQ(canned.requests().back().body, c.body) << c.stored.toStdString();
        EXPECT_EQ(canned.requests().back().path, "/user/editbindinfo.php");
    }
}

// The order of the steps is the point: opening the display is refused until a number is bound, and
// binding is refused until a code has been sent and the right one is given back.
TEST_F(AccountRequestsTest, BindNumberAndOpenDisplayForReal) {
    ServiceProcess& svc =
        startService({"--account", "first_user:firstpw1:7.00", "--bind-code", "246810"});
    ASSERT_TRUE(svc.ready());
    loginAs(QStringLiteral("first_user"), QStringLiteral("firstpw1"));
    const QString phone = QStringLiteral("13912345678");

    QString reply;
    EXPECT_FALSE(displayOpen(reply));  // nothing bound yet
    EXPECT_FALSE(content(reply).isEmpty());

    reply.clear();
    EXPECT_FALSE(modifyBindInfo(phone, QStringLiteral("111111"), "edit", reply));  // no code sent
    EXPECT_EQ(content(reply), QStringLiteral(u"验证码错误"));

    // The stored method travels with the "send" request; the word for voice in the reply shows
    // that the service received it.
    settings().setAuthmethod(QStringLiteral("voice"));
    reply.clear();
    ASSERT_TRUE(modifyBindInfo(phone, QString(), "send", reply)) << reply.toStdString();
    EXPECT_TRUE(content(reply).contains(QStringLiteral(u"语音"))) << reply.toStdString();
    reply.clear();
    // A wrong code after a sent one is refused but does not use it up: the right code is still
    // accepted in the next step.
    EXPECT_FALSE(modifyBindInfo(phone, QStringLiteral("000000"), "edit", reply));
    reply.clear();
    ASSERT_TRUE(modifyBindInfo(phone, QStringLiteral("246810"), "edit", reply))
        << reply.toStdString();
    reply.clear();
    ASSERT_TRUE(displayOpen(reply)) << reply.toStdString();

    // The account now carries the number and the open service.
    reply.clear();
    // Logging in again brings the account's present state from the service, and the settings are
    // compared after that.
    ASSERT_TRUE(
        loginProcess(QStringLiteral("first_user"), QStringLiteral("firstpw1"), 1, 1, 1, reply));
    EXPECT_EQ(settings().getBindPhone(), phone);
    EXPECT_EQ(settings().getDisplay(), 1);
}

TEST_F(AccountRequestsTest, PasswordRecovery) {
    ServiceProcess& svc = startService({"--account", "first_user:firstpw1:7.00"});
    ASSERT_TRUE(svc.ready());
    // Not logged in: the request goes out with no token at all.
    QString reply;
    EXPECT_FALSE(getPwdProcess(QStringLiteral("no_such_user"), reply));
    EXPECT_EQ(content(reply), QStringLiteral(u"该账号不存在"));
    reply.clear();
    // This account exists, unlike the one above, so the refusal has another cause; only the
    // presence of a message is checked, not its wording.
    EXPECT_FALSE(getPwdProcess(QStringLiteral("first_user"), reply));  // no bound number
    EXPECT_FALSE(content(reply).isEmpty());
}

TEST_F(AccountRequestsTest, WebPagesAndAgreementCaching) {
    ServiceProcess& svc = startService();
    ASSERT_TRUE(svc.ready());
    for (const char* path :
         {"/api/webprotocol.php", "/site/", "/site/pay/", "/site/mobile/", "/site/download/"}) {
        HttpRequest req;
        req.url = svc.baseUrl().toStdString() + path;
        HttpResponse page = httpPerform(req);
        EXPECT_EQ(page.status, 200) << path;
        // Searched for rather than compared, as the header may carry a charset after the type.
        EXPECT_NE(page.header("content-type").find("text/html"), std::string::npos) << path;
        EXPECT_NE(page.body.find("<html"), std::string::npos) << path;
    }
    HttpRequest req;
    req.url = svc.baseUrl().toStdString() + "/api/webprotocol.php";
    HttpResponse first = httpPerform(req);
    // Without a date there would be nothing to send back, and the conditional request below would
    // prove nothing.
    ASSERT_FALSE(first.header("last-modified").empty());
    // The page's own date is returned unchanged, so the page is not newer than the copy and the
    // answer is 304.
    req.headers = {{"If-Modified-Since", first.header("last-modified")}};
    EXPECT_EQ(httpPerform(req).status, 304);
}

TEST_F(AccountRequestsTest, BadRequestsDoNotHurtTheService) {
    ServiceProcess& svc = startService({"--account", "first_user:firstpw1:7.00"});
    ASSERT_TRUE(svc.ready());
    const std::string base = svc.baseUrl().toStdString();
    // Goes straight to httpPerform, past the request functions, so that malformed bodies and
    // headers arrive as written here.
    auto post = [&](const std::string& path, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRequest req;
        req.method = "POST";
        req.url = base + path;
        req.body = std::move(body);
        req.headers = std::move(headers);
        return httpPerform(req);
    };
    // In turn: no body, separators alone, no password field, both fields empty, a password that is
    // not Base64, and bytes that are not UTF-8.
    const char* bodies[] = {"",
                            "&&&===",
                            "user=first_user",
                            "user=&upass=",
                            "user=first_user&upass=!!notbase64!!",
                            "\x01\x02\xff=\xfe"};
    for (const char* body : bodies) {
        HttpResponse r = post("/api/login.php", body);
        // A malformed login is still an HTTP success; the refusal is in the JSON, as "cmd" 1.
        EXPECT_EQ(r.status, 200) << body;
        EXPECT_NE(r.body.find("\"cmd\":1"), std::string::npos) << body;
    }
    EXPECT_EQ(post("/user/register.php", "user=x&upass=eA==").status, 200);
    // 200 * 1024 = 204800 bytes, which the service turns away as too large (413) instead of
    // reading it as a form.
    EXPECT_EQ(post("/api/login.php", std::string(200 * 1024, 'a')).status, 413);
    // Without the user id and token headers the answer is status 888. The next request sends both
    // headers, with quotes in values that match no account, and must get the same answer.
    EXPECT_EQ(post("/user/editbindinfo.php", "phone=1&cmd=send").status, 888);
    EXPECT_EQ(post("/user/editbindinfo.php", "phone=1",
                   {{"DUDEVUVEV-USERID", "1' OR '1'='1"}, {"DUDEVUVEV-TOKEN", "' OR 1=1 --"}})
                  .status,
              888);

    // Still serving, and the account is intact.
    QString reply;
    EXPECT_TRUE(
        loginProcess(QStringLiteral("first_user"), QStringLiteral("firstpw1"), 1, 1, 1, reply));
    reply.clear();
    EXPECT_TRUE(getUserMoney(reply));
    EXPECT_EQ(objectOf(reply).value("basicmoney").toString(), QStringLiteral("7.00"));
}

TEST_F(AccountRequestsTest, NameCheckStampAndSignature) {
    CannedHttpServer canned([](const RecordedRequest&) {
        return CannedHttpServer::Reply{200, "{\"cmd\":0,\"content\":\"free\"}", {}};
    });
    useDomain(canned.baseUrl());
    // "cmd" 0 means that the name is free, hence false. The name holds "+" and "&" to show that
    // both go into the address unescaped.
    EXPECT_FALSE(isTheNumberRegistered(QStringLiteral("some+name&x")));
    auto reqs = canned.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const QString target = QString::fromStdString(reqs[0].path);
    // The stamp must have exactly six decimals and the signature 32 lower-case hex digits; both
    // are captured for the checks below.
    QRegularExpression shape(QStringLiteral(
        "^/user/checkuser\\.php\\?user=some\\+name&x&stemp=(\\d+\\.\\d{6})&pwd=([0-9a-f]{32})$"));
    QRegularExpressionMatch m = shape.match(target);
    ASSERT_TRUE(m.hasMatch()) << target.toStdString();
    // The signature covers the name, the stamp and the salt, joined without separators. The stamp
    // is used as the text that was sent, because formatting a parsed number again could change its
    // digits.
    EXPECT_EQ(m.captured(2), Public::MD5Str(QStringLiteral("some+name&x") + m.captured(1) +
                                            QString::fromUtf8(BuildConfig::kCheckUserSalt)));
    const double stamp = m.captured(1).toDouble();
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    // One minute of leeway. A stamp in seconds would be about a thousandth of the present value
    // and fail by far.
    EXPECT_LT(std::abs(now - stamp), 60000.0);  // milliseconds since 1970
}

TEST_F(AccountRequestsTest, RegistrationWireFormat) {
    // The registration is refused, so that only the request and the handed-back message matter.
    CannedHttpServer canned([](const RecordedRequest&) {
        return CannedHttpServer::Reply{200, "{\"cmd\":1,\"content\":\"no\"}", {}};
    });
    useDomain(canned.baseUrl());
    QString reply;
    EXPECT_FALSE(registerProcess(QStringLiteral("reg_name"), QStringLiteral("pw+/=1"), reply));
    EXPECT_EQ(content(reply), QStringLiteral("no"));
    auto reqs = canned.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // A missing device id or hardware address is sent as the text "(null)", and the same text goes
    // into the signature.
    const QString udid = Public::deviceIdentifier().value_or(QStringLiteral("(null)"));
    const QString mac = Public::macAddress().value_or(QStringLiteral("(null)"));
    const QString b64 = Public::encodeBase64(QStringLiteral("pw+/=1"));
    // The order is fixed: device id, hardware address, name, encoded password, salt. The password
    // is signed in its Base64 form, not as typed.
    const QString sign = Public::MD5Str(udid + mac + QStringLiteral("reg_name") + b64 +
                                        QString::fromUtf8(BuildConfig::kRegisterSalt));
    // The hardware address fills three fields (imei, mac and imsi), while token and idfa are sent
    // empty. Giving all the values to one arg() call replaces the markers in a single pass, so a
    // "%" inside a value is not taken for a marker.
    EXPECT_EQ(
        QString::fromStdString(reqs[0].body),
        QStringLiteral("udid=%1&imei=%2&mac=%2&imsi=%2&user=reg_name&upass=%3&pwd=%4&token=&idfa=")
            .arg(udid, mac, b64, sign));
    // Nobody has logged in, so the token header is left out altogether, not sent empty.
    EXPECT_FALSE(reqs[0].hasHeader("DUDEVUVEV-TOKEN"));
}
