// The VoIP side of netphone-service, spoken to with bare sockets: Invite validation,
// the ack timeline, billing, the media modes and impairments, and bad input.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "CallTestSupport.h"
#include "RawSignalClient.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

using namespace calltest;

namespace {

using Packets = std::vector<std::vector<std::uint8_t>>;

// Each test starts its own service processes, so balances, ports and impairments don't carry over
// from one test to the next. The scratch home is made in SetUp because writeRules and the services
// started by the tests come after it.
class VoipServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        home = std::make_unique<ScratchHome>();
    }
    std::unique_ptr<ServiceProcess> start(QStringList extra = {}) {
        // Two accounts for two outcomes: alice_test can pay for calls, broke_user has nothing and
        // is refused for that. The extra options are appended, so a second --ring-ms replaces the
        // default of 100; the timeline test depends on this order.
        QStringList args{"--account",   "alice_test:secret1:5.00",
                         "--account",   "broke_user:secret2:0",
                         "--ring-ms",   "100",
                         "--answer-ms", "100"};
        args += extra;
        auto s = std::make_unique<ServiceProcess>(args);
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one.
        EXPECT_TRUE(s->ready());
        return s;
    }
    QString writeRules(const char* text) {
        const QString path = home->dir() + "/rules.txt";
        QFile f(path);
        // The file is closed when f goes out of scope at the return, so the rules are complete
        // before a caller hands the path to a service.
        f.open(QIODevice::WriteOnly);
        f.write(text);
        return path;
    }
    // An established call: returns the media port.
    static int establish(RawSignalClient& c, const QString& to = "008613912345678") {
        // Takes all three acks of a call that is answered, in order: 104 accepted, 103 ringing,
        // 102 established. The next readAck of the caller therefore gets the reply to its own
        // request. With the default times this lasts about 200 ms. A missing ack reads as empty
        // text and fails its check; without the first one the port is 0.
        EXPECT_TRUE(c.invite("alice_test", "secret1", to));
        auto accepted = c.readAck();
        EXPECT_TRUE(accepted && accepted->rfind("104", 0) == 0);
        EXPECT_EQ(c.readAck().value_or("").substr(0, 3), "103");
        EXPECT_EQ(c.readAck().value_or("").substr(0, 3), "102");
        return accepted ? portOfAck(*accepted) : 0;
    }
    QString balance(const ServiceProcess& s) {
        // Asks over HTTP, the way the app does. getUserMoney takes no account, so the login and
        // saveName have to come first. A failure is returned as text in place of the balance, so
        // the failed comparison shows which step went wrong.
        UserInfoManager::setDomainOverride(s.baseUrl());
        QString reply;
        if (!WebAPI::loginProcess("alice_test", "secret1", 1, 1, 1, reply)) return "login failed";
        UserInfoManager::sharedInstance()->saveName("alice_test", "secret1");
        if (!WebAPI::getUserMoney(reply)) return "getmoney failed";
        return QJsonDocument::fromJson(reply.toUtf8()).object().value("basicmoney").toString();
    }
    std::unique_ptr<ScratchHome> home;
};

