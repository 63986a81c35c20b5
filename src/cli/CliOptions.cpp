/*
 * Turns command-line arguments into an Options value, builds the help text and tests a service
 * address or audio path. One options table serves both parse(), which looks names up in it and
 * learns there whether a value follows, and helpText(), which lays it out beside the other tables.
 * Nothing here prints or exits: problems go back as text, from parse() through its pointer and
 * from the check functions as the returned string. parse() stores addresses and audio paths
 * untested, so a caller has to run those checks itself.
 */
#include "CliOptions.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "BuildConfig.h"
#include "DtmfKeys.h"
#include "WavFile.h"

namespace Cli {

namespace {

// In characters, without the line break. Words are not split, so an overlong one runs past this.
constexpr int kHelpWidth = 92;

QString quoted(const QString& path) {
    return QStringLiteral("\"%1\"").arg(path);
}

}  // namespace

// Built on the first call and then handed out by reference. parse() relies on that: it calls this
// once for begin() and once for end(), which must belong to the same vector. A null value marks a
// plain switch; any other makes parse() consume the next argument. A new row is accepted by
// parse() at once, but has an effect only with a branch in its chain of name comparisons.
const std::vector<OptionSpec>& options() {
    static const std::vector<OptionSpec> table = {
        {"--service", "URL",
         "the service's HTTP address for this run (default NETPHONE_SERVICE_URL, else the "
         "build's address); never stored"},
        {"--ca-file", "FILE",
         "https: trust the certificates of this PEM file besides the system's (default "
         "NETPHONE_CA_FILE)"},
        {"--user", "NAME",
         "the account name, 6 to 25 characters (default: the account saved by the last "
         "login); for history, whose call log to print"},
        {"--password-stdin", nullptr, "read the password from the first line of standard input"},
        {"--audio-in", "FILE.wav",
         "call: play this WAV file as the microphone, from the moment the call is established"},
        {"--audio-out", "FILE.wav", "call: record what the call plays to this WAV file"},
        {"--seconds", "N",
         "call: hang up N seconds (0 to 86400, default 10) after the call is established"},
        {"--playout", "MODE",
         "call: standard (the default: a deep jitter buffer that protects calls over bad "
         "links) or low-delay (an adaptive playout with little delay); default "
         "NETPHONE_PLAYOUT, else the desktop client's choice"},
        {"--dtmf", "KEYS",
         "call: send these keys once the call is established: digits, \"*\", \"#\", and "
         "\",\" for a one-second pause (',,1234#' waits 2 s, then sends 1234#). The first key "
         "goes at once, each next one 200 ms after the one before, or instead one second "
         "for each \",\" between them; keys still due when the call ends are not sent"},
        {"--dtmf-keys", nullptr,
         "call: send the keys typed on the terminal during the call as they are typed "
         "(digits, \"*\", \"#\"; no Enter; other keys and keys before the call is "
         "established are dropped; Ctrl-C still hangs up); without a terminal on standard "
         "input nothing is read"},
        {"--stats", nullptr, "call: print a JSON line of media counters at the end"},
        {"--csv", nullptr,
         "history: print CSV (UTF-8, a header row: date,time,number,name,duration,cost; "
         "duration in seconds)"},
        {"--month", "PERIOD", "history: the calls of this month (this), the last (last) or all"},
        {"--help", nullptr, "print this help and exit (also -h)"},
        {"--version", nullptr, "print the version and exit"},
    };
    return table;
}

// Serves the help text alone: parse() collects the words without looking them up here, so a new
// row documents a command but does not create it.
const std::vector<CommandSpec>& commands() {
    static const std::vector<CommandSpec> table = {
        {"login", "log in with the given or saved account and save it"},
        {"balance", "log in, print the balance text"},
        {"call NUMBER",
         "log in, place a call, hang up --seconds after it is established or end when the "
         "server ends it (Ctrl-C hangs up at once); then print the balance and what the call "
         "cost. NUMBER is taken as the dial pad takes it: 3 to 23 characters once spaces, "
         "\"-\", \"+\" and brackets are dropped; 5007 is the service's test line"},
        {"register NAME",
         "register an account (NAME of 6 to 25 characters); its password from "
         "--password-stdin or NETPHONE_PASSWORD"},
        {"recover NAME", "ask for a forgotten password, print the service's text"},
        {"history",
         "print the account's call log (of --user NAME when given), newest first: date, "
         "number and, when known, the cost; then \" · \" and the name when the number is in "
         "the address book"},
        {"contacts list",
         "print the address book (of --user NAME when given) sorted by name: the name, then "
         "\" · \" and each number with its label"},
        {"contacts import FILE",
         "add the contacts of a vCard file (2.1, 3.0 or 4.0): prints how many were added, "
         "merged (a number already in the book) and skipped, and why"},
        {"contacts export FILE", "write the address book to FILE as vCard 3.0"},
    };
    return table;
}

const std::vector<EnvironmentSpec>& environment() {
    static const std::vector<EnvironmentSpec> table = {
        {"NETPHONE_PASSWORD", "the password, when --password-stdin is not given"},
        {"NETPHONE_SERVICE_URL", "the service's HTTP address, when --service is not given"},
        {"NETPHONE_CA_FILE",
         "a PEM file of certificates that https trusts besides the system's, when --ca-file "
         "is not given"},
        {"NETPHONE_WEB_SITE",
         "the service's web site (top-up and other pages); by default below the service"},
        {"NETPHONE_AUDIO_INPUT",
         "the sound input device by name (PortAudio), when --audio-in is not given"},
        {"NETPHONE_AUDIO_OUTPUT",
         "the sound output device by name (PortAudio), when --audio-out is not given"},
        {"NETPHONE_PLAYOUT",
         "the playout mode (standard or low-delay), when --playout is not given"},
        {"NETPHONE_CLI_VERBOSE",
         "1 shows the diagnostic log and the media engine's messages on standard error"},
    };
    return table;
}

const std::vector<ExitSpec>& exitStatuses() {
    static const std::vector<ExitSpec> table = {
        {kOk, "success (for call: the call was established and ended)"},
        {kFailed,
         "login or request failed (the cause on standard error), or standard output could "
         "not be written"},
        {kUsage,
         "usage: a bad option, number, account name, service address or audio file, or a "
         "sound device that cannot be opened"},
        {kRefused, "the call was refused"},
        {kNotEstablished, "the call never connected or was never established"},
        {kLost, "the call was lost: its connection dropped while it was established"},
        {kInterrupted, "interrupted by SIGINT (Ctrl-C); a call is hung up and recorded first"},
        {kTerminated, "ended by SIGTERM; a call is hung up and recorded first"},
    };
    return table;
}

namespace {

// "  left" padded to `column`, then `text` wrapped to the help width with the same indent.
void addRow(QString& out, const QString& left, const QString& text, int column) {
    QString line = QStringLiteral("  ") + left;
    // Two blanks have to remain before the text, else the entry gets a line of its own. With
    // column 25, "balance B (this call C)" makes 2 + 23 = 25, and 25 + 2 > 25 moves its text down;
    // a 21-character entry gives 23 + 2 = 25 and stays.
    if (line.size() + 2 > column) {
        out += line + u'\n';
        line.clear();
    }
    line = line.leftJustified(column, u' ');
    qsizetype used = line.size();
    bool first = true;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The first word of a line is placed whatever its length, so an overlong word leaves no
        // line holding only the indent. With used at 85, a word of 6 gives 85 + 1 + 6 = 92 and
        // still fits; one of 7 starts a new line.
        if (!first && used + 1 + word.size() > kHelpWidth) {
            out += line + u'\n';
            line = QString(column, u' ');
            used = column;
            first = true;
        }
        if (!first) {
            line += u' ';
            ++used;
        }
        line += word;
        used += word.size();
        first = false;
    }
    out += line + u'\n';
}

QString wrapped(const QString& text) {
    QString out, line;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + u'\n';
            line.clear();
        }
        if (!line.isEmpty()) line += u' ';
        line += word;
    }
    return out + line + u'\n';
}

