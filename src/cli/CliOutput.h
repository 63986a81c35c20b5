// netphone-cli's two output streams. Standard output carries only this program's lines:
// the C-level messages that the media engine prints to standard output go to standard
// error with NETPHONE_CLI_VERBOSE, and nowhere otherwise. Every line is printed as one
// line of plain text, whatever it holds (texts the service sent included): see
// terminalText. A line that standard output did not take is remembered, so that the
// program can end with a failure instead of a success nobody saw.
//
// Threads: the main thread (out) and any thread (err), one line at a time.
#pragma once

#include <QString>

namespace Cli {

// The text with every control character replaced, so that it prints as one line and
// cannot steer a terminal: line and paragraph breaks, tabs and other spacing controls
// become a space; every other control (escape, the C1 controls, DEL, the bidirectional
// overrides) becomes U+FFFD.
QString terminalText(const QString& text);

// From here on, the process's standard output leads to standard error (verbose) or
// nowhere, and out() writes to what standard output was.
void keepStdoutForOurLines(bool verbose);

// One line on standard output / standard error, made printable by terminalText.
void out(const QString& line);
void err(const QString& line);
// Text written to standard output as it is (the help), lines included.
void outText(const QString& text);

// Why standard output did not take a line ("No space left on device"), or a null text
// while every write succeeded.
QString outputFailure();

// Flushes both streams (before _exit).
void flushOutput();

}  // namespace Cli
