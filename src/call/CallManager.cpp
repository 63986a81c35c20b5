/*
 * Drives one VoIP call over a TCP socket: socket events, timers and decoded acks each lead to a
 * step of the call. A connection sends the Invite. The bytes that come back are cut into ack
 * texts, queued on the main loop and dispatched by kind, which starts or ends the media channel
 * and posts notifications. The ways out meet in Close, which drops socket and timers and lets the
 * manager release its reference to itself. The media channel is created, stopped and destroyed
 * under soundLock, while signals and notifications go out after that lock is released.
 */
#include "CallManager.h"

#include <Log.h>
#include <NotificationCenter.h>
#include <Public.h>
#include <UserInfoManager.h>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <chrono>
#include <cstring>
#include <thread>

#include "AEC.h"
#include "AudioOutputError.h"
#include "ServiceTimings.h"

namespace {

constexpr auto kClosePause = std::chrono::milliseconds(50);
// How often the media channel's audio is checked for a device that went away.
constexpr int kAudioWatchMs = 250;

// A function-local static, built on first use and handed out by reference, so setAudioSettings
// writes the process-wide copy in place.
AudioSettings& audioSettings() {
    static AudioSettings settings;
    return settings;
}

}  // namespace

// The private constructor is out of std::make_shared's reach, hence the plain new. The shared_ptr
// made here is what lets shared_from_this() and weak_from_this() work later.
std::shared_ptr<CallManager> CallManager::create() {
    return std::shared_ptr<CallManager>(new CallManager());
}

void CallManager::setAudioSettings(const AudioSettings& settings) {
    audioSettings() = settings;
}

// Works on a copy, so the stored settings keep their empty fields and a preference changed between
// two calls is picked up by the next one. A device name set explicitly wins over the saved one,
// and a backend other than PortAudio gets no saved names at all.
AudioSettings CallManager::nextAudioSettings() {
    AudioSettings settings = audioSettings();
    if (settings.backend == AudioSettings::Backend::PortAudio) {
        UserInfoManager* prefs = UserInfoManager::sharedInstance();
        if (settings.inputDevice.empty())
            settings.inputDevice = prefs->getAudioInputDevice().toStdString();
        if (settings.outputDevice.empty())
            settings.outputDevice = prefs->getAudioOutputDevice().toStdString();
    }
    // The saved mode is text; when it does not parse, Standard is used, so playout is set on
    // return.
    if (!settings.playout)
        settings.playout =
            parsePlayoutMode(UserInfoManager::sharedInstance()->getPlayoutMode().toStdString())
                .value_or(PlayoutMode::Standard);
    return settings;
}

CallManager::CallManager() {
    m_audioWatch.setInterval(kAudioWatchMs);
    // Runs on each tick of the audio watch. The tick that finds the channel gone stops the timer,
    // so the code that destroys a channel need not do it.
    connect(&m_audioWatch, &QTimer::timeout, this, [this] {
        SoundChannelStats stats;
        {
            std::lock_guard<std::mutex> lock(soundLock);
            if (!m_soundChannel) {
                m_audioWatch.stop();
                return;
            }
            m_soundChannel->superviseAudio();
            stats = m_soundChannel->statistics();
        }
        // Only a change is announced, not each tick. The signal is emitted with soundLock
        // released: a directly connected slot may call Hungup(), which can reach Close() and take
        // the same non-recursive mutex.
        if (stats.audioLost != m_soundLost) {
            m_soundLost = stats.audioLost;
            emit soundLostChanged(m_soundLost, qint64(stats.audioLostForMs));
        }
    });
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setTimerType(Qt::PreciseTimer);
    m_connectTimer.setInterval(serviceTimings().connectTimeoutMs);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (m_socket && m_socket->state() != QAbstractSocket::ConnectedState) {
            diagLogf("tcpConnect: no connection within %g s", m_connectTimer.interval() / 1000.0);
            m_socket->abort();  // reports the disconnect, which closes
        }
    });
}

CallManager::~CallManager() {
    m_connected = false;
    {
        std::lock_guard<std::mutex> lock(soundLock);
        if (m_soundChannel) {
            m_soundChannel->stop();
            m_soundChannel.reset();
        }
    }
    if (m_socket) {
        // Cut the connections before deleting, so that a state change reported by the dying socket
        // cannot run Close() on a half-destroyed manager.
        disconnect(m_socket, nullptr, this, nullptr);
        delete m_socket;
        m_socket = nullptr;
    }
}

