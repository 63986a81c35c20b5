// One client per user profile, with the real netphone binary as the later start: what a
// second start hands over (the window, a tel: or callto: link's number) and that it then
// ends; a link it refuses; two starts 20 ms apart leaving one client; a client killed
// without cleaning up replaced by the next start; a lock holder that does not answer; and
// that a later start never takes the running client's socket away. And what a start
// without any display answers: --help and --version, and a clear word for the rest.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ScratchHome.h"
#include "SingleInstance.h"

namespace {

// The binary under test, started as a user would (offscreen, in this test's home).
// `lang`, when given, is the client's LANG (and the other language variables are unset).
std::unique_ptr<QProcess> startClient(const QStringList& args, const QString& lang = {}) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(QStringLiteral(NETPHONE_BIN));
    // Nothing listens on the discard port: the bulletin request fails at once.
    p->setArguments(QStringList{QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9")} +
                    args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!lang.isEmpty()) {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), lang);
    }
    p->setProcessEnvironment(env);
    p->start();
    return p;
}

bool canConnect() {
    QLocalSocket socket;
    socket.connectToServer(SingleInstance::socketPath());
    return socket.waitForConnected(2000);
}

}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void secondStartHandsOver_data();
    void secondStartHandsOver();
    void refusedLinkIsAUsageError();
    void refusedLinkPrintsNoControlCharacter_data();
    void refusedLinkPrintsNoControlCharacter();
    void twoStartsAtOnceLeaveOneClient();
    void killedClientIsReplaced();
    void holderThatDoesNotAnswer();
    void badRequestsAreDropped();
    void listenerSurvivesTheFileLimit();
    void aCrowdOfIdleConnectionsLeavesALaterStartThrough();
    void refusalsAreLoggedOncePerConnection();
    void withoutADisplay_data();
    void withoutADisplay();

  private:
    std::unique_ptr<ScratchHome> m_home;
};

void SingleInstanceTest::init() {
    // A profile of its own per case: its own lock and socket.
    m_home = std::make_unique<ScratchHome>();
}

void SingleInstanceTest::cleanup() {
    m_home.reset();
}

void SingleInstanceTest::secondStartHandsOver_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("number");  // empty: only the window is asked for
    QTest::newRow("no link: the window") << QStringList{} << QString();
    QTest::newRow("tel:") << QStringList{QStringLiteral("tel:+86-139-1234-5678")}
                          << QStringLiteral("+86-139-1234-5678");
    QTest::newRow("callto:// percent-encoded")
        << QStringList{QStringLiteral("callto://%2B86%20139%201234%205678")}
        << QStringLiteral("+86 139 1234 5678");
    QTest::newRow("tel: with phone-context")
        << QStringList{QStringLiteral("tel:8765-4321;phone-context=+86-10")}
        << QStringLiteral("8765-4321");
}

void SingleInstanceTest::secondStartHandsOver() {
    QFETCH(QStringList, args);
    QFETCH(QString, number);
    SingleInstance first;
    QCOMPARE(first.start(QString(), 1000), SingleInstance::Start::First);
    QVERIFY(QFile::exists(SingleInstance::socketPath()));
    QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
    QSignalSpy dial(&first, &SingleInstance::dialRequested);

    const auto second = startClient(args);
    QVERIFY(second->waitForFinished(20000));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    if (number.isEmpty()) {
        QVERIFY(reopen.count() == 1 || reopen.wait(5000));
        QCOMPARE(dial.count(), 0);
    } else {
        QVERIFY(dial.count() == 1 || dial.wait(5000));
        QCOMPARE(dial.first().first().toString(), number);
        QCOMPARE(reopen.count(), 0);
    }
    // The later start left the client's socket as it was.
    QVERIFY(QFile::exists(SingleInstance::socketPath()));
    QVERIFY(canConnect());
}

