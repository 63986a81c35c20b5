#include "DesktopNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLabel>
#include <QSystemTrayIcon>
#include <QTextDocumentFragment>
#include <QWidget>
#include <QWindow>

#include "CallingViewController.h"
#include "ContactsBook.h"
#include "DialViewController.h"
#include "KeypadViewController.h"
#include "Log.h"
#include "LoginViewController.h"
#include "ScreenTexts.h"

namespace {
// How long the server keeps a notification up, in ms.
constexpr int kExpireMs = 8000;
// The text of a rich-text label as the user reads it.
QString plainText(const QLabel* label) {
    // Only a label declared as plain text is returned unchanged. Other formats, automatic
    // detection included, pass through the HTML parser, so "<b>Low</b> balance" comes out as "Low
    // balance".
    if (label->textFormat() == Qt::PlainText) return label->text();
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}
}  // namespace

DesktopNotifier::DesktopNotifier(QWidget* window, QObject* parent)
    : QObject(parent), m_window(window) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is nothing to subscribe to, and show() goes straight to the
    // tray. The slots' parameter types must keep matching the D-Bus signals (unsigned id and
    // string, or two unsigned values), or the signals are not delivered.
    if (bus.isConnected()) {
        bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                    QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
        bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                    QString::fromLatin1(kInterface), QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
    }
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::setTray(QSystemTrayIcon* tray) {
    m_tray = tray;
    if (tray) connect(tray, &QSystemTrayIcon::messageClicked, this, &DesktopNotifier::activated);
}

void DesktopNotifier::follow(DialViewController* dial, LoginViewController* login) {
    if (dial) {
        connect(dial, &DialViewController::lastCallShown, this, [this, dial] {
            callEnded(dial->_labLastCallDuration()->text(), dial->_labLastCallCost()->text());
        });
        connect(dial, &DialViewController::balanceHandled, this, [this, dial] {
            if (!dial->_labLowBalance()->isHidden()) lowBalance(plainText(dial->_labLowBalance()));
        });
    }
    if (login) {
        connect(login, &LoginViewController::loginFinished, this, [this](bool ok) {
            if (ok) loggedIn();
        });
    }
    // Each call the keypad starts: its refusal (the service's text) and a connection that
    // failed or was lost, as the in-call screen names it.
    connect(KeypadViewController::sharedInstance(), &KeypadViewController::callStarted, this,
            &DesktopNotifier::followCall, Qt::UniqueConnection);
}

void DesktopNotifier::followCall(Session::Call* call) {
    // A contact's call names the contact, as the in-call header does; the end of the call
    // comes from the Dial page's figures, after the call itself has gone.
    const QString name = ContactsBook::sharedInstance()->nameForDialled(call->number());
    m_callee = name.isEmpty() ? QString()
                              : name + QStringLiteral(" · ") +
                                    CallingViewController::groupedNumber(call->number());
    connect(call, &Session::Call::refused, this,
            [this](const Session::RefusalRecord& r) { callFailed(withCallee(r.message)); });
    connect(call, &Session::Call::ended, this,
            [this](const Session::CallOutcome& outcome, std::optional<int32_t> seconds) {
                using Kind = Session::CallOutcome::Kind;
                if (!outcome.failed()) return;
                // An established call that was cut off says how long it lasted, as the end
                // of a call does.
                if (outcome.kind == Kind::Lost && seconds) {
                    callInterrupted(*seconds);
                    return;
                }
                callFailed(withCallee(CallingViewController::failureText(
                    outcome.kind == Kind::Lost ? CallingViewController::Failure::Lost
                                               : CallingViewController::Failure::NotConnected)));
            });
}

bool DesktopNotifier::windowInFront() const {
    if (!m_window || !m_window->isVisible() || m_window->isMinimized()) return false;
    // The window system's word: mapped (a window manager may unmap it behind the
    // toolkit's back), and active, an alert of ours over the window included.
    const QWindow* handle = m_window->windowHandle();
    // The native handle is null until the widget's window has been created, which counts as not in
    // front.
    if (!handle || !handle->isExposed()) return false;
    return m_window->isActiveWindow() || handle->isActive();
}

void DesktopNotifier::callEnded(const QString& duration, const QString& cost) {
    show(tr("通话结束"), withCallee(duration + u'\n' + cost));
}

void DesktopNotifier::callFailed(const QString& why) {
    show(tr("呼叫失败"), why);
}

void DesktopNotifier::callInterrupted(int32_t seconds) {
    show(tr("通话中断"),
         withCallee(DialViewController::tr("通话时长 %1").arg(ScreenTexts::durationText(seconds))));
}

QString DesktopNotifier::withCallee(const QString& body) const {
    return m_callee.isEmpty() ? body : m_callee + u'\n' + body;
}

void DesktopNotifier::lowBalance(const QString& warning) {
    if (m_lowBalanceShown) return;
    // Once seen, on the Dial page or as a notification, it is not repeated this login.
    m_lowBalanceShown = true;
    show(tr("余额不足"), warning);
}

void DesktopNotifier::loggedIn() {
    m_lowBalanceShown = false;
}

void DesktopNotifier::show(const QString& summary, const QString& body) {
    // Tested once, when the event happens. The later fallback to the tray does not ask again, so a
    // window raised in the meantime does not stop the message.
    if (windowInFront()) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        showInTray(summary, body);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                       QString::fromLatin1(kInterface), QStringLiteral("Notify"));
    // The list alternates keys and labels. "default" is the key the server sends back for a click
    // on the notification itself, and onActionInvoked() compares against it.
    const QStringList actions{QStringLiteral("default"), tr("显示")};
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromLatin1(kDesktopEntry));
    hints.insert(QStringLiteral("category"), QStringLiteral("call"));
    // Notify takes its arguments by position and D-Bus type, so order and types must stay as they
    // are. The zero says that no earlier notification is replaced; it needs the cast because a
    // plain 0 would go out as a signed integer.
    call << QStringLiteral("netphone") << uint(0) << QStringLiteral("netphone") << summary << body
         << actions << hints << kExpireMs;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // The reply arrives after show() has returned, so the lambda holds its own copies of both
    // texts for the tray fallback and the signal.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary, body] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            diagLog(("netphone: no notification server (" + reply.error().message() +
                     "); the tray shows it")
                        .toStdString());
            showInTray(summary, body);
            return;
        }
        // The id exists only once the server has replied. From here on, a click on this
        // notification is recognised.
        m_ids.insert(reply.value());
        emit notified(summary, body);
    });
}

void DesktopNotifier::showInTray(const QString& summary, const QString& body) {
    // With no visible tray icon the message is dropped, and notified() is not emitted for it.
    if (!m_tray || !m_tray->isVisible()) return;
    m_tray->showMessage(summary, body, QSystemTrayIcon::Information, kExpireMs);
    emit notified(summary, body);
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
    if (!m_ids.contains(id)) return;  // another program's
    if (action == QLatin1String("default")) emit activated();
}

void DesktopNotifier::onNotificationClosed(uint id, uint) {
    // Closing signals arrive for other programs' notifications too; removing an id that is not in
    // the set changes nothing.
    m_ids.remove(id);
}
