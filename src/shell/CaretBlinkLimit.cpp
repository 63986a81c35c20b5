/*
 * Switches the application-wide cursor flash time between the value read at construction and zero.
 * A single-shot timer sets zero when it runs out, and the event filter restarts it on input.
 */
#include "CaretBlinkLimit.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QStyleHints>

CaretBlinkLimit::CaretBlinkLimit(std::chrono::milliseconds blinkFor, QObject* parent)
    : QObject(parent), m_flashTime(QGuiApplication::styleHints()->cursorFlashTime()) {
    m_idle.setSingleShot(true);
    m_idle.setInterval(blinkFor);
    connect(&m_idle, &QTimer::timeout, this, &CaretBlinkLimit::stopBlinking);
    // Needs an existing application object; installed on it, the filter sees events for the main
    // thread's objects.
    QCoreApplication::instance()->installEventFilter(this);
    m_idle.start();
}

CaretBlinkLimit::~CaretBlinkLimit() {
    QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
}

bool CaretBlinkLimit::blinking() const {
    return QGuiApplication::styleHints()->cursorFlashTime() > 0;
}

void CaretBlinkLimit::stopBlinking() {
    // Zero: the caret is drawn steadily, without a timer.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
}

bool CaretBlinkLimit::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
        case QEvent::FocusIn:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
            // The hint is written only when blinking had stopped, whereas the timer restarts on
            // each of these events.
            if (!blinking()) QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
            m_idle.start();
            break;
        default:
            break;
    }
    return QObject::eventFilter(watched, event);
}
