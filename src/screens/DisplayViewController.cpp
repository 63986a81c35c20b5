#include "DisplayViewController.h"
#include "FormText.h"
#include "InertText.h"

#include "ui_DisplayViewController.h"

#include <QDesktopServices>
#include <QTimer>
#include <QUrl>

#include "AccessibleValue.h"
#include "AccountSession.h"
#include "Background.h"
#include "ShellServices.h"
#include "UserInfoManager.h"
#include "WebAPI.h"
#include "WebPages.h"

namespace {

// What a worker hands back to the main thread. The reply is shown on failure too, so it travels
// beside the flag.
struct BindResult {
    bool ok = false;
    QString reply;
};

// The reply's message; with the error icon when the request failed.
void showContent(const QString& reply, bool ok) {
    const QString content = inertText(Session::contentOf(reply));
    if (content.isEmpty()) return;
    if (ok)
        CustomAlertView::sharedInstance()->showAlertView(content);
    else
        CustomAlertView::sharedInstance()->showErrorAlert(content);
}

}  // namespace

DisplayViewController::DisplayViewController(QWidget* parent)
    : OverlayScreen(parent), ui(std::make_unique<Ui::DisplayViewController>()) {
    ui->setupUi(this);
    setFocusProxy(ui->_editPhoneNum);
    connect(ui->_btnGetAuthCode, &QPushButton::clicked, this, &DisplayViewController::getBindCode);
    connect(ui->_btnStartAuth, &QPushButton::clicked, this, &DisplayViewController::onStartBind);
    // Return reaches getBindCode even while the code button is disabled, which is why the slot
    // tests the button itself.
    connect(ui->_editPhoneNum, &QLineEdit::returnPressed, this,
            &DisplayViewController::getBindCode);
    connect(ui->_editAuthCode, &QLineEdit::returnPressed, this,
            &DisplayViewController::onStartBind);
    connect(ui->_btnRecharge, &QPushButton::clicked, this, &DisplayViewController::onRecharge);
    connect(ui->_btnBack, &QPushButton::clicked, this, &DisplayViewController::goBack);

    // loadView
    ui->_progressView->hide();
    // Plain text keeps a stored or typed number from being interpreted as markup.
    ui->_editTips->setTextFormat(Qt::PlainText);
    const QString bound = UserInfoManager::sharedInstance()->getBindPhone();
    if (!bound.isEmpty()) showValue(ui->_editTips, tipsText(bound));
}

QString DisplayViewController::tipsText(const QString& number) {
    return tr("当前绑定的号码: %1").arg(number);
}

bool DisplayViewController::refusesFormCharacters(bool withCode) {
    QString bad =
        Session::formCharacterProblem(Session::FormField::PhoneNumber, ui->_editPhoneNum->text());
    if (bad.isEmpty() && withCode)
        bad = Session::formCharacterProblem(Session::FormField::Code, ui->_editAuthCode->text());
    if (bad.isEmpty()) return false;
    CustomAlertView::sharedInstance()->showAlertView(bad);
    return true;
}

void DisplayViewController::getBindCode() {
    // One request at a time (a second code request or a bind while one runs is ignored).
    if (m_requesting) return;
    if (ui->_editPhoneNum->text().size() < kMinLength) {
        CustomAlertView::sharedInstance()->showErrorAlert(tr("手机号码输入错误"));
        return;
    }
    if (refusesFormCharacters(false)) return;
    // A code already asked for: the countdown has to end first.
    if (!ui->_btnGetAuthCode->isEnabled()) return;
    ui->_progressView->show();
    ui->_progressView->startAnimation();
    setBindInfoProcess(QStringLiteral("send"));
}

void DisplayViewController::onStartBind() {
    if (m_requesting) return;
    if (ui->_editPhoneNum->text().size() < kMinLength) {
        CustomAlertView::sharedInstance()->showErrorAlert(tr("手机号码输入错误"));
        return;
    }
    if (ui->_editAuthCode->text().size() < kMinLength) {
        CustomAlertView::sharedInstance()->showErrorAlert(tr("验证码输入错误"));
        return;
    }
    if (refusesFormCharacters(true)) return;
    ui->_progressView->show();
    ui->_progressView->startAnimation();
    setBindInfoProcess(QStringLiteral("edit"));
}

void DisplayViewController::stopProgress() {
    ui->_progressView->stopAnimation();
    ui->_progressView->hide();
}

