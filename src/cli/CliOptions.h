// netphone-cli's command line: the one table of options, commands, environment variables
// and exit statuses from which both the parser and the help text are made, and the
// checks of what the options name (the service address, the audio files) that run before
// any request.
//
// Threads: any; no shared state.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "CallLogFilter.h"
#include "PlayoutMode.h"

namespace Cli {

enum Exit : int {
    kOk = 0,
    kFailed = 1,
    kUsage = 2,
    kRefused = 3,
    kNotEstablished = 4,
    kLost = 5,
    kInterrupted = 130,  // SIGINT
    kTerminated = 143,   // SIGTERM
};

struct OptionSpec {
    const char* name;   // "--service"
    const char* value;  // what follows it ("URL"), or nullptr for a flag
    const char* help;
};
struct CommandSpec {
    const char* synopsis;  // "call NUMBER"
    const char* help;
};
struct EnvironmentSpec {
    const char* name;
    const char* help;
};
struct ExitSpec {
    int code;
    const char* meaning;
};

const std::vector<OptionSpec>& options();
const std::vector<CommandSpec>& commands();
const std::vector<EnvironmentSpec>& environment();
const std::vector<ExitSpec>& exitStatuses();

// The help text, made from the tables above.
QString helpText();

struct Options {
    QString service, user, audioIn, audioOut, caFile;
    bool passwordStdin = false, stats = false, help = false;
    bool csv = false;                               // history --csv
    Session::Period period = Session::Period::All;  // history --month
    int seconds = 10;
    // call: --playout, else NETPHONE_PLAYOUT; unset: the saved choice (standard by default).
    std::optional<PlayoutMode> playout;
    // call --dtmf: the keys to send once established (checked: DtmfKeys.h).
    std::optional<QString> dtmf;
    bool dtmfKeys = false;  // call --dtmf-keys
    QStringList words;      // the command and its arguments
};

// Parses the arguments after the program name. On a usage error, nullopt and `problem`
// names it.
std::optional<Options> parse(const QStringList& args, QString* problem);

// The value of a variable of the environment table, or a null text when it is unset.
// Reading through here keeps the table the list of every variable this program reads.
QString environmentValue(const char* name);

// Whether NETPHONE_CLI_VERBOSE asks for the diagnostics (set, and neither "" nor "0").
bool verbose();

// Empty when the text is a service address that requests can be sent to (http or https,
// with a host, an optional valid port and path); else what is wrong with it.
QString checkServiceUrl(const QString& url);

// Empty when the file can be played as the microphone (a readable WAV file); else the
// problem, naming the file.
QString checkAudioIn(const QString& path);
// Empty when the file can be written as the call's recording (its folder exists and is
// writable, and the file, when it exists, is a writable file); else the problem.
QString checkAudioOut(const QString& path);

}  // namespace Cli
