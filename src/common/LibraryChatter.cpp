/*
 * Points file descriptor 2 at a memory file while a caller's function runs, then restores it and
 * returns the file's content. The line filter captures in this way, drops the matching lines and
 * writes back the rest. One process-wide lock covers each capture, because descriptor 2 belongs to
 * the whole process.
 */
#include "LibraryChatter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace LibraryChatter {

namespace {

std::recursive_mutex& captureLock() {
    static std::recursive_mutex lock;
    return lock;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string capture(const std::function<void()>& work) {
    std::lock_guard lock(captureLock());
    // Text still buffered from before must reach the old target, not the memory file.
    std::fflush(stderr);
    const int file = ::memfd_create("netphone-stderr", MFD_CLOEXEC);
    const int saved = file >= 0 ? ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0) : -1;
    if (saved < 0 || ::dup2(file, STDERR_FILENO) < 0) {
        if (saved >= 0) ::close(saved);
        if (file >= 0) ::close(file);
        work();
        return {};
    }
    work();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    // Descriptor 2 shared its offset with this one, so the offset must go back to 0 before
    // reading.
    std::string text;
    char buffer[4096];
    ::lseek(file, 0, SEEK_SET);
    for (;;) {
        const ssize_t n = ::read(file, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(file);
    return text;
}

void dropLine(std::string_view dropped, const std::function<void()>& work) {
    const std::string text = capture(work);
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // Keeps the newline with its line: "a\nb" splits into "a\n" and "b".
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        if (line.find(dropped) == std::string_view::npos) kept += line;
        start = end;
    }
    writeAll(STDERR_FILENO, kept);
}

}  // namespace LibraryChatter
