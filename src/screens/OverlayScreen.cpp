#include "OverlayScreen.h"

#include <QKeyEvent>

OverlayScreen::OverlayScreen(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
}

void OverlayScreen::showOver() {
    if (QWidget* under = parentWidget()) setGeometry(under->rect());
    show();
    raise();
    setFocus();  // the screen's focus proxy, its first control
}

void OverlayScreen::goBack() {
    hide();
    leave();
}

void OverlayScreen::leave() {
    deleteLater();
}

void OverlayScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        goBack();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool OverlayScreen::focusNextPrevChild(bool next) {
    QWidget* current = focusWidget();
    if (!current || !isAncestorOf(current)) current = this;
    QWidget* w = current;
    for (;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == current) return false;
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}