QString optionLeft(const OptionSpec& o) {
    return o.value ? QStringLiteral("%1 %2").arg(o.name, o.value) : QString::fromUtf8(o.name);
}

}  // namespace

QString helpText() {
    // One column for every table, after the longest left-hand entry.
    int column = 0;
    // The 4 is the indent of 2 plus the gap of 2 that addRow() asks for, so an entry measured here
    // just fits beside its text. NETPHONE_AUDIO_OUTPUT, the longest with 21 characters, gives
    // column 25 and leaves 92 - 25 = 67 for the text.
    auto widen = [&](qsizetype n) { column = std::max(column, int(n) + 4); };
    for (const auto& o : options()) widen(optionLeft(o).size());
    for (const auto& c : commands()) widen(qstrlen(c.synopsis));
    for (const auto& e : environment()) widen(qstrlen(e.name));

    QString out = QStringLiteral("usage: netphone-cli [OPTIONS] COMMAND [ARGS]\n\nCommands:\n");
    for (const auto& c : commands())
        addRow(out, QString::fromUtf8(c.synopsis), QString::fromUtf8(c.help), column);
    out += QStringLiteral("\nOptions:\n");
    for (const auto& o : options()) addRow(out, optionLeft(o), QString::fromUtf8(o.help), column);
    out += u'\n';
    out += wrapped(
        QStringLiteral("The password comes from, in this order: the first line of standard "
                       "input with --password-stdin; NETPHONE_PASSWORD; the password that an "
                       "earlier login saved in the Secret Service keyring. It is never taken "
                       "from the command line. The service address default is %1.")
            .arg(QString::fromUtf8(BuildConfig::kServiceUrl)));
    out += QStringLiteral("\nOutput of call (one line per event, on standard output):\n");
    // These entries are not measured for the column, so a long one gets its own line in addRow()
    // instead of pushing the text of every table to the right.
    for (const auto& [line, meaning] : std::initializer_list<std::pair<const char*, const char*>>{
             {"connecting HOST:PORT", "the connection to a VoIP server of the service starts"},
             {"ringing", "the callee's phone rings"},
             {"established", "the call is answered; --seconds counts from here"},
             {"dtmf K", "the key K (0-9, *, #) was sent to the far end"},
             {"refused CODE MESSAGE", "the service refused the call"},
             {"cleared REASON", "the call ended, REASON in the service's words"},
             {"lost", "the connection dropped while the call was established"},
             {"closed", "always the last line of the call itself"},
             {"balance B (this call C)",
              "the balance after the call and what it cost, both amounts like 4.90 (left out "
              "when the balance cannot be read)"},
             {"{...}", "with --stats: one JSON line of media counters"},
         })
        addRow(out, QString::fromUtf8(line), QString::fromUtf8(meaning), column);
    out += u'\n';
    out += wrapped(QStringLiteral(
        "balance prints the balance alone (\"5.00\"). A call that is not established within 60 "
        "s is hung up (exit status 4). Texts that the service sends are printed with control "
        "characters replaced. Messages are in Chinese unless the system's language (LANGUAGE, "
        "LC_ALL, LC_MESSAGES, LANG) is English. The saved account name is kept in "
        "$XDG_CONFIG_HOME/netphone/preferences.json (~/.config when unset), its password in "
        "the Secret Service keyring, and each account's call log in "
        "DOCUMENTS/NAME/CallLog.plist (DOCUMENTS: the XDG documents folder, ~/Documents by "
        "default)."));
    out += QStringLiteral("\nEnvironment:\n");
    for (const auto& e : environment())
        addRow(out, QString::fromUtf8(e.name), QString::fromUtf8(e.help), column);
    out += QStringLiteral("\nExit status:\n");
    for (const auto& x : exitStatuses())
        addRow(out, QString::number(x.code), QString::fromUtf8(x.meaning), column);
    return out;
}

