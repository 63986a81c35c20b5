// Termination signals turned into a Qt signal: the handler only writes the signal number
// to a pipe, which a QSocketNotifier reads on the main loop. The first signal is
// delivered as caught(); a second one ends the process at once with 128 + its number.
// netphone-cli catches SIGINT and SIGTERM; the desktop client also SIGHUP (the end of the
// session it runs in).
//
// Threads: made and used on the main thread; the handler runs on whichever thread the
// kernel picks and makes no Qt call.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <initializer_list>
#include <memory>
#include <vector>

class SignalCatcher : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers of SIGINT and SIGTERM; one catcher per process.
    SignalCatcher();
    // Installs the handlers of the given signals; one catcher per process.
    explicit SignalCatcher(std::initializer_list<int> signalNumbers);
    ~SignalCatcher() override;

    // The number of the first signal caught, 0 before.
    int caughtSignal() const { return m_signal; }

  signals:
    void caught(int signalNumber);

  private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<int> m_signals;
    int m_signal = 0;
};
