/*
 * Turns the command line into settings for one run and applies them. earlyAnswer scans the raw
 * argv for help or version requests and needs no application object; parse reads the full list
 * into a ShellOptions, sending telephone links through numberFromLink; apply then hands the log,
 * service address and audio choices to the parts that use them. Failures in parse and
 * numberFromLink come back as an empty optional with the reason in `problem`, which is written
 * only then. The dial number, help and version are merely stored, and apply does not act on them.
 */
#include "ShellOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cctype>
#include <cstring>

#include "BuildConfig.h"
#include "CallManager.h"
#include "CallPlacement.h"
#include "Log.h"
#include "SoundPlayMixer.h"
#include "UserInfoManager.h"

namespace {

// The schemes of telephone links, lower case, with their colon.
constexpr const char* kLinkSchemes[] = {"tel:", "callto:"};

// The longest link number taken: as many characters as the number field holds, so that a
// link's number is never cut there.
constexpr int kMaxLinkNumber = Session::kMaxNumberChars;

// Only ASCII digits pass, unlike QChar::isDigit, which also accepts the digits of other scripts.
bool isTelephoneCharacter(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || QStringView(u"*#+-() ").contains(c);
}

// Decodes %XY sequences into bytes and the bytes as UTF-8; no value for a broken sequence.
std::optional<QString> percentDecoded(const QString& text) {
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes += raw[i];
            continue;
        }
        // Both hex digits must follow the percent sign, so "%2" at the end of the text is broken.
        // They are checked here because toInt alone would also accept a sign, as in "%+5".
        if (i + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(raw[i + 2])))
            return std::nullopt;
        // "%2B" becomes 0x2B, a plus sign. Decoding happens once: "%252B" yields the text "%2B",
        // whose percent sign numberFromLink then refuses.
        const int value = raw.mid(i + 1, 2).toInt(nullptr, 16);
        bytes += static_cast<char>(value);
        i += 2;
    }
    // Converted only when all bytes are together, since one character may be spread over several
    // escapes. Invalid UTF-8 turns into replacement characters, which are no telephone characters.
    return QString::fromUtf8(bytes);
}

}  // namespace

// Must stay plain ASCII, because earlyAnswer converts it with fromLatin1.
const char* ShellOptions::usage() {
    return "usage: netphone [--service URL] [--audio-in FILE.wav] [--audio-out FILE.wav]\n"
           "                [tel:NUMBER | callto:NUMBER]\n"
           "  --service URL       the service's HTTP address for this run (also\n"
           "                      NETPHONE_SERVICE_URL)\n"
           "  --audio-in FILE     play this WAV file as the microphone during calls\n"
           "  --audio-out FILE    record what calls play to this WAV file\n"
           "  tel:NUMBER          put NUMBER into the Dial page's number field (after the\n"
           "                      login); it is called only when you press call or Enter\n"
           "  --version           print the version and exit\n"
           "  --help              print this help and exit\n"
           "One netphone runs per user profile: a second start hands its link to the\n"
           "running one, brings its window forward and ends.\n";
}

QString ShellOptions::versionLine() {
    return QStringLiteral("netphone %1").arg(QString::fromLatin1(BuildConfig::kVersion));
}

// The first help or version option decides, and unknown arguments are passed over without
// complaint. The word after a value option is skipped as parse would consume it: "--service
// --help" gives no answer here, and parse takes "--help" as the URL.
std::optional<QString> ShellOptions::earlyAnswer(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
            return QString::fromLatin1(usage());
        if (std::strcmp(a, "--version") == 0) return versionLine() + u'\n';
        // The values of the options that take one are no option themselves.
        if (std::strcmp(a, "--service") == 0 || std::strcmp(a, "--audio-in") == 0 ||
            std::strcmp(a, "--audio-out") == 0)
            ++i;
    }
    return std::nullopt;
}

bool ShellOptions::isLink(const QString& argument) {
    for (const char* scheme : kLinkSchemes)
        if (argument.startsWith(QLatin1String(scheme), Qt::CaseInsensitive)) return true;
    return false;
}

