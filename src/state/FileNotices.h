// What the stores did to a file of the user's that the user is to hear of, once: a call log
// or preferences file moved aside, a call log that cannot be read or is full. The stores
// post; the CLI prints what was posted on stderr, the desktop client shows it as an alert.
//
// Threads: any (one lock).
#pragma once

#include <QString>
#include <QStringList>

namespace FileNotices {

// Queues a notice, unless the same text was posted before in this process.
void post(const QString& text);
// The notices posted since the last call, oldest first.
QStringList take();

}  // namespace FileNotices