TEST_F(VoipServiceTest, InviteValidation) {
    // The last rule has no status, so it only sets the ring time: 0086139 falls under it and is
    // accepted, while 0086150 to 0086152 have longer prefixes that refuse. The blank after 109
    // must not spoil its line.
    auto s = start({"--rules", writeRules("# prefix status\n0086150 107\n0086151 111\n"
                                          "0086152 109 \n00861 ring=50\n")});
    struct Case {
        const char* user;
        const char* password;
        const char* to;
        const char* status;
    };
    // The status tells the reasons apart: 105 for a wrong name or password, 106 for no money, 108
    // for a bad number, and the rest from the rules. 5007 is accepted though it is shorter than
    // the refused 12345, so the minimum length does not apply to it.
    const std::vector<Case> cases = {
        {"alice_test", "secret1", "008613912345678", "104"},
        {"alice_test", "secret1", "5007", "104"},
        {"alice_test", "wrong", "008613912345678", "105"},
        {"nobody_here", "secret1", "008613912345678", "105"},
        {"alice_test", "secret1", "13912345678", "108"},  // not canonical
        {"alice_test", "secret1", "", "108"},
        {"alice_test", "secret1", "12345", "108"},  // fewer than 7 digits
        {"broke_user", "secret2", "008613912345678", "106"},
        {"alice_test", "secret1", "008615012345678", "107"},
        {"alice_test", "secret1", "008615112345678", "111"},
        {"alice_test", "secret1", "008615212345678", "109"},
    };
    for (const Case& c : cases) {
        // A new connection per case, so no call or refusal before it can affect the answer.
        RawSignalClient client(s->voipPort());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.invite(c.user, c.password, c.to));
        auto ack = client.readAck();
        ASSERT_TRUE(ack.has_value()) << c.to;
        EXPECT_EQ(ack->substr(0, 3), c.status) << c.user << " -> " << c.to;
        // Only an accepted call has a media port to report.
        if (std::string(c.status) == "104") {
            EXPECT_GT(portOfAck(*ack), 0);
        }
    }
}

TEST_F(VoipServiceTest, AcceptedCallTimelineAndBye) {
    // The answer time counts from the ringing, not from the Invite: 300 + 400 = 700 ms until 102.
    // The lower bounds of 295 and 695 leave 5 ms for timer rounding. The accept must come within
    // 250 ms, clearly ahead of the ringing. The clock starts before the Invite, so a slow machine
    // can't make the two lower bounds fail.
    auto s = start({"--ring-ms", "300", "--answer-ms", "400"});
    RawSignalClient c(s->voipPort());
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(c.invite("alice_test", "secret1", "008613912345678"));
    auto accepted = c.readAck();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->substr(0, 4), "104 ");
    EXPECT_NE(accepted->find("\r\nPort: "), std::string::npos);
    EXPECT_LT(clock.elapsed(), 250);
    auto ringing = c.readAck();
    ASSERT_TRUE(ringing);
    EXPECT_EQ(ringing->substr(0, 3), "103");
    EXPECT_GE(clock.elapsed(), 295);
    auto established = c.readAck();
    ASSERT_TRUE(established);
    EXPECT_EQ(established->substr(0, 3), "102");
    EXPECT_GE(clock.elapsed(), 695);

    ASSERT_TRUE(c.sendRequest(Signalling::kPing));
    // The reply carries the number of pings so far on this connection, so the first one says 1.
    EXPECT_NE(c.readAck().value_or("").find("Pings: 1"), std::string::npos);
    ASSERT_TRUE(c.sendRequest(Signalling::kBye));
    EXPECT_EQ(c.readAck().value_or("").substr(0, 3), "110");
    EXPECT_TRUE(c.closedByServer());
}

TEST_F(VoipServiceTest, BillsPerStartedMinute) {
    // A call of little more than a second costs one full minute: 5.00 - 0.25 = 4.75. The second
    // call brings it to 4.50.
    auto s = start({"--rate", "0.25"});
    EXPECT_EQ(balance(*s), "5.00");
    {
        RawSignalClient c(s->voipPort());
        establish(c);
        testsupport::runEvents(1200);
        ASSERT_TRUE(c.sendRequest(Signalling::kBye));
        EXPECT_EQ(c.readAck().value_or("").substr(0, 3), "110");
    }
    // The balance is asked once, without polling, so the charge has to be booked by the time the
    // client has its 110 and asks over HTTP.
    EXPECT_EQ(balance(*s), "4.75");
    {
        // A call the client drops without Bye is billed too; a refused one is not.
        RawSignalClient c(s->voipPort());
        establish(c);
        RawSignalClient refused(s->voipPort());
        refused.invite("alice_test", "secret1", "12345");
        EXPECT_EQ(refused.readAck().value_or("").substr(0, 3), "108");
    }
    // A dropped connection gives no ack to wait for, so the balance is polled until the service
    // has noticed the end of the call, for 10 seconds at the longest.
    ASSERT_TRUE(testsupport::waitEvents([&] { return balance(*s) == "4.50"; }, 10000))
        << balance(*s).toStdString();
}

