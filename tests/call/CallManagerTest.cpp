// The call manager against a real netphone-service over loopback, and against a canned
// signalling server for the acks the service never sends on its own.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include "BuildConfig.h"
#include "CallManager.h"
#include "CallTestSupport.h"
#include "Public.h"
#include "ServiceTimings.h"
#include "Signalling.h"
#include "UserInfoManager.h"

using namespace calltest;

namespace {

// startService() registers this pair with the service and SetUp() stores it as the signed-in user,
// so both sides must keep using the same constants. The Invite test also expects the name in the
// From line.
const char* const kUser = "alice_test";
const char* const kPassword = "secret1";

// Each test dials with a fresh manager, against the real service or a canned server, and follows
// the call through the notifications in a NotificationLog. Everything runs on the test's own event
// loop: nothing arrives between two statements unless waitEvents() or runEvents() is called, and
// several tests rely on that.
class CallManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        home = std::make_unique<ScratchHome>();
        // The audio settings are static state of CallManager and outlast a test. Setting them here
        // undoes what AudioOutputFailureHangsUp leaves behind.
        CallManager::setAudioSettings(AudioSettings::files({}, {}));
        UserInfoManager::sharedInstance()->saveName(kUser, kPassword);
    }

    std::unique_ptr<ServiceProcess> startService(QStringList extra = {}) {
        QStringList args{"--account",   QString("%1:%2:5.00").arg(kUser, kPassword),
                         "--account",   "broke_user:secret2:0",
                         "--ring-ms",   "100",
                         "--answer-ms", "200"};
        args += extra;
        auto s = std::make_unique<ServiceProcess>(args);
        // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a
        // value.
        EXPECT_TRUE(s->ready());
        return s;
    }

    // A manager that the test does not hold: it must keep itself alive.
    std::weak_ptr<CallManager> dial(const QString& host, int port, const QString& number,
                                    std::shared_ptr<CallManager>* keep = nullptr) {
        // The result is a weak pointer, so that callers can watch the manager go away. Without
        // keep, no strong reference is left in the test once this function returns.
        auto m = CallManager::create();
        EXPECT_TRUE(m->MakeVoipCall(host, port));
        // The number can follow the start because the connection completes in the event loop,
        // which does not run inside this function. The Invite that carries the number is written
        // after that.
        m->set_callNum(number);
        if (keep) *keep = m;
        return m;
    }

    // A held manager dialling an ordinary number on a canned server, once its connection
    // stands.
    void dialConnected(CannedSignallingServer& server, std::shared_ptr<CallManager>& m) {
        dial("127.0.0.1", server.port(), "13912345678", &m);
        // Both ends have to be waited for: the server may have accepted the connection before the
        // manager has seen it stand, and the other way round.
        ASSERT_TRUE(server.waitForPeer());
        ASSERT_TRUE(testsupport::waitEvents([&] { return m->isConnected(); }));
    }

    // True for n or more, which suits waiting. Where a surplus notification would be an error, the
    // tests compare the count itself.
    static bool has(const NotificationLog& log, const char* name, std::size_t n = 1) {
        return log.count(name) >= n;
    }

    std::unique_ptr<ScratchHome> home;
};

TEST_F(CallManagerTest, StartRefusesBadArguments) {
    auto m = CallManager::create();
    EXPECT_FALSE(m->MakeVoipCall("127.0.0.1", 0));
    EXPECT_FALSE(m->MakeVoipCall("", 2013));
    EXPECT_FALSE(m->MakeVoipCall("127.0.0.1", 65536));  // no 16-bit port
    // A refused argument leaves no socket behind, so the same manager can still make the valid
    // start below. Once that one is connected, a further start is refused.
    EXPECT_FALSE(m->hasSocket());

    CannedSignallingServer server;
    ASSERT_TRUE(m->MakeVoipCall("127.0.0.1", server.port()));
    ASSERT_TRUE(testsupport::waitEvents([&] { return m->isConnected(); }));
    EXPECT_FALSE(m->MakeVoipCall("127.0.0.1", server.port()));
}

