// The Dial page, the first page of the main tab view: the balance card, the keypad and,
// during a call, the in-call screen over the balance card. Records itself in
// theDialViewController when its view loads.
//
// Beyond those: a warning line under the balance while the balance shown is below the
// threshold of the preferences, with a link to the top-up page; and, when the balance
// after a call arrives, the call's duration and cost in the in-call screen's place for a
// few seconds (that cost also goes into the call's record).
//
// Threads: the main thread; the balance request runs on the thread pool and its reply is
// handled back on the main thread.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "Call.h"
#include "CallCostTracker.h"

class CallingViewController;
class KeypadViewController;
class QLabel;

namespace Ui {
class DialViewController;
}

class DialViewController : public QWidget {
    Q_OBJECT
  public:
    explicit DialViewController(QWidget* parent = nullptr);
    ~DialViewController() override;

    // Shows the in-call screen for the number as entered.
    void startCall(const QString& number);
    // A call the keypad started to the number as entered: the in-call screen is shown and
    // follows it, and its end hides it again.
    void followCall(Session::Call* call, const QString& number);
    // Hides the in-call screen; after a failed or lost call it stays kFailureShownMs with
    // its failure first.
    void stopCall();
    // Runs the balance request two seconds from now (each call schedules its own run).
    void updateUserMoney();
    // Runs the balance request now.
    void getUserMoneyData();
    // At quit: the last call, when its cost has not come yet, is kept so that the first
    // balance read for its account after the next start settles it.
    void keepPendingCost();

    // The link of the low-balance warning: the top-up page in the browser.
    void onRecharge();
    // Shows "通话结束" with a call's duration in the in-call screen's place at once, the
    // cost ("本次花费 …") to follow.
    void showCallEnded(int32_t seconds);
    // Shows a call's duration and cost in the in-call screen's place for kLastCallMs.
    void showLastCall(int32_t seconds, const QString& cost);
    // Shows why a call failed (the service's refusal) in the same place, its text wrapped,
    // until the next key or kNoticeMs.
    void showNotice(const QString& title, const QString& reason);
    // Takes a notice of showNotice away (the user pressed a key); nothing else.
    void dismissNotice();
    bool noticeShown() const;

    QLabel* _labBalance() const;
    QLabel* _labLowBalance() const;
    QWidget* _viewLastCall() const;
    QLabel* _labLastCallDuration() const;
    QLabel* _labLastCallCost() const;
    QLabel* _labLastCallTitle() const;
    QLabel* _labLastCallReason() const;

    // Where the keypad and the in-call screen sit in the page (top-left origin).
    static constexpr QPoint kKeypadOrigin{0, 184};
    static constexpr QPoint kCallingOrigin{0, 0};
    // How long the last call's duration and cost stay.
    static constexpr int kLastCallMs = 5000;
    // How long a refused call's reason stays when no key is pressed.
    static constexpr int kNoticeMs = 10000;
    // How long a failed call's in-call screen stays after the call has ended when no key
    // is pressed: as long as a refusal's reason.
    static constexpr int kFailureShownMs = kNoticeMs;
    // How long the panel of an ended call waits for its cost at most.
    static constexpr int kCostWaitMs = 30000;

  signals:
    // A balance request has been handled (whether or not the label changed).
    void balanceHandled();
    // The last call's duration and cost have been put on show.
    void lastCallShown();
    // A balance read from the service is on show (and stored).
    void balanceUpdated();
    // The cost of a call is in its record (`record` as it was written without one).
    void costAdded(const CallRecord& record, const QString& cost);

  private:
    // Shows the balance text in the label, with the warning when it is low.
    void showBalance(const QString& balance);
    void onLastCallCost(const Session::CallCostFigure& figure);
    // The cost of the last call before the previous quit, from this balance.
    void settlePendingCost(const QString& balance);
    void hideLastCall();
    // Hides the in-call screen; its focus goes to the number field.
    void hideCalling();

    std::unique_ptr<Ui::DialViewController> ui;
    // The page's own parts, which live for the whole process.
    KeypadViewController* m_keypad = nullptr;
    CallingViewController* m_calling = nullptr;
    // Shows the balance stored for the account in force ("--元" when there is none) if
    // the label shows another account's.
    void showStoredBalance();
    void setNotice(bool notice);

    // The balance text of the last reply of this run; null before the first.
    QString m_shownBalance;
    // The account whose balance the label shows.
    QString m_balanceAccount;
    // The call the page follows: the last one started.
    QPointer<Session::Call> m_call;
    uint64_t m_callSerial = 0;
    Session::CallCostTracker m_costs;
    // The panel of the last call shows "本次花费 …".
    bool m_costPending = false;
    QTimer m_lastCallTimer;
    QTimer m_failureTimer;
};