bool CallManager::MakeVoipCall(const QString& host, std::int32_t port) {
    if (m_connected || host.isEmpty() || port == 0) return false;
    return tcpConnect(host, port);
}

bool CallManager::tcpConnect(const QString& host, std::int32_t port) {
    // Whatever the outcome, an attempt starts with an empty receive buffer.
    m_ackBuffer.clear();
    // m_connected is still false while an attempt is under way, so this test, not the one in
    // MakeVoipCall, turns away a second attempt in that time.
    if (m_socket) return false;
    bool result = false;
    const auto port16 = static_cast<quint16>(port);
    if (port16 == 0) {
        diagLogf("tcpConnect error:%s", "port out of range");
    } else {
        // From here the manager owns a reference to itself. It is given up in releaseWhenIdle(),
        // so every path that ends the attempt has to reach Close().
        m_self = shared_from_this();
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, &CallManager::onSocketConnected);
        connect(m_socket, &QTcpSocket::readyRead, this, &CallManager::onSocketRead);
        connect(m_socket, &QTcpSocket::bytesWritten, this,
                [](qint64 n) { diagLogf("tcp write completed (%lld bytes), tag 0", n); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket) diagLogf("tcp error: %s", m_socket->errorString().toUtf8().constData());
        });
        connect(m_socket, &QTcpSocket::stateChanged, this,
                [this](QAbstractSocket::SocketState s) { onSocketStateChanged(s); });
        // Only the attempt has started: "tcp connected" or "tcp error" tells how it ends.
        diagLogf("tcpConnect: connecting to %s:%u", host.toUtf8().constData(), port16);
        m_connectTimer.start();
        // IPv4 only: the media channel takes IPv4 addresses, so a host name must not
        // land on an IPv6 peer.
        m_socket->connectToHost(host, port16, QIODevice::ReadWrite, QAbstractSocket::IPv4Protocol);
        result = true;
    }
    return result;
}

void CallManager::onSocketConnected() {
    m_connectTimer.stop();
    if (!m_socket) return;
    diagLogf("tcp connected to %s:%u", m_socket->peerAddress().toString().toUtf8().constData(),
             m_socket->peerPort());
    m_sockfd = static_cast<int>(m_socket->socketDescriptor());
    // Requests are small and each is wanted at once: a key pressed right after another
    // would otherwise wait for the acknowledgement of the first.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_connected = true;
    m_everConnected = true;
    const QByteArray peer = m_socket->peerAddress().toString().toLatin1();
    std::memset(m_voipHost, 0, sizeof m_voipHost);
    // Copying at most 31 of the 32 bytes leaves the last one zero from the memset, so the text is
    // terminated. A dotted IPv4 address needs at most 15.
    std::strncpy(m_voipHost, peer.constData(), sizeof m_voipHost - 1);
    startRequest(Public::RegulatePhoneNumber(m_callNum));
    queue([this] { StartSendTimer(); });
}

void CallManager::onSocketRead() {
    if (!m_socket) return;
    ++m_readEvents;
    const QByteArray bytes = m_socket->readAll();
    if (bytes.isEmpty()) {
        diagLog("tcp read error: no data");
        return;
    }
    diagLogf("tcp received %lld bytes", static_cast<long long>(bytes.size()));
    // One read may complete several acks or none; the unfinished rest stays in m_ackBuffer.
    // Queuing keeps their order and runs them outside the socket's signal, and acks queued before
    // a disconnect are handled ahead of the closed notification that Close() queues.
    for (const QString& ack : m_ackBuffer.append(bytes)) queue([this, ack] { onProcessAck(ack); });
}

// Intermediate states such as host lookup and connecting are ignored. A refused attempt, the
// connect timeout's abort and a disconnect by the server all arrive here as UnconnectedState.
void CallManager::onSocketStateChanged(int state) {
    if (state != QAbstractSocket::UnconnectedState) return;
    // A refused or failed attempt reports its state before its error, and the manager lets
    // go of the socket here: the error is told now.
    if (m_socket && m_socket->error() != QAbstractSocket::UnknownSocketError)
        diagLogf("tcp error: %s", m_socket->errorString().toUtf8().constData());
    diagLog("tcp disconnected");
    Close(true);
}

bool CallManager::WriteCommand(const QString& text) {
    if (!m_socket) return false;
    const QByteArray hex = Signalling::encodeRequest(text);
    if (hex.isEmpty()) return false;
    return writeBytes(hex);
}

