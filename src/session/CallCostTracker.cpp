#include "CallCostTracker.h"

#include <algorithm>

#include "Call.h"

namespace Session {

uint64_t CallCostTracker::callStarted(const QString& number, const QString& shownBalance) {
    (void)number;
    // With no call running or waiting, the balance on show is the one before this call.
    if (m_running.empty() && m_waiting.empty() && !shownBalance.isNull()) m_known = shownBalance;
    m_running.insert(++m_serial);
    return m_serial;
}

void CallCostTracker::callEnded(uint64_t serial, std::optional<int32_t> seconds,
                                const CallRecord& record) {
    if (m_running.erase(serial) == 0) return;
    ++m_ended;
    // Never established: not charged, nothing to wait for.
    if (!seconds) return;
    m_waiting.push_back({m_ended, CallCostFigure{serial, record._phone(), *seconds, {}, record}});
}

std::optional<CallCostFigure> CallCostTracker::onlyWaiting() const {
    if (m_waiting.size() != 1 || m_known.isNull()) return std::nullopt;
    return m_waiting.front().figure;
}

bool CallCostTracker::awaiting(uint64_t serial) const {
    return std::any_of(m_waiting.begin(), m_waiting.end(),
                       [serial](const Waiting& w) { return w.figure.serial == serial; });
}

std::optional<CallCostFigure> CallCostTracker::balanceArrived(uint64_t ticket,
                                                              const QString& balance) {
    if (balance.isNull() || ticket < m_newestTicket) return std::nullopt;
    m_newestTicket = ticket;
    std::deque<Waiting> settled;
    while (!m_waiting.empty() && m_waiting.front().endIndex <= ticket) {
        settled.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
    }
    const QString before = m_known;
    // Calls that ended after the request went out were not charged in its reply.
    if (!settled.empty() || m_waiting.empty()) m_known = balance;
    if (settled.size() != 1 || before.isNull()) return std::nullopt;
    const std::optional<QString> cost = costBetween(before, balance);
    if (!cost) return std::nullopt;
    CallCostFigure figure = std::move(settled.front().figure);
    figure.cost = *cost;
    return figure;
}

}  // namespace Session
