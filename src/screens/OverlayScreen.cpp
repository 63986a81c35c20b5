/*
 * Covers the parent widget with this one and keeps the keyboard inside it until it is dismissed.
 * showOver notes which control beneath had the focus; goBack hides the screen, hands the focus
 * back through restoreFocus and then calls leave, which by default queues the deletion. Tab goes
 * through cycleFocusWithin, which walks Qt's focus chain and skips whatever lies outside the
 * screen.
 */
#include "OverlayScreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>

OverlayScreen::OverlayScreen(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_StyledBackground);
}

void OverlayScreen::showOver() {
    QWidget* under = parentWidget();
    QWidget* focused = QApplication::focusWidget();
    // Only a control of the covered view is noted: a second showOver with the focus already on a
    // control of this screen keeps the earlier note.
    if (under && focused && under->isAncestorOf(focused) && !isAncestorOf(focused))
        m_returnFocus = focused;
    if (under) setGeometry(under->rect());
    show();
    raise();
    setFocus();  // the screen's focus proxy, its first control
}

void OverlayScreen::goBack() {
    // Read before hide(), because Qt moves the focus off a widget that is hidden and the answer
    // would be lost. A focus that sits elsewhere by now is left where it is.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus();
    hide();
    if (hadFocus || !QApplication::focusWidget()) restoreFocus();
    leave();
}

void OverlayScreen::restoreFocus() {
    QWidget* under = parentWidget();
    if (!under) return;
    // The QPointer is null if the control was deleted meanwhile; a hidden or disabled one is
    // passed over too.
    if (m_returnFocus && m_returnFocus->isVisibleTo(under) && m_returnFocus->isEnabled()) {
        m_returnFocus->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Else the first control of the screen now shown.
    for (QWidget* w = under->nextInFocusChain(); w && w != under; w = w->nextInFocusChain()) {
        if (under->isAncestorOf(w) && !isAncestorOf(w) && w->isVisibleTo(under) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void OverlayScreen::setReturnFocus(QWidget* widget) {
    m_returnFocus = widget;
}

void OverlayScreen::leave() {
    deleteLater();
}

void OverlayScreen::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        goBack();
        return;
    }
    // Enter on a focused button presses it (Enter in a field is the field's own).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        auto* button = qobject_cast<QAbstractButton*>(focusWidget());
        if (button && isAncestorOf(button)) {
            button->animateClick();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool OverlayScreen::focusNextPrevChild(bool next) {
    return cycleFocusWithin(this, next);
}

bool cycleFocusWithin(QWidget* root, bool next) {
    QWidget* current = root->focusWidget();
    if (!current || !root->isAncestorOf(current)) current = root;
    QWidget* w = current;
    for (;;) {
        w = next ? w->nextInFocusChain() : w->previousInFocusChain();
        // Back at the start after a full round: no other control takes Tab, and the loop ends
        // here.
        if (!w || w == current) return false;
        if (root->isAncestorOf(w) && w->isVisibleTo(root) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus)) {
            w->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    }
}
