/*
 * Keeps a message box at a fixed width and in front of the window it blocks. Showing the box and
 * later layout, font or style events lead to fitToWidth, while an event filter on the parent's
 * window watches for its activation. Nothing here applies wrappableText to the box's own text.
 */
#include "AlertBox.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QTimer>

AlertBox::AlertBox(QWidget* parent)
    : QMessageBox(parent), m_blocked(parent ? parent->window() : nullptr) {
    if (m_blocked) m_blocked->installEventFilter(this);
}

QString AlertBox::wrappableText(const QString& message) {
    QString out;
    out.reserve(message.size() + message.size() / kLongRun);
    int run = 0;
    for (QChar c : message) {
        // Spaces, line breaks and CJK text break by themselves.
        const bool breaks = c.isSpace() || c.unicode() == 0x200B || c.unicode() >= 0x2E80;
        // A run of 40 letters gets a break before its 17th and its 33rd, the count starting again
        // at 1 each time.
        run = breaks ? 0 : run + 1;
        if (run > kLongRun && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

bool AlertBox::event(QEvent* event) {
    const bool handled = QMessageBox::event(event);
    // The box lays itself out again on these; its own width is put back each time.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange ||
        event->type() == QEvent::StyleChange)
        fitToWidth();
    return handled;
}

// Until the box is visible fitToWidth returns early, so the first fit happens here.
void AlertBox::showEvent(QShowEvent* event) {
    QMessageBox::showEvent(event);
    fitToWidth();
}

void AlertBox::fitToWidth() {
    // Changing the label or the size can send events that lead back here; the flag stops that
    // recursion.
    if (m_fitting || !isVisible()) return;
    m_fitting = true;
    if (auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setWordWrap(true);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    if (QLayout* box = layout()) {
        box->activate();
        // Wrapped text needs more height the narrower it is, so the height is asked for at kWidth.
        const int height = box->hasHeightForWidth() ? box->totalHeightForWidth(kWidth)
                                                    : box->totalMinimumSize().height();
        setFixedSize(kWidth, std::max(height, box->totalMinimumSize().height()));
    }
    m_fitting = false;
}

bool AlertBox::eventFilter(QObject* watched, QEvent* event) {
    // A click on the blocked main window activates it; the keys must still reach the box.
    if (watched == m_blocked && event->type() == QEvent::WindowActivate && isVisible()) {
        // Runs once the event loop is reached again, after the window's own activation has been
        // handled; the box may have closed by then, hence the second check.
        QTimer::singleShot(0, this, [this] {
            if (!isVisible()) return;
            raise();
            activateWindow();
        });
    }
    return QMessageBox::eventFilter(watched, event);
}
