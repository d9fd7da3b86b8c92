/*
 * Makes test pictures in memory: solid images, their encodings through QImageWriter, an SVG that
 * references given files, and a JPEG built by hand. jpegDeclaring writes the start marker, one
 * quantisation table, a frame header with the requested size and sampling, one DC and one AC
 * Huffman table, a scan header, sixteen zero bytes of scan data and the end marker. Every segment
 * is written through one helper that prefixes the marker and length.
 */
#include "Support/TestImages.h"

#include <QBuffer>
#include <QImageWriter>
#include <QtGlobal>

#include <initializer_list>

namespace {

// Built from a list with a length, so '\0' bytes are kept instead of ending the data.
QByteArray bytesOf(std::initializer_list<char> bytes)
{
    return QByteArray(bytes.begin(), qsizetype(bytes.size()));
}

} // namespace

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
    // Any failure, such as a format with no writer plugin, aborts the whole run.
    if (!writer.write(image))
        qFatal("could not encode a test image");
    return bytes;
}

QByteArray jpegDeclaring(QSize size, const QList<quint8> &sampling, bool progressive, int firstScan)
{
    const auto segment = [](QByteArray &bytes, quint8 marker, const QByteArray &body) {
        // The length counts its own two bytes but not the marker. For example, a 65-byte
        // quantisation body gives 67, written as 0x00 0x43.
        const int length = int(body.size()) + 2;
        bytes += char(0xff);
        bytes += char(marker);
        bytes += char(length >> 8);
        bytes += char(length & 0xff);
        bytes += body;
    };
    QByteArray bytes("\xff\xd8", 2);
    // The first body byte 0 means 8-bit precision and table 0, followed by 64 entries.
    segment(bytes, 0xdb, QByteArray(1, '\0') + QByteArray(64, '\1')); // one quantisation table of ones
    QByteArray frame;
    frame += char(8);
    // Height comes before width, each as a big-endian 16-bit value.
    frame += char(size.height() >> 8);
    frame += char(size.height() & 0xff);
    frame += char(size.width() >> 8);
    frame += char(size.width() & 0xff);
    frame += char(sampling.size());
    for (int component = 0; component < sampling.size(); ++component)
        frame += bytesOf({char(component + 1), char(sampling[component]), '\0'});
    segment(bytes, progressive ? 0xc2 : 0xc0, frame);
    // DC and AC tables with one code each: every coefficient is zero.
    QByteArray oneCode(16, '\0');
    oneCode[0] = 1;
    // 0x00 marks DC table 0 and 0x10 marks AC table 0. The counts declare one code of length 1,
    // whose symbol is 0.
    segment(bytes, 0xc4, QByteArray(1, '\x00') + oneCode + QByteArray(1, '\0'));
    segment(bytes, 0xc4, QByteArray(1, '\x10') + oneCode + QByteArray(1, '\0'));
    // Zero or a negative value puts every component in the first scan.
    const int inScan = firstScan > 0 ? firstScan : int(sampling.size());
    QByteArray scan(1, char(inScan));
    for (int component = 0; component < inScan; ++component)
        scan += bytesOf({char(component + 1), '\0'});
    // A progressive file opens with the DC scan; a sequential one scans all 64 coefficients.
    scan += progressive ? QByteArray(3, '\0') : QByteArray("\x00\x3f\x00", 3);
    segment(bytes, 0xda, scan);
    bytes += QByteArray(16, '\0');
    bytes += QByteArray("\xff\xd9", 2);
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