TEST_F(VoipServiceTest, EchoesWithItsOwnSequenceAndRedundancy) {
    auto s = start();
    RawSignalClient c(s->voipPort());
    const int port = establish(c);
    RawMedia media;
    // The numbers start at 1000 while the payload bytes run from 1 to 10. An echo that copied the
    // client's number would so be told apart from one that counts for itself.
    for (std::uint32_t i = 0; i < 10; ++i) media.sendTo(port, RawMedia::packet(1000 + i, i + 1));
    Packets got = media.receive(2000, 10);
    ASSERT_EQ(got.size(), 10u);
    // A packet has 47 bytes: 7 of header, 20 of payload, then the 20 payload bytes of the packet
    // before. The first one has no predecessor and must carry zeros there.
    std::vector<std::uint8_t> previous(20, 0);
    for (std::uint32_t i = 0; i < got.size(); ++i) {
        const auto& p = got[i];
        ASSERT_EQ(p.size(), 47u);
        EXPECT_EQ(p[0], 0x86);
        EXPECT_EQ(p[6], 20);
        EXPECT_EQ(RawMedia::seqOf(p), i);  // its own sequence, from 0
        EXPECT_EQ(p[7], i + 1);            // the payload heard
        EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 27, p.end()), previous);
        // Bytes 7 to 26 are this packet's payload, which the next one has to repeat in bytes 27 to
        // 46.
        previous.assign(p.begin() + 7, p.begin() + 27);
    }
}

TEST_F(VoipServiceTest, ToneForServiceNumberAndSilenceMode) {
    auto s = start();
    RawSignalClient c(s->voipPort());
    // This service runs without --media, so it is the number 5007 that selects the tone.
    const int port = establish(c, "5007");
    RawMedia media;
    // One packet is enough: the Invite names no media port of the client, so the service learns
    // from this datagram where to send.
    media.sendTo(port, RawMedia::packet(0, 0));
    QElapsedTimer clock;
    clock.start();
    Packets got = media.receive(3000, 50);
    ASSERT_EQ(got.size(), 50u);
    // Paced at 20 ms: 50 packets take about a second.
    EXPECT_GE(clock.elapsed(), 800);
    std::set<std::vector<std::uint8_t>> payloads;
    for (const auto& p : got) payloads.emplace(p.begin() + 7, p.begin() + 27);
    EXPECT_GT(payloads.size(), 5u);  // a tone, not a repeated frame

    auto quiet = start({"--media", "silence"});
    RawSignalClient c2(quiet->voipPort());
    const int port2 = establish(c2);
    RawMedia media2;
    // A single packet goes in and 20 must come out, so the silence is a stream the service makes
    // itself and not a reply per packet.
    media2.sendTo(port2, RawMedia::packet(0, 9));
    Packets silent = media2.receive(1000, 20);
    ASSERT_EQ(silent.size(), 20u);
    for (const auto& p : silent) EXPECT_NE(p[7], 9);  // not an echo
}

TEST_F(VoipServiceTest, PacedEchoSendsOnItsOwnTimer) {
    auto s = start({"--media", "paced", "--pace-ms", "25"});
    RawSignalClient c(s->voipPort());
    const int port = establish(c);
    RawMedia media;
    // A burst of ten: an echo would send them straight back; the paced one queues them
    // and sends one each 25 ms, then goes on with silence while nothing is queued.
    QElapsedTimer clock;
    clock.start();
    for (std::uint32_t i = 0; i < 10; ++i) media.sendTo(port, RawMedia::packet(i, i + 1));
    Packets got = media.receive(5000, 14);
    ASSERT_EQ(got.size(), 14u);
    EXPECT_GE(clock.elapsed(), 13 * 25 - 20);
    for (std::uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(RawMedia::seqOf(got[i]), i);
        EXPECT_EQ(got[i][7], i + 1);
    }
}

