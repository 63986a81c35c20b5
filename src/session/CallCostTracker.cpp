#include "CallCostTracker.h"

#include "AccountSession.h"

namespace Session {

void CallCostTracker::callStarted(const QString& number, const QString& shownBalance) {
    // The balance on show still predates the previous call's charge when that call's
    // balance has not come yet, or when that call had not even ended (hung up moments
    // ago, its end not yet announced).
    m_before = m_awaiting || m_running ? QString() : shownBalance;
    ++m_serial;
    m_running = true;
    m_number = number;
    m_awaiting = false;
    m_seconds = 0;
}

void CallCostTracker::callEnded(int32_t seconds) {
    if (!m_running) return;
    m_running = false;
    m_awaiting = true;
    m_seconds = seconds;
}

uint64_t CallCostTracker::requestStarted() const {
    return m_running || !m_awaiting ? 0 : m_serial;
}

std::optional<CallCostFigure> CallCostTracker::balanceArrived(uint64_t ticket,
                                                              const QString& balance) {
    if (ticket == 0 || ticket != m_serial || m_running || !m_awaiting || balance.isNull())
        return std::nullopt;
    m_awaiting = false;
    if (m_before.isNull()) return std::nullopt;
    const std::optional<QString> cost = callCost(m_before, balance);
    // A top-up during the call leaves no figure to trust.
    if (!cost || cost->startsWith(u'-')) return std::nullopt;
    return CallCostFigure{m_number, m_seconds, *cost};
}

}  // namespace Session
