/*
 * Prints through g_out, which is stdout until keepStdoutForOurLines() makes it a private duplicate
 * and points descriptor 1 elsewhere. out() and err() clean their line with terminalText() and hand
 * it to write(), which flushes at once and keeps the first failure of g_out for outputFailure().
 * g_out is swapped without a lock, so the swap belongs before any concurrent out().
 */
#include "CliOutput.h"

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

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

void write(FILE* stream, const QByteArray& bytes) {
    const bool ok =
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream) == size_t(bytes.size()) &&
        std::fflush(stream) == 0;
    if (ok || stream != g_out) return;
    // Saved first, because the calls that follow may change errno.
    const int error = errno;
    std::lock_guard lock(g_failureLock);
    if (g_failure.isNull()) g_failure = QString::fromLocal8Bit(std::strerror(error));
    std::clearerr(stream);
}

}  // namespace

QString terminalText(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const bool spacing = c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' ||
                             c == 0x85 || c == 0x2028 || c == 0x2029;
        if (spacing)
            result += u' ';
        else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || isBidiControl(c))
            result += QChar(0xFFFD);
        else
            result += QString::fromUcs4(&c, 1);
    }
    return result;
}

void keepStdoutForOurLines(bool verbose) {
    // Text still buffered has to leave now, or it would follow descriptor 1 to its new target.
    std::fflush(stdout);
    const int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return;
    }
    const int target = verbose ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
        std::fclose(f);
        return;
    }
    // Descriptor 1 holds its own copy after dup2(), so the opened one can go; standard error stays
    // open for err().
    if (target != STDERR_FILENO) close(target);
    g_out = f;
}

void out(const QString& line) {
    write(g_out, terminalText(line).toUtf8() + '\n');
}

void err(const QString& line) {
    write(stderr, terminalText(line).toUtf8() + '\n');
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
