#include "KeypadViewController.h"

#include "ui_KeypadViewController.h"

#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTimer>

#include "CallManager.h"
#include "CallPlacement.h"
#include "ScreenReferences.h"
#include "SharedInstance.h"
#include "ShellServices.h"
#include "Theme.h"

namespace {

// The one keypad, kept in theKeypadViewController; made and used on the GUI thread.
SharedInstance<KeypadViewController, SharedInstanceOneThread> g_instance(&theKeypadViewController);

// Presses of the call toggle since the last reset (odd: a call was started), and whether
// the end of the current call has been handled.
int32_t _startCount = 0;
bool isCleared = false;

// How long a pressed key stays lit: about the length of its tone.
constexpr int kKeyLitMs = 150;

QChar characterOf(int32_t tag) {
    if (tag == 10) return QLatin1Char('*');
    if (tag == 11) return QLatin1Char('0');
    if (tag == 12) return QLatin1Char('#');
    return QLatin1Char(static_cast<char>('0' + tag));
}

int32_t tagOf(QChar c) {
    if (c >= QLatin1Char('1') && c <= QLatin1Char('9')) return c.unicode() - '0';
    if (c == QLatin1Char('*')) return 10;
    if (c == QLatin1Char('0')) return 11;
    if (c == QLatin1Char('#')) return 12;
    return 0;
}

}  // namespace

KeypadViewController* KeypadViewController::sharedInstance() {
    return g_instance.get([] { return new KeypadViewController(); });
}

int32_t KeypadViewController::startCount() {
    return _startCount;
}

bool KeypadViewController::cleared() {
    return isCleared;
}

KeypadViewController::KeypadViewController() : ui(std::make_unique<Ui::KeypadViewController>()) {
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    // The number field has no background of its own.
    ui->_textTel->setAttribute(Qt::WA_TranslucentBackground);
    ui->_textTel->setFrame(false);
    // Digits, "*", "#", and the separators a pasted number may carry.
    ui->_textTel->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9*#+()\\-./ ]*")), ui->_textTel));
    // As long as a number to dial may be: a full field is never refused at the call button.
    ui->_textTel->setMaxLength(Session::kMaxNumberChars);
    ui->_textTel->installEventFilter(this);
    connect(ui->_textTel, &QLineEdit::returnPressed, this, &KeypadViewController::onCallClick);

    for (int tag = 1; tag <= 12; ++tag) {
        auto* key = findChild<QPushButton*>(QStringLiteral("key%1").arg(tag));
        if (!key) continue;
        if (QFile::exists(Theme::imagePath(QStringLiteral("key_%1.png").arg(tag)))) {
            // The key's art carries its label.
            key->setText(QString());
            key->setProperty("art", true);
        }
        // Outside a call that takes keys a key acts when it is clicked (released over it);
        // in one, it sends as it goes down, and its click that follows is the same press.
        key->setProperty("idleDescription", key->accessibleDescription());
        connect(key, &QPushButton::pressed, this, [this, key] {
            m_keySentOnPress = nullptr;
            if (!keysGoToCall()) return;
            m_keySentOnPress = key;
            sendKey(key->property("tag").toInt());
        });
        connect(key, &QPushButton::clicked, this, [this, key] {
            if (m_keySentOnPress == key) {
                m_keySentOnPress = nullptr;
                return;
            }
            onKeyClick(key->property("tag").toInt());
        });
    }
    const QString deleteArt = Theme::imagePath(QStringLiteral("d_num_delete.png"));
    if (QFile::exists(deleteArt)) {
        ui->_btnDelete->setText(QString());
        ui->_btnDelete->setIcon(QIcon(deleteArt));
        ui->_btnDelete->setIconSize(QSize(28, 28));
    }
    connect(ui->_btnDelete, &QPushButton::clicked, this, &KeypadViewController::onBackClick);
    connect(ui->_btnCall, &QPushButton::clicked, this, &KeypadViewController::onCallClick);
    setCallImage(QStringLiteral("d_num_call.png"));
}

KeypadViewController::~KeypadViewController() = default;

