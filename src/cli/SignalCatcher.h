// SIGINT and SIGTERM turned into a Qt signal: the handler only writes the signal number
// to a pipe, which a QSocketNotifier reads on the main loop. The first signal is
// delivered as caught(); a second one ends the process at once with 128 + its number.
//
// Threads: made and used on the main thread; the handler runs on whichever thread the
// kernel picks and makes no Qt call.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class SignalCatcher : public QObject {
    Q_OBJECT
  public:
    // Installs the handlers; one catcher per process.
    SignalCatcher();
    ~SignalCatcher() override;

    // The number of the first signal caught, 0 before.
    int caughtSignal() const { return m_signal; }

  signals:
    void caught(int signalNumber);

  private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_signal = 0;
};
