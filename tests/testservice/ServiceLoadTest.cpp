// netphone-service under crowds of connections that never finish a request: thousands of
// idle HTTP sockets, trickling signalling sockets from several addresses, the caps per
// address and overall, and requests longer than any the client sends. The tests wait on
// outcomes with generous deadlines; the latencies they print are figures, not checks.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <QString>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include "Public.h"
#include "ServiceLimitsFixture.h"
#include "Signalling.h"
#include "UserInfoManager.h"
#include "Wait.h"
#include "WebAPI.h"

using namespace calltest;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The sum of the counts "N <what>" in the service's log summary lines (at most one a
// second: wait for them with waitUntil).
long long loggedCount(const ServiceProcess& s, const std::string& what) {
    const std::string log = s.logText().toStdString();
    const std::regex count("([0-9]+) " + what);
    long long sum = 0;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), count);
         it != std::sregex_iterator(); ++it)
        sum += std::stoll((*it)[1].str());
    return sum;
}

class ServiceLoadTest : public ServiceLimitsFixture {
  protected:
    // A login through the client's own request; prints and returns its time in ms, or a
    // negative value when it failed.
    static double timedLogin(const ServiceProcess& s, const char* what) {
        UserInfoManager::setDomainOverride(s.baseUrl());
        QString reply;
        const auto t0 = Clock::now();
        const bool ok = WebAPI::loginProcess("alice_test", "secret1", 1, 1, 1, reply);
        const double ms = msSince(t0);
        std::printf("figure: login while %s: %.1f ms%s\n", what, ms, ok ? "" : " (failed)");
        EXPECT_TRUE(ok) << reply.toStdString();
        return ok ? ms : -1;
    }
};

TEST_F(ServiceLoadTest, TwoThousandIdleHttpConnectionsLeaveALoginAnsweredAtOnce) {
    ASSERT_TRUE(allowDescriptors(4096)) << "the hard descriptor limit is below 4096";
    // A long time for the first request, so that every idle socket is still held when
    // the logins run, however slowly the crowd was made.
    auto s = start({"--http-first-request-ms", "600000"});
    // Plain connects that never send a byte: 200 from each of ten addresses, under the
    // per-address cap, so that the service accepts and holds all 2,000.
    const Crowd idle = connectCrowd(httpPort(*s), 2, 10, 200);
    for (const auto& c : idle) ASSERT_TRUE(c->connected());
    double worst = 0;
    for (int i = 0; i < 5; ++i) worst = std::max(worst, timedLogin(*s, "2,000 idle sockets held"));
    RecordProperty("worst_login_ms_with_2000_idle", std::to_string(worst));
    // The logins came after the crowd, so the crowd was accepted by then, and none of it
    // was turned away.
    EXPECT_EQ(closedCount(idle, 200), 0);
    EXPECT_EQ(loggedCount(*s, "connections refused"), 0) << s->logText().toStdString();
}

