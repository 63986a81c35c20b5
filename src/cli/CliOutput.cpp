/*
 * Writes the program's lines to a stream it can move away from file descriptor 1, and remembers
 * the first failed write. Both out() and outText() go through write() to g_out, which is plain
 * stdout until keepStdoutForOurLines() replaces it.
 */
#include "CliOutput.h"

#include "InertText.h"

#include <fcntl.h>
#include <unistd.h>

#include <QList>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace Cli {

namespace {

FILE* g_out = stdout;
std::mutex g_failureLock;
QString g_failure;

void write(FILE* stream, const QByteArray& bytes) {
    const bool ok =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size()) &&
        std::fflush(stream) == 0;
    // Failures on stderr are not recorded.
    if (ok || stream != g_out) return;
    const int error = errno;
    std::lock_guard lock(g_failureLock);
    // The first reason stays; later failures do not overwrite it.
    if (g_failure.isNull()) g_failure = QString::fromLocal8Bit(std::strerror(error));
    std::clearerr(stream);
}

}  // namespace

QString terminalText(const QString& text) {
    return ::terminalText(text);
}

void keepStdoutForOurLines(bool verbose) {
    // Bytes still buffered must reach the original target before descriptor 1 is redirected.
    std::fflush(stdout);
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return;
    }
    const int target = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
    // g_out changes only after dup2 succeeds; on failure the copy is closed and output stays on
    // stdout.
    if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
        std::fclose(f);
        return;
    }
    if (target != STDERR_FILENO) close(target);
    g_out = f;
}

void out(const QString& line) {
    write(g_out, Cli::terminalText(line).toUtf8() + '\n');
}

void err(const QString& line) {
    write(stderr, Cli::terminalText(line).toUtf8() + '\n');
}

void outText(const QString& text) {
    write(g_out, text.toUtf8());
}

QString outputFailure() {
    std::lock_guard lock(g_failureLock);
    return g_failure;
}

void flushOutput() {
    std::fflush(g_out);
    std::fflush(stderr);
}

}  // namespace Cli
