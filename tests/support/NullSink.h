// A second PulseAudio null sink for the device tests (inside scripts/test-env.sh): loaded
// at construction, reachable by PortAudio through two ALSA PCMs that it writes into
// ~/.asoundrc (NAME plays into the sink, NAME_mic records its monitor), unloaded at
// destruction unless the test unloaded it already. ALSA's pulse plugin lists only the
// PCMs of the configuration, never the server's sinks one by one, hence the PCMs. Write
// them before PortAudio first reads the configuration in the process.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class NullSink {
  public:
    explicit NullSink(QString name) : m_name(std::move(name)) {
        bool ok = false;
        m_module = pactl(
            {"load-module", "module-null-sink", "sink_name=" + m_name, "rate=48000", "channels=1"},
            &ok);
        if (!ok) {
            m_module.clear();
            return;
        }
        QFile rc(QDir(qEnvironmentVariable("HOME")).filePath(QStringLiteral(".asoundrc")));
        m_ok = rc.open(QIODevice::WriteOnly) &&
               rc.write(QStringLiteral("pcm.!default { type pulse }\nctl.!default { type pulse }\n"
                                       "pcm.%1 { type pulse\n device %1 }\n"
                                       "pcm.%1_mic { type pulse\n device %1.monitor }\n")
                            .arg(m_name)
                            .toUtf8()) > 0;
    }
    ~NullSink() { unload(); }
    NullSink(const NullSink&) = delete;
    NullSink& operator=(const NullSink&) = delete;

    bool ok() const { return m_ok; }
    // The PortAudio device names of the sink and of its monitor.
    QString output() const { return m_name; }
    QString input() const { return m_name + QStringLiteral("_mic"); }
    // Takes the sink away (as a device unplugged); true when it was there.
    bool unload() {
        if (m_module.isEmpty()) return false;
        bool ok = false;
        pactl({"unload-module", m_module}, &ok);
        m_module.clear();
        return ok;
    }

    // Whether a sound server answers.
    static bool available() {
        bool ok = false;
        pactl({"info"}, &ok);
        return ok;
    }
    // The index of the named sink or source ("sinks", "sources"), or an empty text.
    static QString indexOf(const char* kind, const QString& name) {
        for (const QString& line : pactl({"list", "short", kind}).split('\n')) {
            const QStringList f = line.split('\t');
            if (f.size() > 1 && f[1] == name) return f[0];
        }
        return {};
    }
    // Whether a stream of this process ("sink-inputs", "source-outputs") runs on the sink
    // or source of that index.
    static bool streamOn(const char* kind, const QString& index) {
        return ownStreamDevices(kind).contains(index);
    }
    // Streams of this process on the server. Other test processes open and close streams
    // on the same server at any time, so only this process's own are counted.
    static int streams(const char* kind) { return int(ownStreamDevices(kind).size()); }

    static QString pactl(const QStringList& args, bool* ok = nullptr) {
        QProcess p;
        // The listings are parsed: their labels must not be translated.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("pactl"), args);
        const bool done = p.waitForFinished(10000);
        if (ok) *ok = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    // The streams of this process ("sink-inputs", "source-outputs"), each as its
    // properties ("media.role" -> "phone", ...) plus "device": the index of its sink or
    // source. Read from the long listing: a "Sink Input #N" / "Source Output #N" block
    // names its device as "Sink: I" / "Source: I", its properties as KEY = "VALUE", and
    // its process as application.process.id.
    static QList<QMap<QString, QString>> ownStreams(const char* kind) {
        const QString pid = QString::number(QCoreApplication::applicationPid());
        const QString deviceKey =
            qstrcmp(kind, "sink-inputs") == 0 ? QStringLiteral("Sink:") : QStringLiteral("Source:");
        QList<QMap<QString, QString>> out;
        QMap<QString, QString> stream;
        auto finish = [&] {
            if (stream.value(QStringLiteral("application.process.id")) == pid) out << stream;
            stream.clear();
        };
        for (const QString& raw : pactl({"list", kind}).split('\n')) {
            const QString line = raw.trimmed();
            if (!raw.startsWith('\t') && !line.isEmpty()) {
                finish();  // a new block
            } else if (line.startsWith(deviceKey)) {
                stream.insert(QStringLiteral("device"), line.mid(deviceKey.size()).trimmed());
            } else if (const int eq = line.indexOf(QStringLiteral(" = \"")); eq > 0) {
                QString value = line.mid(eq + 4);
                if (value.endsWith('"')) value.chop(1);
                stream.insert(line.left(eq), value);
            }
        }
        finish();
        return out;
    }

  private:
    static QStringList ownStreamDevices(const char* kind) {
        QStringList out;
        for (const auto& stream : ownStreams(kind)) out << stream.value(QStringLiteral("device"));
        return out;
    }

    QString m_name;
    QString m_module;
    bool m_ok = false;
};
