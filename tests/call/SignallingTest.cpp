// The signalling format: request texts and their wire form, the receive buffer, the
// meaning of every ack status, and the server list.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <climits>
#include <map>

#include "BuildConfig.h"
#include "Public.h"
#include "Signalling.h"
#include "SingleInstances.h"
#include "VoipServerManager.h"

using namespace Signalling;

namespace {
// The requests and the server list use separate keys. This one opens encoded requests and kListKey
// encrypts hosts in the list replies; both are QString because the cipher's text functions take
// the key that way.
const QString kCommandKey = QString::fromUtf8(BuildConfig::kCommandKey);
const QString kListKey = QString::fromUtf8(BuildConfig::kServerListKey);
}  // namespace

// The whole text is compared at once, so the order of the lines, their CRLF ends and the closing
// empty line are all fixed. Only Display, From, Pin and To come from the arguments, in that order;
// the other values are constants of the builder.
TEST(SignallingRequests, InviteHasNineLinesInOrder) {
    const QString invite = buildInvite("anonymous", "alice_test",
                                       "0123456789abcdef0123456789abcdef", "008613912345678");
    EXPECT_EQ(invite,
              "Method: Invite\r\nVersion: 1\r\nChannel: 0\r\nDisplay: anonymous\r\n"
              "From: alice_test\r\nPin: 0123456789abcdef0123456789abcdef\r\n"
              "To: 008613912345678\r\nBrand: veltocmac\r\nLans: zh-cn\r\n\r\n");
}

TEST(SignallingRequests, PinIsDigestOfPrefixPasswordSuffix) {
    const QRegularExpression hex32("^[0-9a-f]{32}$");
    // The null QString stands for a missing password. The digest still covers the prefix and
    // suffix, so even then the pin has its full 32 digits.
    for (const QString& pw : {QString("secret1"), QString("secret2"), QString()}) {
        const QString pin = pinDigest(pw);
        EXPECT_TRUE(hex32.match(pin).hasMatch()) << pin.toStdString();
        EXPECT_EQ(pin, Public::MD5Str(QString::fromUtf8(BuildConfig::kPinPrefix) + pw +
                                      QString::fromUtf8(BuildConfig::kPinSuffix)));
    }
    EXPECT_NE(pinDigest("secret1"), pinDigest("secret2"));
}

TEST(SignallingRequests, FixedRequestTexts) {
    EXPECT_STREQ(kPing, "Method: Ping\r\n\r\n");
    EXPECT_STREQ(kBye, "Method: Bye\r\n\r\n");
    EXPECT_EQ(buildDtmf('#'), "Method: DTMF\r\nNum: #\r\n\r\n");
    EXPECT_EQ(buildDtmf('7'), "Method: DTMF\r\nNum: 7\r\n\r\n");
}

TEST(SignallingRequests, WireFormIsLowercaseHexThatDecryptsBack) {
    const QString invite = buildInvite("anonymous", "alice_test", pinDigest("x"), "5007");
    for (const QString& text : {invite, QString(kPing), QString(kBye), buildDtmf('*')}) {
        // encodeRequest takes no key, so decrypting its result with kCommandKey below also proves
        // which key it uses.
        const QByteArray wire = encodeRequest(text);
        ASSERT_FALSE(wire.isEmpty());
        EXPECT_EQ(wire.size() % 16, 0);
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]+$").match(QString::fromLatin1(wire)).hasMatch());
        // L + 10 rounded up to a multiple of 8, two characters a byte.
        const int len = text.toUtf8().size();
        // For kPing, 16 bytes, this gives (16 + 10 + 7) / 8 * 8 = 32 bytes and so 64 characters.
        // The 10 is the framing the cipher adds around every text.
        EXPECT_EQ(wire.size(), 2 * ((len + 10 + 7) / 8 * 8));
        EXPECT_EQ(Public::teaDecryptPhoneNumberAndKey(QString::fromLatin1(wire), kCommandKey),
                  text);
    }
}

TEST(AckBufferTest, CutsAcksAtEmptyLine) {
    struct Case {
        const char* name;
        std::vector<QByteArray> chunks;
        QStringList acks;
        QString rest;
    };
    // Each case feeds its chunks in order to one buffer. A chunk is decoded on its own: if it is
    // not valid UTF-8 it is dropped with everything in it, even a well-formed ack such as "102 E",
    // while text held from earlier chunks stays and can still be completed by a later end mark.
    const std::vector<Case> cases = {
        {"two in one read",
         {"103 Ringing\r\n\r\n102 Established\r\n\r\n"},
         {"103 Ringing\r\n\r\n", "102 Established\r\n\r\n"},
         ""},
        {"split in the port",
         {"104 Accepted\r\nPort: 12", "000\r\n\r\n"},
         {"104 Accepted\r\nPort: 12000\r\n\r\n"},
         ""},
        {"split in the end mark", {"103 Ringing\r\n", "\r", "\n1"}, {"103 Ringing\r\n\r\n"}, "1"},
        {"invalid UTF-8 dropped whole",
         {"103 R",
          "\xff\xfe"
          "\r\n\r\n102 E\r\n\r\n",
          "\r\n\r\n"},
         {"103 R\r\n\r\n"},
         ""},
        {"split multibyte character dropped", {"110 \xe9\x80", "\x9a\r\n\r\n"}, {}, ""},
        {"nothing complete", {"102"}, {}, "102"},
    };
    for (const Case& c : cases) {
        AckBuffer buffer;
        QStringList got;
        for (const QByteArray& chunk : c.chunks) got += buffer.append(chunk);
        EXPECT_EQ(got, c.acks) << c.name;
        // What remains must be exactly the unfinished tail, because the next read continues from
        // it.
        EXPECT_EQ(buffer.text(), c.rest) << c.name;
    }
}

