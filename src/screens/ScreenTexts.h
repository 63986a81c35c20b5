// Texts that more than one screen shows, made in one place so that they read alike.
//
// Threads: any (the translator is installed before the screens are made).
#pragma once

#include <QString>
#include <cstdint>

namespace ScreenTexts {

// The balance text followed by the currency sign, "%@元" ("--元" while none is known, or
// for a text that is no amount): the Dial page's balance label and the More page's.
QString balanceText(const QString& balance);
// The duration of s seconds, "%02d:%02d:%02d": the in-call clock, the last call's panel
// and the call log's rows.
QString durationText(int32_t seconds);

}  // namespace ScreenTexts
