#pragma once

// Pictures made in the test, never stored in the tree:
//   TestImages::encoded(TestImages::filled({300, 450}, Qt::green), "png")

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageIOHandler>
#include <QSize>
#include <QStringList>

namespace TestImages {

QImage filled(QSize size, QColor color = Qt::red);

// `image` in `format` ("png", "jpeg"), with the orientation tag `transformation` where the
// format carries one.
QByteArray encoded(const QImage &image, const QByteArray &format,
                   QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone);

// A plain PNG of one colour.
QByteArray png(QSize size, QColor color);

// An SVG picture drawing the pictures at `paths` (local file paths), as a hostile host or chat
// partner would send it.
QByteArray svgNaming(const QStringList &paths);

} // namespace TestImages
