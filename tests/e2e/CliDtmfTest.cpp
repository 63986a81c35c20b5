// netphone-cli's keys in a call against a real netphone-service: `--dtmf KEYS` sends its
// keys after "established" in order and on their schedule, prints a "dtmf K" line for each
// and sends nothing for a refused call or after the call has ended; `--dtmf-keys` sends the
// keys typed on a pseudo-terminal and gives the terminal its mode back however the call
// ends. The service's own log tells what arrived and when.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "DtmfKeys.h"
#include "EventWait.h"
#include "TestNames.h"
#include "Wait.h"

extern char** environ;

namespace {

using clitest::CliProcess;
using clitest::CliRun;
using clitest::runCli;

using CliDtmfTest = clitest::CliServiceTest;

// The keys the service logged for the test account's established calls, in order, and
// their times after "established" in seconds.
struct LoggedKeys {
    QString keys;
    std::vector<double> seconds;
};

LoggedKeys loggedKeys(const ServiceProcess& service) {
    static const QRegularExpression line(
        QStringLiteral("^voip: call alice_test dtmf (.) at ([0-9]+\\.[0-9]+) s$"),
        QRegularExpression::MultilineOption);
    LoggedKeys logged;
    for (const QRegularExpressionMatch& m : line.globalMatch(service.logText())) {
        logged.keys += m.captured(1);
        logged.seconds.push_back(m.captured(2).toDouble());
    }
    return logged;
}

// The "dtmf K" lines of a run's output, joined ("12#"); and whether they stand right after
// "established" with the clearing right after them.
QString printedKeys(const QStringList& lines) {
    QString keys;
    for (const QString& l : lines)
        if (l.startsWith("dtmf ")) keys += l.mid(5);
    return keys;
}

bool keysBetweenEstablishedAndClearing(const QStringList& lines, qsizetype count) {
    const qsizetype at = lines.indexOf("established");
    if (at < 0 || at + count + 1 >= lines.size()) return false;
    for (qsizetype i = 1; i <= count; ++i)
        if (!lines[at + i].startsWith("dtmf ")) return false;
    return lines[at + count + 1].startsWith("cleared ");
}

// The schedule of a --dtmf text, without a call.
TEST(DtmfSchedule, SendsTheFirstKeyAtOnceThen200MsApartOrASecondAPause) {
    using Cli::dtmfSchedule;
    using Cli::TimedKey;
    EXPECT_EQ(dtmfSchedule("5"), (std::vector<TimedKey>{{'5', 0}}));
    EXPECT_EQ(dtmfSchedule("12#"), (std::vector<TimedKey>{{'1', 0}, {'2', 200}, {'#', 400}}));
    EXPECT_EQ(dtmfSchedule("1,,2"), (std::vector<TimedKey>{{'1', 0}, {'2', 2000}}));
    EXPECT_EQ(
        dtmfSchedule(",,1234#"),
        (std::vector<TimedKey>{{'1', 2000}, {'2', 2200}, {'3', 2400}, {'4', 2600}, {'#', 2800}}));
    EXPECT_EQ(dtmfSchedule("*,#,"), (std::vector<TimedKey>{{'*', 0}, {'#', 1000}}));
    EXPECT_TRUE(dtmfSchedule(",,,").empty());
    for (const char* good : {"0123456789*#", ",", "1,,2"})
        EXPECT_TRUE(Cli::checkDtmfKeys(good).isEmpty()) << good;
}

// Each sequence reaches the service in order, after "established", and each key sent is
// one line of output between "established" and the clearing.
TEST_F(CliDtmfTest, KeysReachTheServiceInOrderAndArePrinted) {
    // A single key, the twelve keys, "#" before "*", ten keys in a row.
    const std::vector<QString> sequences = {"7", "0123456789*#", "#*", "1111122222"};
    QString sentSoFar;
    for (const QString& keys : sequences) {
        SCOPED_TRACE(keys.toStdString());
        // A long call, hung up (SIGTERM) once the service has every key: the test waits on
        // what arrived, never on the clock.
        CliProcess cli(account() + QStringList{"--audio-out", home->dir() + "/out.wav", "call",
                                               "13912345678", "--dtmf", keys, "--seconds", "60"},
                       clitest::kPassword);
        sentSoFar += keys;
        // The events run meanwhile: the process's standard input and output go through them.
        ASSERT_TRUE(testsupport::waitEvents(
            [&] { return loggedKeys(*service).keys.size() >= sentSoFar.size(); }, 30000))
            << service->logText().toStdString();
        ASSERT_TRUE(cli.waitForLine("dtmf " + keys.right(1)));
        cli.signal(SIGTERM);
        EXPECT_EQ(cli.waitForExit(), 143) << cli.errors().toStdString();
        EXPECT_EQ(loggedKeys(*service).keys, sentSoFar);
        EXPECT_EQ(printedKeys(cli.lines()), keys) << cli.lines().join('|').toStdString();
        EXPECT_TRUE(keysBetweenEstablishedAndClearing(cli.lines(), keys.size()))
            << cli.lines().join('|').toStdString();
        EXPECT_EQ(service->countLogLines("dtmf malformed"), 0);
        EXPECT_EQ(service->countLogLines("before the call is established"), 0);
    }
}

// "1,,2": 1 at once, 2 two seconds after it; ",,3": 3 two seconds after "established".
// Measured on the service's clock (its logged times), to ±0.3 s.
TEST_F(CliDtmfTest, PausesWaitASecondEach) {
    for (const char* keys : {"1,,2", ",,3"}) {
        SCOPED_TRACE(keys);
        const qsizetype before = loggedKeys(*service).keys.size();
        const qsizetype count = Cli::dtmfSchedule(keys).size();
        CliProcess cli(account() + QStringList{"--audio-out", home->dir() + "/out.wav", "call",
                                               "13912345678", "--dtmf", keys, "--seconds", "60"},
                       clitest::kPassword);
        ASSERT_TRUE(testsupport::waitEvents(
            [&] { return loggedKeys(*service).keys.size() >= before + count; }, 30000))
            << service->logText().toStdString();
        cli.signal(SIGTERM);
        EXPECT_EQ(cli.waitForExit(), 143) << cli.errors().toStdString();
        const LoggedKeys logged = loggedKeys(*service);
        ASSERT_EQ(logged.seconds.size(), std::size_t(before + count));
        const std::vector<double> at(logged.seconds.begin() + before, logged.seconds.end());
        QStringList shown;
        for (const double s : at) shown << QString::number(s, 'f', 2);
        std::printf("%s: keys at %s s after established\n", keys,
                    shown.join(", ").toUtf8().constData());
        if (count == 2) {
            EXPECT_EQ(logged.keys.mid(before), "12");
            EXPECT_LE(at[0], 0.3);
            EXPECT_NEAR(at[1] - at[0], 2.0, 0.3);
        } else {
            EXPECT_EQ(logged.keys.mid(before), "3");
            EXPECT_NEAR(at[0], 2.0, 0.3);
        }
    }
}

// A refused call takes no keys; a call that ends before its keys are due sends none of
// the rest and prints nothing for them.
TEST_F(CliDtmfTest, NoKeysAfterTheCallHasEnded) {
    CliRun refused = runCli(account() + QStringList{"--audio-out", home->dir() + "/out.wav", "call",
                                                    "12345", "--dtmf", "123"},
                            clitest::kPassword);
    EXPECT_EQ(refused.exitCode, 3) << refused.errors.toStdString();
    ASSERT_FALSE(refused.lines.isEmpty());
    EXPECT_TRUE(refused.lines.filter(QRegularExpression("^refused ")).size() == 1)
        << refused.lines.join('|').toStdString();
    EXPECT_EQ(printedKeys(refused.lines), "");
    EXPECT_EQ(service->countLogLines(" dtmf "), 0) << service->logText().toStdString();

    // Hung up one second after "established"; the second key was due ten seconds later.
    CliRun cut =
        runCli(account() + QStringList{"--audio-out", home->dir() + "/out.wav", "call",
                                       "13912345678", "--dtmf", "4,,,,,,,,,,5", "--seconds", "1"},
               clitest::kPassword);
    EXPECT_EQ(cut.exitCode, 0) << cut.errors.toStdString();
    EXPECT_EQ(printedKeys(cut.lines), "4") << cut.lines.join('|').toStdString();
    EXPECT_TRUE(keysBetweenEstablishedAndClearing(cut.lines, 1))
        << cut.lines.join('|').toStdString();
    EXPECT_EQ(loggedKeys(*service).keys, "4");
    EXPECT_EQ(service->countLogLines(" dtmf "), 1) << service->logText().toStdString();
}

// Without a terminal on standard input, --dtmf-keys says so once and the call goes on.
TEST_F(CliDtmfTest, KeysFromAnInputThatIsNoTerminalAreNotRead) {
    CliRun r = runCli(account() + QStringList{"--audio-out", home->dir() + "/out.wav", "call",
                                              "13912345678", "--dtmf-keys", "--seconds", "1"},
                      clitest::kPassword + "123#\n");
    EXPECT_EQ(r.exitCode, 0) << r.errors.toStdString();
    EXPECT_EQ(r.errors.count("--dtmf-keys: standard input is not a terminal"), 1)
        << r.errors.toStdString();
    EXPECT_EQ(printedKeys(r.lines), "");
    EXPECT_EQ(service->countLogLines(" dtmf "), 0);
}

// The smallest shell with job control, for a job stopped by Ctrl-Z: it waits for the job;
// when the job stops it takes the terminal back and writes "stopped" to `statusFd`, and on
// SIGUSR1 it gives the terminal to the job again and continues it (`fg`). It ends with
// the job's status. Runs in a forked child: async-signal-safe calls only.
extern "C" void wakeShell(int) {}

[[noreturn]] void shellFor(pid_t job, int statusFd) {
    signal(SIGTTOU, SIG_IGN);
    signal(SIGUSR1, wakeShell);
    setpgid(job, job);
    sigset_t usr1, waiting;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, &waiting);
    sigdelset(&waiting, SIGUSR1);
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) != job) {
            if (errno == EINTR) continue;
            _exit(126);
        }
        if (!WIFSTOPPED(status))
            _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        tcsetpgrp(STDIN_FILENO, getpgrp());
        (void)!::write(statusFd, "stopped\n", 8);
        sigsuspend(&waiting);
        tcsetpgrp(STDIN_FILENO, job);
        kill(-job, SIGCONT);
    }
}

