#include "CustomAlertSheet.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <mutex>

#include "Theme.h"

namespace {
std::mutex g_classLock;
CustomAlertSheet* g_instance = nullptr;
}  // namespace

CustomAlertSheet* CustomAlertSheet::create() {
    std::lock_guard lock(g_classLock);
    if (g_instance) return nullptr;
    auto* sheet = new CustomAlertSheet();
    if (!install(sheet)) {
        delete sheet;
        return nullptr;
    }
    g_instance = sheet;
    return sheet;
}

CustomAlertSheet* CustomAlertSheet::sharedInstance() {
    {
        std::lock_guard lock(g_classLock);
        if (g_instance) return g_instance;
    }
    create();
    std::lock_guard lock(g_classLock);
    return g_instance;
}

void CustomAlertSheet::showAlertView(const QString& message) {
    if (m_current) {
        m_current->disconnect();
        m_current->close();
        m_current->deleteLater();
    }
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
    // The control the user was in gets the focus back when the alert is dismissed.
    const QPointer<QWidget> focused = QApplication::focusWidget();
    QObject::connect(box, &QMessageBox::finished, box, [this, focused](int code) {
        if (focused && focused->isVisible() && focused->isEnabled())
            QTimer::singleShot(0, focused, [focused] {
                if (focused) focused->setFocus(Qt::OtherFocusReason);
            });
        alertDidEnd(code);
    });
    m_current = box;
    box->open();
}

void CustomAlertSheet::alertDidEnd(int) {}

QMessageBox* CustomAlertSheet::currentAlert() const {
    return m_current;
}
