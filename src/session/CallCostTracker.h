// What the last call cost, from the balance shown when it started and the first balance
// read after it ended. Each call gets a serial number; a balance request is tied to the
// call that had ended when the request went out, and its reply counts only while no
// other call has started since. A call that starts while the balance after the previous
// one is still unknown (or before the previous one ended) has no trustworthy balance
// before it, so it gets no figure.
//
// Threads: a plain value; the Dial page uses it on the main thread.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace Session {

struct CallCostFigure {
    QString number;   // the cleaned number of the call
    int32_t seconds;  // how long the call was established
    QString cost;     // before minus after, "0.10"
};

class CallCostTracker {
  public:
    // A call starts; `shownBalance` is the balance text on show, null when none was read
    // in this run.
    void callStarted(const QString& number, const QString& shownBalance);
    // The call ended after `seconds` established (0: never established).
    void callEnded(int32_t seconds);
    // A balance request goes out now: its ticket, 0 when its reply cannot tell what a call
    // cost (a call is running, or the ended one has its figure already).
    uint64_t requestStarted() const;
    // The reply of the request with that ticket: the balance text, null when the request
    // failed. The figure of the ended call when the reply belongs to it, no call started
    // since and both balances are amounts whose difference is not negative.
    std::optional<CallCostFigure> balanceArrived(uint64_t ticket, const QString& balance);
    // The last call has ended and its balance has not come yet.
    bool awaiting() const { return m_awaiting; }

  private:
    uint64_t m_serial = 0;  // of the last call started
    bool m_running = false;
    bool m_awaiting = false;  // the last call ended and no usable balance came since
    QString m_number;
    QString m_before;  // null: not known
    int32_t m_seconds = 0;
};

}  // namespace Session
