// netphone-cli's address book and call log commands: "contacts list", "contacts import
// FILE", "contacts export FILE" and "history" (lines or --csv), on the contacts and call
// log of --user NAME when given, else of the saved account. Nothing here logs in.
//
// Threads: the main thread.
#pragma once

#include <QStringList>

#include "CliOptions.h"

namespace Cli {

// `words` are the arguments after "contacts". The exit status.
int runContacts(const Options& o, const QStringList& words);
int runHistory(const Options& o);

}  // namespace Cli
