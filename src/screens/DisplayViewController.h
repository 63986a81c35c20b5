// The caller-ID display screen, laid over the More page: the mobile number to bind, the
// verification code with its request button (which counts down before a new code may be
// asked for), the bind request, and the opening of the display service once the number
// is bound. The bound number and the open flag go to the settings store. Left while its
// code button counts down, the screen stays (hidden) until the countdown ends, so that
// opening it again goes on with the same countdown instead of a fresh button.
//
// Threads: the main thread. The bind and open requests run on the thread pool and their
// results come back queued to the main thread; the countdown is a main-loop timer.
#pragma once

#include <cstdint>
#include <memory>

#include "OverlayScreen.h"
#include "ProgressSpinner.h"

class ProgressSpinner;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace Ui {
class DisplayViewController;
}

class DisplayViewController : public OverlayScreen {
    Q_OBJECT
  public:
    explicit DisplayViewController(QWidget* parent = nullptr);
    ~DisplayViewController() override;

    // Actions of the controls.
    void getBindCode();
    void onStartBind();
    void onRecharge();

    // Runs the bind request with the action "send" (deliver a code to the number) or
    // "edit" (submit the code and bind the number), with the texts of the fields.
    void setBindInfoProcess(const QString& action);
    // Asks the service to open the display service for the account.
    void openDisplayProcess();
    // The opening for the screen that bound the number, or for none once it has gone: the
    // open flag is stored and the answer shown either way.
    static void openDisplayProcess(DisplayViewController* screen);
    // Disables the code button and starts the countdown.
    void getBindCodeHidden();
    // One tick of the countdown (the timer calls it every second).
    void onSecondsTimer();
    bool isRequesting() const { return m_requesting; }

    int32_t _seconds() const { return m_seconds; }
    QTimer* _myTimer() const { return m_myTimer; }

    QLabel* _editTips() const;
    QLineEdit* _editPhoneNum() const;
    QLineEdit* _editAuthCode() const;
    QPushButton* _btnGetAuthCode() const;
    QPushButton* _btnStartAuth() const;
    QPushButton* _btnRecharge() const;
    QPushButton* _btnBack() const;
    ProgressSpinner* _progressView() const;

    // "当前绑定的号码: %@" with the number.
    static QString tipsText(const QString& number);

    // Shortest number and code accepted, in UTF-16 units.
    static constexpr int kMinLength = 4;
    static constexpr int32_t kCountdownStart = 31;
    static constexpr int kTickMs = 1000;

  signals:
    // A bind request ("send" or "edit") has been handled.
    void bindFinished(const QString& action, bool ok);
    // The open request has been handled.
    void openFinished(bool ok);

  protected:
    void leave() override;

  private:
    // A character in the number (or, with withCode, the code) that would change the
    // request's form: alerted, and true.
    bool refusesFormCharacters(bool withCode);
    void stopProgress();

    std::unique_ptr<Ui::DisplayViewController> ui;
    int32_t m_seconds = 0;
    QTimer* m_myTimer = nullptr;
    bool m_requesting = false;  // a bind or open request is under way
};
