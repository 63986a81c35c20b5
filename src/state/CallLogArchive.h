// The call log file format: a binary property list in the keyed-archiver layout
// ($archiver "NSKeyedArchiver", $version 100000, $top {root}, $objects) whose root is an
// NSMutableArray of CallRecord objects with the keys "_phone" and "_time", and "_cost" on
// the records whose cost is known. Readers that know only the first two keys read such
// files as before, and files without "_cost" read with the cost absent.
//
// Threads: any; no shared state.
#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

#include "CallRecord.h"

namespace CallLogArchive {

// Largest archive the reader accepts.
inline constexpr qint64 kMaxBytes = 16 * 1024 * 1024;

QByteArray encode(const QList<CallRecord>& records);
// nullopt when the bytes are not such an archive (damaged, foreign, truncated, too big).
std::optional<QList<CallRecord>> decode(const QByteArray& bytes);

}  // namespace CallLogArchive
