// What each call cost, from the balance known before it and the first balance read after
// it ended. The service takes a call's charge when the call ends, so a balance read after
// a call ended and before the next one ended tells that call's cost, also while the next
// call runs: the balance read becomes the one known before the calls still waiting.
//
// Each call started gets a serial number. An established call that ended waits for its
// cost; an attempt that was never established costs nothing and waits for nothing. A
// balance request is tied to the calls that had ended when it went out (its ticket). Its
// reply gives the cost of the one such call still waiting: the known balance minus the
// reply. When two or more calls wait on one reply (an earlier reply failed), their sum
// cannot be split and none gets a figure. A balance that went up (a top-up) makes the
// cost unknown. Replies that come out of order count only when they are the newest.
//
// Threads: a plain value; the Dial page uses it on the main thread.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>

#include "CallRecord.h"

namespace Session {

struct CallCostFigure {
    uint64_t serial;    // of the call (callStarted's answer)
    QString number;     // the cleaned number of the call
    int32_t seconds;    // how long the call was established
    QString cost;       // before minus after, "0.10"
    CallRecord record;  // the call's record, as written without a cost
};

class CallCostTracker {
  public:
    // A call starts; `shownBalance` is the balance text on show, null when none was read
    // in this run. Its serial number.
    uint64_t callStarted(const QString& number, const QString& shownBalance);
    // The call ended after `seconds` established (nullopt: never established), and was
    // recorded as `record`.
    void callEnded(uint64_t serial, std::optional<int32_t> seconds, const CallRecord& record);
    // A balance request goes out now: its ticket.
    uint64_t requestStarted() const { return m_ended; }
    // The reply of the request with that ticket: the balance text, null when the request
    // failed. The figure of the one waiting call it settles, if any.
    std::optional<CallCostFigure> balanceArrived(uint64_t ticket, const QString& balance);
    // Whether an ended call still waits for its cost.
    bool awaiting() const { return !m_waiting.empty(); }
    // Whether the call with that serial still waits for its cost.
    bool awaiting(uint64_t serial) const;
    // The balance known before the calls that wait (null: unknown).
    const QString& knownBalance() const { return m_known; }
    // The one call that waits, when exactly one does and the balance before it is known
    // (its cost still to come: `cost` is empty).
    std::optional<CallCostFigure> onlyWaiting() const;

  private:
    struct Waiting {
        uint64_t endIndex;  // the how-many-th end this was
        CallCostFigure figure;
    };
    uint64_t m_serial = 0;  // of the last call started
    uint64_t m_ended = 0;   // ends so far
    uint64_t m_newestTicket = 0;
    std::set<uint64_t> m_running;
    std::deque<Waiting> m_waiting;
    QString m_known;  // null: not known
};

}  // namespace Session