// The Invite as it arrives, line by line, for the three display settings.
TEST_F(CallManagerTest, InviteLinesOnTheWire) {
    struct Case {
        int display, wantDisplay;
        QString bindPhone, expectedDisplay;
    };
    // The bound number is shown only when both flags are 1 and the number is not empty. Each later
    // row breaks one of these three conditions and expects "anonymous".
    const std::vector<Case> cases = {{1, 1, "13800001111", "13800001111"},
                                     {0, 1, "13800001111", "anonymous"},
                                     {1, 0, "13800001111", "anonymous"},
                                     {1, 1, "", "anonymous"}};
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    for (const Case& c : cases) {
        settings->saveDisplay(c.display);
        settings->saveWantDisplay(c.wantDisplay);
        settings->setBindPhone(c.bindPhone);
        CannedSignallingServer server;
        std::shared_ptr<CallManager> m;
        // The space and the dash are dropped and 0086 is put in front, so "139 1234-5678" arrives
        // as "008613912345678" in the To line.
        dial("localhost", server.port(), "139 1234-5678", &m);
        ASSERT_TRUE(server.waitForPeer());
        // The Invite may arrive in several pieces. All that has come so far is decrypted again on
        // each check, until the text ends with the empty line that closes a request.
        ASSERT_TRUE(testsupport::waitEvents([&] {
            return Public::teaDecryptPhoneNumberAndKey(QString::fromLatin1(server.received()),
                                                       QString::fromUtf8(BuildConfig::kCommandKey))
                .endsWith("\r\n\r\n");
        }));
        const QString wire = QString::fromLatin1(server.received());
        // The request travels as lower-case hex in whole groups of 16 digits, that is 8 bytes, the
        // block size of TEA.
        EXPECT_TRUE(QRegularExpression("^([0-9a-f]{16})+$").match(wire).hasMatch());
        const QString text =
            Public::teaDecryptPhoneNumberAndKey(wire, QString::fromUtf8(BuildConfig::kCommandKey));
        QStringList lines = text.split("\r\n");
        ASSERT_EQ(lines.size(), 11) << text.toStdString();  // nine lines, the empty line, ""
        EXPECT_EQ(lines[0], "Method: Invite");
        EXPECT_EQ(lines[1], "Version: 1");
        EXPECT_EQ(lines[2], "Channel: 0");
        EXPECT_EQ(lines[3], "Display: " + c.expectedDisplay);
        EXPECT_EQ(lines[4], QString("From: ") + kUser);
        EXPECT_TRUE(QRegularExpression("^Pin: [0-9a-f]{32}$").match(lines[5]).hasMatch());
        // The line before checks the form of the digest, this one its value, so a digest function
        // returning something malformed can't pass by agreeing with itself.
        EXPECT_EQ(lines[5], "Pin: " + Signalling::pinDigest(kPassword));
        EXPECT_EQ(lines[6], "To: 008613912345678");
        EXPECT_EQ(lines[7], "Brand: veltocmac");
        EXPECT_EQ(lines[8], "Lans: zh-cn");
        EXPECT_EQ(lines[9], "");
        // The peer is recorded as the numeric IPv4 address even for a host name.
        EXPECT_STREQ(m->voipHost(), "127.0.0.1");
    }
}

TEST_F(CallManagerTest, PinFollowsTheStoredPassword) {
    QStringList pins;
    for (const char* pw : {"secret1", "other99"}) {
        // Stored before the manager is created and dials. A pin kept from the first round would
        // fail the comparison in the second.
        UserInfoManager::sharedInstance()->saveName(kUser, pw);
        CannedSignallingServer server;
        std::shared_ptr<CallManager> m;
        dial("127.0.0.1", server.port(), "5007", &m);
        ASSERT_TRUE(server.waitForPeer());
        QString text;
        ASSERT_TRUE(testsupport::waitEvents([&] {
            text = Public::teaDecryptPhoneNumberAndKey(QString::fromLatin1(server.received()),
                                                       QString::fromUtf8(BuildConfig::kCommandKey));
            return text.endsWith("\r\n\r\n");
        }));
        pins << Public::GetParamValue(text, "Pin:");
        EXPECT_EQ(pins.last(), Signalling::pinDigest(pw));
        // A short number goes out as dialled, without the 0086 that an eleven-digit mobile number
        // gets.
        EXPECT_EQ(Public::GetParamValue(text, "To:"), "5007");
    }
    EXPECT_NE(pins[0], pins[1]);
}

