// A label that shows a value under a fixed accessible name ("余额", "通话状态"): the value
// also goes into its accessible description, so that a screen reader speaks it, not only
// the label's name.
//
// Threads: the main thread only.
#pragma once

#include <QLabel>
#include <QString>

inline void showValue(QLabel* label, const QString& text) {
    label->setText(text);
    label->setAccessibleDescription(text);
}
