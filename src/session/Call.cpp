#include "Call.h"

#include "AccountSession.h"
#include "CallLogQueue.h"
#include "CallManager.h"

namespace Session {

namespace {
// How often a hung-up call looks whether its manager has let go.
constexpr int kFinishPollMs = 20;
// A clock on screen that shows the call's seconds ticks on its own timer, started a moment
// after this one and due to the millisecond: a second it shows is counted as whole here
// when it lacks no more than this.
constexpr qint64 kClockSlackMs = 20;
}  // namespace

std::optional<QString> costBetween(const QString& before, const QString& after) {
    const std::optional<QString> cost = callCost(before, after);
    if (!cost || cost->startsWith(u'-')) return std::nullopt;
    return cost;
}

Call::Call(QString number, QObject* parent) : QObject(parent), m_number(std::move(number)) {
    m_finishPoll.setInterval(kFinishPollMs);
    connect(&m_finishPoll, &QTimer::timeout, this, &Call::checkFinished);
    // The manager posts on the main thread, from inside its own handling of an ack or a
    // timer; what is done here never calls back into that handling.
    using N = const Notification&;
    m_observers.emplace_back(nf::kVoipRing, [this](N n) {
        if (ours(n)) onRinging();
    });
    m_observers.emplace_back(nf::kVoipEsta, [this](N n) {
        if (ours(n)) onEstablished();
    });
    m_observers.emplace_back(nf::kVoiRefused, [this](N n) {
        if (ours(n)) onRefused(n);
    });
    m_observers.emplace_back(nf::kVoipCleared, [this](N n) {
        if (!ours(n)) return;
        // The stopped channel's last counters.
        if (auto m = m_watch.lock()) {
            m_stats = m->mediaStatistics();
            m_everConnected = m->everConnected();
        }
        if (!m_ended)
            end(m_refused  ? CallOutcome::Kind::Refused
                : m_hungUp ? CallOutcome::Kind::HungUp
                           : CallOutcome::Kind::Cleared,
                QString::fromStdString(n.text));
        checkFinished();
    });
    m_observers.emplace_back(nf::kVoipClosed, [this](N n) {
        if (ours(n)) onClosed();
    });
}

Call::~Call() = default;

bool Call::place(const CallTarget& target) {
    Placement placement = connectToServer(target, m_number);
    m_manager = std::move(placement.manager);
    m_watch = m_manager;
    m_sender = m_manager.get();
    connect(m_manager.get(), &CallManager::ackHandled, this, [this] { m_answered = true; });
    connect(m_manager.get(), &CallManager::mediaFailed, this, &Call::mediaFailed);
    connect(m_manager.get(), &CallManager::soundLostChanged, this, &Call::soundLostChanged);
    if (!placement.started) {
        // Nothing to wait for: the call is over, and is hung up as the call button would.
        end(CallOutcome::Kind::NeverConnected, QString());
        hangUp();
    }
    return placement.started;
}

void Call::hangUp() {
    if (m_hungUp) return;
    m_hungUp = true;
    if (m_manager) m_manager->Hungup();
    m_manager.reset();
    m_finishPoll.start();
}

void Call::onRinging() {
    if (m_rang || m_ended) return;
    m_rang = true;
    emit ringing();
}

bool Call::sendKey(char key) {
    if (!takesKeys() || !m_manager->SendDTMFSignal(key)) return false;
    emit keySent(key);
    return true;
}

void Call::onEstablished() {
    if (m_established || m_ended) return;
    m_established = true;
    m_clock.start();
    if (auto m = m_watch.lock()) m_setupMs = m->setupMs();
    emit established();
}

void Call::onRefused(const Notification& n) {
    if (m_refused || m_ended) return;
    m_refused = true;
    auto get = [&](const char* key) {
        const auto it = n.dict.find(key);
        return it == n.dict.end() ? QString() : QString::fromStdString(it->second);
    };
    emit refused(RefusalRecord{get("ErrorCode"), get("ErrorMsg")});
}

void Call::onClosed() {
    const std::shared_ptr<CallManager> m = m_watch.lock();
    if (m) m_everConnected = m->everConnected();
    // Closed while neither side had ended the call (no hang-up, no refusal, no clearing):
    // the connection was never made, or it was lost.
    if (!m_ended && !m_hungUp && m && !m->hangupTimerScheduled()) {
        end(m_everConnected ? CallOutcome::Kind::Lost : CallOutcome::Kind::NeverConnected,
            QString());
        hangUp();
    }
    if (!m_closed) {
        m_closed = true;
        emit closed();
    }
    checkFinished();
}

void Call::end(CallOutcome::Kind kind, const QString& reason) {
    if (m_ended) return;
    m_ended = true;
    if (m_clock.isValid() && m_establishedMs < 0) m_establishedMs = m_clock.elapsed();
    m_outcome = CallOutcome{kind, reason};
    emit ended(m_outcome, establishedSeconds());
}

void Call::checkFinished() {
    if (m_finished || !m_hungUp || !m_watch.expired()) return;
    m_finished = true;
    m_finishPoll.stop();
    emit finished();
}

std::optional<int32_t> Call::establishedSeconds() const {
    if (!m_clock.isValid()) return std::nullopt;
    const qint64 ms = m_establishedMs >= 0 ? m_establishedMs : m_clock.elapsed();
    return static_cast<int32_t>((ms + kClockSlackMs) / 1000);
}

bool Call::everConnected() const {
    if (auto m = m_watch.lock()) return m->everConnected();
    return m_everConnected;
}

SoundChannelStats Call::statistics() const {
    if (auto m = m_watch.lock()) return m->mediaStatistics();
    return m_stats;
}

CallRecord Call::record(const QString& cost) const {
    return makeCallRecord(m_number, cost, establishedSeconds());
}

void Call::recordLater() {
    m_record = recordCallLater(m_number, establishedSeconds(), this,
                               [this](bool written, const CallRecord& record) {
                                   m_recorded = true;
                                   emit recorded(written, record);
                               });
}

bool Call::recordNow(const QString& cost) {
    return recordCall(m_number, cost, establishedSeconds());
}

}  // namespace Session