// A whole call with the real service: accepted, ringing, established, a second 104
// that changes nothing, the hang-up answered by 110 inside the second, the timer's
// clearing a second after the hang-up, and a manager that lets go of itself.
TEST_F(CallManagerTest, CallHungUpWhileConnected) {
    auto service = startService();
    NotificationLog log;
    std::shared_ptr<CallManager> keep;
    auto weak = dial(service->voipHost(), service->voipPort(), "13912345678", &keep);
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipEsta); }))
        << service->logText().toStdString();
    EXPECT_EQ(log.count(nf::kSoundStart), 1u);
    EXPECT_TRUE(keep->hasSoundChannel());
    // startService() sets 100 ms to ring and 200 ms to answer, which together make this lower
    // bound.
    EXPECT_GE(keep->setupMs(), 300);

    // Two accepts start one media channel.
    keep->onProcessAck("104 Accepted\r\nPort: 40000\r\n\r\n");
    EXPECT_EQ(log.count(nf::kSoundStart), 1u);

    const std::vector<std::string> before = log.callNames();
    ASSERT_EQ(before, (std::vector<std::string>{nf::kVoipRing, nf::kVoipEsta}));

    const qint64 hungAt = log.now();
    keep->Hungup();
    keep.reset();  // the dial pad drops its reference at once
    // Two clearings are expected with different texts: first the one for the service's 110, then
    // the one from the manager's own hang-up timer. The test's reference is already gone, so the
    // timer's clearing also shows that the manager stays alive until then.
    ASSERT_TRUE(testsupport::waitEvents([&] { return log.count(nf::kVoipCleared) >= 2; }));
    auto cleared = log.named(nf::kVoipCleared);
    EXPECT_EQ(cleared[0].text, "通话结束");
    EXPECT_LT(cleared[0].atMs - hungAt, 1000);
    EXPECT_EQ(cleared[1].text, "主叫挂断");
    // The delay is one second. The bound of 950 leaves room for a timer that fires a little early,
    // as Qt's coarse timers may by up to 5 percent.
    EXPECT_GE(cleared[1].atMs - hungAt, 950);
    EXPECT_GE(log.count(nf::kVoipClosed), 1u);
    EXPECT_GE(log.count(nf::kSoundStop), 1u);  // stop, and the stop made by destruction
    ASSERT_TRUE(testsupport::waitEvents([&] { return weak.expired(); }));
}

// A sound device that cannot start: the manager says why and hangs the call up.
TEST_F(CallManagerTest, AudioOutputFailureHangsUp) {
    AudioSettings broken = AudioSettings::portAudio();
    broken.outputDevice = "no such sound device";
    // Must come before the dial, so that the call picks up the broken device. The service and the
    // signalling work normally; only the media fails.
    CallManager::setAudioSettings(broken);
    auto service = startService();
    NotificationLog log;
    std::shared_ptr<CallManager> keep;
    QStringList reasons;
    auto weak = dial(service->voipHost(), service->voipPort(), "13912345678", &keep);
    // Connecting after the dial misses nothing, because no events have run since then.
    QObject::connect(keep.get(), &CallManager::mediaFailed,
                     [&](const QString& reason) { reasons << reason; });
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipCleared); }))
        << service->logText().toStdString();
    ASSERT_EQ(reasons.size(), 1);
    EXPECT_TRUE(reasons[0].startsWith("AudioQueue")) << reasons[0].toStdString();
    // Whatever media had started was stopped again.
    EXPECT_LE(log.count(nf::kSoundStart), log.count(nf::kSoundStop));
    keep.reset();
    ASSERT_TRUE(testsupport::waitEvents([&] { return weak.expired(); }));
}

