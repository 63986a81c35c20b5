// Texts from outside (a service's messages, a link's decoded number) made inert before they
// are shown, printed or logged: they cannot reorder the text around them, steer a terminal
// or flood a window or a log.
//
// Threads: any (plain functions).
#pragma once

#include <QString>

// How much of one outside text is shown or logged, in characters (code points).
inline constexpr int kMaxShownText = 500;

// The bidirectional controls: embeddings and overrides U+202A..U+202E, isolates
// U+2066..U+2069, and the marks U+200E, U+200F, U+061C.
bool isBidiControl(char32_t c);

// What a label or an alert shows of such a text, and what the log records of it: the text
// without bidirectional controls, cut to its first kMaxShownText characters and "…" when
// longer.
QString inertText(const QString& text);

// The text as one line that cannot steer a terminal: line and paragraph breaks, tabs and
// other spacing controls become a space; every other control (escape, the C1 controls,
// DEL, the bidirectional controls) becomes U+FFFD.
QString terminalText(const QString& text);
