#include "CallSession.h"

#include <algorithm>
#include <limits>

#include "CallPlacement.h"
#include "CliOutput.h"

namespace {
// How long a call may take from the connection attempt to "established".
constexpr int kSetupDeadlineMs = 60000;
}  // namespace

CallSession::CallSession(QString number, int seconds, std::function<void(const QString&)> print)
    : m_print(std::move(print)), m_call(std::move(number)), m_seconds(seconds) {
    m_hangupTimer.setSingleShot(true);
    m_setupDeadline.setSingleShot(true);
    connect(&m_hangupTimer, &QTimer::timeout, this, &CallSession::hangUp);
    connect(&m_setupDeadline, &QTimer::timeout, this, [this] {
        if (!m_call.isEstablished()) hangUp();
    });
    m_firstSecond.setSingleShot(true);
    m_firstSecond.setTimerType(Qt::PreciseTimer);
    connect(&m_firstSecond, &QTimer::timeout, this,
            [this] { countFirstSecond(m_call.statistics().packetsSent); });
    m_keyTimer.setSingleShot(true);
    m_keyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_keyTimer, &QTimer::timeout, this, &CallSession::sendScheduledKey);
    using Session::Call;
    connect(&m_call, &Call::ringing, this, [this] { m_print(QStringLiteral("ringing")); });
    connect(&m_call, &Call::established, this, [this] {
        m_establishedClock.start();
        m_sentAtEstablished = m_call.statistics().packetsSent;
        m_firstSecond.start(1000);
        m_print(QStringLiteral("established"));
        emit established();
        if (!m_call.isHungUp()) m_hangupTimer.start(m_seconds * 1000);
        scheduleNextKey();
    });
    connect(&m_call, &Call::keySent, this,
            [this](char key) { m_print(QStringLiteral("dtmf %1").arg(QLatin1Char(key))); });
    connect(&m_call, &Call::refused, this, [this](const Session::RefusalRecord& r) {
        m_print(QStringLiteral("refused %1 %2").arg(r.code, r.message));
    });
    connect(&m_call, &Call::ended, this, &CallSession::onEnded);
    connect(&m_call, &Call::closed, this, &CallSession::onClosed);
    connect(&m_call, &Call::mediaFailed, this, [](const QString& reason) {
        Cli::err(QStringLiteral("netphone-cli: the sound device cannot start (%1)").arg(reason));
    });
    connect(&m_call, &Call::soundLostChanged, this, &CallSession::onSoundLost);
    connect(&m_call, &Call::finished, this, [this] {
        m_setupDeadline.stop();
        // The manager has gone, so its connection has closed, also when its last close was
        // not announced before it let go (a Bye the server never acknowledged).
        if (!m_closed) {
            m_closed = true;
            m_print(QStringLiteral("closed"));
        }
        emit finished();
    });
}

CallSession::~CallSession() = default;

void CallSession::start() {
    if (m_interrupted) return;  // interrupted before it began
    m_placed = true;
    const Session::CallTarget target = Session::pickServer();
    m_print(QStringLiteral("connecting %1:%2").arg(target.host).arg(target.port));
    m_setupDeadline.start(kSetupDeadlineMs);
    m_call.place(target);  // a call that cannot start ends and hangs up by itself
}

void CallSession::interrupt() {
    m_hangupTimer.stop();
    if (!m_placed) {
        if (m_interrupted) return;
        m_interrupted = true;
        emit finished();
        return;
    }
    hangUp();
}

void CallSession::sendKeysOnceEstablished(std::vector<Cli::TimedKey> keys) {
    m_keys = std::move(keys);
    m_nextKey = 0;
}

void CallSession::scheduleNextKey() {
    if (m_nextKey >= m_keys.size() || !m_call.takesKeys()) return;
    // On the call's clock, so that the gaps do not add up the timers' lateness.
    const qint64 due = m_keys[m_nextKey].atMs - m_establishedClock.elapsed();
    m_keyTimer.start(int(std::clamp<qint64>(due, 0, std::numeric_limits<int>::max())));
}

void CallSession::sendScheduledKey() {
    if (m_nextKey >= m_keys.size() || !m_call.sendKey(m_keys[m_nextKey].key)) return;
    ++m_nextKey;
    scheduleNextKey();
}

void CallSession::onEnded(const Session::CallOutcome& outcome) {
    using Kind = Session::CallOutcome::Kind;
    m_hangupTimer.stop();
    m_keyTimer.stop();
    // A call that ended within its first second: what it sent until then.
    if (m_firstSecond.isActive()) {
        m_firstSecond.stop();
        countFirstSecond(m_call.statistics().packetsSent);
    }
    if (outcome.kind == Kind::Lost) {
        // Dropped while established, neither side having asked to end the call.
        if (m_call.isEstablished()) {
            m_lost = true;
            m_print(QStringLiteral("lost"));
        }
        return;
    }
    if (outcome.kind == Kind::NeverConnected) return;
    // After a connection that was never made (hung up while connecting) the clearing is
    // only the manager's own hang-up.
    if (!(m_closed && !m_call.everConnected()))
        m_print(QStringLiteral("cleared %1").arg(outcome.reason));
    // A call the server cleared may leave the connection open; end it from here.
    hangUp();
}

void CallSession::onClosed() {
    const bool unanswered = m_call.everConnected() && !m_call.answered() && !m_hungUp;
    m_closed = true;
    m_print(QStringLiteral("closed"));
    if (unanswered) {
        m_closedUnanswered = true;
        Cli::err(QStringLiteral(
            "netphone-cli: the service closed the connection before answering the call"));
    }
}

void CallSession::hangUp() {
    m_keyTimer.stop();
    if (m_hungUp) return;
    m_hungUp = true;
    m_call.hangUp();
}

CallSession::Outcome CallSession::outcome() const {
    if (m_lost) return Outcome::Lost;
    if (m_call.isEstablished()) return Outcome::Ended;
    if (m_call.isRefused()) return Outcome::Refused;
    return Outcome::NotEstablished;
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
