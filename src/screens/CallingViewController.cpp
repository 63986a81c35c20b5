/*
 * Shows one call at a time, from dialling through talking to its end. follow() connects the screen
 * to a Session::Call, whose signals then switch it to the talking state, show a refusal or
 * failure, or list the keys sent; startCall() clears what the last call left. Three timers drive
 * the dialling pictures, the seconds clock and the quality label. Each is made when started and
 * deleted when stopped, and its null pointer means "not running". Once m_refused or m_failed is
 * set, the clock no longer writes over the status line until the next startCall().
 */
#include "CallingViewController.h"

#include "ui_CallingViewController.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QStyle>
#include <QTimer>

#include "AccessibleValue.h"
#include "CallManager.h"
#include "ContactsBook.h"
#include "ScreenReferences.h"
#include "ScreenTexts.h"
#include "SharedInstance.h"
#include "Signalling.h"
#include "Theme.h"

namespace {
// The one in-call screen, kept in theCallingViewController; made and used on the GUI
// thread.
SharedInstance<CallingViewController, SharedInstanceOneThread> g_instance(
    &theCallingViewController);
constexpr int kAnimationMs = 100;
constexpr int kSecondMs = 1000;
}  // namespace

CallingViewController* CallingViewController::sharedInstance() {
    return g_instance.get([] { return new CallingViewController(); });
}

CallingViewController::CallingViewController() : ui(std::make_unique<Ui::CallingViewController>()) {
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    for (QLabel* l : {ui->_imgCaller, ui->_imgCallee, ui->_imgCallingUser})
        l->setPixmap(Theme::pixmap(QStringLiteral("avatar.png"), l->size()));
    ui->_imgCallingUser->hide();
    ui->_labQuality->hide();
    // The number as typed and the service's refusal text are shown as they stand.
    ui->_labCallNumber->setTextFormat(Qt::PlainText);
    ui->_labCallStatus->setTextFormat(Qt::PlainText);
    ui->_labSentKeys->setTextFormat(Qt::PlainText);
    ui->_labSentKeys->hide();
    // Clicked, the screen takes the keyboard's keys for the call.
    setFocusPolicy(Qt::ClickFocus);
    // toggled comes for a click and for setChecked() alike, but only when the state changes;
    // setMuted() builds on both.
    connect(ui->_btnMute, &QPushButton::toggled, this, &CallingViewController::onMuteClick);
}

CallingViewController::~CallingViewController() = default;

void CallingViewController::follow(Session::Call* call) {
    // Without this, a late signal of the previous call would still change the screen, and
    // following the same call twice would handle its signals twice. A null call just lets go of
    // the old one.
    if (m_call) disconnect(m_call, nullptr, this, nullptr);
    m_call = call;
    if (!call) return;
    connect(call, &Session::Call::established, this, &CallingViewController::calling);
    connect(call, &Session::Call::refused, this,
            [this](const Session::RefusalRecord& r) { showRefusal(r.message); });
    connect(call, &Session::Call::ended, this, [this](const Session::CallOutcome& outcome) {
        // An end that is no failure changes nothing here; the clock and the quality check are
        // stopped by stopCall().
        if (outcome.failed())
            showFailure(outcome.kind == Session::CallOutcome::Kind::Lost ? Failure::Lost
                                                                         : Failure::NotConnected);
    });
    connect(call, &Session::Call::keySent, this, &CallingViewController::onKeySent);
}

void CallingViewController::onKeySent(char key) {
    m_sentKeys.append(QLatin1Char(key));
    // Drops the oldest keys beyond the limit: were it 3, "1234" would become "234".
    if (m_sentKeys.size() > kSentKeysShown)
        m_sentKeys.remove(0, m_sentKeys.size() - kSentKeysShown);
    showValue(ui->_labSentKeys, sentKeysText(m_sentKeys));
    ui->_labSentKeys->show();
}

// Puts a space between the keys: "12#" gives "已发送 1 2 #".
QString CallingViewController::sentKeysText(const QString& keys) {
    QStringList spaced;
    for (QChar c : keys) spaced << QString(c);
    return tr("已发送 %1").arg(spaced.join(QLatin1Char(' ')));
}