void SingleInstanceTest::refusedLinkIsAUsageError() {
    SingleInstance first;
    QCOMPARE(first.start(QString(), 1000), SingleInstance::Start::First);
    QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
    QSignalSpy dial(&first, &SingleInstance::dialRequested);
    // The refusal in the user's language (Chinese by default, English under an English
    // locale); the usage text is the same in both.
    const struct {
        QString lang, refusal;
    } languages[] = {
        {QStringLiteral("C.UTF-8"), QStringLiteral("tel:1-800-FLOWERS 不是电话号码（其中有“F”）")},
        {QStringLiteral("zh_CN.UTF-8"),
         QStringLiteral("tel:1-800-FLOWERS 不是电话号码（其中有“F”）")},
        {QStringLiteral("en_US.UTF-8"),
         QStringLiteral("tel:1-800-FLOWERS is no telephone number (it holds \"F\")")},
    };
    for (const auto& language : languages) {
        const auto second = startClient({QStringLiteral("tel:1-800-FLOWERS")}, language.lang);
        QVERIFY(second->waitForFinished(20000));
        QCOMPARE(second->exitCode(), 2);
        const QString err = QString::fromUtf8(second->readAllStandardError());
        QVERIFY2(err.contains(language.refusal), qPrintable(language.lang + u'\n' + err));
        QVERIFY2(err.contains(QStringLiteral("usage: netphone")), qPrintable(err));
    }
    // Nothing reached the client: a later request is the first it gets.
    const auto third = startClient({});
    QVERIFY(third->waitForFinished(20000));
    QVERIFY(reopen.wait(5000) || reopen.count() == 1);
    QCOMPARE(dial.count(), 0);
}

void SingleInstanceTest::refusedLinkPrintsNoControlCharacter_data() {
    QTest::addColumn<QString>("link");
    QTest::newRow("an escape sequence") << QStringLiteral("tel:%1b]0;PWNED");
    QTest::newRow("a line break") << QStringLiteral("tel:12%0a3");
    QTest::newRow("a bidi override") << QStringLiteral("tel:12%e2%80%ae3");
}

// The refusal names the decoded character as one line of plain text.
void SingleInstanceTest::refusedLinkPrintsNoControlCharacter() {
    QFETCH(QString, link);
    const auto p = startClient({link});
    QVERIFY(p->waitForFinished(20000));
    QCOMPARE(p->exitCode(), 2);
    const QString err = QString::fromUtf8(p->readAllStandardError());
    const QString first = err.section(u'\n', 0, 0);
    QVERIFY2(first.contains(link + QStringLiteral(" 不是电话号码")), qPrintable(err));
    QVERIFY2(err.section(u'\n', 1, 1).startsWith(QStringLiteral("usage: netphone")),
             qPrintable(err));
    for (const QChar c : err)
        QVERIFY2(c == u'\n' || (c >= u' ' && c != QChar(0x7f) && c != QChar(0x202e)),
                 qPrintable(QStringLiteral("U+%1 in: %2").arg(c.unicode(), 4, 16).arg(err)));
}

void SingleInstanceTest::twoStartsAtOnceLeaveOneClient() {
    const auto a = startClient({});
    QTest::qWait(20);
    const auto b = startClient({QStringLiteral("tel:5007")});
    // One of them hands over and ends with 0; the other stays the client.
    QProcess* ended = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (a->state() == QProcess::NotRunning) ended = a.get();
            if (b->state() == QProcess::NotRunning) ended = b.get();
            return ended != nullptr;
        },
        20000));
    QProcess* client = ended == a.get() ? b.get() : a.get();
    QCOMPARE(ended->exitCode(), 0);
    QVERIFY2(client->state() == QProcess::Running,
             qPrintable(QString::fromUtf8(client->readAllStandardError())));
    QVERIFY(canConnect());
    QVERIFY(SingleInstance::holderPid() == client->processId());
    client->terminate();
    QVERIFY(client->waitForFinished(20000));
}

