// The in-call screen: the number, a dialling animation while the call is being set up,
// the running duration once it is established, and the refusal message of a refused call.
// Also a mute button (the echo canceller's microphone switch, through the call manager;
// every call starts unmuted) and, while the call is established, a line-quality indicator
// refreshed once a second from the media channel's counters.
// A single instance, created on first use; the Dial page embeds its view.
//
// Threads: the main thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>

#include "CallQuality.h"
#include "CurrentCall.h"
#include "NotificationCenter.h"

class QLabel;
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

    using Failure = CallFailure;
    // The call whose refusal and counters this screen shows (the keypad's; set by the
    // Dial page that embeds both). Without one nothing is shown of either.
    void setCurrentCall(const CurrentCall* call) { m_currentCall = call; }
    // Shows the failure in the status line and stops the animation and the clock; it stays
    // until the next call starts.
    void showFailure(Failure failure);
    static QString failureText(Failure failure);
    // Whether the current (or last) call failed.
    bool hasFailure() const { return m_failed; }
    // How long the current (or last) call has been established, in seconds; nullopt when
    // it never was ("nfVoipEsta" did not come before it ended or failed).
    std::optional<int32_t> establishedSeconds() const;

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

    static constexpr int kQualityMs = 1000;

  signals:
    // The current call's connection failed or was lost; `why` is what the status line
    // says.
    void callFailed(const QString& why);

  private:
    CallingViewController();
    void setMuted(bool muted);
    void stopQualityTimer();

    const CurrentCall* m_currentCall = nullptr;

    std::unique_ptr<Ui::CallingViewController> ui;
    QTimer* m_animationTimer = nullptr;
    int32_t m_animationImgIndex = 0;
    QTimer* m_secondsTimer = nullptr;
    int32_t m_directCallSeconds = 0;
    bool m_refused = false;
    bool m_failed = false;
    bool m_established = false;
    QString m_refusal;
    QTimer* m_qualityTimer = nullptr;
    Session::CallQuality m_quality;
    bool m_soundLostShown = false;  // the quality label says that the sound is lost
    ScopedObserver m_refusedObserver;
};