void CallingViewController::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // The size is tested first, as at(0) needs a character. Keys with Ctrl or Alt go to the base
    // class, so shortcuts are not taken for tones. The key is only reported here; it appears on
    // the screen when the call signals keySent.
    if (text.size() == 1 && text.at(0).unicode() < 0x80 &&
        Signalling::isDtmfKey(text.at(0).toLatin1()) &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // A held key counts once, as on a phone.
        if (!event->isAutoRepeat()) emit keyTyped(text.at(0));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CallingViewController::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hasFocus()) return;
    // The focus ring of a control on the dark header, as the mute button's: 2 px of white.
    QPainter painter(this);
    painter.setPen(QPen(QColor(QLatin1String(Theme::kOnFill)), 2));
    painter.setBrush(Qt::NoBrush);
    // A 2 px pen covers 1 px on either side of its line, so the inset of 1 px keeps the whole ring
    // inside the widget.
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void CallingViewController::startCall(const QString& number) {
    ui->_imgCaller->show();
    ui->_imgCallee->show();
    ui->_imgCalling->show();
    ui->_imgCallingUser->hide();
    // A contact's name before the number, shortened to leave the number whole.
    const QString grouped = groupedNumber(number);
    QString name = ContactsBook::sharedInstance()->nameForDialled(number);
    if (!name.isEmpty()) {
        // The name gets what the number leaves: in a label of 300 px with a tail of 180 px, that
        // is 120 px. If the tail fills the label the difference drops to zero or below, and the
        // width of "…M" is used instead.
        const QFontMetrics metrics(ui->_labCallNumber->font());
        const QString tail = QStringLiteral(" · ") + grouped;
        name = metrics.elidedText(
            name, Qt::ElideRight,
            std::max(ui->_labCallNumber->width() - metrics.horizontalAdvance(tail),
                     metrics.horizontalAdvance(QStringLiteral("…M"))));
    }
    showValue(ui->_labCallNumber,
              name.isEmpty() ? grouped : name + QStringLiteral(" · ") + grouped);
    // A call hung up moments ago may not have been ended here yet: its clock stops now,
    // and this call's starts at "nfVoipEsta".
    stopCallingTimer();
    m_directCallSeconds = 0;
    // Both marks must be cleared before calling() runs, or the last call's refusal or failure
    // would keep this call's clock off the status line.
    m_refused = false;
    m_refusal.clear();
    m_failed = false;
    m_sentKeys.clear();
    showValue(ui->_labSentKeys, QString());
    ui->_labSentKeys->hide();
    showValue(ui->_labCallStatus, tr("正在呼叫..."));
    setMuted(false);
    ui->_btnMute->show();
    stopQualityTimer();
    startImageAnimation();
}

void CallingViewController::calling() {
    ui->_imgCaller->hide();
    ui->_imgCallee->hide();
    ui->_imgCalling->hide();
    ui->_imgCallingUser->show();
    // An established signal after a failure changes the pictures but starts neither the clock nor
    // the quality check.
    if (m_failed) return;
    // A refusal's text stays in place of the clock, though the seconds are counted from here on
    // all the same.
    if (!m_refused) showValue(ui->_labCallStatus, QStringLiteral("00:00:00"));
    stopAnimationTimer();
    startCallingTimer();
    // A timer already there means the check is running; a repeated signal must not throw away the
    // samples collected so far.
    if (!m_qualityTimer) {
        m_quality.reset();
        m_qualityTimer = new QTimer(this);
        m_qualityTimer->setInterval(kQualityMs);
        connect(m_qualityTimer, &QTimer::timeout, this, &CallingViewController::onQualityTimer);
        m_qualityTimer->start();
    }
}

// Leaves the status line alone, so the last duration or refusal can still be read until the next
// startCall().
void CallingViewController::stopCall() {
    stopCallingTimer();
    stopQualityTimer();
    setMuted(false);
}

// setChecked() reaches onMuteClick() through toggled, but only on a change. For a button already
// in the wanted state it is called directly, so the microphone and the texts are set in either
// case, and once.
void CallingViewController::setMuted(bool muted) {
    if (ui->_btnMute->isChecked() != muted)
        ui->_btnMute->setChecked(muted);  // toggles
    else
        onMuteClick(muted);
}

void CallingViewController::onMuteClick(bool muted) {
    CallManager::setMicOn(!muted);
    // Unmuted, the button's text names what a click does ("静音") while its description tells the
    // present state ("未静音"). Muted, both tell the state.
    ui->_btnMute->setText(muted ? tr("已静音") : tr("静音"));
    ui->_btnMute->setAccessibleDescription(muted ? tr("已静音") : tr("未静音"));
}

