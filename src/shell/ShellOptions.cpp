#include "ShellOptions.h"

#include <QDir>
#include <QFile>

#include "CallManager.h"
#include "Log.h"
#include "SoundPlayMixer.h"
#include "UserInfoManager.h"

const char* ShellOptions::usage() {
    return "usage: netphone [--service URL] [--audio-in FILE.wav] [--audio-out FILE.wav]\n"
           "  --service URL       the service's HTTP address for this run (also\n"
           "                      NETPHONE_SERVICE_URL)\n"
           "  --audio-in FILE     play this WAV file as the microphone during calls\n"
           "  --audio-out FILE    record what calls play to this WAV file\n";
}

std::optional<ShellOptions> ShellOptions::parse(const QStringList& args, QString& problem) {
    ShellOptions o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&](QString& into, const char* what) {
            if (i + 1 >= args.size() || args[i + 1].isEmpty()) {
                problem = QString::fromLatin1(what);
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == QLatin1String("--service")) {
            if (!value(o.service, "--service needs a URL")) return std::nullopt;
        } else if (a == QLatin1String("--audio-in")) {
            if (!value(o.audioIn, "--audio-in needs a file")) return std::nullopt;
        } else if (a == QLatin1String("--audio-out")) {
            if (!value(o.audioOut, "--audio-out needs a file")) return std::nullopt;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else {
            problem = QStringLiteral("unknown option %1").arg(a);
            return std::nullopt;
        }
    }
    return o;
}

void ShellOptions::apply() const {
    routeDiagnosticLog();
    if (!service.isEmpty()) UserInfoManager::setDomainOverride(service);
    if (!audioIn.isEmpty() || !audioOut.isEmpty()) {
        CallManager::setAudioSettings(
            AudioSettings::files(audioIn.toStdString(), audioOut.toStdString()));
        // Key tones then go to a file device that discards them, beside the call's files.
        SoundPlayMixer::sharedInstance()->setAudioSettings(AudioSettings::files({}, {}));
    } else {
        CallManager::setAudioSettings(AudioSettings::portAudio());
    }
}

void ShellOptions::routeDiagnosticLog() {
    // NETPHONE_VERBOSE=1 keeps every line on stderr, as a developer wants it.
    if (qEnvironmentVariable("NETPHONE_VERBOSE") == QLatin1String("1")) return;
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QByteArray path = QFile::encodeName(state + QStringLiteral("/netphone/netphone.log"));
    if (!diagLogToFile(path.constData(), kLogFileBytes, kLogFilesKept))
        diagWarn("netphone: the diagnostic log cannot be written to " + path.toStdString() +
                 "; it stays on stderr");
}
