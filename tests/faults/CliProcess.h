// netphone-cli as a child process whose output lines the test can wait for while the
// call runs (the end-to-end test's runner only waits for the end).
#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace faulttest {

class CliProcess {
  public:
    CliProcess(const QStringList& args, const QByteArray& stdinText,
               const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        m_process.setProgram(QStringLiteral(NETPHONE_CLI_BIN));
        m_process.setArguments(args);
        m_process.setProcessEnvironment(env);
        m_process.start();
        if (!m_process.waitForStarted(10000)) return;
        m_process.write(stdinText);
        m_process.waitForBytesWritten(5000);
        m_process.closeWriteChannel();
    }
    ~CliProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits until a stdout line equals the text (or the process ends).
    bool waitForLine(const QString& line, int timeoutMs) {
        QElapsedTimer clock;
        clock.start();
        while (!lines().contains(line)) {
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning) {
                read();
                return lines().contains(line);
            }
            m_process.waitForReadyRead(100);
            read();
        }
        return true;
    }
    // Waits for the end: the exit status, or -1 when it did not end in time (it is then
    // killed) or crashed.
    int finish(int timeoutMs) {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs)) {
            m_process.kill();
            m_process.waitForFinished(5000);
            read();
            return -1;
        }
        read();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    QStringList lines() const { return QString::fromUtf8(m_out).split('\n', Qt::SkipEmptyParts); }
    QString errors() const { return QString::fromUtf8(m_err); }

  private:
    void read() {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }
    QProcess m_process;
    QByteArray m_out, m_err;
};

}  // namespace faulttest
