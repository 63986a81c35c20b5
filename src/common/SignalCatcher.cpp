/*
 * The handler is a plain function with no object to reach, so the pipe and the counter live at
 * file level. The constructor makes the pipe before it installs the handlers, and a signal that
 * comes before the main loop runs waits there for onReadable().
 */
#include "SignalCatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<int> g_count{0};

extern "C" void onSignal(int number) {
    // The count spans all caught signals: SIGTERM (15) after SIGINT exits with 143.
    if (g_count.fetch_add(1) > 0) _exit(128 + number);
    const int saved = errno;
    const char byte = static_cast<char>(number);
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

SignalCatcher::SignalCatcher() : SignalCatcher({SIGINT, SIGTERM}) {}

SignalCatcher::SignalCatcher(std::initializer_list<int> signalNumbers) : m_signals(signalNumbers) {
    // Non-blocking, so that the loop in onReadable() ends on an empty pipe instead of hanging the
    // main loop.
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalCatcher::onReadable);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int number : m_signals) sigaction(number, &sa, nullptr);
}

SignalCatcher::~SignalCatcher() {
    // Back to the default action: a signal from now on ends the process as usual.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (const int number : m_signals) sigaction(number, &sa, nullptr);
}

void SignalCatcher::onReadable() {
    char byte = 0;
    while (read(g_pipe[0], &byte, 1) == 1) {
        if (m_signal != 0) continue;
        m_signal = static_cast<unsigned char>(byte);
        emit caught(m_signal);
    }
}
