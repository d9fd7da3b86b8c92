#pragma once

// ArtworkDecoder: turns downloaded image bytes into a bounded thumbnail.
//
//   std::optional<QImage> image = ArtworkDecoder::thumbnail(bytes);   // any thread
//   bool reduced = false;   // for a view of 150 x 225 pixels:
//   std::optional<QImage> poster = ArtworkDecoder::thumbnail(bytes, QSize(150, 225), reduced);
//
// The image is turned upright by its orientation and scaled, aspect kept, so that its longer
// side is at most maxPixelSize; smaller images keep their size. Given the box a view shows it
// in, it is also no larger than it takes to cover that box, so that a poster shown small is
// never held at full size. Formats that can decode at a
// reduced scale (JPEG) never build the full bitmap. Bytes that are no image give nothing, nor
// do images decoded whole (PNG, WebP...) that declare more than maxDeclaredPixels: image bytes
// come from any host the service names, so a tiny file claiming a gigantic bitmap must not get
// to allocate it. Formats decoded at reduced scale may declare up to maxScaledDeclaredPixels,
// so that ordinary camera photos show; the allocation limit bounds what they decode into.
// A JPEG in several scans (progressive, or one component a scan) is held whole as coefficients
// while it decodes, whatever the scale: its frame header is read first (jpegFrame) and one
// that would hold more than maxCoefficientBytes gives nothing, as does one of more than maxScans
// scans (each costs a pass over every block, whatever few bytes it takes).
//
// Before any decode, what the format's handler will really allocate is worked out from the
// headers, and a picture that would take more than maxDecodeBytes gives nothing: a handler that
// reads the picture whole (BMP, WebP, GIF's logical screen, an interlaced PNG) and is asked for a
// smaller size converts it to 32 bits at full size before scaling, whatever its own depth. A
// PNG's text chunks are dropped before it decodes (one of more than maxTextChunks gives
// nothing), and a JPEG of more than maxHeaderSegments
// segments before its first scan gives nothing.
//
// Only raster pictures decode: JPEG, PNG, WebP, GIF and BMP (and AVIF where its plugin is
// installed), told by the first bytes, whatever name or type the file came with. Anything else
// gives nothing, SVG above all: its plugin draws the local files a picture names (and hangs on a
// FIFO), so no outside bytes ever reach it. The app's own icons are no artwork and stay SVG.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <chrono>
#include <optional>

class ArtworkDecoder
{
public:
    static constexpr int maxPixelSize = 1200;
    // About 160 MB as 32-bit pixels; larger photos than this are no artwork.
    static constexpr qint64 maxDeclaredPixels = 40'000'000;
    // For formats decoded at reduced scale, a few lines at a time (a JPEG in one scan).
    static constexpr qint64 maxScaledDeclaredPixels = 120'000'000;
    // What a JPEG in several scans may hold as coefficients of the whole picture: 128 bytes a
    // block of each component, so about 3 bytes a pixel in colour at half-size chroma and up to
    // 8 for CMYK. This lets a 16-megapixel progressive photo show.
    static constexpr qint64 maxCoefficientBytes = 48 * 1024 * 1024;
    // Real encoders write about 10 scans (18 for CMYK). Each scan costs a pass over every block:
    // at the coefficient bound 50 scans take about a second, within a picture helper's CPU time.
    static constexpr int maxScans = 50;
    // An animated WebP shows its first frame, but the decoder indexes every frame to find it:
    // stickers and short loops have hundreds.
    static constexpr int maxAnimationFrames = 10'000;
    // Segments before a JPEG's first scan: the decoder keeps a list of the markers it saves and
    // walks it for each new one. Photos have a few, an ICC profile split in pieces up to 255.
    static constexpr int maxHeaderSegments = 1000;
    // Text chunks in a PNG (they are dropped before it decodes): editors write a few.
    static constexpr int maxTextChunks = 64;
    // What one decode may allocate, in any format: a few tens of MB, sized for artwork.
    static constexpr qint64 maxDecodeBytes = 48 * 1024 * 1024;
    // QImageReader's process-wide cap (MiB) for formats that do not declare their size up front.
    static constexpr int allocationLimitMB = 192;

    // The longest an awaiting load waits for a decode.
    static constexpr std::chrono::seconds maxDecodeTime{20};

    static std::optional<QImage> thumbnail(const QByteArray &bytes, int maxPixelSize = ArtworkDecoder::maxPixelSize);
    // The same, no larger than it takes to cover `cover` (the upright picture's pixels; an empty
    // box bounds nothing). `reduced` tells whether the box made it smaller than thumbnail(bytes)
    // would have.
    static std::optional<QImage> thumbnail(const QByteArray &bytes, QSize cover, bool &reduced,
                                           int maxPixelSize = ArtworkDecoder::maxPixelSize);

    // What a JPEG's headers declare, read as the decoder reads them up to the first scan.
    struct JPEGFrame
    {
        QSize size;
        int components = 0;
        bool progressive = false;
        // Progressive, or a first scan with fewer components than the frame: the decoder then
        // keeps the coefficients of the whole picture.
        bool multiScan = false;
        // What those coefficients take, for every component at its own sampling.
        qint64 coefficientBytes = 0;
        // The scans (SOS markers) up to the end of the picture, counted up to maxScans + 1.
        int scans = 0;
    };
    // The frame of the JPEG `bytes`, or nothing when the decoder would find no frame it reads
    // (no frame before the first scan, a mode it does not decode, inconsistent headers). Past
    // the first scan only the scans are counted.
    static std::optional<JPEGFrame> jpegFrame(const QByteArray &bytes);

    // The frames (ANMF chunks) of the WebP `bytes`, counted up to maxAnimationFrames + 1.
    static int webpFrames(const QByteArray &bytes);

    // Whether a plugin or Qt itself reads `format`; loads that plugin (alone) if there is one.
    static bool hasReader(const QByteArray &format);

    // The image format `bytes` start with ("jpeg", "png", "webp", "gif", "bmp", "avif"), or an
    // empty one for anything else.
    static QByteArray rasterFormat(const QByteArray &bytes);

    // `source` scaled so that its longer side is at most `maxPixelSize`; never enlarged.
    static QSize thumbnailSize(QSize source, int maxPixelSize = ArtworkDecoder::maxPixelSize);
    // The same, and no larger than it takes to cover `cover` with the aspect kept.
    static QSize thumbnailSize(QSize source, QSize cover, int maxPixelSize = ArtworkDecoder::maxPixelSize);

    // Sets QImageReader's allocation limit. Call on the GUI thread before decoding starts.
    static void limitAllocations();
};