TEST_F(VoipServiceTest, ForeignAndMalformedDatagramsAreDropped) {
    auto s = start();
    RawSignalClient c(s->voipPort());
    const int port = establish(c);
    RawMedia other("127.0.0.2");  // not the signalling peer's address
    // Sent before the client's own media on purpose: a datagram from a foreign address must not be
    // taken as the client's port.
    other.sendTo(port, RawMedia::packet(1, 1));
    RawMedia media;
    // 30 bytes is neither of the two accepted lengths, 27 and 47, and the second datagram has
    // neither the length nor the type byte.
    media.sendTo(port, RawMedia::packet(1, 1, 30));
    media.sendTo(port, std::vector<std::uint8_t>(255, 0xAB));
    EXPECT_TRUE(other.receive(500).empty());
    EXPECT_TRUE(media.receive(300).empty());
    // 27 bytes are the header and one payload, without the repeated one. Its echo shows that the
    // bad datagrams before it did not stop the leg.
    media.sendTo(port, RawMedia::packet(2, 7, 27));  // a 27-byte packet is fine
    Packets got = media.receive(2000, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][7], 7);
}

// Once the client's media port was heard, the service takes media from it alone, and only
// packets shaped as media packets whose number is not far ahead of the last one, unless
// three in a row confirm the jump. The steps in order, each with a payload of its own.
TEST_F(VoipServiceTest, TakesOnlyTheClientsPortWellFormedPacketsAndBoundedJumps) {
    auto s = start();
    RawSignalClient c(s->voipPort());
    const int port = establish(c);
    RawMedia media, neighbour;  // the client's media socket; another port on its address
    struct Step {
        const char* what;
        RawMedia* from;
        std::uint32_t seq;
        std::size_t length;
        std::uint8_t type, payloadLength;
        bool echoed;
    };
    // The drops must not move the reference: after 0 and the far number, 1 is still the next
    // packet. 1000 and 1001 are held back as an unproven jump, and 1002 as the third in a row
    // confirms it. 2 then lies behind 1003, not ahead of it, so the bound on jumps does not apply.
    const std::vector<Step> steps = {
        {"first packet: the client's port", &media, 0, 47, 0x86, 20, true},
        {"another port", &neighbour, 1, 47, 0x86, 20, false},
        {"wrong type", &media, 1, 47, 0x00, 20, false},
        {"wrong payload length, 47 bytes", &media, 1, 47, 0x86, 19, false},
        {"wrong payload length, 27 bytes", &media, 1, 27, 0x86, 40, false},
        {"far ahead", &media, 0x7FFFFF00u, 47, 0x86, 20, false},
        {"the next one", &media, 1, 47, 0x86, 20, true},
        {"jump, first of three", &media, 1000, 47, 0x86, 20, false},
        {"jump, second of three", &media, 1001, 47, 0x86, 20, false},
        {"jump, confirmed", &media, 1002, 47, 0x86, 20, true},
        {"after the jump", &media, 1003, 47, 0x86, 20, true},
        {"the old numbering, late", &media, 2, 27, 0x86, 20, true},
    };
    std::vector<int> expected;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // The packet is built well formed, then its type and payload length bytes are overwritten
        // to get the fault wanted. The payload byte is the step's index plus 1, so an echo tells
        // which step caused it.
        auto d = RawMedia::packet(step.seq, std::uint8_t(i + 1), step.length);
        d[0] = step.type;
        d[6] = step.payloadLength;
        step.from->sendTo(port, d);
        if (step.echoed) expected.push_back(int(i + 1));
    }
    std::vector<int> echoed;
    // The first call stops as soon as the expected count is in; the second waits a little longer,
    // so an echo too many shows up as well.
    for (const auto& p : media.receive(2000, expected.size())) echoed.push_back(p[7]);
    for (const auto& p : media.receive(300)) echoed.push_back(p[7]);
    // Numbers are turned into the steps' texts to make a failure readable. A payload byte outside
    // 1 to 12 becomes "?" instead of an index beyond the table.
    std::vector<std::string> echoedSteps;
    for (int e : echoed)
        echoedSteps.emplace_back(e >= 1 && std::size_t(e) <= steps.size() ? steps[e - 1].what
                                                                          : "?");
    std::vector<std::string> expectedSteps;
    for (int e : expected) expectedSteps.emplace_back(steps[std::size_t(e - 1)].what);
    EXPECT_EQ(echoedSteps, expectedSteps);
    EXPECT_TRUE(neighbour.receive(300).empty());
    // The leg's counters, logged when the call ends.
    ASSERT_TRUE(c.sendRequest(Signalling::kBye));
    // The counts add up to the 12 steps. Received are the 5 echoed ones; foreign is the
    // neighbour's 1; dropped are 6: the wrong type, the two wrong lengths, the far number and the
    // first two of the jump. A new step in the table has to be counted here too.
    EXPECT_EQ(s->waitForLogLines("5 received, 1 foreign, 6 dropped", 1), 1)
        << s->logText().toStdString();
}

