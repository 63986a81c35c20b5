// The service's own texts in the user's language. The service answers in Chinese: the
// "content" of its replies (login, registration, password recovery, caller-ID binding) and
// the refusal and clearing reasons of a call, which Signalling.cpp names beside this table.
// Every text the design and netphone-service are known to send is in the table below
// (ServiceTexts.cpp) and has an English rendering in the English interface; any other
// text is shown exactly as it was sent.
//
// Threads: any (the table is constant; the translation is installed once at start).
#pragma once

#include <QString>

namespace ServiceTexts {

// The text to show for a text the service sent: its rendering in the interface's language
// when the table knows it, else the text itself.
QString shown(const QString& sent);

// Whether the table knows the text.
bool known(const QString& sent);

}  // namespace ServiceTexts
