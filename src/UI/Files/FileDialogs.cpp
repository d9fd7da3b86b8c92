/*
 * Static helpers for the QML file pickers. They report whether the platform theme offers a native
 * dialog, the folders to open at, the patterns inside name filters and a size label for each file.
 */
#include "UI/Files/FileDialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStandardPaths>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

bool FileDialogs::nativeAvailable()
{
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    // Asks Qt's private platform-theme API. With no theme there is no native dialog.
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

QUrl FileDialogs::startFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!pictures.isEmpty() && QFileInfo(pictures).isDir())
        return QUrl::fromLocalFile(pictures);
    return homeFolder();
}

QUrl FileDialogs::homeFolder()
{
    return QUrl::fromLocalFile(QDir::homePath());
}

QStringList FileDialogs::patterns(const QStringList &nameFilters)
{
    static const QRegularExpression inParentheses(QStringLiteral("\\(([^)]*)\\)"));
    QStringList patterns;
    for (const QString &filter : nameFilters) {
        const auto match = inParentheses.match(filter);
        // A filter without parentheses, such as "*.png *.jpg", is split as it stands.
        const QString list = match.hasMatch() ? match.captured(1) : filter;
        for (const QString &pattern : list.split(u' ', Qt::SkipEmptyParts)) {
            // A match-all pattern in any filter means every file. That is shown as an empty list,
            // so the patterns gathered so far are dropped.
            if (pattern == QLatin1String("*") || pattern == QLatin1String("*.*"))
                return {};
            patterns.append(pattern);
        }
    }
    return patterns;
}

QString FileDialogs::sizeText(qint64 bytes)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    if (bytes < 1024)
        return QStringLiteral("%1 Б").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 КБ").arg((bytes + 512) / 1024);
    if (bytes < qint64(1024) * 1024 * 1024)
        return russian.toString(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" МБ");
    return russian.toString(double(bytes) / (qint64(1024) * 1024 * 1024), 'f', 1) + QStringLiteral(" ГБ");
}
