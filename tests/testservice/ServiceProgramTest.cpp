// netphone-service as a program: options, the ready line, seeding, stopping.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "RunCommand.h"
#include "ServiceFixture.h"
#include "ServiceOptions.h"
#include "Signals.h"
#include "WavFile.h"

using ServiceProgramTest = ServiceTest;

namespace {

// Runs netphone-service with the arguments to its end (a bad start, or --help), its
// stderr in `errFile`, its stdout dropped; the exit code, or -1.
int runToEnd(const std::vector<std::string>& args, const std::string& errFile = "/dev/null") {
    // The strings in argv own the characters that cargv points to, so argv must be complete before
    // the loop takes its pointers: a later insert could move the strings and leave the pointers
    // dangling.
    std::vector<std::string> argv = {NETPHONE_SERVICE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    // execv finds the end of the argument list by this null pointer.
    cargv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // Done in the child only, so the test keeps its own streams; the program started by execv
        // inherits the redirected descriptors. Codes 126 and 127 differ from the 0, 1 and 2 that
        // the tests expect, so a failed launch can't pass for a result.
        if (!freopen(errFile.c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout))
            _exit(126);
        execv(cargv[0], cargv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers that
        // the child copied from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    // Waits without a time limit, so the arguments must make the program end by itself.
    waitpid(pid, &status, 0);
    // A program killed by a signal has no exit code and gives -1, which no caller here expects, so
    // a crash fails the test.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // mode is set and before a service reads the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // chmod sets the mode exactly, whatever the umask; the tests depend on 0600 against 0644 for
    // the warning, and on 0755 for a script that must run.
    chmod(path.c_str(), mode);
}

// Sets an environment variable for the life of the object (the test's thread only); the
// value before it comes back afterwards (or none, when it was unset).
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // The old value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* before = std::getenv(name)) m_before = before;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An empty old value is still a value and is set again; only a variable that was absent is
        // removed. Nested objects for one name unwind correctly because they are destroyed in
        // reverse order.
        if (m_before)
            setenv(m_name, m_before->c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_before;
};

}  // namespace

TEST_F(ServiceProgramTest, ReadyLineAndCleanStop) {
    ServiceProcess svc({"--db", home() + "/data/x.sqlite"}, home() + "/svc.log");
    ASSERT_TRUE(svc.ready());
    auto ready = nlohmann::json::parse(svc.readyLine());
    ASSERT_TRUE(ready.is_object());
    // Exactly http and voip: the exact count makes the test fail if a key such as https or
    // tls_cert shows up without https being asked for.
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
    // getUserMoney below takes no account name, so this login has to come first.
    ASSERT_TRUE(WebAPI::loginProcess(QStringLiteral("demo_user"), QStringLiteral("demo123"), 1, 1,
                                     1, reply));
    reply.clear();
    ASSERT_TRUE(WebAPI::getUserMoney(reply));
    // The balance is looked for in the raw reply as text, so both the two decimals and the quotes
    // around the number are part of what is checked.
    EXPECT_NE(reply.indexOf(QStringLiteral("\"basicmoney\":\"10.00\"")), -1);
    EXPECT_EQ(svc.terminate(), 0);
    EXPECT_EQ(access((home() + "/data/netphone-service/accounts.sqlite").c_str(), F_OK), 0);
}

TEST_F(ServiceProgramTest, AccountsPersistAndNoDemoWithAccounts) {
    const std::string db = home() + "/data/keep.sqlite";
    {
        // The name ends at the first colon and the balance starts after the last one:
        // keep_user:a:b:c:1.50 is the name keep_user, the password a:b:c and the balance 1.50. The
        // inner block ends this object before the second service opens the same database.
        ServiceProcess svc({"--db", db, "--account", "keep_user:a:b:c:1.50"}, home() + "/a.log");
        ASSERT_TRUE(svc.ready());
    }
    // No --account this time, so keep_user can only come from the database file. As that already
    // holds an account, demo_user is not added and its login must fail.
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
    // Code 2 means a usage error. A --tls-cert without its --tls-key, or the reverse, belongs
    // here, and so does --tls together with files of one's own; a complete pair whose files can't
    // be used is a failed start instead, code 1 in the next test.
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
        {"--accounts-file", home() + "/no-such-file"},
        {"--accounts-file", home()},
        {"--http-first-request-ms", "50"},
        {"--http-max-per-peer", "0"},
        {"--http-max-connections", "x"},
        {"--first-request-ms", "10"},
        {"--max-connections", "0"},
        {"--https", "nohost"},
        {"--tls-cert", home() + "/cert.pem"},
        {"--tls-key", home() + "/key.pem"},
        {"--tls", "--tls-cert", home() + "/cert.pem", "--tls-key", home() + "/key.pem"},
    };
    for (const auto& args : cases) EXPECT_EQ(runToEnd(args), 2) << args[0];
}

// https that cannot be served stops the start, saying why: certificate files that are
// missing or no PEM, and an address already taken.
TEST_F(ServiceProgramTest, HttpsThatCannotBeServedStopsTheStart) {
    // This file exists but holds no PEM, which sets it apart from the missing none.pem. It is
    // given as certificate and key alike, and the message expected is the one about the
    // certificate.
    writeFile(home() + "/junk.pem", "no certificate here", 0600);
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--tls-cert", home() + "/none.pem", "--tls-key", home() + "/none.key"},
         "--tls-cert " + home() + "/none.pem"},
        {{"--tls-cert", home() + "/junk.pem", "--tls-key", home() + "/junk.pem"},
         "--tls-cert " + home() + "/junk.pem"},
    };
    for (const auto& c : cases) {
        // Port 0 lets the system choose free ports, so a port in use can't be what stops the
        // start, and the certificate is left as the cause.
        std::vector<std::string> args = {"--db",    home() + "/data/x.sqlite",
                                         "--http",  "127.0.0.1:0",
                                         "--voip",  "127.0.0.1:0",
                                         "--https", "127.0.0.1:0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string err = home() + "/err.txt";
        EXPECT_EQ(runToEnd(args, err), 1);
        std::ifstream in(err);
        // The empty braces stand for the end-of-stream iterator, so the whole file is read.
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_NE(text.find("netphone-service: " + c.says), std::string::npos) << text;
    }
    // The ready line names the https address and the certificate made at start.
    ServiceProcess svc({"--db", home() + "/data/y.sqlite", "--tls", "--https", "127.0.0.1:0"},
                       home() + "/svc.log");
    ASSERT_TRUE(svc.ready());
    const auto ready = nlohmann::json::parse(svc.readyLine());
    EXPECT_EQ(ready.at("tls_cert").get<std::string>(), home() + "/data/netphone-service-cert.pem");
    // rfind with position 0 tests for a prefix. Only the host is compared, because the system
    // chose the port.
    EXPECT_EQ(ready.at("https").get<std::string>().rfind("127.0.0.1:", 0), 0u);
    std::ifstream cert(home() + "/data/netphone-service-cert.pem");
    std::string first;
    std::getline(cert, first);
    EXPECT_EQ(first, "-----BEGIN CERTIFICATE-----");
    EXPECT_EQ(svc.terminate(), 0);
}

