#include "UI/Artwork/ArtworkDecoder.h"

#include <QBuffer>
#include <QImageReader>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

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

bool ArtworkDecoder::hasReader(const QByteArray &format)
{
    // A reader asked for the format by name loads that plugin alone (listing the supported
    // formats would load every plugin installed); with none, it has no handler to make.
    QBuffer nothing;
    nothing.open(QIODevice::ReadOnly);
    QImageReader probe(&nothing, format);
    probe.setAutoDetectImageFormat(false);
    probe.setDecideFormatFromContent(false);
    probe.canRead();
    return probe.error() != QImageReader::UnsupportedFormatError;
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
        static const bool readable = hasReader("avif");
        const qsizetype boxSize = qsizetype(qFromBigEndian<quint32>(bytes.constData()));
        for (qsizetype brand = 8; readable && brand + 4 <= std::min(boxSize, bytes.size()); brand += brand == 8 ? 8 : 4) {
            if (at(brand, "avif") || at(brand, "avis"))
                return "avif";
        }
    }
    return {};
}

std::optional<ArtworkDecoder::JPEGFrame> ArtworkDecoder::jpegFrame(const QByteArray &bytes)
{
    const auto byteAt = [&bytes](qsizetype at) { return int(quint8(bytes.at(at))); };
    const auto wordAt = [&byteAt](qsizetype at) { return byteAt(at) << 8 | byteAt(at + 1); };
    if (bytes.size() < 4 || byteAt(0) != 0xff || byteAt(1) != 0xd8)
        return std::nullopt;

    struct Sampling
    {
        int horizontal = 1;
        int vertical = 1;
    };
    std::optional<JPEGFrame> frame;
    QVarLengthArray<Sampling, 4> sampling;
    qsizetype at = 2;
    int segments = 0;
    for (;;) {
        // As the decoder finds a marker: bytes up to the next 0xFF are skipped, so are fill
        // bytes after it, and 0xFF 0x00 is none.
        int marker = 0;
        while (marker == 0 && at < bytes.size()) {
            // Scans are long runs of entropy-coded bytes: their next 0xFF is searched, not walked to.
            const void *next = std::memchr(bytes.constData() + at, 0xff, size_t(bytes.size() - at));
            if (!next) {
                at = bytes.size();
                break;
            }
            at = static_cast<const char *>(next) - bytes.constData() + 1;
            while (at < bytes.size() && byteAt(at) == 0xff)
                ++at;
            if (at < bytes.size())
                marker = byteAt(at++);
        }
        // Once the first scan is read, the decoder goes on to the end of the picture or of the
        // bytes, a scan at a time.
        const bool headersRead = frame && frame->scans > 0;
        if (headersRead) {
            if (marker == 0 || marker == 0xd9)
                return frame;
        } else if (marker == 0 || marker == 0xd8 || marker == 0xd9) {
            // The end before a scan, a second start or an end marker: no picture to decode.
            return std::nullopt;
        }
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7))
            continue; // markers without a segment
        if (at + 2 > bytes.size() || wordAt(at) < 2 || at + wordAt(at) > bytes.size())
            return headersRead ? frame : std::nullopt;
        const int length = wordAt(at);
        const qsizetype body = at + 2;
        at += length;
        if (!headersRead && ++segments > maxHeaderSegments)
            return std::nullopt;
        if (headersRead) {
            // Past the bound the count is enough to refuse the file: the rest is not read.
            if (marker == 0xda && ++frame->scans > maxScans)
                return frame;
            continue;
        }

        switch (marker) {
        case 0xc0: // baseline
        case 0xc1: // extended sequential
        case 0xc2: // progressive
        case 0xc9: // sequential, arithmetic coding
        case 0xca: // progressive, arithmetic coding
        {
            if (frame || length < 8)
                return std::nullopt;
            const int count = byteAt(body + 5);
            frame = JPEGFrame{QSize(wordAt(body + 3), wordAt(body + 1)), count, marker == 0xc2 || marker == 0xca};
            if (frame->size.isEmpty() || count < 1 || count > 10 || length != 8 + 3 * count)
                return std::nullopt;
            for (int component = 0; component < count; ++component) {
                const int factors = byteAt(body + 6 + 3 * component + 1);
                const Sampling each{factors >> 4, factors & 0x0f};
                if (each.horizontal < 1 || each.horizontal > 4 || each.vertical < 1 || each.vertical > 4)
                    return std::nullopt;
                sampling.append(each);
            }
            break;
        }
        case 0xda: { // the first scan: the headers end here
            if (!frame || length < 3)
                return std::nullopt;
            const int inScan = byteAt(body);
            if (inScan < 1 || inScan > 4 || length != 6 + 2 * inScan)
                return std::nullopt;
            frame->multiScan = frame->progressive || inScan < frame->components;
            int widest = 1;
            int tallest = 1;
            for (const Sampling &each : sampling) {
                widest = std::max(widest, each.horizontal);
                tallest = std::max(tallest, each.vertical);
            }
            // Blocks of 8 x 8 at each component's own sampling, whole groups of them, 64
            // coefficients of 2 bytes each.
            const auto blocks = [](qint64 pixels, int factor, int largest) {
                const qint64 count = (pixels * factor + 8 * largest - 1) / (8 * largest);
                return (count + factor - 1) / factor * factor;
            };
            for (const Sampling &each : sampling)
                frame->coefficientBytes += blocks(frame->size.width(), each.horizontal, widest)
                    * blocks(frame->size.height(), each.vertical, tallest) * 128;
            frame->scans = 1;
            break;
        }
        case 0xc4: // Huffman tables
        case 0xcc: // arithmetic conditioning
        case 0xdb: // quantisation tables
        case 0xdc: // number of lines
        case 0xdd: // restart interval
        case 0xfe: // comment
            break;
        default:
            if (marker >= 0xe0 && marker <= 0xef) // application data
                break;
            // Lossless and hierarchical frames, and reserved markers: nothing the decoder reads.
            return std::nullopt;
        }
    }
}

