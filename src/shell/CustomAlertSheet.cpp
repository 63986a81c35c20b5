#include "CustomAlertSheet.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "AlertBox.h"
#include "SharedInstance.h"
#include "Theme.h"

namespace {
SharedInstance<CustomAlertSheet, SharedInstanceOneThread> g_instance;
}  // namespace

CustomAlertSheet* CustomAlertSheet::makeInstance() {
    auto* sheet = new CustomAlertSheet();
    if (install(sheet)) return sheet;
    delete sheet;
    return nullptr;
}

CustomAlertSheet* CustomAlertSheet::create() {
    return g_instance.create(&makeInstance);
}

CustomAlertSheet* CustomAlertSheet::sharedInstance() {
    return g_instance.get(&makeInstance);
}

void CustomAlertSheet::showAlertView(const QString& message) {
    show({message, false});
}

void CustomAlertSheet::showErrorAlert(const QString& message) {
    show({message, true});
}

void CustomAlertSheet::show(const Alert& alert) {
    if (m_current || !m_pending.isEmpty()) {
        m_pending << alert;
        return;
    }
    m_returnFocus = QApplication::focusWidget();
    present(alert);
}

QStringList CustomAlertSheet::pendingAlerts() const {
    QStringList texts;
    for (const Alert& alert : m_pending) texts << alert.message;
    return texts;
}

void CustomAlertSheet::present(const Alert& alert) {
    QWidget* parent = m_window ? m_window.data() : QApplication::activeWindow();
    auto* box = new AlertBox(parent);
    box->setObjectName(QStringLiteral("CustomAlertView"));
    box->setIcon(alert.error ? QMessageBox::Critical : QMessageBox::Information);
    const QPixmap icon = Theme::pixmap(
        alert.error ? QStringLiteral("p_error_icon.png") : QStringLiteral("p_tips_icon.png"),
        QSize(40, 40));
    if (!icon.isNull()) box->setIconPixmap(icon);
    box->setWindowTitle(QStringLiteral("netphone"));
    // The message is often the service's own "content" text: shown as it stands, never
    // read as markup (which could lay out links or load images named by the service).
    box->setTextFormat(Qt::PlainText);
    box->setText(AlertBox::wrappableText(alert.message));
    box->setInformativeText(QString());
    // What a screen reader speaks: the message itself, without the break marks.
    box->setAccessibleDescription(alert.message);
    box->setProperty("error", alert.error);
    QPushButton* ok = box->addButton(QCoreApplication::translate("CustomAlertSheet", "确定"),
                                     QMessageBox::AcceptRole);
    ok->setAccessibleName(QCoreApplication::translate("CustomAlertSheet", "确定"));
    box->setDefaultButton(ok);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [this](int code) { alertDidEnd(code); });
    m_current = box;
    box->open();
    // The button has the keyboard (and so its ring) from the start.
    ok->setFocus(Qt::OtherFocusReason);
}

void CustomAlertSheet::alertDidEnd(int) {
    m_current = nullptr;
    // The next one, once the dismissed alert has gone from the screen.
    if (!m_pending.isEmpty()) {
        QMetaObject::invokeMethod(
            qApp,
            [this] {
                if (m_current || m_pending.isEmpty()) return;
                present(m_pending.takeFirst());
            },
            Qt::QueuedConnection);
        return;
    }
    // The control the user was in gets the focus back, once the alert has let it go.
    const QPointer<QWidget> focused = m_returnFocus;
    m_returnFocus = nullptr;
    if (focused && focused->isVisible() && focused->isEnabled())
        QTimer::singleShot(0, focused, [focused] {
            if (focused && focused->isVisible() && focused->isEnabled())
                focused->setFocus(Qt::OtherFocusReason);
        });
}

QMessageBox* CustomAlertSheet::currentAlert() const {
    return m_current;
}