bool KeypadViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->_textTel && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Backspace && key->modifiers() == Qt::NoModifier) {
            onBackClick();
            return true;
        }
        // Escape empties the field, unless a call runs (the field then shows its number).
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier && !callOpen() &&
            !ui->_textTel->text().isEmpty()) {
            ui->_textTel->clear();
            return true;
        }
        const QString text = key->text();
        if (text.size() == 1 && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            if (const int32_t tag = tagOf(text.at(0))) {
                // As on a phone, a held key sounds and types once.
                if (!key->isAutoRepeat()) onKeyClick(tag);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool KeypadViewController::onTypedKey(QChar c) {
    const int32_t tag = tagOf(c);
    if (!tag) return false;
    onKeyClick(tag);
    return true;
}

void KeypadViewController::onKeyClick(int32_t tag) {
    if (tag < 1 || tag > 12) return;
    if (keysGoToCall()) {
        sendKey(tag);
        return;
    }
    QLineEdit* field = ui->_textTel;
    // The character replaces the selection, if any, or goes in at the cursor. "#" is exempt
    // from the keyed limit; a character the field cannot take plays no tone.
    const qsizetype kept = field->text().size() - field->selectedText().size();
    if (tag < 12 && kept > kMaxKeyedLength - 1) return;
    if (kept >= field->maxLength()) return;
    emit keyUsed();
    SoundPlay::sharedInstance()->playSoundKeytone(tag);
    field->insert(QString(characterOf(tag)));
    if (auto* key = findChild<QPushButton*>(QStringLiteral("key%1").arg(tag))) lightKey(key);
}

void KeypadViewController::sendKey(int32_t tag) {
    // Written at once; the tone and the lit key follow.
    m_call->sendKey(characterOf(tag).toLatin1());
    emit keyUsed();
    SoundPlay::sharedInstance()->playSoundKeytone(tag);
    if (auto* key = findChild<QPushButton*>(QStringLiteral("key%1").arg(tag))) lightKey(key);
}

void KeypadViewController::updateKeyMode() {
    const bool keyMode = keysGoToCall();
    if (keyMode == m_keyMode) return;
    m_keyMode = keyMode;
    // The field keeps the dialled number while the keys go to the far end.
    ui->_textTel->setReadOnly(keyMode);
    for (int tag = 1; tag <= 12; ++tag) {
        auto* key = findChild<QPushButton*>(QStringLiteral("key%1").arg(tag));
        if (!key) continue;
        key->setAccessibleDescription(keyMode ? tr("发送 %1").arg(characterOf(tag))
                                              : key->property("idleDescription").toString());
    }
}

void KeypadViewController::lightKey(QPushButton* key) {
    key->setProperty("lit", true);
    key->style()->unpolish(key);
    key->style()->polish(key);
    QTimer::singleShot(kKeyLitMs, key, [key] {
        key->setProperty("lit", false);
        key->style()->unpolish(key);
        key->style()->polish(key);
    });
}

void KeypadViewController::onBackClick() {
    // The dialled number stays while the keys go to the far end.
    if (keysGoToCall()) return;
    // The selection, or else the character before the cursor, as in any text field.
    if (ui->_textTel->text().isEmpty()) return;
    emit keyUsed();
    if (!ui->_textTel->hasSelectedText() && ui->_textTel->cursorPosition() == 0) return;
    ui->_textTel->backspace();
}

void KeypadViewController::takeNumber(const QString& number) {
    ui->_textTel->setText(number);
    ui->_textTel->setFocus();
}

void KeypadViewController::pressCall(const QString& number) {
    if (startCount() % 2 == 0) ui->_textTel->setText(number);
    startCall(number);
}

void KeypadViewController::onCallClick() {
    startCall(ui->_textTel->text());
}

void KeypadViewController::startCall(const QString& number) {
    ++_startCount;
    if (_startCount % 2 != 0)
        startMyCall(number);
    else
        hungup();
}

void KeypadViewController::startMyCall(const QString& number) {
    isCleared = false;
    emit keyUsed();
    if (theCustomTabView) theCustomTabView->setSelectItem(0);
    const std::optional<QString> dialled = Session::numberToDial(number);
    if (!dialled) {
        CustomAlertView::sharedInstance()->showErrorAlert(tr("号码输入错误."));
        _startCount = 0;
        return;
    }
    const QString& cleaned = *dialled;
    setCallImage(QStringLiteral("d_num_hungup.png"));
    setInCall(true);
    m_callNumber = cleaned;
    // A call hung up moments ago whose end has not come yet ends and records itself; it
    // goes once its record is written.
    Session::Call* previous = m_call;
    m_call = new Session::Call(cleaned, this);
    if (previous && previous->isRecorded()) previous->deleteLater();
    Session::Call* call = m_call;
    connect(call, &Session::Call::established, this, [this, call] {
        if (call == m_call) updateKeyMode();
    });
    connect(call, &Session::Call::ended, this, [this, call] {
        call->recordLater();
        if (call == m_call) onCallStop();
        updateKeyMode();
    });
    updateKeyMode();
    connect(call, &Session::Call::recorded, this,
            [this, call](bool written) { onRecorded(call, written); });
    emit callStarted(call, number);
    connectToServer(cleaned);
}

void KeypadViewController::connectToServer(const QString&) {
    // A call whose attempt cannot start (no usable server) has ended when this returns.
    if (m_call) m_call->place(Session::pickServer());
}

void KeypadViewController::hangUpOpenCall() {
    if (_startCount % 2 != 0) startCall(QString());
}

void KeypadViewController::hungup() {
    if (m_call) m_call->hangUp();
    updateKeyMode();
}

bool KeypadViewController::callOpen() const {
    return m_call && !m_call->isRecorded();
}

void KeypadViewController::onCallStop() {
    if (isCleared) return;
    isCleared = true;
    _startCount = 0;
    setCallImage(QStringLiteral("d_num_call.png"));
    setInCall(false);
    ui->_textTel->clear();
}

void KeypadViewController::onRecorded(Session::Call* call, bool written) {
    if (!written)
        CustomAlertView::sharedInstance()->showErrorAlert(tr("本次通话未能写入通话记录."));
    if (call != m_call) {
        call->deleteLater();
        return;
    }
    emit callStopped();
}

void KeypadViewController::setInCall(bool inCall) {
    QLineEdit* field = ui->_textTel;
    field->setProperty("inCall", inCall);
    field->style()->unpolish(field);
    field->style()->polish(field);
}

void KeypadViewController::setCallImage(const QString& name) {
    QPushButton* button = ui->_btnCall;
    button->setProperty("image", name);
    // Each image's icon is made once: a new icon per call would add its pixmaps to the
    // process's pixmap cache under a new key at every start and stop of a call.
    auto icon = m_callIcons.find(name);
    if (icon == m_callIcons.end()) icon = m_callIcons.insert(name, QIcon(Theme::imagePath(name)));
    button->setIcon(*icon);
    button->setAccessibleName(name == QLatin1String("d_num_call.png") ? tr("呼叫") : tr("挂断"));
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QLineEdit* KeypadViewController::_textTel() const {
    return ui->_textTel;
}
QPushButton* KeypadViewController::_btnCall() const {
    return ui->_btnCall;
}
