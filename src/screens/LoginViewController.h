// The login screen, laid over the tab view at start (which takes no focus, keys or clicks
// while it is covered; the shell sees to that): the account and password fields
// with their length checks, the remember-password box, the background login, the
// bulletin image and the links to registration and password recovery. On success it
// keeps the account and the reply's server list, takes its view off the window for the
// rest of the run and says so (loginFinished; the pages are refreshed on that signal).
//
// Threads: the main thread. The login request, the bulletin request and the bulletin
// image's download run on the request threads (Background.h), the saved account is read
// there too (the first keyring read can block); every result comes back queued to the
// main thread.
#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "AccountSession.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace Ui {
class LoginViewController;
}

class LoginViewController : public QWidget {
    Q_OBJECT
  public:
    explicit LoginViewController(QWidget* parent = nullptr);
    ~LoginViewController() override;

    // Actions of the controls.
    void onLoginClick();
    void onRememberPwd();
    // Hooks for the registration and password recovery screens.
    void jump2RegisterView();
    void jump2FindPwdView();

    // Fills the fields from the saved account (read off the GUI thread). With Keep, a form
    // whose name or password the user has edited since is left as it is when the read
    // lands; Replace shows the saved account whatever was typed (a new registration).
    enum class TypedText { Keep, Replace };
    void updateMyView(TypedText typed = TypedText::Keep);
    // Runs the login request in the background and handles its result.
    void manualLoginProcess(const QString& name, const QString& password);

    // The bulletin image, fetched once per run of the client (BulletinImage.h).
    void getBullinImage();
    // Loads the image at the address; a null image for any failure, which is dropped
    // silently. Runs on a request thread; downLoadImageFinish shows the image.
    static QImage downLoadImage(const QString& url);
    void downLoadImageFinish(const QImage& image);

    void startImageAnimation();
    void onAnimationTimer();
    void stopAnimationTimer();

    bool isLogining() const { return m_isLogining; }
    bool animationRunning() const { return m_animationTimer != nullptr; }
    int32_t _animationImgIndex() const { return m_animationImgIndex; }

    QLineEdit* _editName() const;
    QLineEdit* _editPwd() const;
    QCheckBox* _btnCheckBoxRememberPwd() const;
    QPushButton* _btnLogin() const;
    QPushButton* _btnRegister() const;
    QLabel* _imgLoading() const;
    QLabel* _imgBulletinBg() const;

    // Shortest and longest account name and password, in UTF-16 units.
    static constexpr int kNameMin = Session::kAccountNameMin, kNameMax = Session::kAccountNameMax,
                         kPwdMin = Session::kPasswordMin, kPwdMax = Session::kPasswordMax;

  signals:
    // The saved account has been read and the fields filled (or left as they were).
    void accountShown();
    // A login has finished; on success the view is already off the window.
    void loginFinished(bool ok);

  protected:
    // While the screen is up, Tab and Shift+Tab go round its own controls only.
    bool focusNextPrevChild(bool next) override;

  private:
    std::unique_ptr<Ui::LoginViewController> ui;
    bool m_isLogining = false;
    QTimer* m_animationTimer = nullptr;
    int32_t m_animationImgIndex = 0;
};