void CallingViewController::onQualityTimer() {
    const CallManager* manager = m_call ? m_call->manager() : nullptr;
    // Without a manager or a sound channel there is nothing to measure; the timer keeps running
    // and the next tick looks again.
    if (!manager || !manager->hasSoundChannel()) return;
    const SoundChannelStats stats = manager->mediaStatistics();
    if (stats.audioLost) {
        // The sound server went away: the call goes on, and its sound comes back with it.
        QLabel* label = ui->_labQuality;
        label->setText(tr("● 声音已中断，正在恢复"));
        label->setToolTip(tr("声音服务已断开，通话继续，恢复后自动接回"));
        label->setAccessibleDescription(tr("声音已中断"));
        label->setProperty("level", Session::qualityName(Session::Quality::Poor));
        // A style sheet's rules on a property are applied when the widget is polished, so a
        // changed "level" shows only after this pair of calls.
        label->style()->unpolish(label);
        label->style()->polish(label);
        label->show();
        // Starts the measuring over, so that figures from before the break are not judged together
        // with those after it.
        m_quality.reset();
        m_soundLostShown = true;
        return;
    }
    if (m_soundLostShown) {
        // The sound is back: nothing to say until the line can be judged again.
        m_soundLostShown = false;
        ui->_labQuality->hide();
    }
    const std::optional<Session::Quality> level =
        m_quality.sample({stats.playoutReads, stats.concealedReads, stats.packetsRebuilt});
    // Without a judgement from sample() the label stays as it is.
    if (level) showQuality(*level, m_quality.concealedPercent(), m_quality.rebuiltPercent());
}

void CallingViewController::showQuality(Session::Quality level, double concealedPercent,
                                        double rebuiltPercent) {
    QLabel* label = ui->_labQuality;
    label->setText(tr("● 通话质量 %1").arg(Session::qualityText(level)));
    // The percentages are shown with one decimal: 2.34 reads "2.3%".
    label->setToolTip(tr("近%1秒：丢帧补偿 %2%，冗余修复 %3%")
                          .arg(Session::CallQuality::kWindowSeconds)
                          .arg(concealedPercent, 0, 'f', 1)
                          .arg(rebuiltPercent, 0, 'f', 1));
    label->setAccessibleDescription(Session::qualityText(level));
    label->setProperty("level", Session::qualityName(level));
    label->style()->unpolish(label);
    label->style()->polish(label);
    label->show();
}

void CallingViewController::stopQualityTimer() {
    // Done before the early return, so the label goes away even when no timer is running.
    ui->_labQuality->hide();
    m_soundLostShown = false;
    if (!m_qualityTimer) return;
    m_qualityTimer->stop();
    // deleteLater() keeps the timer alive until control is back in the event loop, so this may run
    // from the timer's own slot. The pointer is cleared at once, so the next call can make a new
    // timer.
    m_qualityTimer->deleteLater();
    m_qualityTimer = nullptr;
}

void CallingViewController::startImageAnimation() {
    // An animation still running from an earlier call goes on without a jump back to its first
    // picture.
    if (m_animationTimer) return;
    m_animationImgIndex = 0;
    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(kAnimationMs);
    connect(m_animationTimer, &QTimer::timeout, this, &CallingViewController::onAnimationTimer);
    m_animationTimer->start();
}

void CallingViewController::onAnimationTimer() {
    ++m_animationImgIndex;
    // The pictures run from 1 to 8 and back to 1, never 0. At 100 ms each, a round takes 800 ms.
    if (m_animationImgIndex >= 9) m_animationImgIndex = 1;
    ui->_imgCalling->setPixmap(Theme::pixmap(
        QStringLiteral("calling_status%1.png").arg(m_animationImgIndex), ui->_imgCalling->size()));
}

void CallingViewController::stopAnimationTimer() {
    if (!m_animationTimer) return;
    m_animationTimer->stop();
    m_animationTimer->deleteLater();
    m_animationTimer = nullptr;
}

