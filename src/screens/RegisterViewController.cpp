#include "RegisterViewController.h"

#include "ui_RegisterViewController.h"

#include <QDesktopServices>
#include <QUrl>

#include "AccountSession.h"
#include "Background.h"
#include "LoginViewController.h"
#include "Public.h"
#include "ShellServices.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

RegisterViewController::RegisterViewController(QWidget* parent)
    : OverlayScreen(parent), ui(std::make_unique<Ui::RegisterViewController>()) {
    ui->setupUi(this);
    setFocusProxy(ui->_editName);
    connect(ui->_btnRegister, &QPushButton::clicked, this,
            &RegisterViewController::onRegisterClick);
    connect(ui->_editName, &QLineEdit::returnPressed, this,
            &RegisterViewController::onRegisterClick);
    connect(ui->_editPwd, &QLineEdit::returnPressed, this,
            &RegisterViewController::onRegisterClick);
    connect(ui->_btnAgreeView, &QPushButton::clicked, this, &RegisterViewController::onAgreeClick);
    connect(ui->_btnBack, &QPushButton::clicked, this, &RegisterViewController::goBack);

    // loadView
    ui->_progressView->hide();
}

QString RegisterViewController::inputProblem(const QString& name, const QString& password) {
    for (const QChar c : password) {
        if (!Public::isNumAndLetter(QString(c))) return tr("密码格式错误");
    }
    if (name.size() < kNameMin || name.size() > kNameMax || Public::IsHaveHanZi(name))
        return tr("账号输入错误");
    if (password.size() < kPwdMin || password.size() > kPwdMax) return tr("密码输入错误");
    return QString();
}

QString RegisterViewController::agreementUrl() {
    return UserInfoManager::sharedInstance()->getCurrentDomain() +
           QStringLiteral("/api/webprotocol.php");
}

void RegisterViewController::onAgreeClick() {
    QDesktopServices::openUrl(QUrl(agreementUrl()));
}

void RegisterViewController::onRegisterClick() {
    // One registration at a time: a second one for the same name would be refused as
    // taken while the first succeeds.
    if (m_registering) return;
    const QString name = ui->_editName->text();
    const QString password = ui->_editPwd->text();
    const QString problem = inputProblem(name, password);
    if (!problem.isEmpty()) {
        CustomAlertView::sharedInstance()->showErrorAlert(problem);
        return;
    }
    m_registering = true;
    ui->_progressView->show();
    ui->_progressView->startAnimation();
    registerProcess(name, password);
}

void RegisterViewController::registerProcess(const QString& name, const QString& password) {
    runRequest(
        this,
        [name, password] {
            QString reply;
            const bool ok = WebAPI::registerProcess(name, password, reply);
            // Saving the account writes the credential store, which can block as long
            // as the request: here, off the GUI thread.
            if (ok) UserInfoManager::sharedInstance()->saveName(name, password);
            return std::make_pair(ok, reply);
        },
        [login = QPointer<LoginViewController>(m_superViewController)](
            RegisterViewController* screen, std::pair<bool, QString> result) {
            if (screen) {
                screen->m_registering = false;
                screen->ui->_progressView->stopAnimation();
                screen->ui->_progressView->hide();
            }
            if (!result.first) {
                const QString content = Session::contentOf(result.second);
                CustomAlertView::sharedInstance()->showErrorAlert(
                    content.isEmpty() ? tr("注册失败，请稍后重试.") : content);
                if (screen) emit screen->registerFinished(false);
                return;
            }
            // The login screen shows the new account, also when this screen has gone.
            if (login) login->updateMyView();
            if (!screen) return;
            // Back on the login screen with the new account filled in: the password field
            // next, where Enter logs in.
            if (login) screen->setReturnFocus(login->_editPwd());
            emit screen->registerFinished(true);
            screen->goBack();
        });
}

RegisterViewController::~RegisterViewController() = default;

QLineEdit* RegisterViewController::_editName() const {
    return ui->_editName;
}
QLineEdit* RegisterViewController::_editPwd() const {
    return ui->_editPwd;
}
QPushButton* RegisterViewController::_btnRegister() const {
    return ui->_btnRegister;
}
QPushButton* RegisterViewController::_btnAgreeView() const {
    return ui->_btnAgreeView;
}
QPushButton* RegisterViewController::_btnBack() const {
    return ui->_btnBack;
}
ProgressSpinner* RegisterViewController::_progressView() const {
    return ui->_progressView;
}