// netphone-cli on a pseudo-terminal, as from a shell: the terminal is its standard input
// and controlling terminal (Ctrl-C written to it interrupts), its standard output and
// error go to files. The test keeps the terminal's own end open to read its mode. As a
// job, the program runs in a process group of its own under shellFor, which can stop and
// continue it; otherwise it leads the terminal's session itself (a group that Ctrl-Z does
// not stop).
class CliOnTerminal {
  public:
    CliOnTerminal(const QStringList& args, const QString& dir, bool asJob = false) {
        m_outPath = dir + "/cli.out";
        m_errPath = dir + "/cli.err";
        m_statusPath = dir + "/job.status";
        if (openpty(&m_master, &m_terminal, nullptr, nullptr, nullptr) != 0) return;
        const int out = ::open(QFile::encodeName(m_outPath).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int err = ::open(QFile::encodeName(m_errPath).constData(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int jobStatus = ::open(QFile::encodeName(m_statusPath).constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // Everything the child needs is made before the fork.
        std::vector<std::string> words{NETPHONE_CLI_BIN};
        for (const QString& a : args) words.push_back(a.toStdString());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        std::vector<std::string> env{"NETPHONE_PASSWORD=secret1"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "NETPHONE_PASSWORD=", 18) != 0) env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        m_pid = fork();
        if (m_pid == 0) {
            setsid();
            ioctl(m_terminal, TIOCSCTTY, 0);
            dup2(m_terminal, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            ::close(m_master);
            ::close(m_terminal);
            if (asJob) {
                const pid_t job = fork();
                if (job > 0) shellFor(job, jobStatus);
                setpgid(0, 0);
                ::signal(SIGTTOU, SIG_IGN);
                tcsetpgrp(STDIN_FILENO, getpid());
                ::signal(SIGTTOU, SIG_DFL);
            }
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        ::close(out);
        ::close(err);
        ::close(jobStatus);
    }
    ~CliOnTerminal() {
        if (m_pid > 0 && m_status < 0) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0) ::close(m_master);
        if (m_terminal >= 0) ::close(m_terminal);
    }
    bool started() const { return m_pid > 0; }
    void signal(int number) { ::kill(m_pid, number); }
    // The terminal's mode now.
    termios mode() const {
        termios t{};
        tcgetattr(m_terminal, &t);
        return t;
    }
    // Types the bytes on the terminal's keyboard.
    bool type(const QByteArray& bytes) {
        return ::write(m_master, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }
    bool waitForLine(const QString& line) {
        return testsupport::waitUntil([&] { return lines().contains(line) || !running(); },
                                      std::chrono::seconds(30)) &&
               lines().contains(line);
    }
    // The exit status, or -1 when the program did not exit by itself within 30 s.
    int waitForExit() {
        testsupport::waitUntil([&] { return !running(); }, std::chrono::seconds(30));
        return m_status >= 0 && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    QStringList lines() const { return read(m_outPath).split('\n', Qt::SkipEmptyParts); }
    // As a job: whether the shell has seen it stop (each stop writes a line).
    int stops() const { return read(m_statusPath).count(QStringLiteral("stopped")); }
    // As a job: `fg`.
    void continueInForeground() { ::kill(m_pid, SIGUSR1); }
    QString errors() const { return read(m_errPath); }

  private:
    bool running() {
        if (m_status >= 0) return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return true;
        m_status = status;
        return false;
    }
    static QString read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    int m_master = -1, m_terminal = -1;
    pid_t m_pid = -1;
    int m_status = -1;
    QString m_outPath, m_errPath, m_statusPath;
};

bool sameMode(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Keys typed during the call go as they are typed, after those of --dtmf, other characters
// dropped; during the call the terminal takes single keys without echo and keeps Ctrl-C.
// Ctrl-C hangs up (130). Ctrl-C with SIGTERM right behind it makes two signals: the
// second ends the process at once (128 + its number) unless the hang-up has finished by
// then (128 + the first's); which comes first is the kernel's choice. Either way the
// terminal has its mode back.
TEST_F(CliDtmfTest, TypedKeysGoAndCtrlCLeavesTheTerminalAsItWas) {
    struct Ending {
        const char* name;
        bool thenTerminate;
        std::vector<int> statuses;
    };
    for (const Ending& ending :
         {Ending{"Ctrl-C", false, {130}}, Ending{"Ctrl-C and SIGTERM", true, {143, 130}}}) {
        SCOPED_TRACE(ending.name);
        const QString before = loggedKeys(*service).keys;
        CliOnTerminal cli({"--service", service->baseUrl(), "--user", "alice_test", "--audio-out",
                           home->dir() + "/out.wav", "call", "13912345678", "--dtmf", "9",
                           "--dtmf-keys", "--seconds", "60"},
                          home->dir());
        ASSERT_TRUE(cli.started());
        const termios original = cli.mode();
        ASSERT_TRUE(cli.waitForLine("dtmf 9")) << cli.errors().toStdString();

        const termios during = cli.mode();
        EXPECT_FALSE(during.c_lflag & ICANON);
        EXPECT_FALSE(during.c_lflag & ECHO);
        EXPECT_TRUE(during.c_lflag & ISIG);

        ASSERT_TRUE(cli.type("1a2 #"));
        ASSERT_TRUE(cli.waitForLine("dtmf #")) << cli.errors().toStdString();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return loggedKeys(*service).keys.size() >= before.size() + 4; },
            std::chrono::seconds(30)))
            << service->logText().toStdString();

        ASSERT_TRUE(cli.type("\x03"));
        if (ending.thenTerminate) cli.signal(SIGTERM);
        const int status = cli.waitForExit();
        std::printf("%s: exit status %d, %s\n", ending.name, status,
                    cli.lines().contains("closed") ? "after the hang-up" : "ended at once");
        EXPECT_NE(std::find(ending.statuses.begin(), ending.statuses.end(), status),
                  ending.statuses.end())
            << status << "\n"
            << cli.errors().toStdString();
        EXPECT_TRUE(sameMode(cli.mode(), original));
        EXPECT_EQ(printedKeys(cli.lines()), "912#") << cli.lines().join('|').toStdString();
        EXPECT_TRUE(cli.lines().indexOf("dtmf 9") > cli.lines().indexOf("established"));
        EXPECT_EQ(loggedKeys(*service).keys, before + "912#");
    }
}

// Ctrl-Z during the call gives the terminal back while the program is stopped; after
// `fg` the terminal takes single keys again, and typed keys go on.
TEST_F(CliDtmfTest, CtrlZGivesTheTerminalBackUntilTheCallIsContinued) {
    const QString before = loggedKeys(*service).keys;
    CliOnTerminal cli({"--service", service->baseUrl(), "--user", "alice_test", "--audio-out",
                       home->dir() + "/out.wav", "call", "13912345678", "--dtmf", "4",
                       "--dtmf-keys", "--seconds", "60"},
                      home->dir(), true);
    ASSERT_TRUE(cli.started());
    const termios original = cli.mode();
    ASSERT_TRUE(cli.waitForLine("dtmf 4")) << cli.errors().toStdString();
    ASSERT_FALSE(cli.mode().c_lflag & ICANON) << "the job does not read the terminal";

    ASSERT_TRUE(cli.type("\x1a"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return cli.stops() == 1; }, std::chrono::seconds(30)))
        << cli.errors().toStdString();
    EXPECT_TRUE(sameMode(cli.mode(), original));

    cli.continueInForeground();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(cli.mode().c_lflag & ICANON); },
                                       std::chrono::seconds(30)));
    EXPECT_FALSE(cli.mode().c_lflag & ECHO);
    ASSERT_TRUE(cli.type("5"));
    ASSERT_TRUE(cli.waitForLine("dtmf 5")) << cli.errors().toStdString();
    ASSERT_TRUE(cli.type("\x03"));
    EXPECT_EQ(cli.waitForExit(), 130) << cli.errors().toStdString();
    EXPECT_TRUE(sameMode(cli.mode(), original));
    EXPECT_EQ(loggedKeys(*service).keys, before + "45");
}

