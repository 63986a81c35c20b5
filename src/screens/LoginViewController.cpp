#include "LoginViewController.h"
#include "FormText.h"

#include "ui_LoginViewController.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPixmap>
#include <QTimer>
#include <QUrl>

#include "AccountSession.h"
#include "Background.h"
#include "BulletinImage.h"
#include "FindPwdViewController.h"
#include "HttpClient.h"
#include "OverlayScreen.h"
#include "RegisterViewController.h"
#include "ShellServices.h"
#include "Theme.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

namespace {

constexpr int kAnimationMs = 50;
// Frames are numbered 1 to 24; at 50 ms each, one full turn takes 1200 ms.
constexpr int kFrames = 24;
// Bulletin images larger than this are not shown.
constexpr std::size_t kMaxBulletinBytes = 2u * 1024u * 1024u;

// Carries the saved settings from the worker to the main thread as one value. A rememberPwd of 1
// means the box is ticked.
struct SavedAccount {
    QString name, password;
    int32_t rememberPwd = 0;
};

}  // namespace

LoginViewController::LoginViewController(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::LoginViewController>()) {
    // Creates the widgets behind every ui pointer used below, so it has to come first.
    ui->setupUi(this);
    // A QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    ui->_imgLogo->setPixmap(Theme::pixmap(QStringLiteral("logo.png"), ui->_imgLogo->size()));
    connect(ui->_btnLogin, &QPushButton::clicked, this, &LoginViewController::onLoginClick);
    connect(ui->_editName, &QLineEdit::returnPressed, this, &LoginViewController::onLoginClick);
    connect(ui->_editPwd, &QLineEdit::returnPressed, this, &LoginViewController::onLoginClick);
    // Uses clicked rather than toggled: setChecked() in updateMyView() does not emit clicked, so
    // showing the saved choice does not write it back.
    connect(ui->_btnCheckBoxRememberPwd, &QCheckBox::clicked, this,
            &LoginViewController::onRememberPwd);
    connect(ui->_btnRegister, &QPushButton::clicked, this, &LoginViewController::jump2RegisterView);
    connect(ui->_btnFindPwd, &QPushButton::clicked, this, &LoginViewController::jump2FindPwdView);
    ui->_editName->setFocus();

    // loadView
    ui->_imgLoading->hide();
    updateMyView();
    getBullinImage();
}

// Defined here, where the Ui class is complete, because unique_ptr needs the full type to delete
// it.
LoginViewController::~LoginViewController() = default;

bool LoginViewController::focusNextPrevChild(bool next) {
    return cycleFocusWithin(this, next);
}

void LoginViewController::updateMyView(TypedText typed) {
    // The read can take seconds (the keyring's first answer): what the user types in the
    // meantime is theirs. A field edited by hand marks the whole form as the user's, so
    // that the saved password is never paired with a typed name.
    if (typed == TypedText::Replace) {
        ui->_editName->setModified(false);
        ui->_editPwd->setModified(false);
    }
    runInBackground(
        this,
        [] {
            UserInfoManager* settings = UserInfoManager::sharedInstance();
            SavedAccount saved;
            saved.name = settings->getUserName();
            saved.password = settings->getPassword();
            saved.rememberPwd = settings->getRememberPwd();
            return saved;
        },
        [this](SavedAccount saved) {
            const bool edited = ui->_editName->isModified() || ui->_editPwd->isModified();
            if (!edited && !saved.name.isEmpty() && !saved.password.isEmpty()) {
                ui->_editName->setText(saved.name);
                if (saved.rememberPwd == 1) {
                    ui->_btnCheckBoxRememberPwd->setChecked(true);
                    ui->_editPwd->setText(saved.password);
                } else {
                    ui->_btnCheckBoxRememberPwd->setChecked(false);
                }
            } else {
                // Nothing to fill in (as after a log-out that forgot the password): the box
                // still shows the stored choice, not the layout's.
                ui->_btnCheckBoxRememberPwd->setChecked(saved.rememberPwd == 1);
            }
            emit accountShown();
        });
}

// Stores the choice as soon as the box is clicked, without waiting for a login.
void LoginViewController::onRememberPwd() {
    UserInfoManager::sharedInstance()->setRememberPwd(ui->_btnCheckBoxRememberPwd->isChecked() ? 1
                                                                                               : 0);
}

void LoginViewController::onLoginClick() {
    if (m_isLogining) return;
    const QString name = ui->_editName->text();
    const QString password = ui->_editPwd->text();
    if (name.size() < kNameMin || name.size() > kNameMax) {
        CustomAlertView::sharedInstance()->showErrorAlert(tr("账号输入错误"));
        return;
    }
    if (const QString bad = Session::formCharacterProblem(Session::FormField::AccountName, name);
        !bad.isEmpty()) {
        CustomAlertView::sharedInstance()->showAlertView(bad);
        return;
    }
    if (password.size() < kPwdMin || password.size() > kPwdMax) {
        CustomAlertView::sharedInstance()->showErrorAlert(tr("密码输入错误"));
        return;
    }
    m_isLogining = true;
    startImageAnimation();
    manualLoginProcess(name, password);
}

