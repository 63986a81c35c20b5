// The command line of the desktop client:
//   netphone [--service URL] [--audio-in FILE.wav] [--audio-out FILE.wav] [tel:NUMBER]
// (Qt's own options, such as -platform, are taken by QApplication first.) A tel: or
// callto: link, as a browser or the desktop hands it over, names a number for the Dial
// page's field; it is never dialled by itself.
//
// Threads: the main thread, before the window is built.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct ShellOptions {
    QString service;
    QString audioIn, audioOut;
    // The number of a tel: or callto: link, as the number field takes it; empty without one.
    QString dialNumber;
    bool help = false;
    bool version = false;

    // The options, or no value with `problem` set.
    static std::optional<ShellOptions> parse(const QStringList& arguments, QString& problem);
    static const char* usage();
    // "netphone VERSION".
    static QString versionLine();
    // What --help or --version ask for, read from the raw arguments before any display is
    // opened: the text to print, or no value when neither is asked for. A usage error
    // among the arguments is left to parse().
    static std::optional<QString> earlyAnswer(int argc, char** argv);

    // The number a tel: or callto: link names ("tel:+86-139-1234-5678",
    // "callto://+8613912345678", "tel:%2B86%20139...", "tel:5007;phone-context=+86"): the
    // link's scheme, a leading "//" and its parameters (from ";" or "?") are dropped, the
    // percent-encoding is decoded and the links' visual separator "." is removed. What is
    // left must be a telephone number as the keypad's field takes a paste of one: digits,
    // "*", "#", "+", "-", "(", ")" and spaces. No value, with `problem` set, otherwise.
    static std::optional<QString> numberFromLink(const QString& link, QString& problem);
    // Whether the argument is a link this client handles (tel: or callto:, any case).
    static bool isLink(const QString& argument);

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