void SingleInstanceTest::killedClientIsReplaced() {
    const auto old = startClient({});
    QVERIFY(QTest::qWaitFor([] { return canConnect(); }, 20000));
    ::kill(static_cast<pid_t>(old->processId()), SIGKILL);
    QVERIFY(old->waitForFinished(10000));
    // Its lock and socket are left behind; the next start takes both over.
    QVERIFY(QFile::exists(SingleInstance::lockPath()));
    QVERIFY(QFile::exists(SingleInstance::socketPath()));
    SingleInstance next;
    QCOMPARE(next.start(QString(), 5000), SingleInstance::Start::First);
    QVERIFY(canConnect());
}

void SingleInstanceTest::holderThatDoesNotAnswer() {
    // A holder of the lock that never listens: the later start says so and ends.
    QLockFile lock(SingleInstance::lockPath());
    QVERIFY(lock.tryLock(0));
    const auto second = startClient({QStringLiteral("tel:5007")});
    QVERIFY(second->waitForFinished(30000));
    QCOMPARE(second->exitCode(), 1);
    const QString err = QString::fromUtf8(second->readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("does not answer")), qPrintable(err));
    QVERIFY2(err.contains(QString::number(QCoreApplication::applicationPid())), qPrintable(err));
}

void SingleInstanceTest::badRequestsAreDropped() {
    SingleInstance first;
    QCOMPARE(first.start(QString(), 1000), SingleInstance::Start::First);
    QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
    QSignalSpy dial(&first, &SingleInstance::dialRequested);
    // An unknown request, a number that is none, and a line that never ends.
    QLocalSocket peer;
    peer.connectToServer(SingleInstance::socketPath());
    QVERIFY(peer.waitForConnected(2000));
    peer.write("open /etc/passwd\ndial 139;rm -rf\ndial 1-800-FLOWERS\n");
    peer.write(QByteArray(4096, '1'));
    QVERIFY(peer.waitForBytesWritten(2000) || peer.bytesToWrite() == 0);
    // The over-long line ends the connection.
    QVERIFY(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; }, 10000));
    QCOMPARE(reopen.count(), 0);
    QCOMPARE(dial.count(), 0);
    // The client still serves a later start.
    const auto later = startClient({QStringLiteral("tel:5007")});
    QVERIFY(later->waitForFinished(20000));
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(dial.count() == 1 || dial.wait(5000));
    QCOMPARE(dial.first().first().toString(), QStringLiteral("5007"));
}

namespace {

// A child process that holds `count` connections to the socket (as many as the backlog
// takes) for `holdMs`, then ends. Returns its pid.
pid_t holdConnections(int count, int holdMs) {
    const QByteArray name = QFile::encodeName(SingleInstance::socketPath());
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.constData(), std::size_t(name.size()));
    for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ::usleep(useconds_t(holdMs) * 1000);
    ::_exit(0);
}