// Reads the arguments from the first entry on, so the program's name must not be among them: it
// would count as a word. `problem` must point to a string and is written only on failure. What
// depends on the command, or on an option being absent, is judged after the loop.
std::optional<Options> parse(const QStringList& args, QString* problem) {
    Options o;
    auto fail = [&](const QString& text) -> std::optional<Options> {
        *problem = text;
        return std::nullopt;
    };
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h")) {
            o.help = true;
            continue;
        }
        // A lone "-" and an empty argument count as words, and words may stand between options.
        // Other arguments with a leading dash have to be options: "-5" and a bare "--" end as
        // unknown.
        if (!a.startsWith(u'-') || a.size() == 1) {
            o.words.append(a);
            continue;
        }
        // Tested ahead of the table because the unknown-option message repeats the argument in
        // full, which would put the password of "--password=..." into it. "--password-stdin"
        // matches neither test and goes on to the table.
        if (a == QLatin1String("--password") || a.startsWith(QLatin1String("--password=")))
            return fail(
                QStringLiteral("--password: the password is read from stdin (--password-stdin) or "
                               "NETPHONE_PASSWORD, never from the command line"));
        // Compares whole names, so "--user=NAME" and shortened names are not found; a value has to
        // be the next argument.
        const auto spec = std::find_if(options().begin(), options().end(),
                                       [&](const OptionSpec& s) { return a == s.name; });
        if (spec == options().end()) return fail(QStringLiteral("unknown option %1").arg(a));
        const QString name = QString::fromUtf8(spec->name);
        QString value;
        if (spec->value) {
            if (i + 1 >= args.size())
                return fail(QStringLiteral("%1 needs %2").arg(name, spec->value));
            // Taken as it is, even with a leading dash: "--user --stats" sets the user to
            // "--stats" and leaves the statistics off. Advancing i keeps the value from being read
            // again as a word or option.
            value = args[++i];
        }
        // A repeated option overwrites its earlier value: "--seconds 5 --seconds 20" gives 20.
        if (name == "--service") {
            o.service = value;
        } else if (name == "--ca-file") {
            o.caFile = value;
        } else if (name == "--user") {
            o.user = value;
        } else if (name == "--audio-in") {
            o.audioIn = value;
        } else if (name == "--audio-out") {
            o.audioOut = value;
        } else if (name == "--password-stdin") {
            o.passwordStdin = true;
        } else if (name == "--dtmf") {
            if (const QString bad = checkDtmfKeys(value); !bad.isEmpty()) return fail(bad);
            o.dtmf = value;
        } else if (name == "--dtmf-keys") {
            o.dtmfKeys = true;
        } else if (name == "--stats") {
            o.stats = true;
        } else if (name == "--csv") {
            o.csv = true;
        } else if (name == "--month") {
            if (value == QLatin1String("this"))
                o.period = Session::Period::ThisMonth;
            else if (value == QLatin1String("last"))
                o.period = Session::Period::LastMonth;
            else if (value == QLatin1String("all"))
                o.period = Session::Period::All;
            else
                return fail(
                    QStringLiteral("--month needs this, last or all, not \"%1\"").arg(value));
        } else if (name == "--help") {
            // Does not end the loop, so a bad option further on still makes the parse fail.
            o.help = true;
        } else if (name == "--playout") {
            // An unknown name leaves the optional empty, which after the loop means "not given";
            // without the refusal here the environment's mode would silently take its place.
            o.playout = parsePlayoutMode(value.toStdString());
            if (!o.playout)
                return fail(
                    QStringLiteral("--playout needs standard or low-delay, not \"%1\"").arg(value));
        } else if (name == "--seconds") {
            bool ok = false;
            // toInt() gives 0 for text that is no number, and 0 is a valid choice, so only `ok`
            // tells them apart. The upper limit also keeps CallSession's m_seconds * 1000 within
            // an int: 86400 * 1000 = 86,400,000.
            o.seconds = value.toInt(&ok);
            if (!ok || o.seconds < 0 || o.seconds > 86400)
                return fail(QStringLiteral("--seconds needs a number of seconds from 0 to 86400, "
                                           "not \"%1\"")
                                .arg(value));
        }
    }
    // Comes before the remaining checks so that --help works without a command and despite an
    // unusable NETPHONE_PLAYOUT.
    if (o.help) return o;
    if (o.words.isEmpty()) return fail(QStringLiteral("no command"));
    // Has to wait for the end of the loop, since an option may precede the command, as in "--dtmf
    // 12 call 5007".
    if (o.words.first() != QLatin1String("call")) {
        if (o.dtmf) return fail(QStringLiteral("--dtmf is only for call"));
        if (o.dtmfKeys) return fail(QStringLiteral("--dtmf-keys is only for call"));
    }
    // The option wins: when it is given, the variable is not even read. An empty variable counts
    // as unset, and a bad one is reported under its own name.
    if (!o.playout) {
        const QString mode = environmentValue("NETPHONE_PLAYOUT");
        if (!mode.isEmpty()) {
            o.playout = parsePlayoutMode(mode.toStdString());
            if (!o.playout)
                return fail(QStringLiteral("NETPHONE_PLAYOUT needs standard or low-delay, not "
                                           "\"%1\"")
                                .arg(mode));
        }
    }
    return o;
}

