#include "Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "LibraryChatter.h"

namespace {
std::atomic<bool> g_stderr{true};
std::once_flag g_openlog;

// The log file, when one is named: its descriptor, its size and the rotation, all under
// g_fileLock (held only for a write, or for a rotation once per maxBytes).
std::mutex g_fileLock;
std::atomic<bool> g_toFile{false};
int g_fileFd = -1;
long g_fileBytes = 0;
long g_fileMax = 0;
int g_fileKeep = 0;
char g_filePath[4096] = {};

void writeLine(int fd, const char* text, std::size_t len) {
    char line[1025];
    std::size_t n = len < 1023 ? len : 1023;
    std::memcpy(line, text, n);
    line[n] = '\n';
    ssize_t ignored = ::write(fd, line, n + 1);
    (void)ignored;
}

// Renames what is at `path` (a link itself, not what it points to) to
// path.corrupt-<UTC time>[-n], never over another file; the new name in `aside`.
bool moveAside(const char* path, char* aside, std::size_t asideSize) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm utc{};
    ::gmtime_r(&now.tv_sec, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    for (int n = 0; n <= 100; ++n) {
        if (n == 0)
            std::snprintf(aside, asideSize, "%s.corrupt-%s%03ldZ", path, stamp,
                          now.tv_nsec / 1000000);
        else
            std::snprintf(aside, asideSize, "%s.corrupt-%s%03ldZ-%d", path, stamp,
                          now.tv_nsec / 1000000, n);
        if (::renameat2(AT_FDCWD, path, AT_FDCWD, aside, RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

// Opens the log file at `path` for appending, as a regular file of the user's with no other
// name: a symbolic link (never followed), a second name of another file, or anything else
// found there is moved aside (its new name in `aside`, else aside stays empty) and a new
// file made. The file is 0600 either way. -1 when it cannot be had.
int openLogFile(const char* path, char* aside, std::size_t asideSize) {
    aside[0] = '\0';
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Non-blocking: a FIFO planted there must not hold the open.
        const int fd = ::open(
            path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK,
            0600);
        if (fd >= 0) {
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                st.st_uid == ::geteuid()) {
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                if ((st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
                return fd;
            }
            ::close(fd);
        } else if (errno != ELOOP && errno != EISDIR && errno != ENXIO && errno != EACCES) {
            return -1;
        }
        if (!moveAside(path, aside, asideSize)) return -1;
    }
    return -1;
}

// Under g_fileLock: path.(keep-1) -> path.keep, ..., path -> path.1, and a new path.
void rotate() {
    char from[4200], to[4200];
    for (int i = g_fileKeep - 1; i >= 1; --i) {
        std::snprintf(from, sizeof from, "%s.%d", g_filePath, i);
        std::snprintf(to, sizeof to, "%s.%d", g_filePath, i + 1);
        ::rename(from, to);
    }
    std::snprintf(to, sizeof to, "%s.1", g_filePath);
    if (g_fileKeep > 0)
        ::rename(g_filePath, to);
    else
        ::unlink(g_filePath);
    char aside[4300];
    const int fd = openLogFile(g_filePath, aside, sizeof aside);
    if (fd < 0) return;  // the old descriptor goes on writing the renamed file
    ::close(g_fileFd);
    g_fileFd = fd;
    g_fileBytes = 0;
    if (aside[0] != '\0') {
        char line[4400];
        const int n = std::snprintf(line, sizeof line,
                                    "netphone: the diagnostic log was not a file of its own at "
                                    "rotation; moved aside as %s",
                                    aside);
        if (n > 0) {
            writeLine(g_fileFd, line, std::size_t(n));
            g_fileBytes += std::min<long>(n, 1023) + 1;
        }
    }
}

void emit(const char* text, std::size_t len, bool warn = false) {
    std::call_once(g_openlog, [] { openlog("netphone", LOG_PID, LOG_USER); });
    // The explicit length is needed because a string_view need not end in a null, and the fixed
    // format keeps percent signs in the text from being interpreted.
    syslog(warn ? LOG_WARNING : LOG_INFO, "%.*s", static_cast<int>(len), text);
    const bool toFile = g_toFile.load(std::memory_order_acquire);
    if (toFile) {
        std::lock_guard<std::mutex> lock(g_fileLock);
        const long n = static_cast<long>(len < 1023 ? len : 1023) + 1;
        // An empty file takes even a line longer than the limit. With a limit of 100 and 90 bytes
        // written, a 20-byte line counts 21 with its newline and rotates first.
        if (g_fileBytes > 0 && g_fileBytes + n > g_fileMax) rotate();
        writeLine(g_fileFd, text, len);
        g_fileBytes += n;
    }
    if (warn || (!toFile && g_stderr.load(std::memory_order_relaxed)))
        writeLine(STDERR_FILENO, text, len);
}
}  // namespace

void diagLog(std::string_view line) {
    emit(line.data(), line.size());
}

void diagLogf(const char* format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length the full text would have: 1500 means 1023 bytes were stored.
    std::size_t len =
        static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1;
    emit(buf, len);
}

void diagLogSetStderr(bool enabled) {
    g_stderr.store(enabled, std::memory_order_relaxed);
}

bool diagLogToFile(const char* path, long maxBytes, int keep) {
    if (!path || !*path || std::strlen(path) >= sizeof g_filePath) return false;
    // The folder, as `mkdir -p` makes it, private to the user.
    char folder[sizeof g_filePath];
    std::strcpy(folder, path);
    for (char* p = folder + 1; *p; ++p) {
        if (*p != '/') continue;
        *p = '\0';
        ::mkdir(folder, 0700);
        *p = '/';
    }
    char aside[sizeof g_filePath + 64];
    const int fd = openLogFile(path, aside, sizeof aside);
    if (fd < 0) return false;
    struct stat st {};
    const long size = ::fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : 0;
    {
        std::lock_guard<std::mutex> lock(g_fileLock);
        if (g_fileFd >= 0) ::close(g_fileFd);
        std::strcpy(g_filePath, path);
        g_fileFd = fd;
        g_fileBytes = size;
        g_fileMax = maxBytes > 0 ? maxBytes : 1;
        g_fileKeep = keep < 0 ? 0 : keep;
        g_toFile.store(true, std::memory_order_release);
    }
    if (aside[0] != '\0') {
        const std::string line = std::string("netphone: the diagnostic log ") + path +
                                 " was not a file of its own (a link, or another kind of "
                                 "file); moved aside as " +
                                 aside + ", a new log begun";
        diagWarn(line);
    }
    return true;
}

void diagWarn(std::string_view line) {
    emit(line.data(), line.size(), true);
}

void diagLogLibraryOutput(const std::function<void()>& work) {
    // Standard error is restored before the lines are logged, so they do not end up in the capture
    // itself.
    const std::string text = LibraryChatter::capture(work);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) diagLog(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
}
