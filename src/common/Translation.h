// The language of the user interface. Every text is written in Chinese in the sources and
// Chinese is the default; an English translation is built into the programs
// (":/i18n/netphone_en.qm") and used when the system's language is English (LANGUAGE,
// LC_ALL, LC_MESSAGES, LANG, as QLocale::system() reads them).
//
// Threads: the main thread, once, right after the application object is made and before
// any text is made.
#pragma once

#include <QStringList>

class QCoreApplication;

namespace Translation {

// The resource of the English translation.
inline constexpr char kEnglishResource[] = ":/i18n/netphone_en.qm";

// True when, of the languages in `uiLanguages` (most preferred first, as
// QLocale::uiLanguages() names them: "en-US", "zh-CN", "C"...), the first one that the client
// has texts for is English. Chinese, "C", and languages without texts of their own stay
// Chinese.
bool prefersEnglish(const QStringList& uiLanguages);

// Installs the English translation on `app` when the system's languages prefer English.
// True if it did.
bool install(QCoreApplication& app);

}  // namespace Translation