// Expects a link that isLink accepts; for other text `rest` stays empty and the result is the "no
// number" problem. For example, "tel:%2B12-34;ext=5" loses its scheme, is cut to "%2B12-34" and
// decodes to "+12-34". Hyphens, inner spaces and brackets stay in the result.
std::optional<QString> ShellOptions::numberFromLink(const QString& link, QString& problem) {
    QString rest;
    for (const char* scheme : kLinkSchemes)
        if (link.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            rest = link.mid(static_cast<qsizetype>(std::strlen(scheme)));
    if (rest.startsWith(QLatin1String("//"))) rest.remove(0, 2);
    // Parameters (";phone-context=...", ";ext=...") and a query end the number.
    const qsizetype end = rest.indexOf(QRegularExpression(QStringLiteral("[;?]")));
    if (end >= 0) rest.truncate(end);
    // Decoded only after the cut, so an escaped semicolon (%3B) does not end the number; it
    // decodes to a character that the check below refuses.
    std::optional<QString> number = percentDecoded(rest);
    if (!number) {
        problem = QCoreApplication::translate("ShellOptions", "%1：百分号编码有误").arg(link);
        return std::nullopt;
    }
    // Dots are dropped as mere separators, before the emptiness and length checks, so they do not
    // count towards the limit and "tel:..." holds no number.
    number->remove(QLatin1Char('.'));
    *number = number->trimmed();
    if (number->isEmpty()) {
        problem = QCoreApplication::translate("ShellOptions", "%1 中没有号码").arg(link);
        return std::nullopt;
    }
    if (number->size() > kMaxLinkNumber) {
        problem = QCoreApplication::translate("ShellOptions", "链接中的号码超过 %1 个字符")
                      .arg(kMaxLinkNumber);
        return std::nullopt;
    }
    for (QChar c : *number) {
        if (!isTelephoneCharacter(c)) {
            // Both values go into one arg() call, which replaces the markers in a single pass.
            // With chained calls, a "%2" inside the link, as in "%2B", would be taken for the
            // second marker.
            problem = QCoreApplication::translate("ShellOptions", "%1 不是电话号码（其中有“%2”）")
                          .arg(link, QString(c));
            return std::nullopt;
        }
    }
    return number;
}

// Stops at the first error. An option given again overwrites its earlier value, while a second
// link is an error. Help and version only set flags, so the arguments after them must still be
// valid.
std::optional<ShellOptions> ShellOptions::parse(const QStringList& args, QString& problem) {
    ShellOptions o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // Captures `i` by reference, so taking a value also moves the loop past it. An empty value
        // counts as missing.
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
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (isLink(a)) {
            // An empty dialNumber means that no link came before, since numberFromLink never
            // returns an empty number.
            if (!o.dialNumber.isEmpty()) {
                problem = QCoreApplication::translate("ShellOptions", "一次只能给一个链接");
                return std::nullopt;
            }
            const std::optional<QString> number = numberFromLink(a, problem);
            if (!number) return std::nullopt;
            o.dialNumber = *number;
        } else {
            problem = QStringLiteral("unknown option %1").arg(a);
            return std::nullopt;
        }
    }
    return o;
}

// The log is routed first, so diagnostics from the later steps already go to its new place. An
// empty service leaves the address alone.
void ShellOptions::apply() const {
    routeDiagnosticLog();
    if (!service.isEmpty()) UserInfoManager::setDomainOverride(service);
    // One file is enough to take calls off PortAudio in both directions; the other path is then
    // passed on empty.
    if (!audioIn.isEmpty() || !audioOut.isEmpty()) {
        CallManager::setAudioSettings(
            AudioSettings::files(audioIn.toStdString(), audioOut.toStdString()));
        // Key tones then go to a file device that discards them, beside the call's files.
        SoundPlayMixer::sharedInstance()->setAudioSettings(AudioSettings::files({}, {}));
    } else {
        CallManager::setAudioSettings(AudioSettings::portAudio());
    }
}

// Only the exact value "1" keeps the log on stderr; "true" or "yes" does not.
void ShellOptions::routeDiagnosticLog() {
    // NETPHONE_VERBOSE=1 keeps every line on stderr, as a developer wants it.
    if (qEnvironmentVariable("NETPHONE_VERBOSE") == QLatin1String("1")) return;
    // The XDG base directory rules call for absolute paths, so a relative value is treated like an
    // unset one. With neither usable, a home of /home/u gives
    // /home/u/.local/state/netphone/netphone.log.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    const QByteArray path = QFile::encodeName(state + QStringLiteral("/netphone/netphone.log"));
    // A log file that cannot be opened does not stop the start: the warning goes out and apply
    // carries on.
    if (!diagLogToFile(path.constData(), kLogFileBytes, kLogFilesKept))
        diagWarn("netphone: the diagnostic log cannot be written to " + path.toStdString() +
                 "; it stays on stderr");
}