// Run with the ping period shortened to 1.5 s (the default's own test is below), so that
// it does not wait fifteen seconds of wall-clock time.
TEST_F(CallManagerTest, PingFifteenSecondsAfterConnecting) {
    ServiceTimings shortened;
    shortened.pingPeriodMs = 1500;
    setServiceTimings(shortened);
    auto service = startService();
    std::shared_ptr<CallManager> m;
    QElapsedTimer clock;
    clock.start();
    qint64 pongAt = -1;
    dial(service->voipHost(), service->voipPort(), "13912345678", &m);
    QObject::connect(m.get(), &CallManager::ackHandled, [&](const QString& ack) {
        if (ack.startsWith("100") && Public::GetParamValue(ack, "Pings:") == "1")
            pongAt = clock.elapsed();
    });
    ASSERT_TRUE(testsupport::waitEvents([&] { return pongAt >= 0; }, 30000));
    setServiceTimings({});
    EXPECT_GE(pongAt, 1450);
    EXPECT_LE(pongAt, 20000);
    m->Hungup();
}

// The waits the protocol fixes, as the call manager and the transport use them unless a
// test shortens them.
TEST(ServiceTimingsTest, DefaultsAreTheProtocolsValues) {
    const ServiceTimings t = serviceTimings();
    EXPECT_EQ(t.connectTimeoutMs, 4000);
    EXPECT_EQ(t.pingPeriodMs, 15000);
    EXPECT_EQ(t.hangupDelayMs, 1000);
    EXPECT_EQ(t.requestTimeoutSeconds, 20);
}

// Refusals: the record of each status, then a clearing one second later.
TEST_F(CallManagerTest, RefusalsClearOneSecondLater) {
    const QString rules = home->dir() + "/rules.txt";
    {
        // The inner scope closes the file, and so flushes it, before the service is started with
        // its path.
        QFile f(rules);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Each line pairs the beginning of a normalised number with the status to answer.
        // 1051234567 becomes 00861051234567, which begins with 0086105, so the call gets 105.
        f.write("0086105 105\n0086107 107\n0086109 109\n0086111 111\n");
    }
    auto service = startService({"--rules", rules});
    struct Case {
        QString number;
        const char* user;
        std::string code, msg;
    };
    // The expected code is the manager's own, not the status on the wire: 105 and 109 both give
    // 424, and 107 gives 421. The broke_user and 12345 rows match no rule; there the service
    // refuses by itself, for the empty account and the bad number.
    const std::vector<Case> cases = {
        {"1051234567", kUser, "424", "服务器内部呼叫错误"},
        {"13912345678", "broke_user", "422", "您的话费不足本次通,请及时充值"},
        {"1071234567", kUser, "421", "您的话费已不多,请及时充值"},
        {"12345", kUser, "423", "您呼叫的号码有误,请检查后再拔"},
        {"1091234567", kUser, "424", "服务器内部呼叫错误"},
    };
    for (const Case& c : cases) {
        // This compares pointers, not text. It works because the table holds kUser itself; a row
        // that spelled the name out as a literal might be given the wrong password.
        UserInfoManager::sharedInstance()->saveName(c.user,
                                                    c.user == kUser ? kPassword : "secret2");
        NotificationLog log;
        // No strong reference is kept, so the clearing a second later can come only from a manager
        // that holds itself.
        auto weak = dial(service->voipHost(), service->voipPort(), c.number);
        ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipCleared); }))
            << c.number.toStdString();
        auto refused = log.named(nf::kVoiRefused);
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].dict["ErrorCode"], c.code);
        EXPECT_EQ(refused[0].dict["ErrorMsg"], c.msg);
        auto cleared = log.named(nf::kVoipCleared);
        EXPECT_EQ(cleared[0].text, "主叫挂断");
        EXPECT_GE(cleared[0].atMs - refused[0].atMs, 950);
        EXPECT_LT(cleared[0].atMs - refused[0].atMs, 3000);
        // Counting after the manager has gone makes the single clearing final, as nothing is left
        // that could post another.
        ASSERT_TRUE(testsupport::waitEvents([&] { return weak.expired(); }));
        EXPECT_EQ(log.count(nf::kVoipCleared), 1u);  // no second hang-up timer
    }
    // 111 clears at once with its reason.
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    dial(service->voipHost(), service->voipPort(), "1111234567", &m);
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipCleared); }));
    EXPECT_EQ(log.named(nf::kVoipCleared)[0].text, "服务器维护中,请稍候再拔");
    // Unlike the statuses in the table, 111 posts no refusal record, and its clearing carries the
    // reason instead of the timer's text.
    EXPECT_EQ(log.count(nf::kVoiRefused), 0u);
    EXPECT_FALSE(m->isConnected());
}

