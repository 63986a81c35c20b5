// One call attempt as the desktop client and netphone-cli follow it: it owns the attempt's
// CallManager, follows that manager's notifications (and no other manager's), and tells
// what happened through typed signals, each at most once and in this order: ringing(),
// established(), refused(RefusalRecord), ended(CallOutcome, seconds). It keeps the
// established clock, decides whether a connection that closed failed (never made, or
// lost while neither side had ended the call), and writes the call's record.
//
// Ends:
// - hung up (hangUp(), or the manager's own hang-up after the sound device failed), or
//   cleared by the service, or refused: ended() comes with the first clearing the manager
//   announces ("nfVoipCleared": the service's ack, else the manager's hang-up timer one
//   second after the Bye or the refusal);
// - never connected, or lost: ended() comes as soon as the connection closed (the call is
//   over for the user); the call then hangs up itself, as the call button would.
// A call that the service cleared is not hung up here: the connection stays open until
// the service closes it (netphone-cli hangs up itself).
//
// finished() follows a hang-up once the manager has let go of itself (its connection is
// closed and its timers are done), so that a process may end without cutting it short.
//
// Threads: the main thread (the Qt event loop), like the call manager. The manager's
// notifications are handled as they are posted: the one queued turn of the main loop
// between the socket and the call is the manager's own (each ack is handled queued).
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "CallPlacement.h"
#include "CallRecord.h"
#include "NotificationCenter.h"
#include "SoundChannel.h"

class CallManager;

namespace Session {

// Why the service refused a call (acks 105 to 109).
struct RefusalRecord {
    QString code;     // "ErrorCode", as the ack gave it
    QString message;  // "ErrorMsg", the service's text
};

// How a call ended.
struct CallOutcome {
    enum class Kind {
        HungUp,          // by the user (or the client) before the service cleared it
        Cleared,         // by the service, the user not having hung up
        Refused,         // the service refused it
        NeverConnected,  // no connection to the server could be made
        Lost,            // the connection closed while neither side had ended the call
    };
    Kind kind = Kind::HungUp;
    // The clearing's reason ("通话结束", "主叫挂断", ...) for the first three; empty for the
    // failures.
    QString reason;

    bool failed() const { return kind == Kind::NeverConnected || kind == Kind::Lost; }
};

// What a call cost, from the balance before it and the balance after it: "0.10"; nullopt
// when either is no amount, or when the balance went up (a top-up during the call makes
// the cost unknown).
std::optional<QString> costBetween(const QString& before, const QString& after);

class Call : public QObject {
    Q_OBJECT
  public:
    // `number`: the cleaned, checked number (numberToDial).
    explicit Call(QString number, QObject* parent = nullptr);
    ~Call() override;

    // Starts connecting through `target`. False when no attempt could start: the call has
    // then ended (never connected) before this returns.
    bool place(const CallTarget& target);
    // The user's hang-up (Bye when connected). Does nothing once hung up.
    void hangUp();
    // Whether a key pressed now goes to the far end: from established() until the call
    // ends or is hung up.
    bool takesKeys() const { return m_established && !m_ended && !m_hungUp && m_manager; }
    // Sends one key ("0"-"9", "*", "#") to the far end while takesKeys(); keySent()
    // follows at once. False, with nothing sent, at any other time or for any other
    // character.
    bool sendKey(char key);

    const QString& number() const { return m_number; }
    bool isEstablished() const { return m_established; }
    bool isRefused() const { return m_refused; }
    bool hasEnded() const { return m_ended; }
    bool isHungUp() const { return m_hungUp; }
    bool hasFinished() const { return m_finished; }
    // Whether recordLater()'s record has been handled (written or not).
    bool isRecorded() const { return m_recorded; }
    // Meaningful once ended() has come.
    const CallOutcome& outcome() const { return m_outcome; }
    // How long the call has been (or was, until it ended) established, in whole seconds;
    // nullopt when it never was.
    std::optional<int32_t> establishedSeconds() const;
    // Whether the connection to the server was ever made; whether any ack came.
    bool everConnected() const;
    bool answered() const { return m_answered; }
    // Milliseconds from the Invite to the established ack; -1 when never established.
    qint64 setupMs() const { return m_setupMs; }
    // The media counters: live while the call's media runs, else the last ones.
    SoundChannelStats statistics() const;
    // The call's manager while the call holds it (until hangUp()); for its media counters
    // and its state.
    CallManager* manager() const { return m_manager.get(); }

    // The call's record: the number, today's date and time, how long it was established,
    // and the cost (null for none yet).
    CallRecord record(const QString& cost = QString()) const;
    // Appends the record, without a cost, to the call log on the call log's worker;
    // recorded() follows.
    void recordLater();
    // The record recordLater() writes (null fields before).
    const CallRecord& pendingRecord() const { return m_record; }
    // Appends the record with its cost now, on this thread. False when it could not be
    // written (the old file is then intact).
    bool recordNow(const QString& cost);

  signals:
    void ringing();
    void established();
    void refused(const Session::RefusalRecord& record);
    void ended(const Session::CallOutcome& outcome, std::optional<int32_t> seconds);
    // The manager announced that the connection closed (the first time; "nfVoipClosed").
    void closed();
    // The sound device could not start; the manager hangs the call up.
    void mediaFailed(const QString& reason);
    // The sound server went away (`lost`, for `lostForMs` so far: the call goes on without
    // sound) or came back; as the manager announces it.
    void soundLostChanged(bool lost, qint64 lostForMs);
    // recordLater()'s record is in the call log, or could not be written.
    void recorded(bool written, const CallRecord& record);
    // sendKey() wrote the key's request.
    void keySent(char key);
    void finished();

  private:
    void onRinging();
    void onEstablished();
    void onRefused(const Notification& n);
    void onCleared();
    void onClosed();
    void end(CallOutcome::Kind kind, const QString& reason);
    void checkFinished();
    bool ours(const Notification& n) const { return m_sender && n.sender == m_sender; }

    QString m_number;
    std::shared_ptr<CallManager> m_manager;
    std::weak_ptr<CallManager> m_watch;
    const void* m_sender = nullptr;
    std::vector<ScopedObserver> m_observers;
    QTimer m_finishPoll;
    QElapsedTimer m_clock;
    qint64 m_establishedMs = -1;  // once the clock has stopped
    qint64 m_setupMs = -1;
    SoundChannelStats m_stats{};
    CallOutcome m_outcome;
    CallRecord m_record;
    bool m_rang = false, m_established = false, m_refused = false, m_ended = false,
         m_closed = false, m_hungUp = false, m_answered = false, m_finished = false,
         m_recorded = false;
    bool m_everConnected = false;
};

}  // namespace Session
