#pragma once

// FileDialogs: what the file pickers need to know about this desktop, for QML.
//
//   if (FileDialogs.nativeAvailable) ...   // the platform theme shows the desktop's own dialog
//   folder: FileDialogs.startFolder         // Pictures, else the home folder
//
// The desktop's own dialog comes from the platform theme (the GTK theme on GNOME and its kin,
// the portal theme in a sandbox or when chosen with QT_QPA_PLATFORMTHEME); without one the app
// draws its own (OraFileDialog).

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class FileDialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool nativeAvailable READ nativeAvailable CONSTANT)
    Q_PROPERTY(QUrl startFolder READ startFolder CONSTANT)
    Q_PROPERTY(QUrl homeFolder READ homeFolder CONSTANT)

public:
    using QObject::QObject;

    static bool nativeAvailable();
    static QUrl startFolder();
    static QUrl homeFolder();

    // The patterns of a name filter such as "Изображения (*.png *.jpg)"; none: every file.
    Q_INVOKABLE static QStringList patterns(const QStringList &nameFilters);
    // A file size as the picker lists it ("12 КБ").
    Q_INVOKABLE static QString sizeText(qint64 bytes);
};
