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

} // namespace TestImages