TEST_F(ServiceLoadTest, HttpConnectionsWithoutAWholeRequestAreClosedSoonAfterTheirAccept) {
    auto s = start({"--http-first-request-ms", "1000"});
    const int port = httpPort(*s);
    // 300 plain connects (waiting in the accept loop) and 100 unfinished heads (more
    // than the workers: each holds one or waits for one). A worker per ten seconds would
    // take the plain ones over a minute to clear.
    const Crowd silent = connectCrowd(port, 2, 3, 100);
    Crowd partial = connectCrowd(port, 5, 1, 100);
    for (auto& c : partial) c->sendRaw("POST /api/login.php HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    // A whole request in time is served meanwhile.
    EXPECT_TRUE(isOk(quickRequest(port)));
    for (const auto& c : silent) EXPECT_TRUE(c->closedByServer(20000));
    for (const auto& c : partial) EXPECT_TRUE(c->closedByServer(20000));
    EXPECT_TRUE(testsupport::waitUntil([&] { return loggedCount(*s, "cut") >= 400; }))
        << s->logText().toStdString();
    EXPECT_TRUE(isOk(quickRequest(port)));
}

TEST_F(ServiceLoadTest, HttpConnectionsAreCappedPerAddressAndTheOldestSilentOneGivesWay) {
    auto s = start({"--http-max-per-peer", "4", "--http-max-connections", "10",
                    "--http-first-request-ms", "600000"});
    const int port = httpPort(*s);
    const Crowd first = connectCrowd(port, 2, 1, 4);  // four from 127.0.0.2: its cap
    // A fifth from that address: the oldest of it gives way.
    RawSignalClient fifth(port, "127.0.0.2");
    EXPECT_TRUE(first[0]->closedByServer(5000)) << "the oldest of its address";
    // Eight more from two other addresses: twelve for ten places, so the two oldest
    // silent ones are closed; the request from 127.0.0.1 then takes the place of a third.
    const Crowd more = connectCrowd(port, 3, 2, 4);
    EXPECT_TRUE(isOk(quickRequest(port)));
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(first[i]->closedByServer(5000)) << i;
    EXPECT_FALSE(fifth.closedByServer(300));
    EXPECT_EQ(closedCount(more, 300), 0);
    EXPECT_TRUE(testsupport::waitUntil([&] { return loggedCount(*s, "evicted") >= 4; }));
    EXPECT_EQ(loggedCount(*s, "evicted"), 4) << s->logText().toStdString();
    EXPECT_EQ(loggedCount(*s, "connections refused"), 0) << s->logText().toStdString();
}

// On loopback every local user is 127.0.0.1: 300 idle HTTP sockets and 200 idle signalling
// sockets held from it, over both of its caps, leave a login and a call of that address
// through, each within 2 s: the oldest idle ones give way.
TEST_F(ServiceLoadTest, IdleSocketsOverTheCapsOfOneAddressLeaveItsLoginAndCallThrough) {
    ASSERT_TRUE(allowDescriptors(2048)) << "the hard descriptor limit is below 2048";
    auto s = start({"--http-first-request-ms", "600000", "--first-request-ms", "600000"});
    const Crowd http = connectCrowd(httpPort(*s), 1, 1, 300);
    const Crowd signalling = connectCrowd(s->voipPort(), 1, 1, 200);
    // Wait until the service has taken them all in (each over its cap evicts one).
    EXPECT_TRUE(testsupport::waitUntil([&] { return loggedCount(*s, "evicted") >= 44 + 72; }))
        << s->logText().toStdString();
    const double loginMs = timedLogin(*s, "300 HTTP and 200 signalling idle sockets held");
    EXPECT_GE(loginMs, 0);
    EXPECT_LT(loginMs, 2000);
    RawSignalClient caller(s->voipPort(), "127.0.0.1");
    const auto t0 = Clock::now();
    ASSERT_TRUE(caller.invite("alice_test", "secret1", "008613912345678"));
    const std::string accepted = caller.readAck(20000).value_or("");
    const double acceptedMs = msSince(t0);
    std::printf("figure: call while the same are held: 104 after %.1f ms\n", acceptedMs);
    EXPECT_EQ(accepted.substr(0, 3), "104") << accepted << s->logText().toStdString();
    EXPECT_LT(acceptedMs, 2000);
    EXPECT_EQ(loggedCount(*s, "connections refused"), 0) << s->logText().toStdString();
    ASSERT_TRUE(caller.sendRequest(Signalling::kBye));
}

TEST_F(ServiceLoadTest, TricklingSignallingConnectionsFromFiveAddressesLeaveACallThrough) {
    ASSERT_TRUE(allowDescriptors(2048)) << "the hard descriptor limit is below 2048";
    auto s = start({"--first-request-ms", "2000"});
    const int port = s->voipPort();
    // 120 from each of 127.0.0.2 .. 127.0.0.6: 600 for 512 places. Each gets a hex
    // digit every 300 ms; one the service closed is opened again, so that 600 stay held.
    Crowd trickle = connectCrowd(port, 2, 5, 120);
    std::atomic<bool> stop{false};
    std::atomic<int> reopened{0};
    std::thread trickler([&] {
        for (int round = 0; !stop && round < 400; ++round) {
            for (std::size_t i = 0; i < trickle.size() && !stop; ++i) {
                if (trickle[i]->sendRaw("a")) continue;
                trickle[i] = std::make_unique<RawSignalClient>(
                    port, loopback(2 + static_cast<int>(i % 5)).c_str());
                ++reopened;
            }
            for (int t = 0; t < 6 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // A real call from 127.0.0.1 meanwhile, up to established.
    RawSignalClient caller(port, "127.0.0.1");
    const auto t0 = Clock::now();
    ASSERT_TRUE(caller.invite("alice_test", "secret1", "008613912345678"));
    const std::string accepted = caller.readAck(20000).value_or("");
    const double acceptedMs = msSince(t0);
    const std::string ringing = caller.readAck(20000).value_or("");
    const std::string established = caller.readAck(20000).value_or("");
    const double establishedMs = msSince(t0);
    std::printf(
        "figure: call while 600 trickling sockets are held: 104 after %.1f ms, 102 after %.1f ms "
        "(ring and answer 100 ms each)\n",
        acceptedMs, establishedMs);
    RecordProperty("call_accepted_ms_with_600_trickling", std::to_string(acceptedMs));
    EXPECT_EQ(accepted.substr(0, 3), "104") << accepted;
    EXPECT_EQ(ringing.substr(0, 3), "103");
    EXPECT_EQ(established.substr(0, 3), "102");
    // The crowd is both evicted (over the cap) and cut (no valid request in 2 s).
    EXPECT_TRUE(testsupport::waitUntil([&] {
        return loggedCount(*s, "evicted") > 0 && loggedCount(*s, "cut") > 0 && reopened > 0;
    })) << s->logText().toStdString();
    stop = true;
    trickler.join();
    // The call is untouched by all that, and a Bye ends it as usual.
    ASSERT_TRUE(caller.sendRequest(Signalling::kBye));
    EXPECT_EQ(caller.readAck(20000).value_or("").substr(0, 3), "110");
}

TEST_F(ServiceLoadTest, AtTheSignallingCapTheOldestSilentConnectionGivesWay) {
    auto s = start({"--max-connections", "6", "--first-request-ms", "600000"});
    const int port = s->voipPort();
    Crowd pingers = connectCrowd(port, 2, 1, 2);
    for (auto& p : pingers) {
        ASSERT_TRUE(p->sendRequest(Signalling::kPing));
        ASSERT_EQ(p->readAck().value_or("").substr(0, 3), "100");
    }
    Crowd silent = connectCrowd(port, 3, 1, 4);  // six places taken
    for (auto& c : silent) c->sendRaw("ab");     // part of a request, never finished
    // Two newcomers: the two oldest silent ones make room; those that spoke stay.
    const Crowd newcomers = connectCrowd(port, 4, 1, 2);
    EXPECT_TRUE(silent[0]->closedByServer(5000));
    EXPECT_TRUE(silent[1]->closedByServer(5000));
    for (auto& p : pingers) {
        ASSERT_TRUE(p->sendRequest(Signalling::kPing));
        EXPECT_EQ(p->readAck().value_or("").substr(0, 3), "100");
    }
    // A caller takes the place of the next silent one, and its call goes through.
    RawSignalClient caller(port, "127.0.0.1");
    ASSERT_TRUE(caller.invite("alice_test", "secret1", "008613912345678"));
    EXPECT_EQ(caller.readAck(20000).value_or("").substr(0, 3), "104");
    EXPECT_TRUE(silent[2]->closedByServer(5000));
    EXPECT_FALSE(silent[3]->closedByServer(300));
    EXPECT_EQ(closedCount(newcomers, 300), 0);
}

TEST_F(ServiceLoadTest, SignallingConnectionsWithoutAValidRequestAreClosedSoon) {
    // The idle time is far longer than the tests wait: only the first-request time acts.
    auto s = start({"--first-request-ms", "1000"});
    const int port = s->voipPort();
    RawSignalClient silent(port), noise(port), trickling(port), pinger(port);
    ASSERT_TRUE(pinger.sendRequest(Signalling::kPing));
    ASSERT_EQ(pinger.readAck().value_or("").substr(0, 3), "100");
    noise.sendRaw("GET / HTTP/1.1\r\n\r\n");
    // One hex digit every 200 ms until the service closes it (at most 20 s).
    bool trickleClosed = false;
    for (int i = 0; i < 100 && !trickleClosed; ++i) {
        trickling.sendRaw("a");
        trickleClosed = trickling.closedByServer(200);
    }
    EXPECT_TRUE(trickleClosed);
    EXPECT_TRUE(silent.closedByServer(20000));
    EXPECT_TRUE(noise.closedByServer(20000));
    // The one that spoke keeps its connection.
    ASSERT_TRUE(pinger.sendRequest(Signalling::kPing));
    EXPECT_EQ(pinger.readAck().value_or("").substr(0, 3), "100");
}

TEST_F(ServiceLoadTest, ARequestLongerThanAnyTheClientSendsIsRefused) {
    auto s = start();
    const QString pin = Signalling::pinDigest("secret1");
    const QString to = "008613912345678";
    const int fixedChars =
        static_cast<int>(Signalling::buildInvite("anonymous", "", pin, to).size());
    struct Case {
        const char* name;
        bool pingFirst;
        std::string wire;
        const char* status;
    };
    const std::vector<Case> cases = {
        {"an Invite with a 600-character name", false,
         wireOfAnyLength(Signalling::buildInvite("anonymous", QString(600, 'x'), pin, to)), "109"},
        {"a 2,000-character request after a Ping", true,
         wireOfAnyLength("Method: DTMF\r\nNum: " + QString(2000, '1') + "\r\n\r\n"), "109"},
        // The longest the client can send is answered for what it says: no such account.
        {"the longest Invite of the client", false,
         Signalling::encodeRequest(
             Signalling::buildInvite("anonymous", QString(Public::kMaxPlainBytes - fixedChars, 'x'),
                                     pin, to))
             .toStdString(),
         "105"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.wire.empty()) << c.name;
        RawSignalClient client(s->voipPort());
        if (c.pingFirst) {
            ASSERT_TRUE(client.sendRequest(Signalling::kPing)) << c.name;
            EXPECT_EQ(client.readAck().value_or("").substr(0, 3), "100") << c.name;
        }
        ASSERT_TRUE(client.sendRaw(c.wire)) << c.name;
        const std::string ack = client.readAck(5000).value_or("");
        EXPECT_EQ(ack.substr(0, 3), c.status) << c.name << ": " << ack;
        // What the client makes of it: a refusal it shows, then the end of the call.
        EXPECT_EQ(Signalling::parseAck(QString::fromStdString(ack)).kind,
                  Signalling::AckAction::Kind::Refused)
            << c.name;
        if (std::string(c.status) == "109") {
            EXPECT_TRUE(client.closedByServer(5000)) << c.name;
        }
    }
    EXPECT_EQ(s->countLogLines("longer than 1008 characters, refused"), 2);
}

}  // namespace