// Another port of the client's address speaks first, five packets in a burst: it is
// answered for a moment, but the client's steady stream takes the call from it, and a
// second burst from it later takes nothing. Both sources are logged.
TEST_F(VoipServiceTest, AHijackerThatSpeaksFirstLosesTheCallToTheClientsSteadyStream) {
    auto s = start();
    RawSignalClient c(s->voipPort());
    const int port = establish(c);
    RawMedia client, hijacker;
    for (std::uint32_t i = 0; i < 5; ++i) hijacker.sendTo(port, RawMedia::packet(500 + i, 0xEE));
    ASSERT_EQ(hijacker.receive(2000, 5).size(), 5u);  // the first source is answered
    // The client, paced at 20 ms (payload = its number + 1), with the hijacker's second
    // burst in the middle.
    for (std::uint32_t i = 0; i < 40; ++i) {
        client.sendTo(port, RawMedia::packet(i, std::uint8_t(i + 1)));
        if (i == 20)
            for (std::uint32_t k = 0; k < 5; ++k)
                hijacker.sendTo(port, RawMedia::packet(505 + k, 0xEE));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Packets got = client.receive(1500);
    std::set<int> echoed;
    for (const auto& p : got) echoed.insert(p[7]);
    // Echoed from the packet that made the client the media peer on, the burst changing
    // nothing.
    ASSERT_FALSE(echoed.empty());
    EXPECT_LE(*echoed.begin(), 10) << "the client took over late";
    for (int i = *echoed.begin(); i <= 40; ++i) EXPECT_TRUE(echoed.count(i)) << i;
    EXPECT_TRUE(hijacker.receive(300).empty());
    const std::string log = s->logText().toStdString();
    EXPECT_NE(log.find("not the media peer 127.0.0.1:" + std::to_string(hijacker.port())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("media peer 127.0.0.1:" + std::to_string(client.port()) +
                       " replaces 127.0.0.1:" + std::to_string(hijacker.port())),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("packets from 127.0.0.1:" + std::to_string(hijacker.port()) +
                       ", not the media peer 127.0.0.1:" + std::to_string(client.port())),
              std::string::npos)
        << log;
}

TEST_F(VoipServiceTest, SurvivesGarbageFloodsAndHalfOpenConnections) {
    auto s = start({"--idle-ms", "1500"});
    // A fixed seed gives the same junk in each run, so a failure can be repeated.
    std::mt19937 rng(3);
    {
        // Undecodable hex: the connection is dropped.
        RawSignalClient c(s->voipPort());
        std::string junk;
        for (int i = 0; i < 20000; ++i) junk.push_back("0123456789abcdef"[rng() % 16]);
        c.sendRaw(junk);
        EXPECT_TRUE(c.closedByServer(10000));
    }
    {
        // Bytes that are no hex at all, and an unknown method: dropped, the connection
        // still serves the Invite that follows.
        RawSignalClient c(s->voipPort());
        // The length is given because the text starts with a NUL, where a plain C string would
        // end: 4 bytes, 14 for the request line and 4 for the two line ends make 22.
        c.sendRaw(std::string("\x00\xff\r\nGET / HTTP/1.1\r\n\r\n", 22));
        c.sendRequest("Method: Dance\r\n\r\n");
        c.sendRequest("not a request at all");
        // The first ack read after this must be the 104, so none of the three bad inputs may be
        // answered.
        ASSERT_TRUE(c.invite("alice_test", "secret1", "008613912345678"));
        EXPECT_EQ(c.readAck().value_or("").substr(0, 3), "104");
    }
    {
        // A flood of requests in one write: every one is taken, in order.
        RawSignalClient c(s->voipPort());
        std::string flood;
        const std::string ping = Signalling::encodeRequest(Signalling::kPing).toStdString();
        for (int i = 0; i < 2000; ++i) flood += ping;
        ASSERT_TRUE(c.sendRaw(flood));
        std::optional<std::string> last;
        // Each ping has its own ack, and all 2000 are read to reach the last. Its count of 2000
        // shows that none was lost or merged, though they came in one write.
        for (int i = 0; i < 2000; ++i) last = c.readAck();
        ASSERT_TRUE(last);
        EXPECT_NE(last->find("Pings: 2000\r\n"), std::string::npos);
    }
    // Half-open connections that never speak are closed after the idle time, and
    // the service goes on serving.
    std::vector<std::unique_ptr<RawSignalClient>> idle;
    // The connections are kept in the vector so that they stay open. The call made after them
    // shows that 100 silent peers don't keep a new client out; only then is their closing awaited,
    // which is due after 1.5 s.
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawSignalClient>(s->voipPort()));
    RawSignalClient c(s->voipPort());
    establish(c);
    for (auto& i : idle) EXPECT_TRUE(i->closedByServer(10000));
}

TEST_F(VoipServiceTest, ManyCallsAtOnceEachOnItsOwnPort) {
    auto s = start();
    const int n = 40;
    std::vector<std::unique_ptr<RawSignalClient>> calls;
    // All Invites go out before an ack is read, so the 40 calls overlap. They also share one
    // account, which must not limit them to one call.
    for (int i = 0; i < n; ++i) {
        calls.push_back(std::make_unique<RawSignalClient>(s->voipPort()));
        ASSERT_TRUE(calls.back()->invite("alice_test", "secret1", "008613912345678"));
    }
    std::set<int> ports;
    for (auto& c : calls) {
        auto ack = c->readAck();
        ASSERT_TRUE(ack);
        ports.insert(portOfAck(*ack));
    }
    // A set keeps a port only once, so two calls on the same port would make it smaller than 40.
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(n));
    for (auto& c : calls) {
        EXPECT_EQ(c->readAck().value_or("").substr(0, 3), "103");
        EXPECT_EQ(c->readAck().value_or("").substr(0, 3), "102");
    }
}

