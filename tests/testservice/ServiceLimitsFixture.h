// The fixture of the tests of netphone-service under hostile or heavy clients: a scratch
// home, the service with one test account, bare HTTP requests, and crowds of bare
// connections from chosen loopback addresses. Used on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "CallTestSupport.h"
#include "RawSignalClient.h"

class ServiceLimitsFixture : public ::testing::Test {
  protected:
    using Crowd = std::vector<std::unique_ptr<calltest::RawSignalClient>>;

    void SetUp() override {
        testsupport::app();
        home = std::make_unique<ScratchHome>();
    }
    static std::unique_ptr<ServiceProcess> start(QStringList extra = {}) {
        QStringList args{"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms",
                         "100"};
        args += extra;
        auto s = std::make_unique<ServiceProcess>(args);
        EXPECT_TRUE(s->ready());
        return s;
    }
    static int httpPort(const ServiceProcess& s) { return s.port(); }

    // A plain request on a new connection; the status line and headers, or nothing when
    // no reply head comes within the time.
    static std::string quickRequest(int port, int timeoutMs = 5000) {
        calltest::RawSignalClient c(port);
        if (!c.connected()) return {};
        c.sendRaw(
            "GET /api/webprotocol.php HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        return c.readAck(timeoutMs).value_or("");
    }
    static bool isOk(const std::string& head) { return head.rfind("HTTP/1.1 200", 0) == 0; }

    // 127.0.0.N.
    static std::string loopback(int n) { return "127.0.0." + std::to_string(n); }

    // `perAddress` connections from each of 127.0.0.first .. 127.0.0.(first + addresses - 1),
    // the addresses taken in turn.
    static Crowd connectCrowd(int port, int first, int addresses, int perAddress) {
        Crowd crowd;
        for (int i = 0; i < addresses * perAddress; ++i)
            crowd.push_back(std::make_unique<calltest::RawSignalClient>(
                port, loopback(first + i % addresses).c_str()));
        return crowd;
    }

    // How many of the connections the service has closed (or sent anything on) within
    // the time: one poll over them all.
    static int closedCount(const Crowd& crowd, int timeoutMs) {
        std::vector<pollfd> fds;
        for (const auto& c : crowd) fds.push_back({c->fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), timeoutMs) <= 0) return 0;
        int n = 0;
        for (const pollfd& p : fds) n += p.revents != 0;
        return n;
    }

    // Raises this process's soft descriptor limit to `need`; false when the hard limit
    // is lower.
    static bool allowDescriptors(rlim_t need) {
        rlimit l{};
        if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
        if (l.rlim_cur >= need) return true;
        if (l.rlim_max < need) return false;
        l.rlim_cur = need;
        return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
    }

    std::unique_ptr<ScratchHome> home;
};
