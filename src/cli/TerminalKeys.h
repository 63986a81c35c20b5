// The keys typed on the terminal during a call (call --dtmf-keys). While a TerminalKeys
// lives, the terminal on its descriptor (standard input) is in non-canonical mode without
// echo, so that each key arrives as it is typed, with no Enter; its signal keys still
// work (Ctrl-C interrupts as before). Each "0"-"9", "*" or "#" read is handed to typed();
// other characters are dropped.
//
// The terminal gets its mode back when the TerminalKeys ends, and also as soon as SIGINT,
// SIGTERM, SIGQUIT or SIGHUP arrives, before the handler that was installed for it (the
// SignalCatcher's, or the default action) runs: a second Ctrl-C, which ends the process at
// once, leaves the terminal as it found it too.
// Ctrl-Z gives the terminal back before the process stops, and once it is continued in
// the foreground the terminal takes single keys again (as after `fg`).
//
// A descriptor that is no terminal, or a terminal this process is not in the foreground
// of, is left alone: reading() is false and nothing is read.
//
// Threads: made, used and destroyed on the main thread; one at a time per process. The
// signal handler only restores the saved mode (tcsetattr) and calls the previous handler.
#pragma once

#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class TerminalKeys : public QObject {
    Q_OBJECT
  public:
    explicit TerminalKeys(int fd = STDIN_FILENO, QObject* parent = nullptr);
    ~TerminalKeys() override;
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Whether the terminal's mode was changed and keys are read from it.
    bool reading() const { return m_notifier != nullptr; }

  signals:
    void typed(char key);

  private:
    void onReadable();

    int m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
