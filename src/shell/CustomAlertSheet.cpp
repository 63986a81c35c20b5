#include "CustomAlertSheet.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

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
    if (m_current || !m_pending.isEmpty()) {
        m_pending << message;
        return;
    }
    m_returnFocus = QApplication::focusWidget();
    present(message);
}

void CustomAlertSheet::present(const QString& message) {
    QWidget* parent = m_window ? m_window.data() : QApplication::activeWindow();
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("CustomAlertView"));
    box->setIcon(QMessageBox::Information);
    const QPixmap icon = Theme::pixmap(QStringLiteral("p_tips_icon.png"), QSize(40, 40));
    if (!icon.isNull()) box->setIconPixmap(icon);
    box->setWindowTitle(QStringLiteral("netphone"));
    // The message is often the service's own "content" text: shown as it stands, never
    // read as markup (which could lay out links or load images named by the service).
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(QString());
    QPushButton* ok = box->addButton(QCoreApplication::translate("CustomAlertSheet", "确定"),
                                     QMessageBox::AcceptRole);
    ok->setAccessibleName(QCoreApplication::translate("CustomAlertSheet", "确定"));
    box->setDefaultButton(ok);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [this](int code) { alertDidEnd(code); });
    m_current = box;
    box->open();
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
