// The login request against the real service.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "BuildConfig.h"
#include "PreferencesStore.h"
#include "Public.h"
#include "ServiceFixture.h"

using namespace WebAPI;

namespace {
// Text that is not a JSON object gives an empty object, so the lookups on it fall back to their
// defaults instead of failing.
QJsonObject objectOf(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}
}  // namespace

using LoginTest = ServiceTest;

TEST_F(LoginTest, SuccessStoresTokenUserIdAndOptions) {
    // The account is given as name, password and balance, separated by colons.
    ServiceProcess& svc = startService({"--account", "bob_tester:pass1234:3.50"});
    ASSERT_TRUE(svc.ready());
    QString reply;
    ASSERT_TRUE(
        loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 1, 1, 1, reply));
    QJsonObject root = objectOf(reply);
    // The default of -1 keeps a missing "cmd" from passing as 0, which means success.
    EXPECT_EQ(root.value("cmd").toInt(-1), 0);
    // Compared with the reply instead of fixed texts, since the service picks the id and the
    // token. The check that the token is not empty is needed besides: two missing values would
    // also be equal.
    EXPECT_EQ(settings().getAuthorizeUserId(), root.value("userid").toString());
    EXPECT_EQ(settings().getAuthorizeToken(), root.value("token").toString());
    EXPECT_FALSE(settings().getAuthorizeToken().isEmpty());
    EXPECT_EQ(settings().getShowDomain(), 1);
    EXPECT_EQ(settings().getAuthmethod(), QStringLiteral("sms"));
    EXPECT_FALSE(settings().getDialTips().isEmpty());
    EXPECT_FALSE(settings().getDisplayPrice().isEmpty());
    // Holds for an empty and for a null text, as Qt compares them equal. Where the difference
    // matters, the test of the silent re-login uses isNull().
    EXPECT_EQ(settings().getBindPhone(), QStringLiteral(""));
    EXPECT_EQ(settings().getDisplay(), 0);
    EXPECT_EQ(settings().getContinueDisplay(), 1);

    // The service's own VoIP address, encrypted with the server-list key.
    QJsonArray servers = root.value("server").toArray();
    ASSERT_EQ(servers.size(), 1);
    QJsonObject entry = servers.at(0).toObject();
    // The address is not readable in the reply, so it is decrypted first. This checks that service
    // and client agree on key and format.
    EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(entry.value("ip").toString(),
                                                  QString::fromUtf8(BuildConfig::kServerListKey)),
              QStringLiteral("127.0.0.1"));
    EXPECT_EQ(entry.value("port").toInt(), svc.voipPort());
}

TEST_F(LoginTest, RefusalHandsBackTheMessageAndKeepsTheToken) {
    ServiceProcess& svc = startService({"--account", "bob_tester:pass1234:3.50"});
    ASSERT_TRUE(svc.ready());
    // Values from an earlier login, so that the test can tell "left alone" from "never set".
    settings().setAuthorizeToken(QStringLiteral("old-token"));
    settings().setAuthorizeUserId(QStringLiteral("10099"));
    QString reply;
    // The call returns false and yet fills the reply: that is how the caller gets the message to
    // show.
    EXPECT_FALSE(
        loginProcess(QStringLiteral("bob_tester"), QStringLiteral("wrong123"), 1, 1, 1, reply));
    QJsonObject root = objectOf(reply);
    EXPECT_EQ(root.value("cmd").toInt(), 1);
    EXPECT_EQ(root.value("content").toString(), QStringLiteral(u"账号或密码错误"));
    EXPECT_EQ(settings().getAuthorizeToken(), QStringLiteral("old-token"));
    EXPECT_EQ(settings().getAuthorizeUserId(), QStringLiteral("10099"));
}

TEST_F(LoginTest, UnreachableServiceLeavesTheReplyUntouched) {
    useDomain(QStringLiteral("http://127.0.0.1:1"));  // nothing listens on port 1
    QString reply;
    EXPECT_FALSE(
        loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 1, 1, 1, reply));
    // An empty reply tells a caller that no answer came, whereas a refusal brings its message
    // along.
    EXPECT_TRUE(reply.isEmpty());
}