TEST_F(CallManagerTest, HungupAfterRefusalSchedulesNoSecondTimer) {
    auto service = startService();
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    dial(service->voipHost(), service->voipPort(), "12345", &m);
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoiRefused); }));
    // The refusal has already scheduled the clearing timer. Neither of these calls may add a
    // second one.
    m->Hungup();
    m->Hungup();
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipCleared); }));
    // Longer than the timer's one second, so a second timer started by either call would have
    // fired by now.
    testsupport::runEvents(1500);
    EXPECT_EQ(log.count(nf::kVoipCleared), 1u);
}

// After a refusal the timer clears and closes, and the manager lets go of itself. A
// later Hungup closes once more; its "nfVoipClosed" still comes when the caller drops
// the last reference right after.
TEST_F(CallManagerTest, HungupAfterTheTimerThenDroppedStillAnnouncesTheClose) {
    auto service = startService();
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    auto weak = dial(service->voipHost(), service->voipPort(), "12345", &m);
    // Both notifications are awaited because the timer clears and closes, and the close is
    // announced separately. Counting before it arrived would make the baseline below one too low.
    ASSERT_TRUE(testsupport::waitEvents(
        [&] { return has(log, nf::kVoipCleared) && has(log, nf::kVoipClosed); }));
    // Only the caller's reference is left once the manager has let go of itself.
    ASSERT_TRUE(testsupport::waitEvents([&] { return weak.use_count() == 1; }));
    EXPECT_FALSE(m->hasSocket());
    const std::size_t closedBefore = log.count(nf::kVoipClosed);
    m->Hungup();
    m.reset();
    ASSERT_TRUE(testsupport::waitEvents(
        [&] { return log.count(nf::kVoipClosed) == closedBefore + 1; }, 5000));
    ASSERT_TRUE(testsupport::waitEvents([&] { return weak.expired(); }));
    // Leaves time for a surplus close to show before the final count.
    testsupport::runEvents(300);
    EXPECT_EQ(log.count(nf::kVoipClosed), closedBefore + 1);
}

TEST_F(CallManagerTest, HungupBeforeTheConnectionExists) {
    auto service = startService();
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    auto weak = dial(service->voipHost(), service->voipPort(), "13912345678", &m);
    const qint64 hungAt = log.now();
    // No events have run since the dial, so the connection can't stand yet. The socket is given up
    // within the call, while its closing is announced later.
    m->Hungup();
    EXPECT_FALSE(m->hasSocket());
    EXPECT_EQ(log.count(nf::kVoipClosed), 0u);  // posted through the main loop
    m.reset();
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipClosed); }));
    // The second close comes from the hang-up timer, which clears first and then closes again,
    // hence the order checked below. There is a single clearing, since the service has no call to
    // answer with a 110.
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipClosed, 2); }));
    auto cleared = log.named(nf::kVoipCleared);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0].text, "主叫挂断");
    EXPECT_GE(cleared[0].atMs - hungAt, 950);
    EXPECT_EQ(log.callNames(),
              (std::vector<std::string>{nf::kVoipClosed, nf::kVoipCleared, nf::kVoipClosed}));
    ASSERT_TRUE(testsupport::waitEvents([&] { return weak.expired(); }));
}

TEST_F(CallManagerTest, HungupTwiceWhileConnected) {
    auto service = startService();
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    dial(service->voipHost(), service->voipPort(), "13912345678", &m);
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipEsta); }));
    m->Hungup();
    m->Hungup();
    EXPECT_TRUE(m->hangupTimerScheduled());
    // The service's 110 may add a clearing of its own, so the wait looks for the timer's text and
    // not for a number of clearings.
    ASSERT_TRUE(testsupport::waitEvents([&] {
        auto c = log.named(nf::kVoipCleared);
        return !c.empty() && c.back().text == "主叫挂断";
    }));
    testsupport::runEvents(1500);
    int timerClears = 0;
    // Only clearings with the timer's text are added up: two calls to Hungup() must still give
    // one.
    for (auto& e : log.named(nf::kVoipCleared)) timerClears += e.text == "主叫挂断";
    EXPECT_EQ(timerClears, 1);
}

