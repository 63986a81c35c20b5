// netphone-service as a program: options, the ready line, seeding, stopping.
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "ServiceFixture.h"

using ServiceProgramTest = ServiceTest;

// Started directly instead of through the fixture, because the options and the exit status are
// what is tested.
TEST_F(ServiceProgramTest, ReadyLineAndCleanStop) {
    ServiceProcess svc({"--db", home() + "/data/x.sqlite"}, home() + "/svc.log");
    ASSERT_TRUE(svc.ready());
    auto ready = nlohmann::json::parse(svc.readyLine());
    ASSERT_TRUE(ready.is_object());
    // Exactly two members: an addition to the ready line has to be made here as well.
    EXPECT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready.at("http").get<std::string>(), "127.0.0.1:" + std::to_string(svc.port()));
    EXPECT_EQ(ready.at("voip").get<std::string>(), "127.0.0.1:" + std::to_string(svc.voipPort()));
    EXPECT_GT(svc.voipPort(), 0);
    EXPECT_EQ(svc.terminate(), 0);
}

TEST_F(ServiceProgramTest, DemoAccountIsSeededInTheDefaultDatabase) {
    ServiceProcess svc({}, home() + "/svc.log");
    ASSERT_TRUE(svc.ready());
    useDomain(svc.baseUrl());
    QString reply;
    ASSERT_TRUE(WebAPI::loginProcess(QStringLiteral("demo_user"), QStringLiteral("demo123"), 1, 1,
                                     1, reply));
    // Emptied so that the balance found below cannot stem from the login reply.
    reply.clear();
    ASSERT_TRUE(WebAPI::getUserMoney(reply));
    EXPECT_NE(reply.indexOf(QStringLiteral("\"basicmoney\":\"10.00\"")), -1);
    EXPECT_EQ(svc.terminate(), 0);
    EXPECT_EQ(access((home() + "/data/netphone-service/accounts.sqlite").c_str(), F_OK), 0);
}

// The first process ends with the inner block, before the second opens the same database. The
// second is given no account and must find the stored one, which also keeps the demo account from
// being created.
TEST_F(ServiceProgramTest, AccountsPersistAndNoDemoWithAccounts) {
    const std::string db = home() + "/data/keep.sqlite";
    {
        // The name ends at the first colon and the balance starts after the last, which leaves
        // "a:b:c" as the password.
        ServiceProcess svc({"--db", db, "--account", "keep_user:a:b:c:1.50"}, home() + "/a.log");
        ASSERT_TRUE(svc.ready());
    }
    ServiceProcess svc({"--db", db}, home() + "/b.log");
    ASSERT_TRUE(svc.ready());
    useDomain(svc.baseUrl());
    QString reply;
    EXPECT_TRUE(WebAPI::loginProcess(QStringLiteral("keep_user"), QStringLiteral("a:b:c"), 1, 1, 1,
                                     reply));  // a password may hold colons
    EXPECT_FALSE(WebAPI::loginProcess(QStringLiteral("demo_user"), QStringLiteral("demo123"), 1, 1,
                                      1, reply));
}

TEST_F(ServiceProgramTest, BadOptionsAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--http", "nohost"},
        {"--http", "127.0.0.1:70000"},
        {"--account", "x:1.00"},
        {"--account", "x:y:-1"},
        {"--token-ttl", "-3"},
        {"--frobnicate"},
        {"--db"},
        {"--http-fault", "404"},
        {"--http-fault-count", "x"},
        {"--max-per-peer", "0"},
    };
    for (const auto& args : cases) {
        pid_t pid = fork();
        if (pid == 0) {
            std::vector<std::string> argv = {NETPHONE_SERVICE_BIN};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> cargv;
            // Filled only once argv is complete, since these pointers lead into its strings and
            // growing the vector could move them.
            for (auto& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            freopen("/dev/null", "w", stderr);
            execv(cargv[0], cargv.data());
            // Reached only if execv fails. The code 127 differs from the expected 2, and _exit
            // skips the exit handlers and buffers inherited from the test process.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A process killed by a signal does not count as a refusal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
    }
}

TEST_F(ServiceProgramTest, HelpListsTheFaultSwitches) {
    const std::string cmd = std::string(NETPHONE_SERVICE_BIN) + " --help";
    // Only standard output is read, so the help has to go there.
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    // The space after "--http-fault" matters: without it, "--http-fault-count" would satisfy the
    // search too.
    for (const char* name : {"--http-fault ", "--http-fault-count", "--media-pause-at",
                             "--signal-close-at", "--signal-reset-at", "--max-per-peer"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
}
