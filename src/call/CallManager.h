// CallManager carries one call attempt from its connection to its end: it connects to a
// VoIP server over TCP, sends the Invite, pings every 15 s, acts on the server's acks,
// runs the media channel (SoundChannel) once the server accepts the call, stops it when
// the call is cleared, and announces the call's progress through the notification centre
// ("nfVoipRing", "nfVoipEsta", "nfVoiRefused", "nfVoipCleared", "nfVoipClosed"), each
// with the manager itself as the notification's sender.
//
// Lifetime: make managers with create(). A manager keeps itself alive while its socket
// exists, its hang-up timer is pending or work it queued on the main loop (an ack to
// handle, "nfVoipClosed" to post) has not run yet, also after every outside reference has
// gone; it lets go of itself once it has closed and no timer remains.
//
// Threads: the main thread only (the thread running the Qt event loop): every operation,
// every socket event and every timer. The media channel's own threads never call in.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "AudioDevice.h"
#include "Signalling.h"
#include "SoundChannel.h"

class QTcpSocket;

class CallManager : public QObject, public std::enable_shared_from_this<CallManager> {
    Q_OBJECT
  public:
    // `init`: an idle manager.
    static std::shared_ptr<CallManager> create();
    ~CallManager() override;

    // The audio backend of the media channels made from now on (process-wide). PortAudio
    // devices left unnamed are those saved in the preferences (audioInputDevice /
    // audioOutputDevice); a channel whose device goes away mid-call falls back to the
    // default device (SoundChannel::superviseAudio, run here every 250 ms). A playout
    // mode left unset is the saved one ("playoutMode"), read as each call starts.
    static void setAudioSettings(const AudioSettings& settings);
    // The microphone switch of the echo canceller (process-wide, an atomic the processing
    // thread reads once per pass): off sends silence in place of the cancelled signal.
    static void setMicOn(bool on);
    static bool micOn();
    // The settings the next media channel is made with: those above, with the saved
    // devices and playout mode filled in. Main thread.
    static AudioSettings nextAudioSettings();

    // Starts connecting; false (and no attempt) when connected already, the host is
    // empty or the port is 0.
    bool MakeVoipCall(const QString& host, std::int32_t port);
    void set_callNum(const QString& number) { m_callNum = number; }
    const QString& _callNum() const { return m_callNum; }
    // Ends the call; the end is announced by "nfVoipCleared" within one second.
    void Hungup();
    // Writes a DTMF request for one key (Signalling::isDtmfKey) while connected and not
    // hung up; false with nothing written otherwise.
    bool SendDTMFSignal(char key);

    // Writes one request, encrypted; false with nothing written without a connection.
    bool WriteCommand(const QString& text);
    // Builds and writes the Invite for the (normalised) callee number.
    void startRequest(const QString& callee);
    // Acts on one ack text.
    void onProcessAck(const QString& ack);

    // --- State, for the client and tests ---------------------------------------------
    bool isConnected() const { return m_connected; }
    // Whether the connection to the server ever came up (it stays true after it closed).
    bool everConnected() const { return m_everConnected; }
    bool hasSocket() const { return m_socket != nullptr; }
    bool hasSoundChannel() const { return m_soundChannel != nullptr; }
    bool hangupTimerScheduled() const { return m_hungupScheduled; }
    const char* voipHost() const { return m_voipHost; }
    const QString& m_tcpPastePacket() const { return m_ackBuffer.text(); }
    // Reads delivered by the socket so far.
    int readEvents() const { return m_readEvents; }
    // Milliseconds from the Invite written to ack 102; -1 until then.
    qint64 setupMs() const { return m_setupMs; }
    // Counters of the media channel: live while it runs, else the last ones it had.
    SoundChannelStats mediaStatistics() const;

  signals:
    // Every ack, as it is handled (after the manager has acted on it).
    void ackHandled(const QString& ack);
    // The media channel could not start its audio output; the call is being hung up.
    void mediaFailed(const QString& reason);
    // The running call's sound was lost (the sound server went away: the channel keeps
    // reopening its streams) or came back. `lostForMs`: how long it has been lost.
    void soundLostChanged(bool lost, qint64 lostForMs);

  private:
    CallManager();
    bool tcpConnect(const QString& host, std::int32_t port);
    void closeSocket();
    bool writeBytes(const QByteArray& bytes);
    void onCallAccepted(std::int32_t port);
    void onCallRefused(const std::map<std::string, std::string>& record);
    void onRinging();
    void onEstablished();
    void onCleared(const QString& reason);
    void onClosed();
    void OnTimer();
    void Close(bool announce);
    void StartSendTimer();
    void StopSendTimer();
    void OnTimerSend();
    void scheduleHangupTimer();
    // Runs the work later on the main loop, keeping the manager alive until it has run
    // (a manager that has let go of itself may lose its last outside reference first).
    void queue(std::function<void()> work);
    void releaseWhenIdle();

    void onSocketConnected();
    void onSocketRead();
    void onSocketStateChanged(int state);

    QTcpSocket* m_socket = nullptr;
    Signalling::AckBuffer m_ackBuffer;
    QTimer* m_sendTimer = nullptr;
    QTimer m_connectTimer;
    QTimer m_audioWatch;       // superviseAudio() of the running channel
    bool m_soundLost = false;  // as last announced by soundLostChanged
    int m_sockfd = -1;
    bool m_connected = false;
    bool m_everConnected = false;
    char m_voipHost[32] = {};
    bool m_hungupScheduled = false;
    bool m_hungupPending = false;
    std::unique_ptr<SoundChannel> m_soundChannel;
    std::mutex soundLock;
    QString m_callNum;

    int m_readEvents = 0;
    QElapsedTimer m_inviteClock;
    qint64 m_setupMs = -1;
    SoundChannelStats m_lastStats{};
    std::shared_ptr<CallManager> m_self;  // held while the socket or a timer refers to us
};