// Keys typed before "established" go nowhere (they are not kept for later), and a call
// that ends by itself gives the terminal its mode back too.
TEST(CliDtmfOnTerminal, KeysBeforeEstablishedAreDroppedAndTheModeComesBack) {
    testsupport::app();
    ScratchHome home;
    // Answered three seconds after ringing: the key typed on "ringing" comes well before.
    ServiceProcess slow(
        {"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms", "3000"});
    ASSERT_TRUE(slow.ready());
    CliOnTerminal cli(
        {"--service", slow.baseUrl(), "--user", "alice_test", "--audio-out",
         home.dir() + "/out.wav", "call", "13912345678", "--dtmf-keys", "--seconds", "1"},
        home.dir());
    ASSERT_TRUE(cli.started());
    const termios original = cli.mode();
    ASSERT_TRUE(cli.waitForLine("ringing")) << cli.errors().toStdString();
    ASSERT_TRUE(cli.type("5"));
    EXPECT_EQ(cli.waitForExit(), 0) << cli.errors().toStdString();
    EXPECT_TRUE(cli.lines().contains("established")) << cli.lines().join('|').toStdString();
    EXPECT_EQ(printedKeys(cli.lines()), "");
    EXPECT_EQ(slow.countLogLines(" dtmf "), 0) << slow.logText().toStdString();
    EXPECT_TRUE(sameMode(cli.mode(), original));
}

}  // namespace
