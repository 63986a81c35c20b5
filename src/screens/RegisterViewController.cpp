#include "RegisterViewController.h"
#include "FormText.h"
#include "InertText.h"

#include "ui_RegisterViewController.h"

#include <QDesktopServices>
#include <QUrl>

#include "AccountSession.h"
#include "Background.h"
#include "Public.h"
#include "ShellServices.h"
#include "UserInfoManager.h"
#include "WebAPI.h"

RegisterViewController::RegisterViewController(QWidget* parent)
    : OverlayScreen(parent), ui(std::make_unique<Ui::RegisterViewController>()) {
    ui->setupUi(this);
    // showOver calls setFocus on the screen itself; the proxy passes that on to the name field.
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
    if (const QString bad = Session::formCharacterProblem(Session::FormField::AccountName, name);
        !bad.isEmpty())
        return bad;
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
        [name](RegisterViewController* screen, std::pair<bool, QString> result) {
            if (!screen) return;  // the login screen underneath has gone with it
            screen->m_registering = false;
            screen->ui->_progressView->stopAnimation();
            screen->ui->_progressView->hide();
            if (!result.first) {
                const QString content = inertText(Session::contentOf(result.second));
                CustomAlertView::sharedInstance()->showErrorAlert(
                    content.isEmpty() ? tr("注册失败，请稍后重试.") : content);
                emit screen->registerFinished(false);
            } else {
                // The login screen shows the new account, also when this screen was left.
                emit screen->registered(name);
                emit screen->registerFinished(true);
            }
            if (screen->m_left)
                screen->OverlayScreen::leave();
            else if (result.first)
                screen->goBack();
        });
}

void RegisterViewController::leave() {
    // A request under way still has its result to hand over.
    if (m_registering) {
        m_left = true;
        return;
    }
    OverlayScreen::leave();
}

// Defaulted here, where Ui::RegisterViewController is complete, because unique_ptr needs the full
// type to delete it.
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