TEST_F(CallManagerTest, ConnectionRefusedClosesWithoutClearing) {
    const int port = closedPort();  // nothing listens there now
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    testing::internal::CaptureStderr();
    dial("127.0.0.1", port, "13912345678", &m);
    const bool closed = testsupport::waitEvents([&] { return has(log, nf::kVoipClosed); });
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
    // The log says that an attempt started and how it ended, never that it went well.
    EXPECT_NE(diagnostics.find("tcpConnect: connecting to 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << diagnostics;
    EXPECT_NE(diagnostics.find("tcp error:"), std::string::npos) << diagnostics;
    EXPECT_EQ(diagnostics.find("tcpConnect ok"), std::string::npos) << diagnostics;
    testsupport::runEvents(1500);
    EXPECT_EQ(log.count(nf::kVoipCleared), 0u);
    EXPECT_FALSE(m->hasSocket());
    EXPECT_FALSE(m->isConnected());
    // The user hangs up: cleared a second later.
    m->Hungup();
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipCleared); }));
    EXPECT_EQ(log.named(nf::kVoipCleared)[0].text, "主叫挂断");
}

// --- Acks the canned server sends ------------------------------------------------------

TEST_F(CallManagerTest, TwoAcksInOneReadInOrder) {
    CannedSignallingServer server;
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    // A failed ASSERT inside dialConnected() leaves only that helper. The wrapper ends the test
    // too, before it goes on with a connection that does not stand.
    ASSERT_NO_FATAL_FAILURE(dialConnected(server, m));
    // Sent in one write so that one read can deliver both. The empty line after each ack is what
    // separates them.
    server.write("103 Ringing\r\n\r\n102 Established\r\n\r\n");
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipEsta); }));
    EXPECT_EQ(log.callNames(), (std::vector<std::string>{nf::kVoipRing, nf::kVoipEsta}));
}

TEST_F(CallManagerTest, SplitAckHandledOnceAndInvalidUtf8Dropped) {
    CannedSignallingServer server;
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    ASSERT_NO_FATAL_FAILURE(dialConnected(server, m));
    QStringList handled;
    QObject::connect(m.get(), &CallManager::ackHandled, [&](const QString& a) { handled << a; });

    // Taken before the write, so that a higher count proves that the new bytes have been read and
    // the buffer can be inspected.
    int reads = m->readEvents();
    server.write("104 Accepted\r\nPort: 12");
    ASSERT_TRUE(testsupport::waitEvents([&] { return m->readEvents() > reads; }));
    EXPECT_EQ(m->m_tcpPastePacket(), "104 Accepted\r\nPort: 12");
    server.write("000\r\n\r\n");
    ASSERT_TRUE(testsupport::waitEvents([&] { return handled.size() == 1; }));
    // The port is cut in two on purpose: "12" waits in the buffer until "000" and the empty line
    // arrive. Handling the first part early would have given port 12 instead of 12000.
    EXPECT_EQ(Signalling::parseAck(handled[0]).port, 12000);
    EXPECT_EQ(log.count(nf::kSoundStart), 1u);

    reads = m->readEvents();
    // The bytes FF and FE can't occur in UTF-8, and the whole read is dropped with them, including
    // the well-formed 103. The literal is split because a hex escape takes in all hex digits that
    // follow, so "\xfe103" would be read as one escape.
    server.write(
        "\xff\xfe"
        "103 Ringing\r\n\r\n");
    // The bad bytes must have been read before the next write. Otherwise TCP could deliver both
    // writes in one read, and the 102 would be dropped too.
    ASSERT_TRUE(testsupport::waitEvents([&] { return m->readEvents() > reads; }));
    server.write("102 Established\r\n\r\n");
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipEsta); }));
    EXPECT_EQ(log.count(nf::kVoipRing), 0u);
    // The accept and the 102; the ringing in the dropped read was not handled.
    EXPECT_EQ(handled.size(), 2);
    EXPECT_TRUE(m->m_tcpPastePacket().isEmpty());
}

