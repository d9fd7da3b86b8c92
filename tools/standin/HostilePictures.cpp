#include "HostilePictures.h"

#include <QList>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>

namespace {

// Bits written least significant first, as deflate and WebP read them.
class LowBitsFirst
{
public:
    void put(quint32 value, int count)
    {
        for (int bit = 0; bit < count; ++bit) {
            if (m_used == 0)
                m_bytes.append('\0');
            if (value >> bit & 1)
                m_bytes.back() = char(quint8(m_bytes.back()) | 1 << m_used);
            m_used = (m_used + 1) % 8;
        }
    }
    // A Huffman code: its bits go most significant first.
    void putCode(quint32 code, int length)
    {
        for (int bit = length - 1; bit >= 0; --bit)
            put(code >> bit & 1, 1);
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    int m_used = 0;
};

// A zlib stream of `length` zero bytes: one literal, then copies of 258 bytes at distance 1 in
// fixed codes, 13 bits each.
QByteArray zlibZeros(qint64 length)
{
    LowBitsFirst bits;
    bits.put(1, 1); // the last block
    bits.put(1, 2); // fixed codes
    const auto literalZero = [&bits] { bits.putCode(0x30, 8); };
    qint64 left = length;
    if (left > 0) {
        literalZero();
        --left;
    }
    for (; left >= 258; left -= 258) {
        bits.putCode(0xc5, 8); // length 258 (code 285)
        bits.putCode(0, 5);    // distance 1
    }
    for (; left > 0; --left)
        literalZero();
    bits.putCode(0, 7); // end of block
    QByteArray stream("\x78\xda", 2);
    stream += bits.bytes();
    // Adler-32 of zeros: the first sum stays 1, the second adds it once a byte.
    const quint32 adler = quint32(length % 65521) << 16 | 1;
    char tail[4];
    qToBigEndian(adler, tail);
    return stream + QByteArray(tail, 4);
}

QByteArray bigEndian32(quint32 value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

QByteArray littleEndian(quint32 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int at = 0; at < size; ++at)
        bytes[at] = char(value >> (8 * at) & 0xff);
    return bytes;
}

QByteArray pngChunk(const char *type, const QByteArray &body)
{
    const QByteArray typed = QByteArray(type) + body;
    const quint32 crc = quint32(::crc32(0, reinterpret_cast<const Bytef *>(typed.constData()), uInt(typed.size())));
    return bigEndian32(quint32(body.size())) + typed + bigEndian32(crc);
}

} // namespace

namespace HostilePictures {

QByteArray blankPNG(QSize size, PNGPixels pixels, bool interlaced)
{
    const int bitsPerPixel = pixels == PNGPixels::Grey1 ? 1 : 32;
    QByteArray header = bigEndian32(quint32(size.width())) + bigEndian32(quint32(size.height()));
    header += pixels == PNGPixels::Grey1 ? QByteArray("\x01\x00", 2) : QByteArray("\x08\x06", 2);
    header += QByteArray("\x00\x00", 2); // deflate, adaptive filters
    header += char(interlaced ? 1 : 0);  // Adam7 or none
    // Each pass (seven of Adam7, or the whole picture): its rows, each a filter byte and its
    // packed pixels.
    struct Pass
    {
        int x, y, dx, dy;
    };
    const QList<Pass> passes = interlaced
        ? QList<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
        : QList<Pass>{{0, 0, 1, 1}};
    qint64 raw = 0;
    for (const Pass &pass : passes) {
        const qint64 columns = std::max(0, (size.width() - pass.x + pass.dx - 1) / pass.dx);
        const qint64 rows = std::max(0, (size.height() - pass.y + pass.dy - 1) / pass.dy);
        if (columns > 0)
            raw += rows * (1 + (columns * bitsPerPixel + 7) / 8);
    }
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", zlibZeros(raw))
        + pngChunk("IEND", {});
}

QByteArray gifWithScreen(QSize screen)
{
    QByteArray bytes("GIF89a", 6);
    bytes += littleEndian(quint32(screen.width()), 2) + littleEndian(quint32(screen.height()), 2);
    bytes += QByteArray("\x80\x00\x00" "\xff\x00\x00" "\x00\x00\x00", 9); // two colours
    bytes += QByteArray(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);    // a frame of 1 x 1 at 0, 0
    bytes += QByteArray("\x02\x02\x44\x01\x00;", 6);                     // its pixel, the end
    return bytes;
}

QByteArray rleBMP(QSize size)
{
    const QByteArray palette("\x00\x00\x00\x00\xff\xff\xff\x00", 8);
    const QByteArray data("\x00\x01", 2); // the end of the picture, at once
    const quint32 offset = 14 + 40 + quint32(palette.size());
    QByteArray bytes("BM", 2);
    bytes += littleEndian(offset + quint32(data.size()), 4) + littleEndian(0, 4) + littleEndian(offset, 4);
    bytes += littleEndian(40, 4) + littleEndian(quint32(size.width()), 4) + littleEndian(quint32(size.height()), 4);
    bytes += littleEndian(1, 2) + littleEndian(8, 2) + littleEndian(1, 4); // one plane, 8 bits, RLE8
    bytes += littleEndian(quint32(data.size()), 4) + littleEndian(2835, 4) + littleEndian(2835, 4);
    bytes += littleEndian(2, 4) + littleEndian(0, 4); // two colours used
    return bytes + palette + data;
}

QByteArray losslessWebP(QSize size)
{
    LowBitsFirst bits;
    bits.put(0x2f, 8);
    bits.put(quint32(size.width() - 1), 14);
    bits.put(quint32(size.height() - 1), 14);
    bits.put(0, 1); // no alpha
    bits.put(0, 3); // version
    bits.put(0, 1); // no transform
    bits.put(0, 1); // no colour cache
    bits.put(0, 1); // no meta codes
    // Green, red, blue, alpha and distance: each a simple code of the one symbol 0.
    for (int code = 0; code < 5; ++code) {
        bits.put(1, 1); // simple
        bits.put(0, 1); // one symbol
        bits.put(0, 1); // of one bit
        bits.put(0, 1); // symbol 0
    }
    QByteArray chunk = bits.bytes() + QByteArray(4, '\0');
    if (chunk.size() % 2)
        chunk.append('\0');
    const QByteArray body = QByteArray("WEBPVP8L", 8) + littleEndian(quint32(chunk.size()), 4) + chunk;
    return QByteArray("RIFF", 4) + littleEndian(quint32(body.size()), 4) + body;
}

QByteArray manyScanJPEG(QSize size, int scans)
{
    const auto segment = [](quint8 marker, const QByteArray &body) {
        const int length = int(body.size()) + 2;
        return QByteArray(1, char(0xff)) + char(marker) + char(length >> 8) + char(length & 0xff) + body;
    };
    QByteArray bytes("\xff\xd8", 2);
    bytes += segment(0xdb, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame(1, char(8));
    frame += char(size.height() >> 8);
    frame += char(size.height() & 0xff);
    frame += char(size.width() >> 8);
    frame += char(size.width() & 0xff);
    frame += char(3);
    for (char component = 1; component <= 3; ++component)
        frame += QByteArray(1, component) + QByteArray("\x11\x00", 2);
    bytes += segment(0xc2, frame);
    // DC table 0: one code for "no difference"; AC table 0: one code for the longest end-of-band run.
    QByteArray oneCode(16, '\0');
    oneCode[0] = 1;
    bytes += segment(0xc4, QByteArray(1, '\x00') + oneCode + QByteArray(1, '\0'));
    bytes += segment(0xc4, QByteArray(1, '\x10') + oneCode + QByteArray(1, '\xe0'));
    bytes += segment(0xda, QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x00\x00", 10)) + QByteArray(16, '\0');

    // Each later scan: the first component's coefficients 1 to 63, every block in end-of-band
    // runs of 16384 to 32767 (a one-bit code and 14 bits more); the last may run past the end.
    const qint64 blocks = qint64((size.width() + 7) / 8) * ((size.height() + 7) / 8);
    QByteArray data;
    {
        QByteArray packed;
        quint32 pending = 0;
        int count = 0;
        const auto put = [&](quint32 value, int length) {
            for (int bit = length - 1; bit >= 0; --bit) {
                pending = pending << 1 | (value >> bit & 1);
                if (++count == 8) {
                    packed += char(pending);
                    if (quint8(pending) == 0xff)
                        packed += '\0';
                    pending = 0;
                    count = 0;
                }
            }
        };
        for (qint64 left = blocks; left > 0; left -= 32767) {
            const qint64 run = std::clamp<qint64>(left, 16384, 32767);
            put(0, 1);
            put(quint32(run - 16384), 14);
        }
        if (count > 0)
            put(0xff, 8 - count); // padded with ones
        data = packed;
    }
    const QByteArray scan = segment(0xda, QByteArray("\x01\x01\x00\x01\x3f\x00", 6)) + data;
    bytes.reserve(bytes.size() + qsizetype(scans) * scan.size() + 2);
    for (int each = 1; each < scans; ++each)
        bytes += scan;
    return bytes + QByteArray("\xff\xd9", 2);
}

QByteArray textChunkPNG(int chunks, qint64 textBytes)
{
    QByteArray bytes = blankPNG({4, 4}, PNGPixels::RGBA8, false);
    const qsizetype end = bytes.size() - 12; // IEND
    // Letters, not zeros (a text ends at its first zero byte), under a keyword of each its own.
    const QByteArray letters(textBytes, 'A');
    QByteArray packed(qsizetype(::compressBound(uLong(letters.size()))), '\0');
    uLongf packedSize = uLongf(packed.size());
    ::compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(letters.constData()),
                uLong(letters.size()), 9);
    packed.truncate(qsizetype(packedSize));
    QByteArray text;
    for (int i = 0; i < chunks; ++i)
        text += pngChunk("zTXt", "Comment" + QByteArray::number(i) + QByteArray("\0\0", 2) + packed);
    return bytes.insert(end, text);
}

QByteArray topDownBMP(QSize size)
{
    const quint32 offset = 14 + 40;
    QByteArray bytes("BM", 2);
    bytes += littleEndian(offset + 1, 4) + littleEndian(0, 4) + littleEndian(offset, 4);
    bytes += littleEndian(40, 4) + littleEndian(quint32(size.width()), 4) + littleEndian(quint32(-size.height()), 4);
    bytes += littleEndian(1, 2) + littleEndian(24, 2) + littleEndian(0, 4); // one plane, 24 bits, plain
    bytes += littleEndian(1, 4) + littleEndian(2835, 4) + littleEndian(2835, 4) + littleEndian(0, 4) + littleEndian(0, 4);
    return bytes + QByteArray(1, '\0');
}

QByteArray manyMarkerJPEG(const QByteArray &jpeg, int markers)
{
    QByteArray empty("\xff\xe1\x00\x02", 4);
    QByteArray inserted;
    inserted.reserve(qsizetype(markers) * empty.size());
    for (int i = 0; i < markers; ++i)
        inserted += empty;
    return jpeg.left(2) + inserted + jpeg.mid(2);
}

QByteArray manyFrameWebP(int frames)
{
    const auto chunk = [](const char *type, const QByteArray &body) {
        QByteArray made = QByteArray(type, 4) + littleEndian(quint32(body.size()), 4) + body;
        if (body.size() % 2)
            made.append('\0');
        return made;
    };
    // The one frame's bitstream: the VP8L chunk of a still picture of 1 x 1.
    const QByteArray still = losslessWebP({1, 1});
    const QByteArray pixel = still.mid(12);
    QByteArray frame = littleEndian(0, 3) + littleEndian(0, 3) + littleEndian(0, 3) + littleEndian(0, 3);
    frame += littleEndian(1, 3) + QByteArray(1, '\0'); // 1 ms, no blending rule
    const QByteArray each = chunk("ANMF", frame + pixel);
    QByteArray body("WEBP", 4);
    body += chunk("VP8X", QByteArray(1, '\x02') + QByteArray(3, '\0') + littleEndian(0, 3) + littleEndian(0, 3));
    body += chunk("ANIM", littleEndian(0, 4) + littleEndian(0, 2));
    body.reserve(body.size() + qsizetype(frames) * each.size());
    for (int i = 0; i < frames; ++i)
        body += each;
    return QByteArray("RIFF", 4) + littleEndian(quint32(body.size()), 4) + body;
}

} // namespace HostilePictures
