// One call placed the way the dial pad places it: a server from the server list and a
// Session::Call, whose signals this session follows, and a hang-up a fixed time after the
// call is established. Progress is reported as one line per event:
// "connecting HOST:PORT", "ringing", "established", "refused CODE MESSAGE",
// "cleared REASON", "lost", "closed". Every session that printed "connecting" ends with
// "closed". "lost" stands for a connection that dropped while the call was established
// with no Bye from either side; the clearing that follows is then not printed. A service
// that closes the connection before any answer to the Invite (it is full, or refuses this
// peer) is named on standard error after "closed", and the manager's own clearing that
// follows is not printed either: nobody hung up.
//
// interrupt() hangs up as the call button does (Bye when connected, then the usual
// clearing); the session then ends as any hung-up call does.
//
// Keys go to the far end while the call takes them (from "established" until it is
// cleared, lost or hung up): those given to sendKeysOnceEstablished() on their schedule,
// and those of pressKey() at once; each key sent prints "dtmf K". Keys still due when the
// call stops taking them are dropped, and a key pressed before "established" goes nowhere.
//
// The session ends (finished()) once the call's manager has let go of itself, so that the
// next session never hears an earlier manager's late notifications.
//
// Threads: the main thread (Qt event loop) only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Call.h"
#include "DtmfKeys.h"

class CallSession : public QObject {
    Q_OBJECT
  public:
    enum class Outcome { Ended, Refused, NotEstablished, Lost };

    // `number` is the cleaned, checked number; `print` receives the progress lines.
    CallSession(QString number, int seconds, std::function<void(const QString&)> print);
    ~CallSession() override;

    // Places the call; does nothing once interrupt() has run.
    void start();
    // Whether start() placed the call (printed "connecting").
    bool placed() const { return m_placed; }
    // Hangs up now (the user's hang-up). Does nothing once the call is hung up.
    void interrupt();
    // The keys to send once the call is established, each at its time after "established".
    void sendKeysOnceEstablished(std::vector<Cli::TimedKey> keys);
    // Sends one key now; false, with nothing sent, unless the call takes keys.
    bool pressKey(char key) { return m_call.sendKey(key); }

    Outcome outcome() const;
    qint64 setupMs() const { return m_call.setupMs(); }
    // Packets sent in the call's first second (from "established"); -1 when the call was
    // never established. A call shorter than that gives what it sent.
    qint64 firstSecondSent() const { return m_firstSecondSent; }
    // Whether the service closed the connection before it answered the Invite.
    bool closedUnanswered() const { return m_closedUnanswered; }
    SoundChannelStats statistics() const { return m_call.statistics(); }
    // How long the call was established, in whole seconds, until it was hung up, cleared
    // or lost; nullopt when it never was (as the dial pad keeps it in the record).
    std::optional<int32_t> establishedSeconds() const { return m_call.establishedSeconds(); }
    // The call, for its record and its cost.
    Session::Call& call() { return m_call; }

  signals:
    // The call was established ("nfVoipEsta" of this session's manager).
    void established();
    void finished();

  private:
    void onEnded(const Session::CallOutcome& outcome);
    void onClosed();
    // The sound server went away (the call goes on without sound) or came back: a line on
    // standard error, at the call's time when the sound was last heard.
    void onSoundLost(bool lost, qint64 lostForMs);
    // The packets sent since "established", as the first second's figure.
    void countFirstSecond(std::uint64_t sentNow);
    void hangUp();
    // Starts the timer of the next scheduled key, if any is left.
    void scheduleNextKey();
    void sendScheduledKey();

    std::function<void(const QString&)> m_print;
    Session::Call m_call;
    int m_seconds;

    QTimer m_hangupTimer;
    QTimer m_setupDeadline;
    QTimer m_firstSecond;  // one second after "established"
    QTimer m_keyTimer;     // the next of m_keys
    std::vector<Cli::TimedKey> m_keys;
    std::size_t m_nextKey = 0;
    QElapsedTimer m_establishedClock;
    std::uint64_t m_sentAtEstablished = 0;
    qint64 m_firstSecondSent = -1;
    bool m_placed = false;
    bool m_interrupted = false;  // before it was placed
    bool m_hungUp = false;       // by this session (its time is up, a signal, a clearing)
    bool m_closed = false;       // "closed" printed
    bool m_lost = false;
    bool m_closedUnanswered = false;
};