// A peer that streams text without ever ending an ack: the buffer stays bounded, and an
// ack that follows the next end mark is still cut out.
TEST(AckBufferTest, UnterminatedFloodIsBounded) {
    AckBuffer buffer;
    const QByteArray chunk(16 * 1024, 'x');
    for (int i = 0; i < 256; ++i) {  // 4 MiB
        EXPECT_TRUE(buffer.append(chunk).isEmpty());
        // ASSERT stops at the first chunk that breaks the bound instead of repeating the failure
        // for the rest of the flood.
        ASSERT_LE(buffer.text().size(), AckBuffer::kMaxHeldChars);
    }
    // The first end mark closes whatever is left of the flood, which may come out as an ack of its
    // own. That is why only the last ack is compared.
    const QStringList acks = buffer.append("\r\n\r\n103 Ringing\r\n\r\n");
    ASSERT_FALSE(acks.isEmpty());
    EXPECT_EQ(acks.last(), "103 Ringing\r\n\r\n");
    EXPECT_TRUE(buffer.text().isEmpty());
}

TEST(AckParsing, EveryStatusOfTheTable) {
    using K = AckAction::Kind;
    // The expected fields follow the kind: Refused carries code and msg, Cleared carries reason
    // and Accepted carries port. Fields a kind does not use must stay empty or 0.
    struct Case {
        QString ack;
        K kind;
        QString code, msg, reason;
        int port;
    };
    // The two huge ports are chosen so that wrapping to 32 bits would give believable values:
    // 4294972296 is 2^32 + 5000 and would become 5000, and -4294967295 would become 1.
    const std::vector<Case> cases = {
        {"102 Established\r\n\r\n", K::Established, "", "", "", 0},
        {"103 Ringing\r\n\r\n", K::Ringing, "", "", "", 0},
        {"104 Accepted\r\nPort: 12000\r\n\r\n", K::Accepted, "", "", "", 12000},
        {"104 Accepted\r\n\r\n", K::Accepted, "", "", "", 0},
        {"104 Accepted\r\nPort: none\r\n\r\n", K::Accepted, "", "", "", 0},
        {"104 Accepted\r\nPort: +12000x\r\n\r\n", K::Accepted, "", "", "", 12000},
        // Beyond the int range the value is held at its end, never wrapped into a port.
        {"104 Accepted\r\nPort: 4294972296\r\n\r\n", K::Accepted, "", "", "", INT_MAX},
        {"104 Accepted\r\nPort: -4294967295\r\n\r\n", K::Accepted, "", "", "", INT_MIN},
        {"105\r\n\r\n", K::Refused, "424", "服务器内部呼叫错误", "", 0},
        {"106\r\n\r\n", K::Refused, "422", "您的话费不足本次通,请及时充值", "", 0},
        {"107\r\n\r\n", K::Refused, "421", "您的话费已不多,请及时充值", "", 0},
        {"108\r\n\r\n", K::Refused, "423", "您呼叫的号码有误,请检查后再拔", "", 0},
        {"109\r\n\r\n", K::Refused, "424", "服务器内部呼叫错误", "", 0},
        {"110\r\n\r\n", K::Cleared, "", "", "通话结束", 0},
        {"111\r\n\r\n", K::Cleared, "", "", "服务器维护中,请稍候再拔", 0},
        {"100 Pong\r\n\r\n", K::Ignore, "", "", "", 0},
        {"abc\r\n\r\n", K::Ignore, "", "", "", 0},
        {" 103\r\n\r\n", K::Ignore, "", "", "", 0},  // " 10" reads as 10
        {"", K::Ignore, "", "", "", 0},
    };
    for (const Case& c : cases) {
        const AckAction a = parseAck(c.ack);
        EXPECT_EQ(a.kind, c.kind) << c.ack.toStdString();
        EXPECT_EQ(a.errorCode, c.code) << c.ack.toStdString();
        EXPECT_EQ(a.errorMsg, c.msg) << c.ack.toStdString();
        EXPECT_EQ(a.reason, c.reason) << c.ack.toStdString();
        EXPECT_EQ(a.port, c.port) << c.ack.toStdString();
    }
}