TEST_F(VoipServiceTest, SeededImpairments) {
    struct Case {
        QStringList args;
        std::function<void(const Packets&)> check;
    };
    const int sent = 100;
    // With 30 percent lost of 100, about 70 should arrive, and the bounds leave room on both
    // sides. Duplicating at 100 percent doubles each packet, so exactly 200 come back. The seeds
    // fix the random choices of the loss and reorder cases.
    const std::vector<Case> cases = {
        {{"--loss", "30", "--seed", "5"},
         [](const Packets& got) {
             EXPECT_GT(got.size(), 50u);
             EXPECT_LT(got.size(), 90u);
             // What arrives still carries the payload of the packet before it.
             for (const auto& p : got) {
                 // The payload byte is the number plus 1, so the packet before carried a byte
                 // equal to this number: packet 5 has 6 at byte 7 and 5 at byte 27. That holds
                 // across gaps only if a lost packet still uses up its number. Packet 0 has
                 // nothing before it and is left out.
                 const std::uint32_t seq = RawMedia::seqOf(p);
                 if (seq > 0) {
                     EXPECT_EQ(p[27], std::uint8_t(seq)) << seq;
                 }
             }
         }},
        {{"--duplicate", "100"}, [](const Packets& got) { EXPECT_EQ(got.size(), 2u * sent); }},
        {{"--reorder", "20", "--seed", "2"},
         [](const Packets& got) {
             // Reordering may delay a packet but not lose one. An inversion is a packet with a
             // lower number than the one that arrived just before it.
             EXPECT_EQ(got.size(), std::size_t(sent));
             int inversions = 0;
             for (std::size_t i = 1; i < got.size(); ++i)
                 inversions += RawMedia::seqOf(got[i]) < RawMedia::seqOf(got[i - 1]);
             EXPECT_GT(inversions, 3);
         }},
    };
    for (const Case& c : cases) {
        // A new service per case, as the impairments are given at its start; its own numbering
        // then begins at 0 again, which the loss check needs.
        auto s = start(c.args);
        RawSignalClient call(s->voipPort());
        const int port = establish(call);
        RawMedia media;
        // Paced like a client, payload byte = the packet's number + 1.
        for (int i = 0; i < sent; ++i) {
            media.sendTo(port, RawMedia::packet(i, std::uint8_t(i + 1)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // No count is passed, since the number of packets differs by case and is itself what the
        // check looks at. The wait has to outlast packets that are held back for reordering.
        c.check(media.receive(1500));
    }
}

// Keys sent during a call: each key of an established call is logged with its time since
// the call was established, in the order sent; a key before the call is established or
// after it was refused, and a Num that is not one key, are logged as ignored. The call goes
// on in every case: a Ping is answered, an Invite after an early key is served, and Bye
// clears the call (and bills it when it was established).
TEST_F(VoipServiceTest, KeysAreLoggedInOrderAndAnythingElseIgnoredWhileTheCallGoesOn) {
    auto s = start({"--rules", writeRules("0086137 answer=600000\n")});
    enum class When { BeforeInvite, Ringing, Established, Refused };
    struct Case {
        const char* name;
        When when;
        std::vector<std::optional<std::string>> nums;  // no value: a request without Num
        std::vector<std::string> logged;  // each after "voip: call WHO dtmf ", in order
    };
    std::vector<std::optional<std::string>> allKeys;
    std::vector<std::string> allLogged;
    for (char key : std::string("0123456789*#")) {
        allKeys.emplace_back(std::string(1, key));
        allLogged.push_back(std::string(1, key) + " at ");
    }
    const std::vector<Case> cases = {
        {"the twelve keys", When::Established, allKeys, allLogged},
        {"a key while ringing",
         When::Ringing,
         {"5"},
         {"5 before the call is established, ignored"}},
        {"a key before the Invite",
         When::BeforeInvite,
         {"7"},
         {"7 before the call is established, ignored"}},
        {"a key after the call was refused",
         When::Refused,
         {"3"},
         {"3 after the call ended, ignored"}},
        {"malformed Num lines",
         When::Established,
         {"", "12", "A", std::nullopt, "\t\u00e9", "5", std::string(40, '9')},
         {"malformed (\"\"), ignored", "malformed (\"12\"), ignored", "malformed (\"A\"), ignored",
          "malformed (no Num line), ignored", "malformed (\"\\x09\\xc3\\xa9\"), ignored", "5 at ",
          "malformed (\"" + std::string(32, '9') + "...\"), ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawSignalClient call(s->voipPort());
        ASSERT_TRUE(call.connected());
        std::string who = "alice_test";
        if (c.when == When::BeforeInvite) {
            sockaddr_in local{};
            socklen_t len = sizeof local;
            ::getsockname(call.fd(), reinterpret_cast<sockaddr*>(&local), &len);
            who = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
        } else if (c.when == When::Ringing) {
            ASSERT_TRUE(call.invite("alice_test", "secret1", "008613712345678"));
            EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "104");
            EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "103");
        } else if (c.when == When::Refused) {
            ASSERT_TRUE(call.invite("alice_test", "secret1", "12345"));
            EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "108");
        } else {
            establish(call);
        }
        const int logBefore = int(s->logText().size());
        for (const auto& num : c.nums)
            ASSERT_TRUE(call.sendRequest(QString::fromStdString(
                "Method: DTMF\r\n" + (num ? "Num: " + *num + "\r\n" : std::string()) + "\r\n")));
        ASSERT_TRUE(call.sendRequest(Signalling::kPing));
        EXPECT_EQ(call.readAck().value_or("").substr(0, 9), "100 Pong\r");
        // Each request is logged before the next one is read: once the Pong is here, so
        // are the lines.
        std::istringstream log(s->logText().mid(logBefore).toStdString());
        std::vector<std::string> logged;
        const std::string prefix = "voip: call " + who + " dtmf ";
        for (std::string line; std::getline(log, line);)
            if (line.find(" dtmf ") != std::string::npos)
                logged.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
        ASSERT_EQ(logged.size(), c.logged.size());
        double lastAt = 0;
        for (std::size_t i = 0; i < logged.size(); ++i) {
            if (c.logged[i].size() > 3 && c.logged[i].substr(c.logged[i].size() - 3) == "at ") {
                // "5 at 0.42 s": seconds since established, two decimals, never going back.
                ASSERT_EQ(logged[i].rfind(c.logged[i], 0), 0u) << logged[i];
                const std::string at = logged[i].substr(c.logged[i].size());
                ASSERT_EQ(at.size() >= 6 ? at.substr(at.size() - 5, 1) : "", ".") << logged[i];
                ASSERT_EQ(at.substr(at.size() - 2), " s") << logged[i];
                const double seconds = std::stod(at);
                EXPECT_GE(seconds, lastAt) << logged[i];
                lastAt = seconds;
            } else {
                EXPECT_EQ(logged[i], c.logged[i]);
            }
        }
        if (c.when == When::BeforeInvite) establish(call);
        ASSERT_TRUE(call.sendRequest(Signalling::kBye));
        EXPECT_EQ(call.readAck().value_or("").substr(0, 3), "110");
        EXPECT_TRUE(call.closedByServer());
    }
    // The three established calls were billed a minute each, as any call.
    EXPECT_EQ(s->waitForLogLines("ended (bye) after", 3), 3) << s->logText().toStdString();
    EXPECT_EQ(s->countLogLines("billed 10 cents"), 3) << s->logText().toStdString();
    EXPECT_EQ(balance(*s), "4.70");
}

// --delay-ms holds every packet sent to the client that long (the jitter comes on top).
TEST_F(VoipServiceTest, DelayHoldsEveryPacketSentToTheClient) {
    auto s = start({"--delay-ms", "300"});
    RawSignalClient call(s->voipPort());
    const int port = establish(call);
    RawMedia media;
    const auto sent = std::chrono::steady_clock::now();
    media.sendTo(port, RawMedia::packet(0, 1));
    const Packets got = media.receive(5000, 1);
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][7], 1);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
}

}  // namespace