void LoginViewController::manualLoginProcess(const QString& name, const QString& password) {
    runInBackground(
        this,
        [name, password] {
            Session::LoginResult result = Session::login(name, password);
            // Saving the account writes the credential store, which can block as long
            // as the login: here, off the GUI thread.
            if (result.ok) Session::keepAccount(name, password);
            return result;
        },
        [this](Session::LoginResult result) {
            m_isLogining = false;
            stopAnimationTimer();
            if (!result.ok) {
                CustomAlertView::sharedInstance()->showErrorAlert(
                    Session::loginFailureAlert(result));
                emit loginFinished(false);
                return;
            }
            Session::keepServers(result.reply);
            hide();
            setParent(nullptr);
            emit loginFinished(true);
        });
}

void LoginViewController::getBullinImage() {
    // Fetched by the first login screen of the run; a later one shows the same image.
    BulletinImage::show(
        this, [this](const QImage& image) { downLoadImageFinish(image); },
        &LoginViewController::downLoadImage);
}

QImage LoginViewController::downLoadImage(const QString& url) {
    // The address comes from the service: only web addresses are fetched.
    const QUrl address(url);
    if (url.isEmpty() || !address.isValid() ||
        (address.scheme() != QLatin1String("http") && address.scheme() != QLatin1String("https")))
        return {};
    WebAPI::HttpRequest request;
    request.url = url.toStdString();
    request.maxRedirects = 3;  // the picture may have moved; the service's requests never
    const WebAPI::HttpResponse response = WebAPI::httpPerform(request);
    if (response.status != 200 || response.body.size() > kMaxBulletinBytes) return {};
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(response.body.data()),
                            static_cast<int>(response.body.size())))
        return {};
    return image;
}

void LoginViewController::downLoadImageFinish(const QImage& image) {
    QLabel* view = ui->_imgBulletinBg;
    // Fits the whole image into the label's present size: an 800 by 400 image in a 400 by 400
    // label becomes 400 by 200.
    view->setPixmap(QPixmap::fromImage(image).scaled(view->size(), Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation));
}

void LoginViewController::startImageAnimation() {
    ui->_imgLoading->show();
    // A repeated call keeps the running timer and its frame instead of starting a second one.
    if (m_animationTimer) return;
    m_animationImgIndex = 0;
    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(kAnimationMs);
    connect(m_animationTimer, &QTimer::timeout, this, &LoginViewController::onAnimationTimer);
    m_animationTimer->start();
}

void LoginViewController::onAnimationTimer() {
    ++m_animationImgIndex;
    // After frame 24 the counter reaches 25 and goes back to 1. It starts at 0, so the first tick
    // shows frame 1 and no frame 0 is ever asked for.
    if (m_animationImgIndex >= kFrames + 1) m_animationImgIndex = 1;
    ui->_imgLoading->setPixmap(
        Theme::pixmap(QStringLiteral("%1.png").arg(m_animationImgIndex), ui->_imgLoading->size()));
}

void LoginViewController::stopAnimationTimer() {
    ui->_imgLoading->hide();
    // Makes a second stop harmless.
    if (!m_animationTimer) return;
    m_animationTimer->stop();
    m_animationTimer->deleteLater();
    // animationRunning() and startImageAnimation() both test this pointer, so it must be cleared
    // at once even though the timer object is deleted later, from the event loop.
    m_animationTimer = nullptr;
}

void LoginViewController::jump2RegisterView() {
    // Laid over this screen, filling it; this screen owns it until it leaves.
    auto* screen = new RegisterViewController(this);
    screen->set_superViewController(this);
    // A new account: shown here, the password field next (where Enter logs in).
    connect(screen, &RegisterViewController::registered, this, [this, screen] {
        updateMyView(TypedText::Replace);
        screen->setReturnFocus(ui->_editPwd);
    });
    screen->showOver();
}

// Creates a new screen on each call and keeps no pointer to it, as nothing here uses it
// afterwards.
void LoginViewController::jump2FindPwdView() {
    (new FindPwdViewController(this))->showOver();
}

// This and the following accessors lend out widgets that belong to the screen; callers must not
// delete them or keep them longer than the screen lives.
QLineEdit* LoginViewController::_editName() const {
    return ui->_editName;
}
QLineEdit* LoginViewController::_editPwd() const {
    return ui->_editPwd;
}
QCheckBox* LoginViewController::_btnCheckBoxRememberPwd() const {
    return ui->_btnCheckBoxRememberPwd;
}
QPushButton* LoginViewController::_btnLogin() const {
    return ui->_btnLogin;
}
QPushButton* LoginViewController::_btnRegister() const {
    return ui->_btnRegister;
}
QLabel* LoginViewController::_imgLoading() const {
    return ui->_imgLoading;
}
QLabel* LoginViewController::_imgBulletinBg() const {
    return ui->_imgBulletinBg;
}
