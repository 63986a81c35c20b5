// The password recovery screen, laid over the login screen: the account name or mobile
// number with its length check and the recovery request, whose answer is shown as the
// service gives it. The screen stays until the user goes back.
//
// Threads: the main thread. The recovery request runs on the thread pool and its result
// comes back queued to the main thread.
#pragma once

#include "AccountSession.h"
#include "OverlayScreen.h"
#include "ProgressSpinner.h"

class ProgressSpinner;
class QLineEdit;
class QPushButton;

namespace Ui {
class FindPwdViewController;
}

class FindPwdViewController : public OverlayScreen {
    Q_OBJECT
  public:
    explicit FindPwdViewController(QWidget* parent = nullptr);
    ~FindPwdViewController() override;

    // Actions of the controls.
    void onFindClick();

    // Runs the recovery request in the background and shows its answer.
    void getPasswordProcess(const QString& name);
    bool isFinding() const { return m_finding; }

    QLineEdit* _editName() const;
    QPushButton* _btnFind() const;
    QPushButton* _btnBack() const;
    ProgressSpinner* _progressView() const;

    // The message of a recovery reply: its "content" text, or "网络错误".
    static QString answerText(const QString& reply);

    static constexpr int kNameMin = Session::kAccountNameMin, kNameMax = Session::kAccountNameMax;

  signals:
    // A recovery request has been answered and its text shown.
    void findFinished();

  private:
    std::unique_ptr<Ui::FindPwdViewController> ui;
    bool m_finding = false;
};