bool CallManager::writeBytes(const QByteArray& bytes) {
    if (!m_socket) return false;
    // True means that the socket took all the bytes into its buffer, not that they have been sent.
    return m_socket->write(bytes) == bytes.size();
}

// The caller shows as anonymous unless both display settings are 1 and a bound phone number is
// stored.
void CallManager::startRequest(const QString& callee) {
    if (!m_connected) return;
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    QString display = QStringLiteral("anonymous");
    if (settings->getDisplay() == 1 && settings->getWantDisplay() == 1 &&
        !settings->getBindPhone().isEmpty())
        display = settings->getBindPhone();
    const QString invite = Signalling::buildInvite(
        display, settings->getUserName(), Signalling::pinDigest(settings->getPassword()), callee);
    // The clock starts only for an Invite that was written, so setup time is never measured from a
    // failed one. Clearing m_connected after a failure also silences the pings and DTMF keys.
    if (WriteCommand(invite))
        m_inviteClock.start();
    else
        m_connected = false;
}

bool CallManager::SendDTMFSignal(char key) {
    // No key after the Bye, whoever hung up.
    if (!m_connected || m_hungupScheduled || !Signalling::isDtmfKey(key)) return false;
    if (!WriteCommand(Signalling::buildDtmf(key))) return false;
    // Out now rather than at the next turn of the loop: a key is heard as it is pressed.
    m_socket->flush();
    return true;
}

void CallManager::onProcessAck(const QString& ack) {
    if (ack.isEmpty()) return;
    const Signalling::AckAction a = Signalling::parseAck(ack);
    using Kind = Signalling::AckAction::Kind;
    switch (a.kind) {
        case Kind::Accepted:
            onCallAccepted(a.port);
            break;
        case Kind::Ringing:
            onRinging();
            break;
        case Kind::Established:
            // Only the first Established ack sets the time; a repeated one finds m_setupMs at 0 or
            // more and leaves it alone.
            if (m_setupMs < 0 && m_inviteClock.isValid()) m_setupMs = m_inviteClock.elapsed();
            onEstablished();
            break;
        case Kind::Refused:
            // Cleared before the handler runs, so a Hungup() from here on closes directly instead
            // of writing a Bye.
            m_connected = false;
            onCallRefused(
                {{"ErrorCode", a.errorCode.toStdString()}, {"ErrorMsg", a.errorMsg.toStdString()}});
            break;
        case Kind::Cleared:
            m_connected = false;
            onCleared(a.reason);
            break;
        case Kind::Ignore:
            break;
    }
    emit ackHandled(ack);
}

void CallManager::onCallAccepted(std::int32_t port) {
    bool failed = false;
    QString reason;
    {
        std::lock_guard<std::mutex> lock(soundLock);
        // A repeated Accepted ack must not replace a channel that already exists.
        if (m_soundChannel) return;
        m_soundChannel = std::make_unique<SoundChannel>(nextAudioSettings());
        m_soundChannel->createByServer(m_voipHost, port);
        try {
            m_soundChannel->start(Public::GetHostAddress(m_voipHost).toStdString(), port);
        } catch (const AudioOutputError& e) {
            diagLogf("media start failed: %s", e.what());
            // The failed channel is stopped but kept; onCleared() destroys it when the hang-up
            // timer fires, and until then it also blocks a second start.
            m_soundChannel->stop();
            failed = true;
            reason = QString::fromUtf8(e.what());
        }
        if (!failed) m_audioWatch.start();
    }
    if (failed) {
        // Listeners hear the reason first; the hang-up follows on a later turn of the loop,
        // outside the ack handling.
        emit mediaFailed(reason);
        queue([this] { Hungup(); });
    }
}

void CallManager::onCallRefused(const std::map<std::string, std::string>& record) {
    NotificationCenter::defaultCenter().post(nf::kVoiRefused, {}, record, this);
    scheduleHangupTimer();
}

void CallManager::onRinging() {
    NotificationCenter::defaultCenter().post(nf::kVoipRing, {}, {}, this);
}

void CallManager::onEstablished() {
    NotificationCenter::defaultCenter().post(nf::kVoipEsta, {}, {}, this);
}

void CallManager::onCleared(const QString& reason) {
    {
        std::lock_guard<std::mutex> lock(soundLock);
        if (m_soundChannel) {
            m_soundChannel->stop();
            // Taken after stop() and before reset(), so mediaStatistics() can still give the final
            // counters once the channel is gone.
            m_lastStats = m_soundChannel->statistics();
            m_soundChannel.reset();
        }
    }
    NotificationCenter::defaultCenter().post(nf::kVoipCleared, reason.toStdString(), {}, this);
}

