// The dial pad: the number field, twelve keys, the back key and the one call button that
// starts and ends calls. It drives each call through a call manager and handles the end
// of every call (the call record); what the other screens do at a call's start and end
// they do on its signals, connected by the Dial page (its own part) and ScreenWiring (the
// other pages). A single instance, created on first use; the Dial page embeds its view.
//
// Keyboard: digits, "*" and "#" typed into the number field act as their keys (a held key
// types once, as on a phone); keys and the back key edit at the cursor and replace the
// selection, like the field's own editing (Ctrl+A selects the number, Delete and the arrows
// work as usual); pasted text is taken as it is (TrimPhoneNumber cleans it at call
// start); Backspace is the back key, Escape empties the field while no call runs, and
// Enter is the call button.
//
// Threads: the main thread only, like the call manager it drives.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "CallRecord.h"
#include "CurrentCall.h"
#include "NotificationCenter.h"

class CallManager;
class QLineEdit;
class QPushButton;

namespace Ui {
class KeypadViewController;
}

class KeypadViewController : public QWidget, public CurrentCall {
    Q_OBJECT
  public:
    // The one keypad (theKeypadViewController), created on first use.
    static KeypadViewController* sharedInstance();
    ~KeypadViewController() override;

    // Actions of the controls.
    void onKeyClick(int32_t tag);
    void onBackClick();
    void onCallClick();

    // The call toggle: odd presses start a call, even ones hang up.
    void startCall(const QString& number);
    void startMyCall(const QString& number);
    void connectToServer(const QString& cleanedNumber);
    void hungup();
    // "nfVoipCleared" of the current call: the end-of-call handling, once per call.
    void onCleared();
    void onCallStop();
    // "nfVoipClosed" of the current call: a connection that could not be made, or that
    // closed while neither side had ended the call, is shown as failed or lost on the
    // in-call screen and the call is hung up as the call button does.
    void onConnectionClosed();

    // A call has been started and not yet recorded: it runs, or is being hung up.
    bool callOpen() const { return m_recordPending; }
    // Hangs up the running call as the call button does (nothing when it is already being
    // hung up or none runs); callStopped() follows once its end has been handled.
    void hangUpOpenCall();

    const QString& _callNumber() const { return m_callNumber; }
    void set_callNumber(const QString& number) { m_callNumber = number; }
    QLineEdit* _textTel() const;
    QPushButton* _btnCall() const;

    bool isCurrentCall(const void* sender) const override;
    CallManager* callManager() const override { return m_callManager.get(); }

    // How long the current (or last) call has been established, as its record keeps it
    // (the in-call screen's clock; set by the Dial page). Without it no duration is kept.
    void setCallClock(std::function<std::optional<int32_t>()> clock) {
        m_callClock = std::move(clock);
    }

    // A number picked elsewhere (a call log row) goes into the field, which takes the
    // focus; nothing is dialled.
    void takeNumber(const QString& number);
    // The call button pressed for a number given elsewhere (the service phone): a press
    // that starts a call shows the number in the field first.
    void pressCall(const QString& number);

    // The toggle's counter and the once-per-call flag, kept for the whole keypad.
    static int32_t startCount();
    static bool cleared();

    // The longest number the keys 1 to 11 fill the field to.
    static constexpr int kMaxKeyedLength = 23;

  signals:
    // A key, the back key or the call button was used (a notice on the page goes).
    void keyUsed();
    // A call to the number as entered passed the number check and is being placed.
    void callStarting(const QString& number);
    // The current call's connection failed; the call is hung up next.
    void callFailed(CallFailure failure);
    // The current call has ended (its record is being written).
    void callEnded();
    // A call's record is in the call log.
    void callRecorded(const CallRecord& record);
    // The end-of-call handling has run and the call's record is in the call log.
    void callStopped();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KeypadViewController();
    void setCallImage(const QString& name);
    // The number field is greyed while its call runs.
    void setInCall(bool inCall);
    // Appends the record of the call in m_callNumber on the call log's worker and shows it
    // on the call log page; callStopped() follows once it is written when `announceStop`.
    void recordCall(bool announceStop);
    void lightKey(QPushButton* key);

    std::unique_ptr<Ui::KeypadViewController> ui;
    QHash<QString, QIcon> m_callIcons;  // the call button's icons, by image name
    std::shared_ptr<CallManager> m_callManager;
    // The manager of the call in progress, kept after a hang-up dropped m_callManager so
    // that its "nfVoipCleared" still ends that call.
    std::weak_ptr<CallManager> m_currentCall;
    QString m_callNumber;
    // A call passed the number check and has not been recorded yet.
    bool m_recordPending = false;
    ScopedObserver m_clearedObserver;
    ScopedObserver m_closedObserver;
    std::function<std::optional<int32_t>()> m_callClock;
};
