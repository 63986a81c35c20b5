#include "KeypadViewController.h"

#include "ui_KeypadViewController.h"

#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTimer>
#include <mutex>

#include "CallLogQueue.h"
#include "CallManager.h"
#include "CallPlacement.h"
#include "ScreenReferences.h"
#include "ShellServices.h"
#include "Theme.h"

namespace {

std::mutex g_classLock;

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
    std::lock_guard lock(g_classLock);
    if (!theKeypadViewController) theKeypadViewController = new KeypadViewController();
    return theKeypadViewController;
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
        connect(key, &QPushButton::clicked, this,
                [this, key] { onKeyClick(key->property("tag").toInt()); });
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

    // The end of a call. The call manager posts on the main thread; only its own call's
    // end counts: a manager hung up before the current call began is no longer current.
    m_clearedObserver = ScopedObserver(nf::kVoipCleared, [this](const Notification& n) {
        if (!isCurrentCall(n.sender)) return;
        QMetaObject::invokeMethod(
            this, [this] { onCleared(); }, Qt::QueuedConnection);
    });
    m_closedObserver = ScopedObserver(nf::kVoipClosed, [this](const Notification& n) {
        if (!isCurrentCall(n.sender)) return;
        QMetaObject::invokeMethod(
            this, [this] { onConnectionClosed(); }, Qt::QueuedConnection);
    });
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
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier &&
            !m_recordPending && !ui->_textTel->text().isEmpty()) {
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

void KeypadViewController::onKeyClick(int32_t tag) {
    if (tag < 1 || tag > 12) return;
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
        CustomAlertView::sharedInstance()->showAlertView(tr("号码输入错误."));
        _startCount = 0;
        return;
    }
    const QString& cleaned = *dialled;
    // A call hung up moments ago whose end has not been announced yet: its manager is no
    // longer current once this call starts, so it is recorded now.
    if (m_recordPending) recordCall(false);
    setCallImage(QStringLiteral("d_num_hungup.png"));
    setInCall(true);
    m_callNumber = cleaned;
    m_recordPending = true;
    emit callStarting(number);
    connectToServer(cleaned);
}

void KeypadViewController::connectToServer(const QString& cleanedNumber) {
    const Session::CallTarget target = Session::pickServer();
    Session::Placement placement = Session::connectToServer(target, cleanedNumber);
    // A previous manager still held here is dropped; it lives on until it has closed.
    m_callManager = std::move(placement.manager);
    m_currentCall = m_callManager;
    // No attempt could start (no usable server): the call fails at once.
    if (!placement.started) {
        emit callFailed(CallFailure::NotConnected);
        hangUpOpenCall();
    }
}

void KeypadViewController::onConnectionClosed() {
    // Hung up by the user, or ended by the service (clearing, refusal): nothing failed.
    if (_startCount % 2 == 0 || isCleared || !m_callManager) return;
    if (m_callManager->hangupTimerScheduled()) return;
    emit callFailed(m_callManager->everConnected() ? CallFailure::Lost : CallFailure::NotConnected);
    hangUpOpenCall();
}

void KeypadViewController::hangUpOpenCall() {
    if (_startCount % 2 != 0) startCall(QString());
}

void KeypadViewController::hungup() {
    if (!m_callManager) return;
    m_callManager->Hungup();
    m_callManager.reset();
}

bool KeypadViewController::isCurrentCall(const void* sender) const {
    const std::shared_ptr<CallManager> current = m_currentCall.lock();
    return current && current.get() == sender;
}

void KeypadViewController::onCleared() {
    if (isCleared) return;
    isCleared = true;
    QMetaObject::invokeMethod(
        this, [this] { onCallStop(); }, Qt::QueuedConnection);
    _startCount = 0;
}

void KeypadViewController::recordCall(bool announceStop) {
    m_recordPending = false;
    // An established call's duration goes into its record (a lost call's too). Written on
    // the call log's worker; the page shows the record once it is in the file.
    const std::optional<int32_t> seconds = m_callClock ? m_callClock() : std::nullopt;
    Session::recordCallLater(
        m_callNumber, seconds, this, [this, announceStop](bool written, const CallRecord& record) {
            if (!written)
                CustomAlertView::sharedInstance()->showAlertView(tr("本次通话未能写入通话记录."));
            else
                emit callRecorded(record);
            if (announceStop) emit callStopped();
        });
}

void KeypadViewController::onCallStop() {
    setCallImage(QStringLiteral("d_num_call.png"));
    setInCall(false);
    const bool recording = m_recordPending;
    if (recording) recordCall(true);
    emit callEnded();
    ui->_textTel->clear();
    // Once the record is in the file (it follows from recordCall), else now.
    if (!recording) emit callStopped();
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
