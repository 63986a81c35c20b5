/*
 * Steps a label through numbered images on a repeating timer; stopping leaves the current frame in
 * place, and a later start goes on from it.
 */
#include "ProgressSpinner.h"

#include <QTimer>

#include "Theme.h"

ProgressSpinner::ProgressSpinner(QWidget* parent) : QLabel(parent) {
    setAlignment(Qt::AlignCenter);
    setAccessibleName(tr("请稍候"));
    m_timer = new QTimer(this);
    m_timer->setInterval(kFrameMs);
    connect(m_timer, &QTimer::timeout, this, &ProgressSpinner::nextFrame);
    hide();
}

void ProgressSpinner::startAnimation() {
    if (m_timer->isActive()) return;
    if (m_frame == 0) nextFrame();
    m_timer->start();
}

void ProgressSpinner::stopAnimation() {
    m_timer->stop();
}

bool ProgressSpinner::isAnimating() const {
    return m_timer->isActive();
}

void ProgressSpinner::nextFrame() {
    // Frames count from 1, and 0 means none drawn yet: 0 gives 1, 23 gives 24, and 24 % 24 + 1
    // wraps to 1.
    m_frame = m_frame % kFrames + 1;
    setPixmap(Theme::pixmap(QStringLiteral("%1.png").arg(m_frame), size()));
}
