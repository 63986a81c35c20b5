#include "CallSession.h"

#include <algorithm>

#include "CallPlacement.h"
#include "CliOutput.h"

namespace {
// How long a call may take from the connection attempt to "established".
constexpr int kSetupDeadlineMs = 60000;
}  // namespace

CallSession::CallSession(QString number, int seconds, std::function<void(const QString&)> print)
    : m_number(std::move(number)), m_seconds(seconds), m_print(std::move(print)) {
    m_hangupTimer.setSingleShot(true);
    m_setupDeadline.setSingleShot(true);
    connect(&m_hangupTimer, &QTimer::timeout, this, &CallSession::hangUp);
    connect(&m_setupDeadline, &QTimer::timeout, this, [this] {
        if (!m_established) hangUp();
    });
    m_firstSecond.setSingleShot(true);
    m_firstSecond.setTimerType(Qt::PreciseTimer);
    connect(&m_firstSecond, &QTimer::timeout, this, [this] {
        if (auto m = m_watch.lock()) countFirstSecond(m->mediaStatistics().packetsSent);
    });
    m_finishPoll.setInterval(20);
    connect(&m_finishPoll, &QTimer::timeout, this, &CallSession::checkFinished);

    // Observers queue their work, as the screens do: a notification is posted from
    // inside the manager's own operations.
    using N = const Notification&;
    auto post = [this](std::function<void(const Notification&)> fn) {
        return [this, fn](const Notification& n) {
            if (!ours(n)) return;
            QMetaObject::invokeMethod(
                this, [fn, n] { fn(n); }, Qt::QueuedConnection);
        };
    };
    m_observers.emplace_back(nf::kVoipRing, post([this](N) { onRing(); }));
    m_observers.emplace_back(nf::kVoipEsta, post([this](N) { onEstablished(); }));
    m_observers.emplace_back(nf::kVoiRefused, post([this](N n) {
                                 auto get = [&](const char* k) {
                                     auto it = n.dict.find(k);
                                     return it == n.dict.end() ? QString()
                                                               : QString::fromStdString(it->second);
                                 };
                                 onRefused(get("ErrorCode"), get("ErrorMsg"));
                             }));
    m_observers.emplace_back(nf::kVoipCleared, [this](N n) {
        if (!ours(n)) return;
        // The media counters are read now, while the stopped channel's figures are fresh.
        if (auto m = m_watch.lock()) m_stats = m->mediaStatistics();
        // A call that ended within its first second.
        if (m_firstSecond.isActive()) {
            m_firstSecond.stop();
            countFirstSecond(m_stats.packetsSent);
        }
        const QString reason = QString::fromStdString(n.text);
        QMetaObject::invokeMethod(
            this, [this, reason] { onCleared(reason); }, Qt::QueuedConnection);
    });
    m_observers.emplace_back(nf::kVoipClosed, [this](N n) {
        if (!ours(n)) return;
        // Read now: the manager may let go of itself before the queued work runs.
        if (auto m = m_watch.lock()) m_connectedAtClose = m->voipHost()[0] != '\0';
        QMetaObject::invokeMethod(
            this, [this] { onClosed(); }, Qt::QueuedConnection);
    });
}

CallSession::~CallSession() = default;

void CallSession::start() {
    if (m_hungUp) return;  // interrupted before it began
    m_placed = true;
    const Session::CallTarget target = Session::pickServer();
    m_print(QStringLiteral("connecting %1:%2").arg(target.host).arg(target.port));
    Session::Placement placement = Session::connectToServer(target, m_number);
    m_manager = std::move(placement.manager);
    m_watch = m_manager;
    m_sender = m_manager.get();
    connect(m_manager.get(), &CallManager::ackHandled, this, [this] { m_answered = true; });
    connect(m_manager.get(), &CallManager::mediaFailed, this, [](const QString& reason) {
        Cli::err(QStringLiteral("netphone-cli: the sound device cannot start (%1)").arg(reason));
    });
    connect(m_manager.get(), &CallManager::soundLostChanged, this, &CallSession::onSoundLost);
    m_setupDeadline.start(kSetupDeadlineMs);
    if (!placement.started) hangUp();  // nothing to wait for: end it as the user would
}

void CallSession::onRing() {
    if (m_rang || m_cleared) return;
    m_rang = true;
    m_print(QStringLiteral("ringing"));
}

