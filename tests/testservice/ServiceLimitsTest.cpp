// netphone-service under clients that try to hold it: slow and idle HTTP connections,
// bodies that never come or come compressed or chunked, signalling connections that send only
// noise, many connections from one address, and a service out of descriptors. Also the
// service's fault switches that the client's fault tests rely on.
#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "ProcessFigures.h"
#include "ServiceLimitsFixture.h"

using namespace calltest;

namespace {

using Clock = std::chrono::steady_clock;

using ServiceLimitsTest = ServiceLimitsFixture;

// The listen backlog, as the kernel reports it for a listening socket.
int backlogOf(int port) {
    const std::string cmd = "ss -ltnH 'sport = :" + std::to_string(port) + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, p) != nullptr;
    ::pclose(p);
    if (!got) return -1;
    std::istringstream in(line);
    std::string state;
    int recvQ = 0, sendQ = -1;
    in >> state >> recvQ >> sendQ;
    return sendQ;
}

TEST_F(ServiceLimitsTest, ListenersHaveADeepBacklog) {
    auto s = start();
    if (backlogOf(s->voipPort()) < 0) GTEST_SKIP() << "ss cannot report the listeners here";
    EXPECT_GE(backlogOf(httpPort(*s)), 128);
    EXPECT_GE(backlogOf(s->voipPort()), 128);
}

TEST_F(ServiceLimitsTest, SlowHttpClientsDoNotHoldTheService) {
    auto s = start();
    const int port = httpPort(*s);
    // Thirty clients that each send one header line every three seconds and never end
    // their request: more than the old worker pool had.
    std::vector<std::unique_ptr<RawSignalClient>> slow;
    for (int i = 0; i < 30; ++i) {
        slow.push_back(std::make_unique<RawSignalClient>(port));
        ASSERT_TRUE(slow.back()->connected());
        slow.back()->sendRaw("POST /api/login.php HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        for (int line = 0; !stop; ++line) {
            for (int t = 0; t < 30 && !stop; ++t)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (auto& c : slow) c->sendRaw("X-Slow-" + std::to_string(line) + ": 1\r\n");
        }
    });
    // Meanwhile ordinary requests are answered at once, again and again.
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(isOk(quickRequest(port))) << "request " << i;
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    // And the slow requests are cut: a whole request has a bounded time to arrive.
    for (auto& c : slow) EXPECT_TRUE(c->closedByServer(30000));
    stop = true;
    dribble.join();
    EXPECT_TRUE(isOk(quickRequest(port)));
}

