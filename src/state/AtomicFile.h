// Replaces a file's contents atomically: the bytes go to a temporary file in the same
// folder, which is fsynced and renamed over the target; the folder is fsynced after.
// A reader sees either the old or the new file, never a mix.
//
// Threads: any (callers serialise writes to the same path).
#pragma once

#include <QByteArray>
#include <QString>

namespace AtomicFile {

// False (and the old file unchanged) when any step fails.
bool write(const QString& path, const QByteArray& bytes, int mode = 0600);

// Reads at most maxBytes; false when the file is missing, unreadable or larger.
bool read(const QString& path, qint64 maxBytes, QByteArray* out);

// Renames a damaged file out of the way, for recovery by hand, as
// "<file>.corrupt-<UTC time>", with "-<n>" added when that name is taken. The new path,
// or an empty one when the file could not be moved.
QString moveAside(const QString& path);

}  // namespace AtomicFile
