// The in-call screen: the number, a dialling animation while the call is being set up,
// the running duration once it is established, and the refusal message of a refused call.
// Also a mute button (the echo canceller's microphone switch, through the call manager;
// every call starts unmuted) and, while the call is established, a line-quality indicator
// refreshed once a second from the media channel's counters. The keys sent to the far end
// during the call are listed on a line of their own ("已发送 1 2 3", the last
// kSentKeysShown of them), hidden until the first and empty again for each call.
// It takes the focus when clicked (a ring shows it); "0"-"9", "*" and "#" typed then are
// told by keyTyped() (the Dial page hands them to the keypad), their auto-repeat ignored.
// A single instance, created on first use; the Dial page embeds its view.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include <QPointer>

#include "Call.h"
#include "CallQuality.h"

class QKeyEvent;
class QLabel;
class QPaintEvent;
class QPushButton;
class QTimer;

namespace Ui {
class CallingViewController;
}

class CallingViewController : public QWidget {
    Q_OBJECT
  public:
    // The one in-call screen (theCallingViewController), created on first use.
    static CallingViewController* sharedInstance();
    ~CallingViewController() override;

    // Follows this call (and no longer the one before): its establishment starts the
    // clock, its refusal and its failure are shown. The mute button and the line quality
    // are the call's.
    void follow(Session::Call* call);
    // The set-up view: avatars, animation, the number as entered, "正在呼叫...".
    void startCall(const QString& number);
    // The call is established: the avatar of the call and the duration from "00:00:00".
    void calling();
    void stopCall();

    void startImageAnimation();
    void onAnimationTimer();
    void stopAnimationTimer();
    void startCallingTimer();
    void onSecondsTimer();
    void stopCallingTimer();

    // Shows the service's reason for refusing the current call in the status line, where
    // it stays until the call ends.
    void showRefusal(const QString& message);
    // The refusal of the current (or last) call; empty when it was not refused.
    const QString& refusalText() const { return m_refusal; }
    // The number as the in-call header shows it: a mobile number as "139 1234 5678", a
    // fixed-line number with its area code apart ("010 8555 1234"), "+86" apart; any other
    // text as it was entered.
    static QString groupedNumber(const QString& number);

    // How a call's connection failed.
    enum class Failure {
        NotConnected,  // the connection to the server could not be made
        Lost,          // it closed while the call ran, neither side having ended it
    };
    // Shows the failure in the status line; the animation, the clock and the mute button
    // go at once: the call is over. It stays until the next call starts.
    void showFailure(Failure failure);
    static QString failureText(Failure failure);
    // Whether the current (or last) call failed.
    bool hasFailure() const { return m_failed; }

    // The mute button: on turns the microphone off for the far end.
    void onMuteClick(bool muted);
    // Reads the current call's counters and shows the quality over the last seconds.
    void onQualityTimer();
    // Shows a quality level with the shares (percent) it was judged from.
    void showQuality(Session::Quality level, double concealedPercent, double rebuiltPercent);

    QLabel* _labCallNumber() const;
    QLabel* _labCallStatus() const;
    QLabel* _imgCaller() const;
    QLabel* _imgCallee() const;
    QLabel* _imgCalling() const;
    QLabel* _imgCallingUser() const;
    QPushButton* _btnMute() const;
    QLabel* _labQuality() const;

    int32_t _directCallSeconds() const { return m_directCallSeconds; }
    int32_t _animationImgIndex() const { return m_animationImgIndex; }
    bool animationRunning() const { return m_animationTimer != nullptr; }
    bool secondsRunning() const { return m_secondsTimer != nullptr; }
    bool qualityRunning() const { return m_qualityTimer != nullptr; }

    // The line of the keys sent during the current call; hidden before the first.
    QLabel* _labSentKeys() const;
    // The keys sent during the current call, oldest first (the last kSentKeysShown).
    const QString& sentKeys() const { return m_sentKeys; }
    // "已发送 1 2 3" for the keys "123".
    static QString sentKeysText(const QString& keys);

    static constexpr int kQualityMs = 1000;
    static constexpr int kSentKeysShown = 20;

  signals:
    // A key of the keypad typed while the screen has the focus (once per press).
    void keyTyped(QChar key);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    CallingViewController();
    void setMuted(bool muted);
    void stopQualityTimer();
    void onKeySent(char key);

    QPointer<Session::Call> m_call;

    std::unique_ptr<Ui::CallingViewController> ui;
    QTimer* m_animationTimer = nullptr;
    int32_t m_animationImgIndex = 0;
    QTimer* m_secondsTimer = nullptr;
    int32_t m_directCallSeconds = 0;
    bool m_refused = false;
    bool m_failed = false;
    QString m_refusal;
    QTimer* m_qualityTimer = nullptr;
    Session::CallQuality m_quality;
    bool m_soundLostShown = false;  // the quality label says that the sound is lost
    QString m_sentKeys;
};
