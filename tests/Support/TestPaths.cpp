#include "Support/TestPaths.h"

#include <QDir>

namespace TestPaths {

QString data(const QString &relative)
{
    return QDir(QStringLiteral(MIVORA_TEST_DATA_DIR)).filePath(relative);
}

QString build(const QString &relative)
{
    return QDir(QStringLiteral(MIVORA_TEST_BINARY_DIR)).filePath(relative);
}

} // namespace TestPaths