int ArtworkDecoder::webpFrames(const QByteArray &bytes)
{
    int frames = 0;
    // RIFF chunks from byte 12 on: a four-letter type, a little-endian size, the body padded to
    // an even length.
    for (qsizetype at = 12; at + 8 <= bytes.size() && frames <= maxAnimationFrames;) {
        if (bytes.mid(at, 4) == "ANMF")
            ++frames;
        const qint64 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        at += 8 + size + (size & 1);
    }
    return frames;
}

namespace {

qint64 pixelsOf(QSize size)
{
    return qint64(size.width()) * size.height();
}

// The logical screen of a GIF (bytes 6-9): its handler decodes every frame into a picture of
// that size, whatever size the reader reports.
QSize gifScreen(const QByteArray &bytes)
{
    if (bytes.size() < 10)
        return {};
    return {qFromLittleEndian<quint16>(bytes.constData() + 6), qFromLittleEndian<quint16>(bytes.constData() + 8)};
}

// What a PNG's header (IHDR, from byte 16) says of its decode: only a file of 8-bit samples in
// colour or with alpha, not interlaced, is read a few lines at a time into a smaller size; any
// other (Adam7, grey or palette pixels, 16-bit samples) is read whole.
bool pngReadsScaled(const QByteArray &bytes)
{
    if (bytes.size() <= 28)
        return false;
    const int depth = bytes.at(24);
    const int colour = bytes.at(25);
    return depth == 8 && (colour == 2 || colour == 4 || colour == 6) && bytes.at(28) == 0;
}

// A BMP's size as its header has it, a picture stored top-down (a negative height) as tall as
// it is: the reader reports no valid size for one.
QSize bmpSize(const QByteArray &bytes)
{
    if (bytes.size() < 26)
        return {};
    if (qFromLittleEndian<quint32>(bytes.constData() + 14) == 12) // the old core header
        return {qFromLittleEndian<quint16>(bytes.constData() + 18), qFromLittleEndian<quint16>(bytes.constData() + 20)};
    const qint64 height = qFromLittleEndian<qint32>(bytes.constData() + 22);
    return {qFromLittleEndian<qint32>(bytes.constData() + 18), int(std::min<qint64>(std::abs(height), INT_MAX))};
}

// The PNG without its text chunks, which the decoder would inflate and keep whole, however large
// (a copy only where there are any): no pixel depends on them. Nothing for a PNG of more than
// maxTextChunks of them.
std::optional<QByteArray> pngWithoutText(const QByteArray &bytes)
{
    const auto isText = [&bytes](qsizetype at) {
        const QByteArrayView type(bytes.constData() + at + 4, 4);
        return type == "tEXt" || type == "zTXt" || type == "iTXt";
    };
    const auto next = [&bytes](qsizetype at) -> qsizetype {
        const qint64 length = qFromBigEndian<quint32>(bytes.constData() + at);
        return length > bytes.size() - at - 12 ? bytes.size() : at + 12 + qsizetype(length);
    };
    qsizetype at = 8;
    while (at + 12 <= bytes.size() && !isText(at))
        at = next(at);
    if (at + 12 > bytes.size())
        return bytes;
    QByteArray kept = bytes.left(at);
    int texts = 0;
    while (at + 12 <= bytes.size()) {
        const qsizetype after = next(at);
        if (!isText(at))
            kept.append(bytes.constData() + at, after - at);
        else if (++texts > ArtworkDecoder::maxTextChunks)
            return std::nullopt;
        at = after;
    }
    kept.append(bytes.constData() + at, bytes.size() - at);
    return kept;
}

bool pngDeep(const QByteArray &bytes)
{
    return bytes.size() > 24 && bytes.at(24) == 16;
}

// What the reader allocates to turn `bytes` of `format`, `whole` in size, into `scaled`.
qint64 decodeBytes(const QByteArray &format, const QByteArray &bytes, QSize whole, QSize scaled, bool decodesScaled)
{
    const qint64 result = pixelsOf(scaled) * 4;
    if (format == "jpeg" || (decodesScaled && (format != "png" || pngReadsScaled(bytes))))
        return result; // a few lines at a time (a JPEG's coefficients are counted on their own)
    // The whole picture at the handler's depth (WebP's decoder keeps a 32-bit copy of its own
    // beside it unless the file is plain lossy), and for a smaller size the 32-bit copy the
    // scale starts from.
    int depth = 4;
    if ((format == "webp" && bytes.mid(12, 4) != "VP8 ") || format == "avif" || (format == "png" && pngDeep(bytes)))
        depth = 8;
    qint64 bytesTaken = pixelsOf(whole) * depth;
    if (scaled != whole)
        bytesTaken += pixelsOf(whole) * 4 + result;
    return bytesTaken;
}

} // namespace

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
    if (format == "jpeg") {
        const std::optional<JPEGFrame> frame = jpegFrame(bytes);
        if (!frame || (frame->multiScan && frame->coefficientBytes > maxCoefficientBytes) || frame->scans > maxScans)
            return std::nullopt;
    }
    if (format == "webp" && webpFrames(bytes) > maxAnimationFrames)
        return std::nullopt;
    QBuffer buffer;
    if (format == "png") {
        std::optional<QByteArray> pixels = pngWithoutText(bytes);
        if (!pixels)
            return std::nullopt;
        buffer.setData(std::move(*pixels));
    } else {
        buffer.setData(bytes);
    }
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The format read from the bytes, and no other: the reader may consult no plugin by content.
    QImageReader reader(&buffer, format);
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    if (!reader.canRead() || reader.format() != format)
        return std::nullopt;

    QSize declared = reader.size();
    if (format == "bmp" && !declared.isValid()) {
        declared = bmpSize(bytes);
        if (!declared.isValid())
            return std::nullopt;
    }
    if (format == "gif")
        declared = declared.isValid() ? declared.expandedTo(gifScreen(bytes)) : gifScreen(bytes);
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
        if (decodeBytes(format, bytes, declared, scaled, decodesScaled) > maxDecodeBytes)
            return std::nullopt;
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
