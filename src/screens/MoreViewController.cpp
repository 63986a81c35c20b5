/*
 * Each entry of the page is a button wired to one slot, which opens a screen over the page, hands
 * an address to the desktop, copies text or emits a signal. Calls and the return to the login
 * screen are only requested through signals, so the page holds no reference to the keypad or the
 * shell. Arrow keys are caught by an event filter on the entries, while Enter is handled by the
 * page itself. Logging out is the one action that uses a worker, and m_loggingOut guards it until
 * the result is back.
 */
#include "MoreViewController.h"

#include "ui_MoreViewController.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "AboutUsViewController.h"
#include "AccessibleValue.h"
#include "AccountSession.h"
#include "AudioSettingsViewController.h"
#include "Background.h"
#include "DisplayViewController.h"
#include "ScreenReferences.h"
#include "ScreenTexts.h"
#include "UserInfoManager.h"
#include "WebPages.h"

const QString MoreViewController::kServicePhone = QStringLiteral("5007");

MoreViewController::MoreViewController(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::MoreViewController>()) {
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui->_viewAccountCard->setAttribute(Qt::WA_StyledBackground);
    // A label lying on a button would otherwise take the mouse events itself. Only labels whose
    // direct parent is a button are changed.
    for (QLabel* inRow : findChildren<QLabel*>()) {
        if (qobject_cast<QPushButton*>(inRow->parentWidget()))
            inRow->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    connect(ui->_btnServicePhone, &QPushButton::clicked, this,
            &MoreViewController::onCallServicePhone);
    connect(ui->_btnDisplay, &QPushButton::clicked, this, &MoreViewController::jump2DisplayView);
    connect(ui->_btnRecharge, &QPushButton::clicked, this, &MoreViewController::onRecharge);
    connect(ui->_btnPhoneClient, &QPushButton::clicked, this, &MoreViewController::onPhoneClient);
    connect(ui->_btnCopyUrl, &QPushButton::clicked, this, &MoreViewController::onCopyUrlString);
    connect(ui->_btnAboutUs, &QPushButton::clicked, this, &MoreViewController::jump2AboutUsView);
    connect(ui->_btnAudioSettings, &QPushButton::clicked, this,
            &MoreViewController::jump2AudioSettingsView);
    connect(ui->_btnLogout, &QPushButton::clicked, this, &MoreViewController::onLogout);
    // The filter sees Up and Down before the button does, and buttons have arrow key handling of
    // their own.
    for (QPushButton* row : rows()) row->installEventFilter(this);
    // Also gives the "copied" property its first value, so the style starts from a defined state.
    setCopyTips(tr("点击复制"), false);
    // The account name and the service's balance text are shown as they stand.
    ui->_editUserName->setTextFormat(Qt::PlainText);
    ui->_editUserMoney->setTextFormat(Qt::PlainText);

    // loadView
    theMoreViewController = this;
    updateNameAndMoney();
}

// Null until the screen is first opened and again once it has been deleted, because the QPointer
// clears itself. The two accessors below behave the same way.
DisplayViewController* MoreViewController::displayViewController() const {
    return m_display;
}

AboutUsViewController* MoreViewController::aboutUsViewController() const {
    return m_aboutUs;
}

AudioSettingsViewController* MoreViewController::audioSettingsViewController() const {
    return m_audioSettings;
}

// An empty storedBalance() has two meanings, told apart by getUserMoney(): if that holds a value,
// the label is reset to the text for an unknown balance; if it is empty too, the label stays as it
// is.
void MoreViewController::updateNameAndMoney() {
    UserInfoManager* settings = UserInfoManager::sharedInstance();
    const QString name = settings->getUserName();
    if (!name.isEmpty()) showValue(ui->_editUserName, name);
    const QString money = Session::storedBalance();
    if (!money.isEmpty())
        showValue(ui->_editUserMoney, ScreenTexts::balanceText(money));
    else if (!settings->getUserMoney().isEmpty())
        // The balance stored is another account's: none is known for this one yet.
        showValue(ui->_editUserMoney, ScreenTexts::balanceText(QString()));
}

void MoreViewController::onCallServicePhone() {
    emit callPressed(kServicePhone);
}

void MoreViewController::onLogout() {
    // A second click while the worker is still busy would otherwise request the hang-up and emit
    // loggedOut twice.
    if (m_loggingOut) return;
    m_loggingOut = true;
    // Emitted before the worker starts, so directly connected slots have run by the time the login
    // is being forgotten.
    emit hangUpRequested();
    // The credential store can block: off the GUI thread.
    runInBackground(
        this,
        [] {
            Session::forgetLogin();
            return true;
        },
        [this](bool) {
            // The page outlives the log-out, so the flag must drop for the next one to work.
            m_loggingOut = false;
            emit loggedOut();
        });
}

// The null test comes first, so _myTimer() is not called on a screen already deleted. Replacing
// m_display does not delete the earlier screen; it only stops being tracked here.
void MoreViewController::jump2DisplayView() {
    // A display screen left while counting down is still there: it comes back as it was.
    // (One left otherwise is on its way out.)
    if (!m_display || !m_display->_myTimer()) m_display = new DisplayViewController(this);
    m_display->showOver();
}

// Makes a new screen for each opening, and the pointer follows the latest one.
void MoreViewController::jump2AboutUsView() {
    m_aboutUs = new AboutUsViewController(this);
    m_aboutUs->showOver();
}

void MoreViewController::jump2AudioSettingsView() {
    m_audioSettings = new AudioSettingsViewController(this);
    m_audioSettings->showOver();
}

// The address is asked for at each click, not kept from construction.
void MoreViewController::onRecharge() {
    QDesktopServices::openUrl(QUrl(WebPages::rechargeUrl()));
}

void MoreViewController::onPhoneClient() {
    QDesktopServices::openUrl(QUrl(WebPages::phoneClientUrl()));
}

void MoreViewController::onCopyUrlString() {
    // Plain text is the clipboard's only content.
    auto* data = new QMimeData();
    data->setText(WebPages::downloadUrl());
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
    setCopyTips(tr("复制成功!"), true);
    // Each copy restores the label on its own time.
    QTimer::singleShot(kCopyTipsMs, Qt::PreciseTimer, this, &MoreViewController::onRecover);
}

// Timers of earlier copies are not cancelled. With copies at 0 and 2000 ms, the label goes back at
// 3000 ms, and the second timer sets the same text again at 5000 ms, so copyTipsRecovered is
// emitted twice.
void MoreViewController::onRecover() {
    setCopyTips(tr("点击复制"), false);
    emit copyTipsRecovered();
}

void MoreViewController::setCopyTips(const QString& text, bool copied) {
    QLabel* tips = ui->_editCopyTips;
    tips->setText(text);
    tips->setProperty("copied", copied);
    // Style sheet rules that depend on a property are not re-evaluated when it changes; removing
    // and reapplying the style makes the new colour show.
    tips->style()->unpolish(tips);
    tips->style()->polish(tips);
}

// This order is the one Up and Down follow, so it has to match the layout. A button left out gets
// neither the event filter nor arrow key movement.
QList<QPushButton*> MoreViewController::rows() const {
    return {ui->_btnServicePhone, ui->_btnDisplay, ui->_btnRecharge,      ui->_btnPhoneClient,
            ui->_btnCopyUrl,      ui->_btnAboutUs, ui->_btnAudioSettings, ui->_btnLogout};
}

bool MoreViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QList<QPushButton*> list = rows();
        // An object that is not one of the entries gives -1 and falls through to the base class.
        const qsizetype at = list.indexOf(qobject_cast<QPushButton*>(watched));
        // With eight entries the positions run from 0 to 7: Down on the last gives 8, which is
        // clamped to 7, and Up on the first gives -1, clamped to 0.
        if (at >= 0 && (key == Qt::Key_Down || key == Qt::Key_Up)) {
            // Through the entries in their order, stopping at the first and the last.
            const qsizetype next =
                std::clamp<qsizetype>(at + (key == Qt::Key_Down ? 1 : -1), 0, list.size() - 1);
            list.at(next)->setFocus(Qt::TabFocusReason);
            // Swallows the key, so the button does not move the focus a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Receives Enter when the focused button has left it unhandled, since ignored key events pass to
// the parent widget.
void MoreViewController::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // focusWidget() may return the page itself or a widget that is no button; the cast filters
        // those out.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && isAncestorOf(button)) {
            // Shows the button pressed for a moment and then emits clicked, so the keyboard
            // reaches the same slots as the mouse.
            button->animateClick();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// Placed here because the Ui class is only forward declared in the header, and deleting it needs
// the full type.
MoreViewController::~MoreViewController() = default;

// The widgets returned from here on stay owned by the page and are valid only while it exists.
QLabel* MoreViewController::_editUserName() const {
    return ui->_editUserName;
}
QLabel* MoreViewController::_editUserMoney() const {
    return ui->_editUserMoney;
}
QLabel* MoreViewController::_editCopyTips() const {
    return ui->_editCopyTips;
}
QPushButton* MoreViewController::_btnServicePhone() const {
    return ui->_btnServicePhone;
}
QPushButton* MoreViewController::_btnDisplay() const {
    return ui->_btnDisplay;
}
QPushButton* MoreViewController::_btnRecharge() const {
    return ui->_btnRecharge;
}
QPushButton* MoreViewController::_btnPhoneClient() const {
    return ui->_btnPhoneClient;
}
QPushButton* MoreViewController::_btnCopyUrl() const {
    return ui->_btnCopyUrl;
}
QPushButton* MoreViewController::_btnAboutUs() const {
    return ui->_btnAboutUs;
}
QPushButton* MoreViewController::_btnAudioSettings() const {
    return ui->_btnAudioSettings;
}
QPushButton* MoreViewController::_btnLogout() const {
    return ui->_btnLogout;
}