// In a form body a plus sign can be read as a space, and slash and equals are special in
// addresses, so a slip in escaping would break only some passwords. In the second password the
// question marks are escaped because two of them before ">" form a trigraph in older C++.
TEST_F(LoginTest, PasswordsWhoseBase64HoldsPlusSlashOrEqualsLogIn) {
    // Base64: "Pj4+Pz8/", "Pz8/Pg==", "KysrKys=", "YWI+P35hfn4=", "5a+G56CBfn5+".
    const std::vector<QString> passwords = {QStringLiteral(">>>???"), QStringLiteral("\?\?\?>"),
                                            QStringLiteral("+++++"), QStringLiteral("ab>?~a~~"),
                                            QStringLiteral(u"密码~~~")};
    std::vector<std::string> args;
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        args.push_back("--account");
        args.push_back("plus_user" + std::to_string(i) + ":" + passwords[i].toStdString() + ":1");
    }
    ServiceProcess& svc = startService(args);
    ASSERT_TRUE(svc.ready());
    // Collected over the loop to prove that the passwords still cover the three characters. The
    // first one, "Pj4+Pz8/", brings plus and slash, the second, "Pz8/Pg==", brings equals. Without
    // this check, a change to the list could leave the test passing while it tests nothing.
    bool sawPlus = false, sawSlash = false, sawEquals = false;
    for (std::size_t i = 0; i < passwords.size(); ++i) {
        const QString b64 = Public::encodeBase64(passwords[i]);
        sawPlus |= b64.contains(u'+');
        sawSlash |= b64.contains(u'/');
        sawEquals |= b64.contains(u'=');
        QString reply;
        EXPECT_TRUE(
            loginProcess(QStringLiteral("plus_user%1").arg(i), passwords[i], 1, 1, 1, reply))
            << passwords[i].toStdString() << " -> " << b64.toStdString() << ": "
            << reply.toStdString();
    }
    EXPECT_TRUE(sawPlus && sawSlash && sawEquals);
}

TEST_F(LoginTest, SuccessWithoutShieldAndDisplayResetsOnlyTheirUnconditionalValues) {
    ServiceProcess& svc = startService({"--account", "bob_tester:pass1234:3.50"});
    ASSERT_TRUE(svc.ready());
    // Each value is set to something other than what a reset would leave, so a reset and an
    // untouched value cannot look alike below.
    settings().saveShowMe(7);
    settings().setDisplayPrice(QStringLiteral("9元"));
    settings().setGiveAppraise(5);
    settings().setAuthmethod(QStringLiteral("voice"));
    settings().saveShowDomain(1);
    settings().saveDisplay(1);
    settings().saveContinueDisplay(1);
    settings().setDialTips(QStringLiteral("tips"));
    settings().setBindPhone(QStringLiteral("13800000000"));

    // Flags 0, 0, 0 (the silent re-login): the service leaves "shield" and "display" out.
    QString reply;
    ASSERT_TRUE(
        loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 0, 0, 0, reply));
    QJsonObject root = objectOf(reply);
    // The rest of the test has a meaning only if the service really left both objects out.
    ASSERT_FALSE(root.contains("shield"));
    ASSERT_FALSE(root.contains("display"));
    EXPECT_EQ(settings().getShowDomain(), 0);
    EXPECT_EQ(settings().getDisplay(), 0);
    EXPECT_EQ(settings().getContinueDisplay(), 0);
    // Null, not just empty: the text is gone from the settings, while a login with "display"
    // present can store an empty phone number.
    EXPECT_TRUE(settings().getDialTips().isNull());
    EXPECT_TRUE(settings().getBindPhone().isNull());
    // From here on the values are those that change only when the reply carries them, so the old
    // ones survive.
    EXPECT_EQ(settings().getShowMe(), 7);
    EXPECT_EQ(settings().getDisplayPrice(), QStringLiteral("9元"));
    EXPECT_EQ(settings().getGiveAppraise(), 5);
    EXPECT_EQ(settings().getAuthmethod(), QStringLiteral("voice"));
    EXPECT_FALSE(settings().getAuthorizeToken().isEmpty());
}