TEST_F(ServiceProgramTest, AccountsFromAFileAndTheEnvironmentKeepPasswordsOutOfTheCommandLine) {
    // The environment first, then the file: a later entry for a name wins.
    ScopedEnv env(kAccountsVariable, "env_user:e:n:v:2.00\nboth_user:from-env:1.00");
    const std::string file = home() + "/accounts.txt";
    // One file covers the forms a line may take: comments at the margin and indented, an empty
    // line, a CRLF ending, a password with a space, and a last line without a newline.
    writeFile(file,
              "# test accounts\n\nfile_user:f1 secret:3.00\r\n  # indented comment\n"
              "both_user:from-file:1.00",
              0600);
    ServiceProcess svc({"--db", home() + "/data/a.sqlite", "--accounts-file", file},
                       home() + "/svc.log");
    ASSERT_TRUE(svc.ready());
    useDomain(svc.baseUrl());
    struct Case {
        const char* name;
        const char* password;
        bool ok;
    };
    // both_user is tried with both passwords: the file's entry must replace the one from the
    // environment, so from-env no longer works. demo_user must fail because accounts were given.
    const std::vector<Case> cases = {
        {"env_user", "e:n:v", true},      {"file_user", "f1 secret", true},
        {"both_user", "from-file", true}, {"both_user", "from-env", false},
        {"demo_user", "demo123", false},
    };
    for (const Case& c : cases) {
        QString reply;
        EXPECT_EQ(WebAPI::loginProcess(QString::fromUtf8(c.name), QString::fromUtf8(c.password), 1,
                                       1, 1, reply),
                  c.ok)
            << c.name << " / " << c.password;
    }
    // Read while the service still runs, since the /proc entry goes away with the process. The
    // arguments in it are separated by NUL bytes, so the text has to be searched as a std::string
    // and not as a C string.
    const std::string cmdline = readFile("/proc/" + std::to_string(svc.pid()) + "/cmdline");
    for (const char* password : {"e:n:v", "f1 secret", "from-file", "from-env"})
        EXPECT_EQ(cmdline.find(password), std::string::npos) << password;
    // -1 means the warning was not logged. The next test has the opposite case, a file of mode
    // 0644 that must bring it.
    EXPECT_EQ(svc.logText().indexOf("other users may read"), -1) << "the file is 0600";
}

