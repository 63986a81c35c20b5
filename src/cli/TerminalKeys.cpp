#include "TerminalKeys.h"

#include <signal.h>
#include <termios.h>

#include <array>
#include <cerrno>

#include "Signalling.h"

namespace {

// The signals after which the terminal is given back at once.
constexpr std::array<int, 4> kRestoreOn = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// What the signal handler needs, set before it is installed and cleared after it is gone.
int g_fd = -1;
termios g_saved{};
termios g_keys{};
volatile sig_atomic_t g_changed = 0;
std::array<struct sigaction, kRestoreOn.size()> g_previous{};
struct sigaction g_previousStop {};
struct sigaction g_previousContinue {};
bool g_stopHandled = false;  // SIGTSTP was not ignored when the keys were taken

// A terminal mode set while SIGTTOU is blocked, so that a process that has been moved to
// the background is not stopped for it (the change is made all the same).
void setMode(int fd, const termios& mode, int when) {
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    while (tcsetattr(fd, when, &mode) != 0 && errno == EINTR) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

extern "C" void restoreThenPass(int number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // SIGTTOU is in this handler's mask (see the constructor).
    if (g_changed) tcsetattr(g_fd, TCSANOW, &g_saved);
    errno = savedErrno;
    for (std::size_t i = 0; i < kRestoreOn.size(); ++i) {
        if (kRestoreOn[i] != number) continue;
        const struct sigaction& previous = g_previous[i];
        if (previous.sa_flags & SA_SIGINFO) {
            previous.sa_sigaction(number, info, context);
        } else if (previous.sa_handler == SIG_DFL) {
            // The default action, once this handler returns and the signal is unblocked.
            signal(number, SIG_DFL);
            raise(number);
        } else if (previous.sa_handler != SIG_IGN) {
            previous.sa_handler(number);
        }
        return;
    }
}

// Whether this process's group has the terminal (SIGTTOU, blocked in the handlers, is not
// raised by asking).
bool inForeground() {
    return tcgetpgrp(g_fd) == getpgrp();
}

// Ctrl-Z: the terminal is given back, and the process stops as it would have. Once it is
// continued in the foreground (here, or in continueWithKeys when it was continued in the
// background first), the terminal takes single keys again.
extern "C" void stopWithTerminalBack(int) {
    const int savedErrno = errno;
    if (g_changed) tcsetattr(g_fd, TCSANOW, &g_saved);
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stopped here until continued (a group without a parent shell is not)
    sigaction(SIGTSTP, &mine, nullptr);
    if (g_changed && inForeground()) tcsetattr(g_fd, TCSANOW, &g_keys);
    errno = savedErrno;
}

extern "C" void continueWithKeys(int number, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    if (g_changed && inForeground()) tcsetattr(g_fd, TCSANOW, &g_keys);
    errno = savedErrno;
    if (g_previousContinue.sa_flags & SA_SIGINFO)
        g_previousContinue.sa_sigaction(number, info, context);
    else if (g_previousContinue.sa_handler != SIG_DFL && g_previousContinue.sa_handler != SIG_IGN)
        g_previousContinue.sa_handler(number);
}

}  // namespace

TerminalKeys::TerminalKeys(int fd, QObject* parent) : QObject(parent), m_fd(fd) {
    termios saved{};
    if (!isatty(fd) || tcgetattr(fd, &saved) != 0 || tcgetpgrp(fd) != getpgrp()) return;
    g_fd = fd;
    g_saved = saved;

    struct sigaction sa {};
    sa.sa_sigaction = restoreThenPass;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGTTOU);
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    for (std::size_t i = 0; i < kRestoreOn.size(); ++i)
        sigaction(kRestoreOn[i], &sa, &g_previous[i]);
    // Ctrl-Z, unless stopping is ignored (a shell without job control), and the continue.
    sigaction(SIGTSTP, nullptr, &g_previousStop);
    g_stopHandled = g_previousStop.sa_handler != SIG_IGN;
    if (g_stopHandled) {
        struct sigaction stop {};
        stop.sa_handler = stopWithTerminalBack;
        sigemptyset(&stop.sa_mask);
        sigaddset(&stop.sa_mask, SIGTTOU);
        stop.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &stop, nullptr);
        struct sigaction resume = sa;
        resume.sa_sigaction = continueWithKeys;
        sigaction(SIGCONT, &resume, &g_previousContinue);
    }

    termios keys = saved;
    keys.c_lflag &= ~tcflag_t(ICANON | ECHO);
    keys.c_lflag |= ISIG;
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    g_keys = keys;
    g_changed = 1;
    // What was typed before the call could take keys is dropped, not sent later.
    setMode(fd, keys, TCSAFLUSH);

    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminalKeys::onReadable);
}

TerminalKeys::~TerminalKeys() {
    if (!m_notifier) return;
    m_notifier.reset();
    setMode(m_fd, g_saved, TCSANOW);
    g_changed = 0;
    for (std::size_t i = 0; i < kRestoreOn.size(); ++i)
        sigaction(kRestoreOn[i], &g_previous[i], nullptr);
    if (g_stopHandled) {
        sigaction(SIGTSTP, &g_previousStop, nullptr);
        sigaction(SIGCONT, &g_previousContinue, nullptr);
    }
    g_fd = -1;
}

void TerminalKeys::onReadable() {
    // The notifier says a byte is there (VMIN 1): the read returns without waiting, and the
    // descriptor, shared with the shell, stays blocking.
    char bytes[64];
    const ssize_t n = read(m_fd, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {  // the terminal hung up, or cannot be read: no more keys
        m_notifier->setEnabled(false);
        return;
    }
    for (ssize_t i = 0; i < n; ++i)
        if (Signalling::isDtmfKey(bytes[i])) emit typed(bytes[i]);
}
