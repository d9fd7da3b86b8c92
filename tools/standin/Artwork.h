#pragma once

// Artwork: the pictures the stand-in serves under "uploads/", painted locally (gradients with a
// title's initial) so nothing is ever downloaded. Needs a QGuiApplication for fonts.

#include <QColor>
#include <QImage>
#include <QString>

class Catalog;

namespace Artwork {

// Paints every picture that is not in `uploadsFolder` yet; empty on success, else the error.
QString paintMissing(const Catalog &catalog, const QString &uploadsFolder);

// One gradient card of the given size with a large initial and an optional caption.
QImage card(QSize size, int seed, const QString &initial, const QString &caption);

} // namespace Artwork