TEST_F(ServiceProgramTest, BadAccountSourcesAreRefusedWithoutShowingThePassword) {
    const std::string good = home() + "/good.txt", bad = home() + "/bad.txt";
    writeFile(good, "open_user:open-secret:1.00\n", 0644);
    writeFile(bad, "ok_user:fine:1.00\nbroken_user:hidden-secret\n", 0600);
    struct Case {
        const char* name;
        std::string env;  // empty: unset
        std::vector<std::string> args;
        int exit;
        std::string message;
    };
    // In the last case --help follows --accounts-file: the file is read and warned about, then the
    // program ends with 0 instead of serving, which runToEnd needs in order to return.
    const std::vector<Case> cases = {
        {"a line without a balance in the file",
         "",
         {"--accounts-file", bad},
         2,
         bad + ":2: not an account"},
        {"a bad line in the environment",
         "ok_user:a:1.00\nbroken_user:hidden-secret:ten",
         {},
         2,
         std::string(kAccountsVariable) + ":2: not an account"},
        // Served, with a warning: other users may read the file.
        {"a file others may read",
         "",
         {"--accounts-file", good, "--help"},
         0,
         "other users may read it (chmod 600 " + good + ")"},
    };
    for (const Case& c : cases) {
        // The pointer lets a case leave the variable alone. It is set before runToEnd forks, so
        // the child inherits it, and is restored at the end of each round, so no case sees the
        // value of another.
        std::unique_ptr<ScopedEnv> env;
        if (!c.env.empty()) env = std::make_unique<ScopedEnv>(kAccountsVariable, c.env);
        std::vector<std::string> args = {"--db", home() + "/data/b.sqlite"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string err = home() + "/err.txt";
        EXPECT_EQ(runToEnd(args, err), c.exit) << c.name;
        const std::string text = readFile(err);
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        // The passwords under test, open-secret and hidden-secret, share the word secret, so one
        // search covers both. Case data that may rightly appear in a message, such as file names,
        // must not contain that word.
        EXPECT_EQ(text.find("secret"), std::string::npos) << c.name << ": " << text;
    }
}

// --menu and --menu-prompt are checked before the service serves: a bad value or prompt
// file is a usage error; a menu that cannot be spoken (espeak-ng missing or failing) stops
// the start. Without --menu the service needs no espeak-ng.
TEST_F(ServiceProgramTest, MenuOptionsAreCheckedAtStart) {
    const std::string wav = home() + "/prompt.wav";
    const std::string rate16k = home() + "/16k.wav", stereo = home() + "/stereo.wav",
                      eightBit = home() + "/8bit.wav", silent = home() + "/silent.wav",
                      text = home() + "/text.wav";
    // 4000 samples at 8000 Hz last 0.5 s, the length that the log line at the end of this test
    // reports as 0.50 s.
    ASSERT_TRUE(writeWav(wav, 8000, testsupport::tone(440, 6000, 8000, 4000)));
    ASSERT_TRUE(writeWav(rate16k, 16000, testsupport::tone(440, 6000, 16000, 8000)));
    ASSERT_TRUE(writeWav(silent, 8000, std::vector<int16_t>(4000, 0)));
    // Each of these two files differs from the accepted format in one property only, the channels
    // or the bits, so its refusal can be put down to that property.
    for (const auto& [file, bits, channels] :
         {std::tuple{stereo, "16", "2"}, std::tuple{eightBit, "8", "1"}})
        ASSERT_TRUE(testsupport::runCommand({"sox", "-n", "-r", "8000", "-c", channels, "-b", bits,
                                             file, "synth", "0.5", "sine", "440"}))
            << file;
    // The text starts with RIFF, so looking at the first four bytes alone would not be enough to
    // refuse it.
    writeFile(text, "RIFF? no, just text", 0600);
    // An empty directory as the whole PATH makes espeak-ng impossible to find, even on a machine
    // that has it.
    const std::string noSpeaker = home() + "/no-speaker", failingSpeaker = home() + "/failing";
    std::filesystem::create_directories(noSpeaker);
    std::filesystem::create_directories(failingSpeaker);
    writeFile(failingSpeaker + "/espeak-ng", "#!/bin/sh\necho cannot speak >&2\nexit 3\n", 0755);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string path;  // PATH for the service; empty: the test's own
        int exit;
        std::string message;
    };
    // Code 2 is for a bad value or prompt file, code 1 for speech that can't be made. The number
    // 400 has three digits, one below the minimum of four.
    const std::vector<Case> cases = {
        {"no number", {"--menu"}, "", 2, "--menu needs a value"},
        {"not a number",
         {"--menu", "four"},
         "",
         2,
         "bad value for --menu: four (a telephone number of 4 to 20 digits)"},
        {"too short to dial", {"--menu", "400"}, "", 2, "bad value for --menu: 400"},
        {"a prompt file that is not there",
         {"--menu", "4000", "--menu-prompt", home() + "/none.wav"},
         "",
         2,
         "cannot read the --menu-prompt file " + home() + "/none.wav"},
        {"a prompt at 16 kHz",
         {"--menu", "4000", "--menu-prompt", rate16k},
         "",
         2,
         "--menu-prompt " + rate16k +
             " is 16000 Hz, mono, 16-bit PCM; the prompt must be 8000 Hz mono 16-bit PCM"},
        {"a stereo prompt",
         {"--menu", "4000", "--menu-prompt", stereo},
         "",
         2,
         " is 8000 Hz, 2 channels, 16-bit PCM; the prompt must be"},
        {"an 8-bit prompt",
         {"--menu", "4000", "--menu-prompt", eightBit},
         "",
         2,
         " is 8000 Hz, mono, 8-bit PCM; the prompt must be"},
        {"a prompt that is no WAV",
         {"--menu", "4000", "--menu-prompt", text},
         "",
         2,
         "--menu-prompt " + text + " is not a WAV file"},
        {"a silent prompt",
         {"--menu", "4000", "--menu-prompt", silent},
         "",
         2,
         "--menu-prompt " + silent + " holds no sound"},
        {"a prompt without a menu", {"--menu-prompt", wav}, "", 2, "--menu-prompt needs --menu"},
        {"no espeak-ng",
         {"--menu", "4000"},
         noSpeaker,
         1,
         "netphone-service: --menu speaks with espeak-ng, which cannot be run: No such file"},
        {"no espeak-ng, a prompt file: the keys' words are spoken still",
         {"--menu", "4000", "--menu-prompt", wav},
         noSpeaker,
         1,
         "--menu speaks with espeak-ng, which cannot be run"},
        {"espeak-ng failing",
         {"--menu", "4000"},
         failingSpeaker,
         1,
         "netphone-service: --menu: espeak-ng speaking \"press one for the balance, two for a "
         "tone\" failed (exit status 3)"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ScopedEnv> path;
        // PATH is replaced as a whole, not extended. The service itself still starts, because
        // execv does not search PATH.
        if (!c.path.empty()) path = std::make_unique<ScopedEnv>("PATH", c.path);
        std::vector<std::string> args = {
            "--db", home() + "/data/m.sqlite", "--http", "127.0.0.1:0", "--voip", "127.0.0.1:0"};
        // The arguments of the case go last, so that a lone --menu really has nothing after it
        // that could be taken as its value.
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string err = home() + "/err.txt";
        EXPECT_EQ(runToEnd(args, err), c.exit) << c.name;
        const std::string said = readFile(err);
        EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
    }
    // Without --menu espeak-ng is not needed; with a good prompt the menu is made.
    {
        // The inner block gives the old PATH back before the next service starts; that one has a
        // menu and needs a working espeak-ng, since a prompt file does not replace the words for
        // the keys.
        ScopedEnv path("PATH", noSpeaker);
        ServiceProcess svc({"--db", home() + "/data/n.sqlite"}, home() + "/n.log");
        EXPECT_TRUE(svc.ready());
    }
    ServiceProcess svc({"--db", home() + "/data/o.sqlite", "--menu", "4000", "--menu-prompt", wav},
                       home() + "/o.log");
    ASSERT_TRUE(svc.ready());
    EXPECT_EQ(svc.countLogLines("voip: menu on 4000: prompt 0.50 s (from --menu-prompt)"), 1)
        << svc.logText().toStdString();
}

TEST_F(ServiceProgramTest, HelpListsTheFaultSwitches) {
    const std::string cmd = std::string(NETPHONE_SERVICE_BIN) + " --help";
    // popen captures stdout only, so the help text has to be written there and not to stderr.
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[4096];
    while (std::size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    // The output was read to its end first, so the program could not be cut off by a closed pipe.
    // pclose returns a wait status, which is 0 only for a normal exit with code 0.
    EXPECT_EQ(pclose(p), 0);
    // The space after --http-fault keeps --http-fault-count from satisfying that search. Some
    // entries are wording from the explanations and not option names.
    for (const char* name :
         {"--http-fault ", "--http-fault-count", "--media-pause-at", "--signal-close-at",
          "--signal-reset-at", "--max-per-peer", "--accounts-file", kAccountsVariable,
          "--http-first-request-ms", "--first-request-ms", "0086139 (not 139)", "--menu NUMBER",
          "--menu-prompt FILE"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
}