int openDescriptors() {
    int n = 0;
    for (int fd = 0; fd < 65536; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
    return n;
}

// What the process writes to stderr (where the diagnostic log goes here) while it runs.
class StderrCapture {
  public:
    StderrCapture() : m_file(QDir::tempPath() + QStringLiteral("/netphone-stderr-XXXXXX")) {
        m_file.open();
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QString restore() {
        if (m_saved >= 0) {
            ::dup2(m_saved, STDERR_FILENO);
            ::close(m_saved);
            m_saved = -1;
        }
        QFile f(m_file.fileName());
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

  private:
    QTemporaryFile m_file;
    int m_saved = -1;
};

}  // namespace

// At its file limit the client cannot accept a connection: it keeps listening, and once
// the crowd has gone a later start reaches it.
void SingleInstanceTest::listenerSurvivesTheFileLimit() {
    SingleInstance first;
    QCOMPARE(first.start(QString(), 1000), SingleInstance::Start::First);
    QSignalSpy dial(&first, &SingleInstance::dialRequested);
    rlimit saved{};
    QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const pid_t crowd = holdConnections(1100, 3000);
    QVERIFY(crowd > 0);
    // Room for three more descriptors only.
    rlimit low = saved;
    low.rlim_cur = rlim_t(openDescriptors() + 3);
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
    StderrCapture log;
    QTest::qWait(4000);  // the crowd comes, meets the limit, and goes
    int status = 0;
    QCOMPARE(::waitpid(crowd, &status, 0), crowd);
    QTest::qWait(2500);  // what it left is closed as idle
    QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    const QString text = log.restore();
    QVERIFY2(text.count(QStringLiteral("out of descriptors")) == 1, qPrintable(text));

    const auto later = startClient({QStringLiteral("tel:5007")});
    QVERIFY(later->waitForFinished(20000));
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(dial.count() == 1 || dial.wait(5000));
    QCOMPARE(dial.first().first().toString(), QStringLiteral("5007"));
}

// Forty connections that say nothing: at most kMaxHandOvers are taken at once, each closed
// after kIdleMs, and a later start gets through.
void SingleInstanceTest::aCrowdOfIdleConnectionsLeavesALaterStartThrough() {
    SingleInstance first;
    QCOMPARE(first.start(QString(), 1000), SingleInstance::Start::First);
    QSignalSpy dial(&first, &SingleInstance::dialRequested);
    std::vector<std::unique_ptr<QLocalSocket>> crowd;
    for (int i = 0; i < 40; ++i) {
        crowd.push_back(std::make_unique<QLocalSocket>());
        crowd.back()->connectToServer(SingleInstance::socketPath());
    }
    QTest::qWait(200);
    const auto later = startClient({QStringLiteral("tel:5007")});
    QVERIFY(QTest::qWaitFor([&] { return later->state() == QProcess::NotRunning; }, 20000));
    QCOMPARE(later->exitCode(), 0);
    QVERIFY(dial.count() == 1 || dial.wait(5000));
    // The idle ones were closed.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return std::all_of(crowd.begin(), crowd.end(), [](const auto& c) {
                return c->state() == QLocalSocket::UnconnectedState;
            });
        },
        20000));
}

// 100,000 empty lines on one connection: one line in the log.
void SingleInstanceTest::refusalsAreLoggedOncePerConnection() {
    SingleInstance first;
    QCOMPARE(first.start(QString(), 1000), SingleInstance::Start::First);
    QSignalSpy reopen(&first, &SingleInstance::reopenRequested);
    StderrCapture log;
    QLocalSocket peer;
    peer.connectToServer(SingleInstance::socketPath());
    QVERIFY(peer.waitForConnected(2000));
    peer.write(QByteArray(100000, '\n') + "show\n");
    QVERIFY(QTest::qWaitFor([&] { return reopen.count() == 1; }, 20000));
    const QString text = log.restore();
    QCOMPARE(text.count(QStringLiteral("unknown request")), 1);
}

void SingleInstanceTest::withoutADisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutStart");
    QTest::addColumn<QString>("stderrPart");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("usage: netphone ") << QString();
    QTest::newRow("-h after an option")
        << QStringList{QStringLiteral("--service"), QStringLiteral("http://127.0.0.1:9"),
                       QStringLiteral("-h")}
        << 0 << QStringLiteral("usage: netphone ") << QString();
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("netphone 1.") << QString();
    QTest::newRow("a plain start") << QStringList{QStringLiteral("tel:5007")} << 1 << QString()
                                   << QStringLiteral("no display");
}

void SingleInstanceTest::withoutADisplay() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutStart);
    QFETCH(QString, stderrPart);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(NETPHONE_BIN), args);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), exitCode);
    QVERIFY2(out.startsWith(stdoutStart), qPrintable(out));
    QVERIFY2(err.contains(stderrPart), qPrintable(err));
    // Nothing was locked or listened on for it.
    QVERIFY(!QFile::exists(SingleInstance::socketPath()));
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
