// The registration screen, laid over the login screen: the account and password fields
// with their checks, the registration request and the service agreement. A successful
// registration saves the account, has the login screen fill its fields again and takes
// this screen away; the user logs in from there.
//
// Threads: the main thread. The registration request runs on the thread pool, and so does
// the saving of the new account; the result comes back queued to the main thread.
#pragma once

#include <QPointer>
#include <memory>

#include "AccountSession.h"
#include "OverlayScreen.h"
#include "ProgressSpinner.h"

class LoginViewController;
class ProgressSpinner;
class QLineEdit;
class QPushButton;

namespace Ui {
class RegisterViewController;
}

class RegisterViewController : public OverlayScreen {
    Q_OBJECT
  public:
    explicit RegisterViewController(QWidget* parent = nullptr);
    ~RegisterViewController() override;

    // Actions of the controls.
    void onRegisterClick();
    void onAgreeClick();

    // Runs the registration request in the background and handles its result.
    void registerProcess(const QString& name, const QString& password);
    bool isRegistering() const { return m_registering; }

    LoginViewController* _superViewController() const { return m_superViewController; }
    void set_superViewController(LoginViewController* login) { m_superViewController = login; }

    QLineEdit* _editName() const;
    QLineEdit* _editPwd() const;
    QPushButton* _btnRegister() const;
    QPushButton* _btnAgreeView() const;
    QPushButton* _btnBack() const;
    ProgressSpinner* _progressView() const;

    // The first input check that fails, as its message; empty when all pass.
    static QString inputProblem(const QString& name, const QString& password);
    // The address of the service agreement.
    static QString agreementUrl();

    static constexpr int kNameMin = Session::kAccountNameMin, kNameMax = Session::kAccountNameMax,
                         kPwdMin = Session::kPasswordMin, kPwdMax = Session::kPasswordMax;

  signals:
    // A registration request has been handled; on success the screen is already gone.
    void registerFinished(bool ok);

  private:
    std::unique_ptr<Ui::RegisterViewController> ui;
    QPointer<LoginViewController> m_superViewController;
    bool m_registering = false;
};