// getenv() returns null for an unset name, which becomes a null QString. The callers here test
// isEmpty(), so unset and empty variables come to the same.
QString environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? QString::fromUtf8(v) : QString();
}

// Any non-empty text but "0" switches it on, "false" included.
bool verbose() {
    const QString v = environmentValue("NETPHONE_CLI_VERBOSE");
    return !v.isEmpty() && v != QLatin1String("0");
}

// Returns the complaint, or an empty text when there is none. StrictMode refuses malformed text
// that QUrl's default mode would try to repair. The scheme must be written out: in
// "localhost:8080" QUrl takes "localhost" for the scheme, so the first test fails.
QString checkServiceUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return QStringLiteral("%1 is not an http:// or https:// address with a host")
            .arg(quoted(text));
    if (!url.query().isEmpty() || !url.fragment().isEmpty() || !url.userInfo().isEmpty())
        return QStringLiteral("%1: a service address has no query, fragment or user name")
            .arg(quoted(text));
    // QUrl leaves out-of-range ports invalid already; port 0 cannot be connected to.
    if (url.port() == 0) return QStringLiteral("%1: port 0 cannot be used").arg(quoted(text));
    // An address without a port gets here too, as port() then gives -1 and not 0.
    return {};
}

QString checkAudioIn(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) return QStringLiteral("--audio-in %1: no such file").arg(quoted(path));
    if (!info.isFile()) return QStringLiteral("--audio-in %1: not a file").arg(quoted(path));
    if (!info.isReadable())
        return QStringLiteral("--audio-in %1: cannot be read (permission denied)")
            .arg(quoted(path));
    WavAudio wav;
    std::string error;
    // Both texts go into one arg() call, which fills the places in a single pass; chained calls
    // would also replace a "%2" that occurs in the path itself.
    if (!readWav(QFile::encodeName(path).toStdString(), wav, error))
        return QStringLiteral("--audio-in %1: not a WAV file this program can play (%2)")
            .arg(quoted(path), QString::fromStdString(error));
    return {};
}

