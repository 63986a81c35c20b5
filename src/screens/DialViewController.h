// The Dial page, the first page of the main tab view: the balance card, the keypad and,
// during a call, the in-call screen over the balance card. Records itself in
// theDialViewController when its view loads.
//
// Threads: the main thread; the balance request runs on the thread pool and its reply is
// handled back on the main thread.
#pragma once

#include <QWidget>

#include "NotificationCenter.h"
#include "ui_DialViewController.h"

class DialViewController : public QWidget {
    Q_OBJECT
  public:
    explicit DialViewController(QWidget* parent = nullptr);
    ~DialViewController() override;

    // Shows the in-call screen for the number as entered.
    void startCall(const QString& number);
    // Hides the in-call screen.
    void stopCall();
    // Runs the balance request two seconds from now (each call schedules its own run).
    void updateUserMoney();
    // Runs the balance request now.
    void getUserMoneyData();
    // "nfVoipEsta" of the current call.
    void onEstablished();
    void onCallingTimer();

    QLabel* _labBalance() const { return ui._labBalance; }

    // The balance label's text for a balance text: "%@元" ("--元" while none is known).
    static QString balanceText(const QString& balance);

    // Where the keypad and the in-call screen sit in the page (top-left origin).
    static constexpr QPoint kKeypadOrigin{0, 184};
    static constexpr QPoint kCallingOrigin{0, 0};

  signals:
    // A balance request has been handled (whether or not the label changed).
    void balanceHandled();

  private:
    Ui::DialViewController ui;
    ScopedObserver m_establishedObserver;
};
