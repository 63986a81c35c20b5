/*
 * Replaces, reads and tidies state files through direct POSIX calls, with Qt used for paths and
 * names. A replacement is built completely under a temporary name and takes the target's name only
 * in its last step, so a failure before that leaves the old file alone. The cleanup recognises
 * leftovers by the same name pattern that the writer uses, so the two must change together. No
 * state is kept between calls.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take only part of the data, so the loop goes on from the first byte not yet
        // taken.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void syncFolder(const QByteArray& folder) {
    int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

namespace AtomicFile {

bool write(const QString& path, const QByteArray& bytes, int mode) {
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    QByteArray tmpl = target + ".tmp-XXXXXX";
    // mkostemp replaces the X's inside tmpl itself, so from here on tmpl holds the real name for
    // the rename or unlink.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The data is synced before the rename; otherwise a crash could leave the target's name on
    // incomplete contents. fchmod sets the mode exactly, since the umask does not apply to it.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
              writeAll(fd, bytes.constData(), static_cast<size_t>(bytes.size())) &&
              ::fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is released even when an earlier
    // step failed.
    ok = (::close(fd) == 0) && ok;
    if (ok) ok = ::rename(tmpl.constData(), target.constData()) == 0;
    if (!ok) {
        ::unlink(tmpl.constData());
        return false;
    }
    // The new file is already in place here, so a failed folder sync is not reported.
    syncFolder(folder);
    return true;
}

int removeStaleTemporaries(const QString& path, int minAgeSeconds) {
    const QFileInfo target(path);
    const QDir folder = target.absoluteDir();
    const QString prefix = target.fileName() + QStringLiteral(".tmp-");
    const time_t now = ::time(nullptr);
    int removed = 0;
    const QStringList names = folder.entryList({prefix + QStringLiteral("??????")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        // mkostemp's six characters: letters and digits.
        bool ours = name.size() == prefix.size() + 6;
        // The "?" wildcards match any character, so the six are checked again here.
        for (qsizetype i = prefix.size(); ours && i < name.size(); ++i)
            ours = name[i].isLetterOrNumber() && name[i].unicode() < 128;
        if (!ours) continue;
        const QByteArray file = QFile::encodeName(folder.filePath(name));
        struct stat st {};
        // A modification time in the future gives a negative age, so with a minimum of zero or
        // more such a file stays.
        if (::lstat(file.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || now - st.st_mtime < minAgeSeconds)
            continue;
        if (::unlink(file.constData()) == 0) ++removed;
    }
    return removed;
}

bool restrictFolder(const QString& folder, int mode) {
    const QByteArray name = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // Bits are only taken away: with mode 0700, 0755 becomes 0700, while 0500 stays as it is.
    const mode_t wanted = st.st_mode & 07777 & static_cast<mode_t>(mode);
    if (wanted == (st.st_mode & 07777)) return true;
    return ::chmod(name.constData(), wanted) == 0;
}

std::optional<qint64> freeBytes(const QString& path) {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(path).constData(), &fs) != 0) return std::nullopt;
    return static_cast<qint64>(fs.f_bavail) * static_cast<qint64>(fs.f_frsize);
}

bool read(const QString& path, qint64 maxBytes, QByteArray* out) {
    out->clear();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the fstat check then
    // refuses anything but a regular file.
    int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > maxBytes) {
        ::close(fd);
        return false;
    }
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        if (data.size() + n > maxBytes) {  // grew while reading
            ok = false;
            break;
        }
        data.append(buf, n);
    }
    ::close(fd);
    // After any failure the caller's buffer is empty, never partly filled.
    if (!ok) return false;
    *out = std::move(data);
    return true;
}

QString moveAside(const QString& path) {
    const QString base =
        path + ".corrupt-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmsszzzZ");
    QString aside = base;
    for (int n = 1; n <= 100; ++n) {
        const QFileInfo taken(aside);
        // exists() follows links and is false for a dangling one, hence the separate link test.
        // The names tried run from the plain base to "-99".
        if (!taken.exists() && !taken.isSymLink() && QFile::rename(path, aside)) return aside;
        aside = base + "-" + QString::number(n);
    }
    return QString();
}

}  // namespace AtomicFile