void CallSession::onEstablished() {
    if (m_established || m_cleared) return;
    m_established = true;
    m_establishedClock.start();
    if (auto m = m_watch.lock()) {
        m_setupMs = m->setupMs();
        m_sentAtEstablished = m->mediaStatistics().packetsSent;
        m_firstSecond.start(1000);
    }
    m_print(QStringLiteral("established"));
    emit established();
    if (!m_hungUp) m_hangupTimer.start(m_seconds * 1000);
}

void CallSession::interrupt() {
    m_hangupTimer.stop();
    hangUp();
}

void CallSession::onRefused(const QString& code, const QString& message) {
    if (m_refused || m_cleared) return;
    m_refused = true;
    m_print(QStringLiteral("refused %1 %2").arg(code, message));
}

void CallSession::onCleared(const QString& reason) {
    stopClock();
    if (!m_cleared) {
        m_cleared = true;
        m_hangupTimer.stop();
        // After a lost, unanswered or never made connection the clearing is only the
        // manager's own hang-up.
        const bool neverConnected = m_closed && !m_connectedAtClose;
        if (!m_lost && !m_closedUnanswered && !neverConnected)
            m_print(QStringLiteral("cleared %1").arg(reason));
    }
    // A call the server cleared may leave the connection open; end it from here.
    hangUp();
    checkFinished();
}

void CallSession::onClosed() {
    stopClock();
    // Dropped while established, neither side having asked to end the call.
    if (m_established && !m_hungUp && !m_cleared && !m_lost) {
        m_lost = true;
        m_hangupTimer.stop();
        m_print(QStringLiteral("lost"));
    }
    const bool unanswered = !m_closed && m_connectedAtClose && !m_answered && !m_hungUp;
    if (!m_closed) {
        m_closed = true;
        m_print(QStringLiteral("closed"));
    }
    if (unanswered) {
        m_closedUnanswered = true;
        Cli::err(QStringLiteral(
            "netphone-cli: the service closed the connection before answering the call"));
    }
    // A connection that never came up or dropped without a clearing ack: hang up,
    // which clears one second later.
    if (!m_cleared) hangUp();
    checkFinished();
}

void CallSession::hangUp() {
    if (m_hungUp) return;
    stopClock();
    m_hungUp = true;
    if (m_manager) m_manager->Hungup();
    m_manager.reset();
    m_finishPoll.start();
}

void CallSession::checkFinished() {
    if (m_done || !m_hungUp || !m_watch.expired()) return;
    m_done = true;
    m_finishPoll.stop();
    m_setupDeadline.stop();
    // The manager has gone, so its connection has closed, also when its last close was
    // not announced before it let go (a Bye the server never acknowledged).
    if (m_placed && !m_closed) {
        m_closed = true;
        m_print(QStringLiteral("closed"));
    }
    emit finished();
}

void CallSession::countFirstSecond(std::uint64_t sentNow) {
    m_firstSecondSent = qint64(sentNow >= m_sentAtEstablished ? sentNow - m_sentAtEstablished : 0);
}

void CallSession::onSoundLost(bool lost, qint64 lostForMs) {
    // On the call's clock (from "established"), from when the sound was last heard.
    const qint64 callMs = m_establishedClock.isValid() ? m_establishedClock.elapsed() : 0;
    const qint64 s = std::max<qint64>(0, callMs - (lost ? lostForMs : 0)) / 1000;
    const QString at = QString::asprintf("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    if (lost)
        Cli::err(
            QStringLiteral("the sound server went away at %1; the call goes on without sound until "
                           "it returns")
                .arg(at));
    else
        Cli::err(
            QStringLiteral("the sound server is back at %1; the call has sound again").arg(at));
}

void CallSession::stopClock() {
    if (m_establishedClock.isValid() && m_establishedMs < 0)
        m_establishedMs = m_establishedClock.elapsed();
}

std::optional<int32_t> CallSession::establishedSeconds() const {
    if (!m_establishedClock.isValid()) return std::nullopt;
    const qint64 ms = m_establishedMs >= 0 ? m_establishedMs : m_establishedClock.elapsed();
    return static_cast<int32_t>(ms / 1000);
}

bool CallSession::ours(const Notification& n) const {
    return m_sender != nullptr && n.sender == m_sender;
}

CallSession::Outcome CallSession::outcome() const {
    if (m_lost) return Outcome::Lost;
    if (m_established) return Outcome::Ended;
    if (m_refused) return Outcome::Refused;
    return Outcome::NotEstablished;
}
