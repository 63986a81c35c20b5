// The command line of the desktop client:
//   netphone [--service URL] [--audio-in FILE.wav] [--audio-out FILE.wav]
// (Qt's own options, such as -platform, are taken by QApplication first.)
//
// Threads: the main thread, before the window is built.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct ShellOptions {
    QString service;
    QString audioIn, audioOut;
    bool help = false;

    // The options, or no value with `problem` set.
    static std::optional<ShellOptions> parse(const QStringList& arguments, QString& problem);
    static const char* usage();
    // Puts the options in force: the diagnostic log's file, the service address of this
    // run and the audio backend of calls and key tones.
    void apply() const;

    // The diagnostic log goes to $XDG_STATE_HOME/netphone/netphone.log (by default
    // ~/.local/state/netphone/netphone.log), rotated at kLogFileBytes with kLogFilesKept
    // old files; stderr keeps only the warnings the user must see. With NETPHONE_VERBOSE=1
    // every line stays on stderr.
    static void routeDiagnosticLog();
    static constexpr long kLogFileBytes = 1024 * 1024;
    static constexpr int kLogFilesKept = 3;
};
