// One client per user profile, with the real netphone binary as the later start: what a
// second start hands over (the window, a tel: or callto: link's number) and that it then
// ends; a link it refuses; two starts 20 ms apart leaving one client; a client killed
// without cleaning up replaced by the next start; a lock holder that does not answer; and
// that a later start never takes the running client's socket away. And what a start
// without any display answers: --help and --version, and a clear word for the rest.
#include <signal.h>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <memory>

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
    void twoStartsAtOnceLeaveOneClient();
    void killedClientIsReplaced();
    void holderThatDoesNotAnswer();
    void badRequestsAreDropped();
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
