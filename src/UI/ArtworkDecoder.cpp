/*
 * Decodes image bytes through QImageReader, which picks the format from the content and applies
 * the orientation. Declared sizes over the pixel bound are refused, and the result is bounded by
 * thumbnailSize: while reading when the size is known up front, afterwards otherwise.
 */
#include "UI/ArtworkDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>
#include <cmath>

QSize ArtworkDecoder::thumbnailSize(QSize source, int maxPixelSize)
{
    const int longer = std::max(source.width(), source.height());
    if (source.isEmpty() || longer <= maxPixelSize)
        return source;
    const double scale = double(maxPixelSize) / longer;
    // For example 4000×3000 with 1200 gives a scale of 0.3 and 1200×900; each side keeps at least
    // one pixel, so 10000×1 gives 1200×1.
    return {std::max(1, int(std::lround(source.width() * scale))), std::max(1, int(std::lround(source.height() * scale)))};
}

std::optional<QImage> ArtworkDecoder::thumbnail(const QByteArray &bytes, int maxPixelSize, qint64 maxPixels)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;

    const QSize declared = reader.size();
    if (declared.isValid()) {
        // The product is taken in 64 bits so that a huge declared size cannot overflow.
        if (qint64(declared.width()) * declared.height() > maxPixels)
            return std::nullopt;
        // The reduced size applies before the orientation turn; the longer side is the same.
        if (const QSize scaled = thumbnailSize(declared, maxPixelSize); scaled != declared)
            reader.setScaledSize(scaled);
    }

    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Formats that learn their size only while decoding are bounded afterwards.
    if (const QSize scaled = thumbnailSize(image.size(), maxPixelSize); scaled != image.size())
        image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

void ArtworkDecoder::limitAllocations()
{
    QImageReader::setAllocationLimit(allocationLimitMB);
}