// A start refused because a socket is still there empties the receive buffer all the
// same: the next ack is handled alone, not glued to the part of one that came before.
TEST_F(CallManagerTest, RefusedStartEmptiesTheReceiveBuffer) {
    CannedSignallingServer server;
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    ASSERT_NO_FATAL_FAILURE(dialConnected(server, m));
    QStringList handled;
    QObject::connect(m.get(), &CallManager::ackHandled, [&](const QString& a) { handled << a; });

    // A clearing ack leaves the manager unconnected with its socket open; part of a
    // further ack follows it.
    const int reads = m->readEvents();
    server.write("110 Call Cleared\r\n\r\n104 Accepted\r\nPort: 12");
    // Waiting for the handled 110 makes sure that the complete ack has been taken out, so that the
    // buffer holds just the unfinished 104.
    ASSERT_TRUE(
        testsupport::waitEvents([&] { return m->readEvents() > reads && handled.size() == 1; }));
    EXPECT_EQ(m->m_tcpPastePacket(), "104 Accepted\r\nPort: 12");
    ASSERT_FALSE(m->isConnected());
    ASSERT_TRUE(m->hasSocket());

    EXPECT_FALSE(m->MakeVoipCall("127.0.0.1", server.port()));  // a socket exists
    EXPECT_TRUE(m->m_tcpPastePacket().isEmpty());

    server.write("103 Ringing\r\n\r\n");
    ASSERT_TRUE(testsupport::waitEvents([&] { return handled.size() == 2; }));
    // With the old part still in the buffer, this text would begin with "104 Accepted" and the
    // ringing would be lost inside it. The missing sound channel below confirms that no accept was
    // acted on.
    EXPECT_EQ(handled[1], "103 Ringing\r\n\r\n");
    EXPECT_EQ(log.count(nf::kVoipRing), 1u);
    EXPECT_FALSE(m->hasSoundChannel());
}

TEST_F(CallManagerTest, ClearingAckLeavesTheConnectionOpen) {
    CannedSignallingServer server;
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    ASSERT_NO_FATAL_FAILURE(dialConnected(server, m));
    server.write("104 Accepted\r\nPort: 40001\r\n\r\n102 Established\r\n\r\n");
    // The clearing must find a running media channel, or the stop checked below would prove
    // nothing.
    ASSERT_TRUE(testsupport::waitEvents([&] { return m->hasSoundChannel(); }));
    server.write("110 Call Cleared\r\n\r\n");
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipCleared); }));
    EXPECT_EQ(log.named(nf::kVoipCleared)[0].text, "通话结束");
    EXPECT_GE(log.count(nf::kSoundStop), 1u);  // stop, and the stop made by destruction
    EXPECT_FALSE(m->hasSoundChannel());
    EXPECT_FALSE(m->isConnected());
    // Gives a close time to show if the manager made one. After a 110 it stops the media and
    // counts as unconnected, but keeps the socket until the server ends the connection.
    testsupport::runEvents(300);
    EXPECT_TRUE(m->hasSocket());
    EXPECT_EQ(log.count(nf::kVoipClosed), 0u);
    EXPECT_EQ(server.peer()->state(), QAbstractSocket::ConnectedState);
    // The server ends the connection: closed, nothing more cleared.
    server.peer()->disconnectFromHost();
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipClosed); }));
    EXPECT_FALSE(m->hasSocket());
    EXPECT_EQ(log.count(nf::kVoipCleared), 1u);
}

}  // namespace

