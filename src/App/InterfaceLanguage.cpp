/*
 * Looks up Qt's qtbase catalogue for the Russian locale in Qt's translations folder and installs
 * it only when found; the translator must outlive its installation, so the caller owns it.
 */
#include "App/InterfaceLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

bool installInterfaceLanguage(QTranslator &translator)
{
    if (!translator.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}
