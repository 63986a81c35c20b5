#include "FindPwdViewController.h"
#include "FormText.h"
#include "InertText.h"

#include "ui_FindPwdViewController.h"

#include "AccountSession.h"
#include "Background.h"
#include "ShellServices.h"
#include "WebAPI.h"

FindPwdViewController::FindPwdViewController(QWidget* parent)
    : OverlayScreen(parent), ui(std::make_unique<Ui::FindPwdViewController>()) {
    ui->setupUi(this);
    setFocusProxy(ui->_editName);
    connect(ui->_btnFind, &QPushButton::clicked, this, &FindPwdViewController::onFindClick);
    connect(ui->_editName, &QLineEdit::returnPressed, this, &FindPwdViewController::onFindClick);
    connect(ui->_btnBack, &QPushButton::clicked, this, &FindPwdViewController::goBack);

    // loadView
    ui->_progressView->hide();
}

QString FindPwdViewController::answerText(const QString& reply) {
    const QString content = inertText(Session::contentOf(reply));
    return content.isEmpty() ? tr("网络错误") : content;
}

void FindPwdViewController::onFindClick() {
    // One request at a time: a repeated click would only repeat the answer.
    if (m_finding) return;
    const QString name = ui->_editName->text();
    if (name.size() < kNameMin || name.size() > kNameMax) {
        CustomAlertView::sharedInstance()->showErrorAlert(tr("账号或手机号输入错误"));
        return;
    }
    if (const QString bad = Session::formCharacterProblem(Session::FormField::AccountName, name);
        !bad.isEmpty()) {
        CustomAlertView::sharedInstance()->showAlertView(bad);
        return;
    }
    m_finding = true;
    ui->_progressView->show();
    ui->_progressView->startAnimation();
    getPasswordProcess(name);
}

// Sets neither m_finding nor the spinner; onFindClick does both beforehand, so a direct call is
// not held back by a running request.
void FindPwdViewController::getPasswordProcess(const QString& name) {
    runRequest(
        this,
        [name] {
            QString reply;
            // The call's own result is not used: the reply text alone decides what the user sees.
            WebAPI::getPwdProcess(name, reply);
            return reply;
        },
        [](FindPwdViewController* screen, QString reply) {
            // The answer is shown also when the screen has been left meanwhile.
            CustomAlertView::sharedInstance()->showAlertView(answerText(reply));
            if (!screen) return;
            screen->m_finding = false;
            screen->ui->_progressView->stopAnimation();
            screen->ui->_progressView->hide();
            // Emitted last, when m_finding is false again, so a receiver can start another search
            // at once.
            emit screen->findFinished();
        });
}

FindPwdViewController::~FindPwdViewController() = default;

QLineEdit* FindPwdViewController::_editName() const {
    return ui->_editName;
}
QPushButton* FindPwdViewController::_btnFind() const {
    return ui->_btnFind;
}
QPushButton* FindPwdViewController::_btnBack() const {
    return ui->_btnBack;
}
ProgressSpinner* FindPwdViewController::_progressView() const {
    return ui->_progressView;
}
