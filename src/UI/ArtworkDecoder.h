#pragma once

// ArtworkDecoder: turns downloaded image bytes into a bounded thumbnail.
//
//   std::optional<QImage> image = ArtworkDecoder::thumbnail(bytes);   // any thread
//
// The image is turned upright by its orientation and scaled, aspect kept, so that its longer
// side is at most maxPixelSize; smaller images keep their size. Formats that can decode at a
// reduced scale (JPEG) never build the full bitmap. Bytes that are no image, or that declare
// more than maxDeclaredPixels, give nothing: image bytes come from any host the service names,
// so a tiny file claiming a gigantic bitmap must not get to allocate it.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

class ArtworkDecoder
{
public:
    static constexpr int maxPixelSize = 1200;
    // About 160 MB as 32-bit pixels; larger photos than this are no artwork.
    static constexpr qint64 maxDeclaredPixels = 40'000'000;
    // QImageReader's process-wide cap (MiB) for formats that do not declare their size up front.
    static constexpr int allocationLimitMB = 192;

    // `maxPixels` bounds the declared size: formats that decode at a reduced scale never build
    // the full bitmap, the others stay within QImageReader's allocation limit as well.
    static std::optional<QImage> thumbnail(const QByteArray &bytes, int maxPixelSize = ArtworkDecoder::maxPixelSize,
                                           qint64 maxPixels = ArtworkDecoder::maxDeclaredPixels);

    // `source` scaled so that its longer side is at most `maxPixelSize`; never enlarged.
    static QSize thumbnailSize(QSize source, int maxPixelSize = ArtworkDecoder::maxPixelSize);

    // Sets QImageReader's allocation limit. Call on the GUI thread before decoding starts.
    static void limitAllocations();
};
