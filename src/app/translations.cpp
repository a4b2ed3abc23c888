/*
 * Loads up to two translators for a locale, Qt's texts and then the program's, and reports which
 * were found. Each belongs to the application, so an installed one outlives this call, while one
 * that fails to load is deleted at once.
 */
#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace translations {

Report install(QCoreApplication &app, const QLocale &locale)
{
    Report report;
    if (locale.language() == QLocale::English || locale.language() == QLocale::C)
        return report;
    // A Windows build carries Qt's translations beside the program; Debian's Qt
    // keeps them in its own folder.
    auto *qt = new QTranslator(&app);
    report.qtLoaded = qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                      || qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                                  QCoreApplication::applicationDirPath() + QStringLiteral("/translations"));
    if (report.qtLoaded)
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    // Installed after Qt's on purpose: Qt asks the latest translator first, so the program's
    // wording wins where both have the text.
    auto *own = new QTranslator(&app);
    report.programLoaded = own->load(locale, QStringLiteral("mothquill-creator"), QStringLiteral("_"),
                                     QStringLiteral(":/i18n"));
    if (report.programLoaded)
        QCoreApplication::installTranslator(own);
    else
        delete own;
    return report;
}

} // namespace translations
