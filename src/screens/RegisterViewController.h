// The registration screen, laid over the login screen: the account and password fields
// with their checks, the registration request and the service agreement. A successful
// registration saves the account, tells the login screen (registered(), on which it fills
// its fields again) and takes this screen away; the user logs in from there. A screen left
// while its request runs stays (hidden) until the request has been handled.
//
// Threads: the main thread. The registration request runs on the thread pool, and so does
// the saving of the new account; the result comes back queued to the main thread.
#pragma once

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
    // The account `name` has been registered and saved; the screen goes next.
    void registered(const QString& name);
    // A registration request has been handled; on success the screen is already gone.
    void registerFinished(bool ok);

  protected:
    void leave() override;

  private:
    std::unique_ptr<Ui::RegisterViewController> ui;
    // The login screen underneath, which owns this screen.
    LoginViewController* m_superViewController = nullptr;
    bool m_registering = false;
    bool m_left = false;  // left while the request ran
};
