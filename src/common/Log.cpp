#include "Log.h"

#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {
std::atomic<bool> g_stderr{true};
std::once_flag g_openlog;

void emit(const char* text, std::size_t len) {
    std::call_once(g_openlog, [] { openlog("netphone", LOG_PID, LOG_USER); });
    syslog(LOG_INFO, "%.*s", static_cast<int>(len), text);
    if (g_stderr.load(std::memory_order_relaxed)) {
        char line[1025];
        std::size_t n = len < 1023 ? len : 1023;
        std::memcpy(line, text, n);
        line[n] = '\n';
        ssize_t ignored = ::write(STDERR_FILENO, line, n + 1);
        (void)ignored;
    }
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
    std::size_t len =
        static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1;
    emit(buf, len);
}

void diagLogSetStderr(bool enabled) {
    g_stderr.store(enabled, std::memory_order_relaxed);
}
