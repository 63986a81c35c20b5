// The dial pad: the number field, twelve keys, the back key and the one call button that
// starts and ends calls. A call it starts is a Session::Call, handed out by callStarted()
// before it is placed; the other screens follow that call's own signals (the Dial page
// connects its parts, ScreenWiring the other pages). The call records itself when it
// ends. A single instance, created on first use; the Dial page embeds its view.
//
// Keyboard: digits, "*" and "#" typed into the number field act as their keys (a held key
// types once, as on a phone); keys and the back key edit at the cursor and replace the
// selection, like the field's own editing (Ctrl+A selects the number, Delete and the arrows
// work as usual); pasted text is taken as it is (TrimPhoneNumber cleans it at call
// start); Backspace is the back key, Escape empties the field while no call runs, and
// Enter is the call button.
//
// While the call takes keys (from its establishment until it ends or is hung up), a key
// goes to the far end instead (Session::Call::sendKey), with its tone, and the field keeps
// the dialled number: it is read-only (no typing, pasting or dropping into it) and the back
// key leaves it alone. A screen key sends as it goes down, once however long it is held;
// a keyboard key once, its auto-repeat ignored. Each key's accessible description then
// says that it sends ("发送 1"). Before the establishment and after the end, keys edit the
// field as above.
//
// Threads: the main thread only, like the call manager it drives.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>

#include <QPointer>

#include "Call.h"

class CallManager;
class QLineEdit;
class QPushButton;

namespace Ui {
class KeypadViewController;
}

class KeypadViewController : public QWidget {
    Q_OBJECT
  public:
    // The one keypad (theKeypadViewController), created on first use.
    static KeypadViewController* sharedInstance();
    ~KeypadViewController() override;

    // Actions of the controls.
    void onKeyClick(int32_t tag);
    // A key typed elsewhere on the Dial page (the in-call screen): "0"-"9", "*" and "#" act
    // as their keys; false, and nothing done, for any other character.
    bool onTypedKey(QChar c);
    void onBackClick();
    void onCallClick();

    // The call toggle: odd presses start a call, even ones hang up.
    void startCall(const QString& number);
    void startMyCall(const QString& number);
    void connectToServer(const QString& cleanedNumber);
    void hungup();
    // The end of the current call (its ended()): the toggle goes back to idle, once per
    // call.
    void onCallStop();

    // A call has been started and not yet recorded: it runs, or is being hung up.
    bool callOpen() const;
    // Whether a key pressed now goes to the far end of the current call.
    bool keysGoToCall() const { return m_call && m_call->takesKeys(); }
    // Hangs up the running call as the call button does (nothing when it is already being
    // hung up or none runs); callStopped() follows once its end has been handled.
    void hangUpOpenCall();

    const QString& _callNumber() const { return m_callNumber; }
    void set_callNumber(const QString& number) { m_callNumber = number; }
    QLineEdit* _textTel() const;
    QPushButton* _btnCall() const;

    // The current (or last) call; null before the first.
    Session::Call* currentCall() const { return m_call; }
    // The manager of the running call; null when none runs or it has been hung up.
    CallManager* callManager() const { return m_call ? m_call->manager() : nullptr; }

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
    // A call to the number as entered passed the number check and is placed next: connect
    // to its signals now.
    void callStarted(Session::Call* call, const QString& number);
    // The current call has ended and its record is in the call log (or could not be
    // written).
    void callStopped();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    KeypadViewController();
    void setCallImage(const QString& name);
    // The number field is greyed while its call runs.
    void setInCall(bool inCall);
    void lightKey(QPushButton* key);
    // The key's character to the far end, with its tone.
    void sendKey(int32_t tag);
    // The field and the keys' descriptions as keysGoToCall() now has them.
    void updateKeyMode();
    // A call's record has been written (or not): the call goes once it is no longer
    // current.
    void onRecorded(Session::Call* call, bool written);

    std::unique_ptr<Ui::KeypadViewController> ui;
    QPointer<Session::Call> m_call;
    QHash<QString, QIcon> m_callIcons;  // the call button's icons, by image name
    QString m_callNumber;
    // The screen key that went down while the call took keys: it has sent, and its click
    // (on release) does nothing more.
    QPointer<QPushButton> m_keySentOnPress;
    // Whether the field and the keys are set for a call that takes keys.
    bool m_keyMode = false;
};
