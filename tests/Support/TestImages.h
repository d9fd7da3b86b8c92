#pragma once

// Pictures made in the test, never stored in the tree:
//   TestImages::encoded(TestImages::filled({300, 450}, Qt::green), "png")

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageIOHandler>
#include <QList>
#include <QSize>
#include <QStringList>

namespace TestImages {

QImage filled(QSize size, QColor color = Qt::red);

// `image` in `format` ("png", "jpeg"), with the orientation tag `transformation` where the
// format carries one.
QByteArray encoded(const QImage &image, const QByteArray &format,
                   QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone);

// A JPEG of a few hundred bytes whose headers declare a picture of `size` with one component
// per entry of `sampling` (its sampling factors, 0x11 for full size, 0x22 for a luma twice its
// chroma), in progressive mode or not, its first scan holding `firstScan` components (0: all).
// Its scan data stops early; the decoder still reads it, blank, at the declared size.
QByteArray jpegDeclaring(QSize size, const QList<quint8> &sampling, bool progressive, int firstScan = 0);

// A plain PNG of one colour.
QByteArray png(QSize size, QColor color);

// An SVG picture drawing the pictures at `paths` (local file paths), as a hostile host or chat
// partner would send it.
QByteArray svgNaming(const QStringList &paths);

} // namespace TestImages
