/*
 * Resolves test file names against the source data folder and the build folder, both fixed when
 * compiling by MIVORA_TEST_DATA_DIR and MIVORA_TEST_BINARY_DIR.
 */
#include "Support/TestPaths.h"

#include <QDir>
#include <QFile>

namespace TestPaths {

QString data(const QString &relative)
{
    return QDir(QStringLiteral(MIVORA_TEST_DATA_DIR)).filePath(relative);
}

QByteArray readData(const QString &relative)
{
    QFile file(data(relative));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing test data file %s", qPrintable(relative));
    return file.readAll();
}

QString build(const QString &relative)
{
    return QDir(QStringLiteral(MIVORA_TEST_BINARY_DIR)).filePath(relative);
}

} // namespace TestPaths
