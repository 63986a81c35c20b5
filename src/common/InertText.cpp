/*
 * Filters outside text one code point at a time, so surrogate pairs stay whole: inertText() drops
 * bidirectional controls and cuts the length, terminalText() replaces controls one for one.
 */
#include "InertText.h"

#include <QList>
#include <algorithm>

bool isBidiControl(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

QString inertText(const QString& text) {
    QString result;
    result.reserve(std::min<qsizetype>(text.size(), 2 * kMaxShownText + 1));
    int kept = 0;
    for (const char32_t c : text.toUcs4()) {
        if (isBidiControl(c)) continue;
        // Tested after the skip, so 500 kept characters followed only by bidirectional controls
        // get no ellipsis.
        if (kept == kMaxShownText) {
            result += QChar(0x2026);
            break;
        }
        result += QString::fromUcs4(&c, 1);
        ++kept;
    }
    return result;
}

QString terminalText(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const bool spacing = c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' ||
                             c == 0x85 || c == 0x2028 || c == 0x2029;
        // Must be tested first: tab and U+0085 also fall in the control ranges below.
        if (spacing)
            result += u' ';
        else if (c < 0x20 || (c >= 0x7F && c < 0xA0) || isBidiControl(c))
            result += QChar(0xFFFD);
        else
            result += QString::fromUcs4(&c, 1);
    }
    return result;
}
