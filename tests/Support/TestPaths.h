#pragma once

// Paths tests use: fixtures kept in the repository and the build folder of the tests.

#include <QByteArray>
#include <QString>

namespace TestPaths {

// A file under tests/data in the source tree.
QString data(const QString &relative);
// The bytes of such a file; a missing file aborts the run (a fault of the test itself).
QByteArray readData(const QString &relative);

// A file or folder inside the tests' build folder (generated media, certificates, screenshots).
QString build(const QString &relative);

} // namespace TestPaths