TEST_F(ServiceLimitsTest, BodiesThatNeverComeAndIdleKeepAliveAreBounded) {
    auto s = start();
    const int port = httpPort(*s);
    // A body announced longer than it is.
    RawSignalClient shortBody(port);
    shortBody.sendRaw(
        "POST /api/login.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\nuser=a");
    // Forty connections that make one request each and then stay open, idle.
    std::vector<std::unique_ptr<RawSignalClient>> idle;
    for (int i = 0; i < 40; ++i) {
        idle.push_back(std::make_unique<RawSignalClient>(port));
        idle.back()->sendRaw("GET /api/webprotocol.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        ASSERT_TRUE(isOk(idle.back()->readAck().value_or("")));
    }
    EXPECT_TRUE(isOk(quickRequest(port)));
    // The library's own read time-out alone would hold the short body for 30 s.
    EXPECT_TRUE(shortBody.closedByServer(20000));
    for (auto& c : idle) EXPECT_TRUE(c->closedByServer(30000));
    EXPECT_TRUE(isOk(quickRequest(port)));
}

TEST_F(ServiceLimitsTest, CompressedAndChunkedBodiesAreRefusedUnread) {
    auto s = start();
    const int port = httpPort(*s);
    struct Case {
        const char* name;
        std::string afterHead;  // the body headers, the empty line, any body sent at once
        const char* status;
    };
    const std::string chunk(65536, 'a');
    const std::vector<Case> cases = {
        {"gzip", "Content-Encoding: gzip\r\nContent-Length: 60000\r\n\r\n", "415"},
        {"br", "Content-Encoding: br\r\nContent-Length: 60000\r\n\r\n", "415"},
        {"deflate", "Content-Encoding: deflate\r\nContent-Length: 60000\r\n\r\n", "415"},
        {"identity", "Content-Encoding: identity\r\nContent-Length: 60000\r\n\r\n", "415"},
        // The library gathers a chunked body with no size limit.
        {"chunked", "Transfer-Encoding: chunked\r\n\r\n", "411"},
        {"chunked, first 64 KB chunk sent",
         "Transfer-Encoding: chunked\r\n\r\n10000\r\n" + chunk + "\r\n", "411"},
        {"gzip, chunked", "Transfer-Encoding: gzip, chunked\r\n\r\n", "411"},
        {"chunked with a length", "Transfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n",
         "411"},
    };
    for (const Case& c : cases) {
        RawSignalClient client(port);
        // Only the head (and at most one chunk) is sent: the reply must not wait for the
        // announced body.
        client.sendRaw("POST /api/login.php HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.afterHead);
        const std::string head = client.readAck(5000).value_or("");
        EXPECT_EQ(head.substr(0, 12), std::string("HTTP/1.1 ") + c.status)
            << c.name << ": " << head;
        EXPECT_TRUE(client.closedByServer(5000)) << c.name;
    }
    EXPECT_TRUE(isOk(quickRequest(port)));
}

TEST_F(ServiceLimitsTest, InputThatIsNoHttpRequestIsAnsweredAtOnce) {
    auto s = start();
    const int port = httpPort(*s);
    // The service waits for a whole request before a worker reads it; what cannot begin
    // one is not waited for (a TLS client then shows an SSL error, not a reset).
    // (Each holds a line end: the library reads up to one before it answers.)
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"a TLS greeting", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03\x0a\x7f", 13)},
        {"a lowercase method", "get / HTTP/1.1\r\n"},
        {"a request line without a method", " / HTTP/1.1\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        RawSignalClient client(port);
        client.sendRaw(bytes);
        const std::string head = client.readAck(5000).value_or("");
        EXPECT_EQ(head.substr(0, 12), "HTTP/1.1 400") << name << ": " << head;
    }
    EXPECT_TRUE(isOk(quickRequest(port)));
}

TEST_F(ServiceLimitsTest, OnlyWholeRequestsKeepASignallingConnectionAlive) {
    auto s = start({"--idle-ms", "1500"});
    RawSignalClient noise(s->voipPort());
    RawSignalClient pinger(s->voipPort());
    // Over three idle times: noise (non-hex bytes, and hex that never frames) on one
    // connection, a Ping on the other.
    for (int i = 0; i < 15; ++i) {
        noise.sendRaw(i % 2 ? "zz\r\n" : "deadbeef");
        ASSERT_TRUE(pinger.sendRequest(Signalling::kPing)) << i;
        const std::string pong = pinger.readAck(3000).value_or("");
        ASSERT_EQ(pong.substr(0, 3), "100") << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    EXPECT_TRUE(noise.closedByServer(5000));
    EXPECT_TRUE(pinger.sendRequest(Signalling::kPing));
    EXPECT_EQ(pinger.readAck(3000).value_or("").substr(0, 3), "100");
}

TEST_F(ServiceLimitsTest, SignallingConnectionsAreCappedPerPeerAddress) {
    auto s = start({"--max-per-peer", "3"});
    std::vector<std::unique_ptr<RawSignalClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawSignalClient>(s->voipPort(), "127.0.0.1"));
        ASSERT_TRUE(held.back()->sendRequest(Signalling::kPing));
        EXPECT_EQ(held.back()->readAck().value_or("").substr(0, 3), "100");
    }
    // Twenty more from the same address are turned away; the refusals are logged in
    // few lines.
    for (int i = 0; i < 20; ++i) {
        RawSignalClient extra(s->voipPort(), "127.0.0.1");
        EXPECT_TRUE(extra.closedByServer(5000)) << i;
    }
    // Another address is served, and a freed place is taken again.
    RawSignalClient other(s->voipPort(), "127.0.0.2");
    ASSERT_TRUE(other.sendRequest(Signalling::kPing));
    EXPECT_EQ(other.readAck().value_or("").substr(0, 3), "100");
    held.pop_back();
    bool servedAgain = false;
    for (int attempt = 0; attempt < 50 && !servedAgain; ++attempt) {
        RawSignalClient again(s->voipPort(), "127.0.0.1");
        again.sendRequest(Signalling::kPing);
        servedAgain = again.readAck(2000).value_or("").substr(0, 3) == "100";
        if (!servedAgain) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(servedAgain);
    const int lines = s->logText().count("connections refused");
    EXPECT_GE(lines, 1);
    EXPECT_LE(lines, 5) << s->logText().toStdString();
}

TEST_F(ServiceLimitsTest, OutOfDescriptorsTheServiceWaitsInsteadOfSpinning) {
    auto s = start();
    ASSERT_TRUE(s->ready());
    // Set on the running service: at its start it raises its soft limit to the hard one.
    const rlimit low{48, 48};
    ASSERT_EQ(::prlimit(s->pid(), RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

    std::vector<std::unique_ptr<RawSignalClient>> many;
    for (int i = 0; i < 80; ++i) many.push_back(std::make_unique<RawSignalClient>(s->voipPort()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = testsupport::cpuSecondsOf(s->pid());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double used = testsupport::cpuSecondsOf(s->pid()) - before;
    // A loop that spins on the readable listener takes a whole core.
    EXPECT_LT(used, 1.0) << "CPU seconds in 3 s";
    EXPECT_TRUE(s->logText().contains("deferred")) << s->logText().toStdString();
    many.clear();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        RawSignalClient c(s->voipPort());
        c.sendRequest(Signalling::kPing);
        served = c.readAck(2000).value_or("").substr(0, 3) == "100";
    }
    EXPECT_TRUE(served);
}

TEST_F(ServiceLimitsTest, HttpFaultSwitches) {
    struct Case {
        QStringList args;
        std::vector<std::string> loginStatuses;  // of consecutive login requests
    };
    const std::vector<Case> cases = {
        {{"--http-fault", "500", "--http-fault-count", "2"}, {"500", "500", "200"}},
        {{"--http-fault", "500"}, {"500", "500", "500"}},
        {{"--http-fault", "888"}, {"200", "200"}},
    };
    const std::string body = "user=alice_test&upass=c2VjcmV0MQ==";
    for (const Case& c : cases) {
        auto s = start(c.args);
        for (std::size_t i = 0; i < c.loginStatuses.size(); ++i) {
            RawSignalClient client(httpPort(*s));
            client.sendRaw(
                "POST /api/login.php HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                "application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            const std::string head = client.readAck().value_or("");
            EXPECT_EQ(head.substr(9, 3), c.loginStatuses[i])
                << c.args.join(' ').toStdString() << " #" << i;
        }
    }
    // 888: every authorized request is rejected, whatever the token.
    auto s = start({"--http-fault", "888"});
    RawSignalClient client(httpPort(*s));
    client.sendRaw(
        "GET /user/getmoney.php HTTP/1.1\r\nHost: 127.0.0.1\r\nDUDEVUVEV-USERID: 1\r\n"
        "DUDEVUVEV-TOKEN: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.readAck().value_or("").substr(9, 3), "888");
}

TEST_F(ServiceLimitsTest, SignallingCloseAndResetMidCall) {
    for (const char* option : {"--signal-close-at", "--signal-reset-at"}) {
        auto s = start({option, "0.5"});
        RawSignalClient c(s->voipPort());
        ASSERT_TRUE(c.invite("alice_test", "secret1", "008613912345678"));
        std::string acks;
        for (int i = 0; i < 3; ++i) acks += c.readAck().value_or("").substr(0, 3);
        EXPECT_EQ(acks, "104103102") << option;
        ASSERT_TRUE(c.closedByServer(10000)) << option;
        EXPECT_EQ(c.resetByServer(), std::string(option) == "--signal-reset-at") << option;
        EXPECT_TRUE(s->logText().contains("(fault test)")) << option;
    }
}

TEST_F(ServiceLimitsTest, MediaPauseStopsBothWaysThenResumes) {
    auto s = start({"--media", "tone", "--media-pause-at", "0.5", "--media-pause-for", "1.5"});
    RawSignalClient c(s->voipPort());
    ASSERT_TRUE(c.invite("alice_test", "secret1", "008613912345678"));
    const int port = portOfAck(c.readAck().value_or(""));
    ASSERT_GT(port, 0);
    RawMedia media;
    media.sendTo(port, RawMedia::packet(0, 1));  // the service learns where to send
    // Arrival times over five seconds.
    std::vector<Clock::time_point> arrivals;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        if (!media.receive(50, 1).empty()) arrivals.push_back(Clock::now());
    }
    ASSERT_GT(arrivals.size(), 50u);
    auto longest = std::chrono::milliseconds(0);
    std::size_t at = 0;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i] - arrivals[i - 1]);
        if (gap > longest) {
            longest = gap;
            at = i;
        }
    }
    EXPECT_GE(longest.count(), 1200);
    EXPECT_LT(longest.count(), 3000);
    EXPECT_GT(arrivals.size() - at, 20u) << "media resumes after the pause";
}

}  // namespace
