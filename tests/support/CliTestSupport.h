// Running netphone-cli from the end-to-end and fault tests: one run to its end (runCli),
// or a run the test watches line by line and can signal (CliProcess), and a fixture with a
// service holding the test account (CliServiceTest). Used on the test's thread.
#pragma once

#include <signal.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <memory>

#include "CallTestSupport.h"
#include "ScratchHome.h"
#include "ServiceHarness.h"

namespace clitest {

// The test account's password as --password-stdin reads it.
inline const QByteArray kPassword = "secret1\n";

// Options that log in as the test account at the service `url`, the password read from
// standard input.
inline QStringList account(const QString& url) {
    return {"--service", url, "--user", "alice_test", "--password-stdin"};
}

struct CliRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

inline CliRun runCli(const QStringList& args, const QByteArray& stdinText = {},
                     int timeoutMs = 60000,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProgram(QStringLiteral(NETPHONE_CLI_BIN));
    p.setArguments(args);
    p.setProcessEnvironment(env);
    p.start();
    CliRun r;
    if (!p.waitForStarted(10000)) return r;
    p.write(stdinText);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    r.errors = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A netphone-cli process that runs while the test looks at its lines.
class CliProcess {
  public:
    CliProcess(const QStringList& args, const QByteArray& stdinText,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        m_process.setProgram(QStringLiteral(NETPHONE_CLI_BIN));
        m_process.setArguments(args);
        m_process.setProcessEnvironment(env);
        m_process.start();
        m_clock.start();
        if (!m_process.waitForStarted(10000)) return;
        m_process.write(stdinText);
        m_process.closeWriteChannel();
    }
    ~CliProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Waits until the program has printed the line; false at the deadline or its end.
    bool waitForLine(const QString& line, int timeoutMs = 30000) {
        return testsupport::waitEvents(
                   [&] {
                       read();
                       return m_lines.contains(line) || m_process.state() == QProcess::NotRunning;
                   },
                   timeoutMs) &&
               m_lines.contains(line);
    }
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    // Waits for the end; the exit status, or -1 when it did not end normally in time.
    int waitForExit(int timeoutMs = 30000) {
        if (!m_process.waitForFinished(timeoutMs)) return -1;
        read();
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    const QStringList& lines() const { return m_lines; }
    const QString& errors() const { return m_errors; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }

  private:
    void read() {
        m_pending += m_process.readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_pending.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_pending.left(nl)));
            m_pending.remove(0, nl + 1);
        }
    }
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_pending;
    QStringList m_lines;
    QString m_errors;
};

// A scratch home and a netphone-service holding the test account at 5.00, whose calls ring
// for 100 ms, are answered after 200 ms and cost 0.10 a minute.
class CliServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::app();
        home = std::make_unique<ScratchHome>();
        service = std::make_unique<ServiceProcess>(
            QStringList{"--account", "alice_test:secret1:5.00", "--ring-ms", "100", "--answer-ms",
                        "200", "--rate", "0.10"});
        ASSERT_TRUE(service->ready());
    }
    QStringList account() const { return clitest::account(service->baseUrl()); }
    static QStringList account(const QString& url) { return clitest::account(url); }

    std::unique_ptr<ScratchHome> home;
    std::unique_ptr<ServiceProcess> service;
};

}  // namespace clitest