void CallManager::onClosed() {
    NotificationCenter::defaultCenter().post(nf::kVoipClosed, {}, {}, this);
}

// While connected this only writes the Bye; the socket stays open for the server's answer until
// the hang-up timer closes it. Otherwise Close() comes first and may give up m_self, which
// scheduleHangupTimer() then takes again for the timer's sake.
void CallManager::Hungup() {
    if (m_connected)
        WriteCommand(QString::fromLatin1(Signalling::kBye));
    else
        Close(true);
    scheduleHangupTimer();
}

// m_hungupScheduled is never reset, so a manager starts this timer once at most, however often it
// is hung up or refused. m_hungupPending covers only the wait itself and is what holds back
// releaseWhenIdle().
void CallManager::scheduleHangupTimer() {
    if (m_hungupScheduled) return;
    m_hungupScheduled = true;
    m_hungupPending = true;
    m_self = shared_from_this();
    QTimer::singleShot(serviceTimings().hangupDelayMs, Qt::PreciseTimer, this,
                       [this] { OnTimer(); });
}

void CallManager::OnTimer() {
    // Must precede Close(): with the flag still set, releaseWhenIdle() would keep m_self and the
    // manager would never be freed.
    m_hungupPending = false;
    onCleared(tr("主叫挂断"));
    Close(true);
}

void CallManager::closeSocket() {
    QTcpSocket* socket = m_socket;
    if (!socket) return;
    m_socket = nullptr;
    // The socket's own disconnect report would only enter Close again; it is done here.
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Deleted later because Close() can be running inside one of this socket's own signals.
    socket->deleteLater();
}

// Can be repeated: each step tolerates a socket or timer that is already gone. It does not stop
// the media channel, which is left to onCleared() or the destructor.
void CallManager::Close(bool announce) {
    StopSendTimer();
    m_connectTimer.stop();
    closeSocket();
    m_sockfd = -1;
    m_connected = false;
    {
        std::lock_guard<std::mutex> lock(soundLock);
        // Blocks the calling thread for kClosePause while a channel exists. After onCleared(), as
        // in OnTimer(), there is none and no wait.
        if (m_soundChannel) std::this_thread::sleep_for(kClosePause);
    }
    if (announce) queue([this] { onClosed(); });
    releaseWhenIdle();
}

void CallManager::queue(std::function<void()> work) {
    std::shared_ptr<CallManager> self = weak_from_this().lock();
    if (!self) {  // only while the manager is being destroyed: the work goes with it
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
        return;
    }
    // Queued on the application object, not on the manager: Qt drops work queued on an
    // object that is destroyed first, and the reference held here makes sure it is not.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = std::move(self), work = std::move(work)] { work(); },
        Qt::QueuedConnection);
}

void CallManager::releaseWhenIdle() {
    // With a hang-up timer pending nothing is released yet; the Close() in OnTimer() comes back
    // here and does it.
    if (m_socket || m_hungupPending || !m_self) return;
    // Let go outside of our own call stack: the last reference may end the manager.
    std::shared_ptr<CallManager> self = std::move(m_self);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self] {}, Qt::QueuedConnection);
}

void CallManager::StartSendTimer() {
    // Keeps a single ping timer. The first ping goes out one full period after the start, not at
    // once.
    if (m_sendTimer) return;
    m_sendTimer = new QTimer(this);
    m_sendTimer->setTimerType(Qt::PreciseTimer);
    m_sendTimer->setInterval(serviceTimings().pingPeriodMs);
    connect(m_sendTimer, &QTimer::timeout, this, &CallManager::OnTimerSend);
    m_sendTimer->start();
}

void CallManager::StopSendTimer() {
    if (!m_sendTimer) return;
    m_sendTimer->stop();
    m_sendTimer->deleteLater();
    m_sendTimer = nullptr;
}

void CallManager::OnTimerSend() {
    if (m_connected && m_sockfd >= 0) WriteCommand(QString::fromLatin1(Signalling::kPing));
}

void CallManager::setMicOn(bool on) {
    ::setMicOn(on ? 1 : 0);
}

bool CallManager::micOn() {
    return ::getMicOn() != 0;
}

SoundChannelStats CallManager::mediaStatistics() const {
    if (m_soundChannel) return m_soundChannel->statistics();
    return m_lastStats;
}