TEST_F(LoginTest, ReplyFieldsOfOtherKinds) {
    // Numbers where texts are usual, and an empty "giveAppraise".
    CannedHttpServer canned([](const RecordedRequest&) {
        return CannedHttpServer::Reply{
            200,
            "{\"cmd\":\"0\",\"content\":\"ok\",\"userid\":10042,\"token\":\"t-1\","
            "\"giveAppraise\":\"\",\"shield\":{\"showhidden\":\"3\",\"dialtips\":12,"
            "\"authmethod\":\"\"},\"display\":{\"opendisplay\":\"1\",\"continue\":true}}",
            {}};
    });
    useDomain(canned.baseUrl());
    // Set beforehand because the reply has an empty "giveAppraise", which must not overwrite it
    // with 0.
    settings().setGiveAppraise(4);
    QString reply;
    ASSERT_TRUE(
        loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 1, 1, 1, reply));
    // The conversions go both ways: the number 10042 becomes a text, the text "3" becomes a
    // number, and true becomes 1. The "cmd" of this reply is the text "0" and still counts as
    // success.
    EXPECT_EQ(settings().getAuthorizeUserId(), QStringLiteral("10042"));
    EXPECT_EQ(settings().getAuthorizeToken(), QStringLiteral("t-1"));
    EXPECT_EQ(settings().getGiveAppraise(), 4);
    EXPECT_EQ(settings().getShowMe(), 3);
    EXPECT_EQ(settings().getDialTips(), QStringLiteral("12"));
    EXPECT_EQ(settings().getAuthmethod(), QStringLiteral("sms"));  // empty: kept
    EXPECT_EQ(settings().getDisplay(), 1);
    EXPECT_EQ(settings().getContinueDisplay(), 1);

    // The body: plain formatting, flags as decimal numbers, "(null)" for absent values.
    auto reqs = canned.requests();
    // A login is a single request; the exact body is compared below.
    ASSERT_EQ(reqs.size(), 1u);
    // Asked from the same functions at run time, so the test also holds on a machine that has no
    // such identifier.
    const std::string udid = Public::deviceIdentifier().value_or("(null)").toStdString();
    const std::string mac = Public::macAddress().value_or("(null)").toStdString();
    // The hardware address goes out under three names. The "upass" value is the Base64 form of
    // pass1234, and its trailing equals sign is sent as it is.
    EXPECT_EQ(reqs[0].body, "udid=" + udid + "&imei=" + mac + "&mac=" + mac + "&imsi=" + mac +
                                "&idfa=&user=bob_tester&upass=cGFzczEyMzQ=&token=&getinfo=1"
                                "&getdisplay=1&getshield=1");
}

TEST_F(LoginTest, RepliesThatAreNoEnvelopeFail) {
    // The handler reads this by reference, so an assignment changes the next reply. It is declared
    // before the server, which makes it outlive the server and its thread.
    std::string body;
    CannedHttpServer canned([&](const RecordedRequest&) {
        return CannedHttpServer::Reply{200, body, {}};
    });
    useDomain(canned.baseUrl());
    // No JSON, "cmd" without "content", "content" without "cmd", and nothing. The third holds the
    // word cmd as a value, so searching the text for it would not be enough.
    for (const char* text : {"not json", "{\"cmd\":0}", "{\"content\":\"cmd\"}", ""}) {
        body = text;
        QString reply;
        EXPECT_FALSE(
            loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 1, 1, 1, reply))
            << text;
        EXPECT_EQ(settings().getAuthorizeToken(), QString()) << text;
    }
}

