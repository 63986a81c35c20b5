/*
 * Scans the system's language list for the first English or Chinese entry and, for English, loads
 * a translator that the application object owns.
 */
#include "Translation.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

namespace Translation {

bool prefersEnglish(const QStringList& uiLanguages) {
    for (const QString& name : uiLanguages) {
        // Cuts at either separator: "en-US" and "en_US" both give "en".
        const QString language = name.section(u'-', 0, 0).section(u'_', 0, 0).toLower();
        if (language == QLatin1String("en")) return true;
        if (language == QLatin1String("zh")) return false;
    }
    return false;
}

bool install(QCoreApplication& app) {
    if (!prefersEnglish(QLocale::system().uiLanguages())) return false;
    auto* translator = new QTranslator(&app);
    if (!translator->load(QString::fromLatin1(kEnglishResource))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace Translation