// Touches the disk: an existing file is opened, and for a new one a temporary file is created in
// its folder. The answer holds for this moment only; a later open can still fail.
QString checkAudioOut(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || path.endsWith(u'/'))
        return QStringLiteral("--audio-out %1: not a file name").arg(quoted(path));
    // isFile() holds for regular files and links to them, so a folder or a device such as
    // /dev/null is refused.
    if (info.exists() && !info.isFile())
        return QStringLiteral("--audio-out %1: exists and is not a file").arg(quoted(path));
    // For a bare "out.wav" this is the current folder.
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("--audio-out %1: the folder %2 does not exist")
            .arg(quoted(path), quoted(folder.filePath()));
    // Tried rather than judged from permission bits, which say nothing about read-only
    // mounts, special file systems or a superuser.
    if (info.exists()) {
        QFile f(path);
        // Append matters: WriteOnly alone would empty the file, and a mere check must not cost the
        // user an earlier recording.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return QStringLiteral("--audio-out %1: the file cannot be written (%2)")
                .arg(quoted(path), f.errorString());
    } else {
        // Tries the folder under a random name rather than the wanted one, so no empty output file
        // is left behind. Qt replaces the XXXXXX, open() creates the file and the destructor
        // removes it.
        QTemporaryFile probe(folder.filePath() + QStringLiteral("/.netphone-cli-XXXXXX"));
        if (!probe.open())
            return QStringLiteral("--audio-out %1: the folder %2 cannot be written (%3)")
                .arg(quoted(path), quoted(folder.filePath()), probe.errorString());
    }
    return {};
}

}  // namespace Cli