// Values stored unchanged keep their kind: integers exact to 64 bits, fractions as their
// shortest round-trip text, booleans as booleans. The text getters then give the decimal
// text, and the user id goes out on the wire as the service sent it.
TEST_F(LoginTest, NumbersInTheReplyAreStoredUnchanged) {
    using Value = PreferencesStore::Value;
    // The large numbers sit where narrower types give way: 2147483648 is one more than a 32-bit
    // int holds, and 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992.
    struct Case {
        const char* json;
        Value stored;
        const char* text;
    } cases[] = {
        {"0", int64_t(0), "0"},
        {"-1", int64_t(-1), "-1"},
        {"2147483648", int64_t(2147483648LL), "2147483648"},
        {"9007199254740993", int64_t(9007199254740993LL), "9007199254740993"},
        {"12345678901234567", int64_t(12345678901234567LL), "12345678901234567"},
        {"8.8", QStringLiteral("8.8"), "8.8"},
        {"true", true, "1"},
    };
    std::string value;
    CannedHttpServer canned([&](const RecordedRequest& r) {
        // Requests other than the login get a bare success, enough for getUserMoney() further
        // down.
        if (r.path != "/api/login.php")
            return CannedHttpServer::Reply{200, "{\"cmd\":0,\"content\":\"ok\"}", {}};
        return CannedHttpServer::Reply{200,
                                       "{\"cmd\":0,\"content\":\"ok\",\"userid\":" + value +
                                           ",\"token\":" + value + ",\"shield\":{\"dialtips\":" +
                                           value + "},\"display\":{\"bindphone\":" + value + "}}",
                                       {}};
    });
    useDomain(canned.baseUrl());
    PreferencesStore& prefs = settings().preferences();
    for (const Case& c : cases) {
        value = c.json;
        QString reply;
        ASSERT_TRUE(
            loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 1, 1, 1, reply))
            << c.json;
        // Read from the store itself, since the text getters would hide a change of kind: true and
        // "1" give the same text.
        for (const char* key : {"authorizeUserId", "dialTips", "bindPhone"})
            EXPECT_EQ(prefs.value(QString::fromLatin1(key)), std::optional<Value>(c.stored))
                << key << " " << c.json;
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(settings().getAuthorizeUserId(), text) << c.json;
        EXPECT_EQ(settings().getDialTips(), text) << c.json;
        EXPECT_EQ(settings().getBindPhone(), text) << c.json;
        EXPECT_EQ(settings().getAuthorizeToken(), text) << c.json;

        // Any request after the login would do; it is made for its headers, which carry the stored
        // id and token.
        ASSERT_TRUE(getUserMoney(reply)) << c.json;
        // A copy on purpose: requests() returns its list by value, so a reference into it would
        // dangle after this statement.
        const RecordedRequest last = canned.requests().back();
        EXPECT_EQ(last.header("DUDEVUVEV-USERID"), c.text);
        EXPECT_EQ(last.header("DUDEVUVEV-TOKEN"), c.text);
    }
}

// A login stores its dozen values with one write of the preferences file; a refused one
// writes nothing.
TEST_F(LoginTest, ALoginWritesThePreferencesOnce) {
    std::string body =
        "{\"cmd\":0,\"content\":\"ok\",\"userid\":10042,\"token\":\"t-1\","
        "\"giveAppraise\":\"2\",\"shield\":{\"showhidden\":1,\"showdomain\":1,"
        "\"dialtips\":\"tips\",\"authmethod\":\"voice\",\"displayprice\":\"5\"},"
        "\"display\":{\"bindphone\":\"13800001111\",\"opendisplay\":1,\"continue\":1}}";
    CannedHttpServer canned([&](const RecordedRequest&) {
        return CannedHttpServer::Reply{200, body, {}};
    });
    useDomain(canned.baseUrl());
    PreferencesStore& prefs = settings().preferences();
    // Taken after useDomain(), so that a write made while setting up is not counted against the
    // login.
    const uint64_t before = prefs.writeCount();
    QString reply;
    ASSERT_TRUE(
        loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 1, 1, 1, reply));
    EXPECT_EQ(prefs.writeCount(), before + 1);
    // A second store on the same file sees what was written and not what the first one holds in
    // memory. It shows that the one write carried the full set of values.
    PreferencesStore onDisk(prefs.filePath());
    EXPECT_EQ(onDisk.getString("authorizeUserId"), QStringLiteral("10042"));
    EXPECT_EQ(onDisk.getString("dialTips"), QStringLiteral("tips"));
    EXPECT_EQ(onDisk.getString("bindPhone"), QStringLiteral("13800001111"));
    EXPECT_EQ(onDisk.getString("authmethod"), QStringLiteral("voice"));
    EXPECT_EQ(onDisk.getString("displayPrice"), QStringLiteral("5"));
    EXPECT_EQ(onDisk.getInt64("showhidden"), 1);
    // Sent as the text "2" and readable as an integer.
    EXPECT_EQ(onDisk.getInt64("giveAppraise"), 2);
    EXPECT_EQ(onDisk.getInt64("continueDisplay"), 1);

    body = "{\"cmd\":1,\"content\":\"no\"}";
    EXPECT_FALSE(
        loginProcess(QStringLiteral("bob_tester"), QStringLiteral("pass1234"), 1, 1, 1, reply));
    // Still one more than at the start, so the refusal added no write.
    EXPECT_EQ(prefs.writeCount(), before + 1);
}
