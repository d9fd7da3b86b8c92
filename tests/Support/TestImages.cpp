#include "Support/TestImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtGlobal>

namespace TestImages {

QImage filled(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QByteArray encoded(const QImage &image, const QByteArray &format, QImageIOHandler::Transformations transformation)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transformation);
    if (!writer.write(image))
        qFatal("could not encode a test image");
    return bytes;
}

QByteArray png(QSize size, QColor color)
{
    return encoded(filled(size, color), "png");
}

QByteArray svgNaming(const QStringList &paths)
{
    QByteArray svg = R"(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" height="64">
<rect width="64" height="64" fill="blue"/>
)";
    for (const QString &path : paths)
        svg += "<image x=\"0\" y=\"0\" width=\"64\" height=\"64\" xlink:href=\"" + path.toUtf8() + "\"/>\n";
    return svg + "</svg>\n";
}

} // namespace TestImages