// The server list. The manager is one per process; each case starts from a fresh one.
class ServerListTest : public ::testing::Test {
  protected:
    // The reset must come before sharedInstance(), or a list replaced by an earlier test would
    // still be in the manager.
    void SetUp() override {
        SingleInstances::resetForTests();
        m = VoipServerManager::sharedInstance();
    }
    static QString reply(const QJsonArray& servers) {
        return QString::fromUtf8(
            QJsonDocument(QJsonObject{{"cmd", 0}, {"server", servers}}).toJson());
    }
    // Encrypts a host with the list key, the form in which a reply may carry it.
    static QString enc(const QString& host) {
        return Public::teaEncryptPhoneNumberAndKey(host, kListKey);
    }
    VoipServerManager* m = nullptr;
};

TEST_F(ServerListTest, StartsWithFourBuiltInServers) {
    // ASSERT, since the loop below indexes four entries.
    ASSERT_EQ(m->m_listVoipServer().size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(VoipServerManager::hostOf(m->m_listVoipServer()[i]),
                  QString::fromUtf8(BuildConfig::kVoipServers[i]));
        EXPECT_EQ(VoipServerManager::portOf(m->m_listVoipServer()[i]), 2013);
    }
    // Once the shared instance exists, create() refuses to make a second manager and returns null.
    EXPECT_EQ(VoipServerManager::create(), nullptr);
}

TEST_F(ServerListTest, LoginReplyReplacesTheList) {
    // A reply without a server array, with an empty one or with text that is not JSON is refused,
    // and the built-in list must survive all three.
    EXPECT_FALSE(m->voipServerProcess(R"({"cmd":0})"));
    EXPECT_FALSE(m->voipServerProcess(reply({})));
    EXPECT_FALSE(m->voipServerProcess("not json"));
    EXPECT_EQ(m->m_listVoipServer().size(), 4);

    // The four entries mix an encrypted host, a plain host, a repeat of the first and one without
    // a host.
    ASSERT_TRUE(m->voipServerProcess(
        reply({QJsonObject{{"ip", enc("10.1.2.3")}, {"port", 4000}},
               QJsonObject{{"ip", "voip.example"}, {"port", "5000x"}},
               QJsonObject{{"ip", enc("10.1.2.3")}, {"port", 4000}}, QJsonObject{{"port", 1}}})));
    const auto& list = m->m_listVoipServer();
    ASSERT_EQ(list.size(), 3);  // the entry without "ip" is skipped
    EXPECT_EQ(VoipServerManager::hostOf(list[0]), "10.1.2.3");
    EXPECT_EQ(VoipServerManager::portOf(list[0]), 4000);
    EXPECT_EQ(VoipServerManager::hostOf(list[1]), "voip.example");  // plain host kept
    EXPECT_EQ(list[1].value("port").toString(), "5000x");           // port as received
    EXPECT_EQ(VoipServerManager::portOf(list[1]), 5000);
    // Duplicates are not merged.
    EXPECT_EQ(list[2], list[0]);
}

TEST_F(ServerListTest, PortTextRules) {
    // A port may be a number or text. Text is read up to the first character that does not fit,
    // after an optional space and sign; a missing or unreadable port gives 0, and a value beyond
    // int is held at INT_MAX.
    const std::vector<std::pair<QVariant, int>> cases = {
        {QVariant(2013), 2013},       {QVariant(QString(" +77")), 77},
        {QVariant(QString("x1")), 0}, {QVariant(), 0},
        {QVariant(3000.0), 3000},     {QVariant(QString("4294972296")), INT_MAX},
    };
    for (const auto& [value, expected] : cases) {
        QVariantMap entry{{"port", value}};
        EXPECT_EQ(VoipServerManager::portOf(entry), expected) << value.toString().toStdString();
    }
}

TEST_F(ServerListTest, RandomChoiceIsUniform) {
    QList<QVariantMap> list;
    // The hosts are "0" to "3", so each one has its own key in counts.
    for (int i = 0; i < 4; ++i) list.append(QVariantMap{{"ip", QString::number(i)}, {"port", 1}});
    m->setM_listVoipServer(list);
    std::map<QString, int> counts;
    const int n = 40000;
    for (int i = 0; i < n; ++i) ++counts[VoipServerManager::hostOf(m->getListVoipServer())];
    // The loop below visits only hosts that were drawn at least once, so a host never chosen has
    // to be caught here.
    ASSERT_EQ(counts.size(), 4u);
    // Each host is expected 10000 times, give or take 1000. The standard deviation of a fair draw
    // is about 87, so the tolerance leaves chance failures out of the question.
    for (auto& [host, c] : counts) EXPECT_NEAR(c, n / 4, n / 40) << host.toStdString();
}