namespace {

TEST_F(CallManagerTest, RequestsAreWrittenOnlyWhileConnected) {
    auto idle = CallManager::create();
    EXPECT_FALSE(idle->WriteCommand(Signalling::kPing));  // no connection: nothing written

    CannedSignallingServer server;
    std::shared_ptr<CallManager> m;
    ASSERT_NO_FATAL_FAILURE(dialConnected(server, m));
    const int inviteChars =
        Signalling::encodeRequest(Signalling::buildInvite("anonymous", kUser,
                                                          Signalling::pinDigest(kPassword),
                                                          "008613912345678"))
            .size();
    ASSERT_TRUE(testsupport::waitEvents([&] { return server.received().size() == inviteChars; }));
    EXPECT_FALSE(m->SendDTMFSignal('A'));  // no key of a keypad: nothing written
    EXPECT_FALSE(m->SendDTMFSignal('\0'));
    EXPECT_TRUE(m->SendDTMFSignal('#'));
    const QByteArray dtmf = Signalling::encodeRequest(Signalling::buildDtmf('#'));
    ASSERT_TRUE(testsupport::waitEvents(
        [&] { return server.received().size() == inviteChars + dtmf.size(); }));
    EXPECT_EQ(server.received().mid(inviteChars), dtmf);

    // After a clearing ack the manager is unconnected: keys are no longer sent.
    server.write("110 Call Cleared\r\n\r\n");
    ASSERT_TRUE(testsupport::waitEvents([&] { return !m->isConnected(); }));
    EXPECT_FALSE(m->SendDTMFSignal('1'));
    testsupport::runEvents(300);
    EXPECT_EQ(server.received().size(), inviteChars + dtmf.size());
}

// Once the Bye is written (the user's hang-up, or the manager's own after a sound failure)
// no key follows it, though the connection is still open until the clearing.
TEST_F(CallManagerTest, NoKeyIsWrittenAfterTheBye) {
    CannedSignallingServer server;
    std::shared_ptr<CallManager> m;
    ASSERT_NO_FATAL_FAILURE(dialConnected(server, m));
    const QByteArray invite = Signalling::encodeRequest(Signalling::buildInvite(
        "anonymous", kUser, Signalling::pinDigest(kPassword), "008613912345678"));
    const QByteArray bye = Signalling::encodeRequest(QString::fromLatin1(Signalling::kBye));
    ASSERT_TRUE(testsupport::waitEvents([&] { return server.received().size() == invite.size(); }));
    m->Hungup();
    ASSERT_TRUE(m->isConnected());
    EXPECT_FALSE(m->SendDTMFSignal('1'));
    ASSERT_TRUE(testsupport::waitEvents(
        [&] { return server.received().size() >= invite.size() + bye.size(); }));
    testsupport::runEvents(300);
    EXPECT_EQ(server.received().mid(invite.size()), bye);
}

// A peer that never completes the handshake: a loopback listener whose accept queue is
// full drops further connection requests, so the attempt ends by the 4 s time-out.
TEST_F(CallManagerTest, ConnectTimeOutClosesWithoutClearing) {
    QTcpServer full;
    full.setListenBacklogSize(0);
    ASSERT_TRUE(full.listen(QHostAddress::LocalHost, 0));
    // Keeps Qt from taking connections off the queue, which would make room again.
    full.pauseAccepting();
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    // More connections than the smallest queue holds. The vector keeps the sockets alive, so that
    // their places stay taken during the test.
    for (int i = 0; i < 8; ++i) {
        fillers.push_back(std::make_unique<QTcpSocket>());
        fillers.back()->connectToHost(QHostAddress::LocalHost, full.serverPort());
    }
    testsupport::runEvents(300);
    NotificationLog log;
    std::shared_ptr<CallManager> m;
    dial("127.0.0.1", full.serverPort(), "13912345678", &m);
    testsupport::runEvents(200);
    // How many connections a full queue still admits is up to the kernel. If this one got through,
    // there is no time-out to observe.
    if (m->isConnected()) GTEST_SKIP() << "the kernel completed the handshake after all";
    ASSERT_TRUE(testsupport::waitEvents([&] { return has(log, nf::kVoipClosed); }, 10000));
    const qint64 closedAt = log.named(nf::kVoipClosed)[0].atMs;
    // The log is created just before the dial, so its times can be compared directly with the 4 s
    // time-out: slightly less for timer inaccuracy, more for a busy machine.
    EXPECT_GE(closedAt, 3900);
    EXPECT_LE(closedAt, 6000);
    EXPECT_EQ(log.count(nf::kVoipCleared), 0u);
    EXPECT_FALSE(m->hasSocket());
}

}  // namespace
