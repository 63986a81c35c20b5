// A PulseAudio server of one test's own, on a socket in a folder of its own, that the test
// can kill and start again while a client uses it (the shared server of
// scripts/test-env.sh serves every other test at the same time and must stay up). It
// plays into a null sink "spk", whose monitor is the default source, kept clocked by a
// silent stream as the shared one is (scripts/lib/netphone-env.sh). Clients reach it
// through PULSE_SERVER (env()). Used on the test's thread.
#pragma once

#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <chrono>

#include "Wait.h"

class PrivateSoundServer {
  public:
    explicit PrivateSoundServer(QString dir) : m_dir(std::move(dir)) {
        QDir().mkpath(m_dir + QStringLiteral("/runtime"));
        QFile::setPermissions(m_dir + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ~PrivateSoundServer() { kill(); }
    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    static bool installed() { return !QStandardPaths::findExecutable("pulseaudio").isEmpty(); }

    // Starts the server and waits (up to 20 s) until it answers; false when it does not.
    bool start() {
        kill();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Off the test session's bus, where the shared server holds the server's name.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   QStringLiteral("unix:path=/nonexistent"));
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir + QStringLiteral("/state"));
        m_process.setProcessEnvironment(env);
        m_process.setStandardOutputFile(m_dir + QStringLiteral("/pulseaudio.log"),
                                        QIODevice::Append);
        m_process.setStandardErrorFile(m_dir + QStringLiteral("/pulseaudio.log"),
                                       QIODevice::Append);
        m_process.start(
            QStringLiteral("pulseaudio"),
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket(),
             "--load=module-null-sink sink_name=spk rate=48000 channels=1",
             "--load=module-always-sink"});
        if (!m_process.waitForStarted(10000)) return false;
        if (!testsupport::waitUntil([&] { return pactl({"info"}); }, std::chrono::seconds(20),
                                    std::chrono::milliseconds(50)))
            return false;
        if (!pactl({"set-default-source", "spk.monitor"})) return false;
        // The clock stream, and the wait until the sink runs on it.
        m_clock.setProcessEnvironment(this->env());
        m_clock.setStandardInputFile(QStringLiteral("/dev/zero"));
        m_clock.setStandardOutputFile(QProcess::nullDevice());
        m_clock.setStandardErrorFile(QProcess::nullDevice());
        m_clock.start(QStringLiteral("pacat"),
                      {"--playback", "--device=spk", "--rate=8000", "--channels=1",
                       "--format=s16le", "--latency-msec=20", "--stream-name=sound card clock"});
        QProcess running;
        running.setProcessEnvironment(this->env());
        running.start(QStringLiteral("sh"),
                      {"-c",
                       "timeout 5 parec --device=spk.monitor --rate=8000 --channels=1 "
                       "--format=s16le --latency-msec=20 2>/dev/null | head -c 320 "
                       ">/dev/null"});
        running.waitForFinished(10000);
        return true;
    }
    // Ends the server at once, as a crash would (SIGKILL).
    void kill() {
        if (m_clock.state() != QProcess::NotRunning) {
            m_clock.kill();
            m_clock.waitForFinished(5000);
        }
        if (m_process.state() == QProcess::NotRunning) return;
        ::kill(static_cast<pid_t>(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }

    // The environment of a client of this server.
    QProcessEnvironment env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket());
        return env;
    }

  private:
    QString socket() const { return m_dir + QStringLiteral("/native"); }
    bool pactl(const QStringList& args) const {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start(QStringLiteral("pactl"), args);
        return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
               p.exitCode() == 0;
    }

    QString m_dir;
    QProcess m_process;
    QProcess m_clock;  // the silent stream that keeps the sink clocked
};
