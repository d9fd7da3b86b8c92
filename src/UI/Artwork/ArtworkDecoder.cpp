#include "UI/Artwork/ArtworkDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <cmath>

QSize ArtworkDecoder::thumbnailSize(QSize source, int maxPixelSize)
{
    return thumbnailSize(source, QSize(), maxPixelSize);
}

QSize ArtworkDecoder::thumbnailSize(QSize source, QSize cover, int maxPixelSize)
{
    if (source.isEmpty())
        return source;
    const int longer = std::max(source.width(), source.height());
    double scale = longer > maxPixelSize ? double(maxPixelSize) / longer : 1.0;
    if (!cover.isEmpty())
        scale = std::min(scale, std::max(double(cover.width()) / source.width(), double(cover.height()) / source.height()));
    if (scale >= 1)
        return source;
    return {std::max(1, int(std::lround(source.width() * scale))), std::max(1, int(std::lround(source.height() * scale)))};
}

QByteArray ArtworkDecoder::rasterFormat(const QByteArray &bytes)
{
    const auto at = [&bytes](qsizetype offset, const char *magic) {
        return bytes.mid(offset, qsizetype(qstrlen(magic))) == QByteArrayView(magic);
    };
    if (at(0, "\xff\xd8\xff"))
        return "jpeg";
    if (at(0, "\x89PNG\r\n\x1a\n"))
        return "png";
    if (at(0, "RIFF") && at(8, "WEBP"))
        return "webp";
    if (at(0, "GIF87a") || at(0, "GIF89a"))
        return "gif";
    if (at(0, "BM"))
        return "bmp";
    // An ISO media file branded AVIF (as its major brand or a compatible one), where a plugin
    // can read it.
    if (at(4, "ftyp")) {
        static const bool readable = QImageReader::supportedImageFormats().contains("avif");
        const qsizetype boxSize = qsizetype(qFromBigEndian<quint32>(bytes.constData()));
        for (qsizetype brand = 8; readable && brand + 4 <= std::min(boxSize, bytes.size()); brand += brand == 8 ? 8 : 4) {
            if (at(brand, "avif") || at(brand, "avis"))
                return "avif";
        }
    }
    return {};
}

std::optional<QImage> ArtworkDecoder::thumbnail(const QByteArray &bytes, int maxPixelSize)
{
    bool reduced = false;
    return thumbnail(bytes, QSize(), reduced, maxPixelSize);
}

std::optional<QImage> ArtworkDecoder::thumbnail(const QByteArray &bytes, QSize cover, bool &reduced, int maxPixelSize)
{
    reduced = false;
    const QByteArray format = rasterFormat(bytes);
    if (format.isEmpty())
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The format read from the bytes, and no other: the reader may consult no plugin by content.
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    if (!reader.canRead() || reader.format() != format)
        return std::nullopt;

    const QSize declared = reader.size();
    if (declared.isValid()) {
        const bool decodesScaled = reader.supportsOption(QImageIOHandler::ScaledSize);
        if (qint64(declared.width()) * declared.height() > (decodesScaled ? maxScaledDeclaredPixels : maxDeclaredPixels))
            return std::nullopt;
        // The reduced size applies before the orientation turn: the box turns with it.
        const QSize stored = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90)
            ? cover.transposed()
            : cover;
        const QSize scaled = thumbnailSize(declared, stored, maxPixelSize);
        reduced = scaled != thumbnailSize(declared, maxPixelSize);
        if (scaled != declared)
            reader.setScaledSize(scaled);
    }

    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Formats that learn their size only while decoding are bounded afterwards.
    if (const QSize scaled = thumbnailSize(image.size(), cover, maxPixelSize); scaled != image.size()) {
        reduced = reduced || scaled != thumbnailSize(image.size(), maxPixelSize);
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

void ArtworkDecoder::limitAllocations()
{
    QImageReader::setAllocationLimit(allocationLimitMB);
}
