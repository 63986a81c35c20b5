// Replaces a file's contents atomically: the bytes go to a temporary file in the same
// folder, which is fsynced and renamed over the target; the folder is fsynced after.
// A reader sees either the old or the new file, never a mix.
//
// Threads: any (callers serialise writes to the same path).
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace AtomicFile {

// False (and the old file unchanged) when any step fails.
bool write(const QString& path, const QByteArray& bytes, int mode = 0600);

// Removes what write() left of the file's temporaries when it was cut short (a kill, a
// crash): files "<file>.tmp-XXXXXX" beside it, regular files of this user, that were last
// changed at least `minAgeSeconds` ago (a younger one may be another process's write in
// progress). Links and anything else are left. Returns how many were removed.
int removeStaleTemporaries(const QString& path, int minAgeSeconds = 60);

// Takes from the folder's mode every permission bit that `mode` lacks (0700: the group's
// and others'), when the folder is a real folder (not a link) of this user. False when it
// is not, or the change failed.
bool restrictFolder(const QString& folder, int mode);

// The bytes free for this user on the file system that holds the path; nullopt when that
// cannot be told.
std::optional<qint64> freeBytes(const QString& path);

// Reads at most maxBytes; false when the file is missing, unreadable or larger.
bool read(const QString& path, qint64 maxBytes, QByteArray* out);

// Renames a damaged file out of the way, for recovery by hand, as
// "<file>.corrupt-<UTC time>", with "-<n>" added when that name is taken. The new path,
// or an empty one when the file could not be moved.
QString moveAside(const QString& path);

}  // namespace AtomicFile