void CallingViewController::startCallingTimer() {
    // A clock already running is kept, and the seconds are not reset here; startCall() does that.
    if (m_secondsTimer) return;
    m_secondsTimer = new QTimer(this);
    // On the second, as the call's own clock counts (a coarse timer may tick up to 5%
    // early, before the call has lasted the second it shows).
    m_secondsTimer->setTimerType(Qt::PreciseTimer);
    m_secondsTimer->setInterval(kSecondMs);
    connect(m_secondsTimer, &QTimer::timeout, this, &CallingViewController::onSecondsTimer);
    m_secondsTimer->start();
}

void CallingViewController::onSecondsTimer() {
    // Counted even while a refusal or failure holds the status line; only the display is held
    // back.
    ++m_directCallSeconds;
    if (!m_refused && !m_failed)
        showValue(ui->_labCallStatus, ScreenTexts::durationText(m_directCallSeconds));
}

void CallingViewController::stopCallingTimer() {
    if (!m_secondsTimer) return;
    m_secondsTimer->stop();
    m_secondsTimer->deleteLater();
    m_secondsTimer = nullptr;
}

void CallingViewController::showRefusal(const QString& message) {
    // A refusal without a text keeps the status line and the clock as they are.
    if (message.isEmpty()) return;
    m_refused = true;
    m_refusal = message;
    showValue(ui->_labCallStatus, message);
}

// For display only: a number that fits no known pattern, an empty one included, comes back
// unchanged. "+8613912345678" becomes "+86 139 1234 5678".
QString CallingViewController::groupedNumber(const QString& number) {
    QString digits = number;
    QString prefix;
    if (digits.startsWith(QLatin1String("+86"))) {
        prefix = QStringLiteral("+86 ");
        digits = digits.mid(3);
    }
    for (QChar c : digits)
        if (!c.isDigit()) return number;
    // Cuts the text into pieces of the given sizes. Anything past their sum would be lost, so the
    // sizes must add up to the text's length.
    auto groups = [](const QString& text, std::initializer_list<int> sizes) {
        QStringList parts;
        int at = 0;
        for (int size : sizes) {
            parts << text.mid(at, size);
            at += size;
        }
        return parts.join(QLatin1Char(' '));
    };
    if (digits.size() == 11 && digits.startsWith(QLatin1Char('1')))
        return prefix + groups(digits, {3, 4, 4});
    if (prefix.isEmpty() && digits.startsWith(QLatin1Char('0')) && digits.size() >= 10 &&
        digits.size() <= 12) {
        // Area codes 010 and 02x have three digits, the others four.
        const int area =
            (digits.at(1) == QLatin1Char('1') || digits.at(1) == QLatin1Char('2')) ? 3 : 4;
        const QString rest = digits.mid(area);
        // "01012345678" has area 3 and 8 digits left, giving "010 1234 5678"; "05711234567" has
        // area 4 and 7 left, giving "0571 123 4567". Ten digits with a four-digit area leave 6,
        // and twelve with a three-digit one leave 9; both stay ungrouped.
        if (rest.size() == 7 || rest.size() == 8)
            return groups(digits, {area, int(rest.size()) - 4, 4});
    }
    return number;
}

void CallingViewController::showFailure(Failure failure) {
    // Set together with stopping the timers, so neither a tick nor a late calling() replaces the
    // failure text. The mute button stays hidden until startCall() shows it again.
    m_failed = true;
    stopAnimationTimer();
    stopCallingTimer();
    stopQualityTimer();
    setMuted(false);
    ui->_btnMute->hide();
    showValue(ui->_labCallStatus, failureText(failure));
}

QString CallingViewController::failureText(Failure failure) {
    // Any failure other than Lost reads as a connection that was not made.
    return failure == Failure::Lost ? tr("连接中断") : tr("连接失败");
}

QLabel* CallingViewController::_labCallNumber() const {
    return ui->_labCallNumber;
}
QLabel* CallingViewController::_labCallStatus() const {
    return ui->_labCallStatus;
}
QLabel* CallingViewController::_imgCaller() const {
    return ui->_imgCaller;
}
QLabel* CallingViewController::_imgCallee() const {
    return ui->_imgCallee;
}
QLabel* CallingViewController::_imgCalling() const {
    return ui->_imgCalling;
}
QLabel* CallingViewController::_imgCallingUser() const {
    return ui->_imgCallingUser;
}
QPushButton* CallingViewController::_btnMute() const {
    return ui->_btnMute;
}
QLabel* CallingViewController::_labQuality() const {
    return ui->_labQuality;
}
QLabel* CallingViewController::_labSentKeys() const {
    return ui->_labSentKeys;
}