void DisplayViewController::setBindInfoProcess(const QString& action) {
    const QString phone = ui->_editPhoneNum->text();
    const QString code = ui->_editAuthCode->text();
    m_requesting = true;
    runRequest(
        this,
        [phone, code, action] {
            BindResult result;
            result.ok = WebAPI::modifyBindInfo(phone, code, action, result.reply);
            return result;
        },
        [phone, action](DisplayViewController* screen, BindResult result) {
            if (screen) {
                screen->stopProgress();
                screen->m_requesting = false;
            }
            showContent(result.reply, result.ok);
            if (result.ok) {
                if (action == QLatin1String("edit")) {
                    UserInfoManager::sharedInstance()->setBindPhone(phone);
                    openDisplayProcess(screen);
                    if (screen) showValue(screen->ui->_editTips, tipsText(phone));
                } else if (screen) {
                    screen->getBindCodeHidden();
                }
            }
            if (screen) emit screen->bindFinished(action, result.ok);
        });
}

void DisplayViewController::openDisplayProcess() {
    openDisplayProcess(this);
}

void DisplayViewController::openDisplayProcess(DisplayViewController* screen) {
    if (screen) screen->m_requesting = true;
    runRequest(
        screen,
        [] {
            BindResult result;
            result.ok = WebAPI::displayOpen(result.reply);
            return result;
        },
        [](DisplayViewController* screen, BindResult result) {
            if (result.ok) UserInfoManager::sharedInstance()->saveDisplay(1);
            showContent(result.reply, result.ok);
            if (!screen) return;
            screen->stopProgress();
            screen->m_requesting = false;
            emit screen->openFinished(result.ok);
        });
}

void DisplayViewController::getBindCodeHidden() {
    ui->_btnGetAuthCode->setEnabled(false);
    m_seconds = kCountdownStart;
    // The timer exists only during a countdown, and leave() relies on that. A call while one runs
    // reuses the timer and starts again from kCountdownStart.
    if (!m_myTimer) {
        m_myTimer = new QTimer(this);
        m_myTimer->setInterval(kTickMs);
        connect(m_myTimer, &QTimer::timeout, this, &DisplayViewController::onSecondsTimer);
    }
    m_myTimer->start();
}

void DisplayViewController::onSecondsTimer() {
    // The test uses the value before the decrement, so the count shown goes down to 0. From 31,
    // the first tick shows 30, the 31st shows 0, and the 32nd enables the button, about 32 seconds
    // after the start.
    const int32_t before = m_seconds;
    --m_seconds;
    if (before <= 0) {
        if (m_myTimer) {
            m_myTimer->stop();
            // Deletion is deferred because this slot is running from the timer's own signal; the
            // null pointer marks the countdown as over.
            m_myTimer->deleteLater();
            m_myTimer = nullptr;
        }
        ui->_btnGetAuthCode->setEnabled(true);
        ui->_btnGetAuthCode->setText(tr("获取验证码"));
        // Emptied so that the last count is not read out with the restored label.
        ui->_btnGetAuthCode->setAccessibleDescription(QString());
        if (isHidden()) deleteLater();  // left during the countdown
        return;
    }
    ui->_btnGetAuthCode->setText(tr("(%1秒后)重获").arg(m_seconds));
    // The countdown is read out with the button's name.
    ui->_btnGetAuthCode->setAccessibleDescription(ui->_btnGetAuthCode->text());
}

// Without a countdown the screen is deleted on leaving. Otherwise it lives on and the final tick
// deletes it, unless it is on show again by then.
void DisplayViewController::leave() {
    if (!m_myTimer) deleteLater();
}

void DisplayViewController::onRecharge() {
    QDesktopServices::openUrl(QUrl(WebPages::webSiteUrl()));
}

DisplayViewController::~DisplayViewController() = default;

QLabel* DisplayViewController::_editTips() const {
    return ui->_editTips;
}
QLineEdit* DisplayViewController::_editPhoneNum() const {
    return ui->_editPhoneNum;
}
QLineEdit* DisplayViewController::_editAuthCode() const {
    return ui->_editAuthCode;
}
QPushButton* DisplayViewController::_btnGetAuthCode() const {
    return ui->_btnGetAuthCode;
}
QPushButton* DisplayViewController::_btnStartAuth() const {
    return ui->_btnStartAuth;
}
QPushButton* DisplayViewController::_btnRecharge() const {
    return ui->_btnRecharge;
}
QPushButton* DisplayViewController::_btnBack() const {
    return ui->_btnBack;
}
ProgressSpinner* DisplayViewController::_progressView() const {
    return ui->_progressView;
}
