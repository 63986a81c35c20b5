// One call placed the way the dial pad places it: a server from the server list, a new
// CallManager, progress followed through the notification centre, and a hang-up a fixed
// time after the call is established. Progress is reported as one line per event:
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
// The session ends (finished()) once its manager has let go of itself, so that the next
// session never hears an earlier manager's late notifications.
//
// Threads: the main thread (Qt event loop) only.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "CallManager.h"
#include "NotificationCenter.h"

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

    Outcome outcome() const;
    qint64 setupMs() const { return m_setupMs; }
    // Packets sent in the call's first second (from "established"); -1 when the call was
    // never established. A call shorter than that gives what it sent.
    qint64 firstSecondSent() const { return m_firstSecondSent; }
    // Whether the service closed the connection before it answered the Invite.
    bool closedUnanswered() const { return m_closedUnanswered; }
    const SoundChannelStats& statistics() const { return m_stats; }
    // How long the call was established, in whole seconds, until it was hung up, cleared
    // or lost; nullopt when it never was (as the dial pad keeps it in the record).
    std::optional<int32_t> establishedSeconds() const;

  signals:
    // The call was established ("nfVoipEsta" of this session's manager).
    void established();
    void finished();

  private:
    void onRing();
    void onEstablished();
    void onRefused(const QString& code, const QString& message);
    void onCleared(const QString& reason);
    void onClosed();
    // The sound server went away (the call goes on without sound) or came back: a line on
    // standard error, at the call's time when the sound was last heard.
    void onSoundLost(bool lost, qint64 lostForMs);
    // The packets sent since "established", as the first second's figure.
    void countFirstSecond(std::uint64_t sentNow);
    void hangUp();
    void checkFinished();
    // Whether a notification comes from this session's manager.
    bool ours(const Notification& n) const;
    // The established call's clock stops (the first end of the call counts).
    void stopClock();

    QString m_number;
    int m_seconds;
    std::function<void(const QString&)> m_print;
    std::shared_ptr<CallManager> m_manager;
    std::weak_ptr<CallManager> m_watch;
    std::vector<ScopedObserver> m_observers;
    QTimer m_hangupTimer;
    QTimer m_setupDeadline;
    QTimer m_finishPoll;
    QTimer m_firstSecond;  // one second after "established"
    std::uint64_t m_sentAtEstablished = 0;
    qint64 m_firstSecondSent = -1;
    bool m_hungUp = false;
    bool m_placed = false;
    bool m_rang = false, m_established = false, m_refused = false, m_cleared = false,
         m_closed = false, m_lost = false, m_done = false;
    bool m_answered = false;          // an ack of the service arrived
    bool m_connectedAtClose = false;  // the connection had been made when it closed
    bool m_closedUnanswered = false;
    const void* m_sender = nullptr;  // the manager, compared with notifications' senders
    qint64 m_setupMs = -1;
    QElapsedTimer m_establishedClock;
    qint64 m_establishedMs = -1;  // once the clock has stopped
    SoundChannelStats m_stats{};
};
