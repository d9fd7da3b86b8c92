/*
 * Tests the artwork decoder, which turns downloaded picture bytes into thumbnails. It covers the
 * size rules (longest side capped at 1200, a box covered, nothing enlarged), turning a picture by
 * its stored orientation, reading a JPEG's frame header and counting its scans without decoding,
 * and refusing bytes whose declared size or decode cost is too high. It also checks that results
 * agree with the decode PictureHelpers runs in a helper. The helpers in the anonymous namespace
 * forge small pictures whose headers claim large sizes by patching real encoded files, and
 * HostilePictures supplies the costlier cases. Tests that measure cost call limitAllocations
 * first, and the queueing test drives PictureWork with a stopped ManualClock.
 */
#include "UI/Artwork/ArtworkDecoder.h"

#include "HostilePictures.h"
#include "Support/ManualClock.h"
#include "Support/Running.h"
#include "Support/TestImages.h"
#include "UI/Artwork/ArtworkLoader.h"
#include "UI/Artwork/PictureHelpers.h"
#include "UI/Artwork/PictureWork.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTest>
#include <QTemporaryDir>
#include <QtEndian>

namespace {

using TestImages::encoded;
using TestImages::filled;

// Computes CRC-32 as PNG chunks carry it, bit by bit with the reflected polynomial. A patched IHDR
// needs a matching CRC, or the reader would reject the file for its checksum rather than for the
// size it claims.
quint32 pngCRC(const char *data, int length)
{
    quint32 crc = 0xffffffffu;
    for (int i = 0; i < length; ++i) {
        crc ^= quint8(data[i]);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in only for a set bit, with no branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    // The final inversion that the PNG CRC requires.
    return ~crc;
}

// A small real PNG whose header claims `size`: what a decompression bomb looks like up front.
QByteArray pngClaiming(QSize size)
{
    // A 4 x 4 picture keeps the real pixel data tiny, so only the header claims anything large.
    QByteArray bytes = encoded(filled({4, 4}), "png");
    // Signature (8), IHDR length (4), "IHDR" (4), then width and height, then the CRC at 29.
    qToBigEndian<quint32>(quint32(size.width()), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(size.height()), bytes.data() + 20);
    // The CRC covers the chunk type and its 13 data bytes, offsets 12 to 28, which is why it is
    // written at 29 (8 + 4 + 4 + 13).
    const quint32 crc = pngCRC(bytes.constData() + 12, 17);
    qToBigEndian<quint32>(crc, bytes.data() + 29);
    return bytes;
}

// A small real JPEG whose frame header claims `size`.
QByteArray jpegClaiming(QSize size)
{
    // Sizes go into 16-bit fields, so a claim above 65535 would wrap; the rows here use at most
    // 60000.
    QByteArray bytes = encoded(filled({16, 16}), "jpeg");
    // The start-of-frame segment: marker FFC0, length (2), precision (1), height, width.
    const qsizetype frame = bytes.indexOf(QByteArray("\xff\xc0", 2));
    // indexOf gives -1 when the encoder writes no baseline frame marker, and the offsets below
    // depend on finding it.
    Q_ASSERT(frame > 0);
    // Offset 5 is past the marker (2), the length (2) and the precision (1); height comes before
    // width.
    qToBigEndian<quint16>(quint16(size.height()), bytes.data() + frame + 5);
    qToBigEndian<quint16>(quint16(size.width()), bytes.data() + frame + 7);
    return bytes;
}

// A real progressive JPEG, as an encoder writes one.
QByteArray progressiveJPEG(QSize size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    // Progressive writing splits the picture into several scans; countsJPEGScans expects 10 of
    // them at 640 x 480.
    writer.setProgressiveScanWrite(true);
    // Without a JPEG writer the bytes would be empty, and every row built on them would fail for
    // the wrong reason.
    if (!writer.write(filled(size, QColor(20, 200, 180))))
        qFatal("could not encode a progressive JPEG");
    return bytes;
}

// Per-component lists handed to TestImages::jpegDeclaring. Their entry counts match the component
// counts readsJPEGFrame expects (4, 3 and 3), and only kHalfChroma's first entry differs, giving
// the half-size chroma rows their layout.
const QList<quint8> kCMYK = {0x11, 0x11, 0x11, 0x11};
const QList<quint8> kFullColour = {0x11, 0x11, 0x11};
const QList<quint8> kHalfChroma = {0x22, 0x11, 0x11};

// A camera-sized grey JPEG, cheap to make.
QByteArray greyJPEG(QSize size)
{
    // A single grey channel keeps a 50-megapixel source cheap to hold and quick to encode.
    QImage image(size, QImage::Format_Grayscale8);
    image.fill(128);
    return encoded(image, "jpeg");
}

} // namespace

class TestArtworkDecoder : public QObject
{
    Q_OBJECT
private slots:
    void thumbnailSize_data();
    void thumbnailSize();
    void thumbnailSizeCoveringBox_data();
    void thumbnailSizeCoveringBox();
    void decodesForBox_data();
    void decodesForBox();
    void turnsBoxWithPicture();
    void decodes_data();
    void decodes();
    void turnsUpright();
    void readsJPEGFrame_data();
    void readsJPEGFrame();
    void countsJPEGScans_data();
    void countsJPEGScans();
    void refuses_data();
    void refuses();
    void decodesWithinTheCoefficientBudget_data();
    void decodesWithinTheCoefficientBudget();
    void refusesWhatItsDecodeWouldTake_data();
    void refusesWhatItsDecodeWouldTake();
    void decodesOrdinaryPicturesOfEachFormat_data();
    void decodesOrdinaryPicturesOfEachFormat();
    void posterQueuedBehindHostilePicturesLoads();
    void allocationLimitIsSet();
    void decodesLargePhotosAtReducedScale();
    void decodesWebP();
    void decodesPNGWithoutItsText();
    void decodesRasterFormatsOnly_data();
    void decodesRasterFormatsOnly();
};

void TestArtworkDecoder::thumbnailSize_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("expected");
    // The longer side is brought to 1200 and the other scaled alike: 2400 x 1600 halves to 1200 x
    // 800.
    QTest::newRow("landscape") << QSize(2400, 1600) << QSize(1200, 800);
    QTest::newRow("portrait") << QSize(3000, 4500) << QSize(800, 1200);
    QTest::newRow("exactly the limit") << QSize(1200, 300) << QSize(1200, 300);
    QTest::newRow("small, never enlarged") << QSize(300, 200) << QSize(300, 200);
    // The short side would be 2 x 1200/10000 = 0.24, yet the result keeps one pixel instead of
    // collapsing to zero.
    QTest::newRow("thin strip keeps a pixel") << QSize(10000, 2) << QSize(1200, 1);
}

void TestArtworkDecoder::thumbnailSize()
{
    QFETCH(QSize, source);
    QFETCH(QSize, expected);
    QCOMPARE(ArtworkDecoder::thumbnailSize(source), expected);
}

void TestArtworkDecoder::thumbnailSizeCoveringBox_data()
{
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("cover");
    QTest::addColumn<QSize>("expected");
    // Covering means both sides reach at least the box: 400 x 600 scaled by 150/400 = 0.375 is
    // exactly 150 x 225.
    QTest::newRow("poster in a card") << QSize(400, 600) << QSize(150, 225) << QSize(150, 225);
    // The larger of 350/1280 (0.273) and 420/540 (0.778) wins, so 1280 becomes about 995.6,
    // rounded to 996, by 420.
    QTest::newRow("banner filling a taller box") << QSize(1280, 540) << QSize(350, 420) << QSize(996, 420);
    // Here 130/540 (0.241) beats 240/1280 (0.1875), and 1280 x 0.241 is about 308.1, giving 308 x
    // 130.
    QTest::newRow("banner filling a wide box") << QSize(1280, 540) << QSize(240, 130) << QSize(308, 130);
    // Covering 2000 x 2000 would take 3000 x 2000, but the 1200 cap on the longer side still
    // holds.
    QTest::newRow("box larger than the limit") << QSize(2400, 1600) << QSize(2000, 2000) << QSize(1200, 800);
    QTest::newRow("box larger than the picture") << QSize(300, 200) << QSize(600, 600) << QSize(300, 200);
    // With no valid box, the plain 1200 limit applies.
    QTest::newRow("no box") << QSize(2400, 1600) << QSize() << QSize(1200, 800);
}

void TestArtworkDecoder::thumbnailSizeCoveringBox()
{
    QFETCH(QSize, source);
    QFETCH(QSize, cover);
    QFETCH(QSize, expected);
    QCOMPARE(ArtworkDecoder::thumbnailSize(source, cover), expected);
}

void TestArtworkDecoder::decodesForBox_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("cover");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<bool>("reduced");
    QTest::newRow("jpeg for a card") << QByteArray("jpeg") << QSize(150, 225) << QSize(150, 225) << true;
    QTest::newRow("png for a card") << QByteArray("png") << QSize(150, 225) << QSize(150, 225) << true;
    QTest::newRow("jpeg for a larger box") << QByteArray("jpeg") << QSize(800, 800) << QSize(400, 600) << false;
    QTest::newRow("png with no box") << QByteArray("png") << QSize() << QSize(400, 600) << false;
}

void TestArtworkDecoder::decodesForBox()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, cover);
    QFETCH(QSize, expected);
    QFETCH(bool, reduced);
    // Starting from the opposite of the expected value proves that thumbnail writes the flag
    // rather than leaving it as it was.
    bool wasReduced = !reduced;
    const auto image = ArtworkDecoder::thumbnail(encoded(filled({400, 600}, QColor(20, 200, 180)), format), cover, wasReduced);
    QVERIFY(image);
    QCOMPARE(image->size(), expected);
    QCOMPARE(wasReduced, reduced);
    const QColor centre = image->pixelColor(expected.width() / 2, expected.height() / 2);
    // A tolerance of 8 allows for JPEG being lossy.
    QVERIFY2(qAbs(centre.green() - 200) < 8 && qAbs(centre.red() - 20) < 8, qPrintable(centre.name()));
}

void TestArtworkDecoder::turnsBoxWithPicture()
{
    // Stored landscape, shown portrait: the box applies to the upright picture.
    bool reduced = false;
    // Stored 1600 x 800 turns to 800 x 1600 upright; covering 100 x 200 then scales by exactly
    // 1/8, which counts as reduced.
    const auto image = ArtworkDecoder::thumbnail(encoded(filled({1600, 800}, Qt::blue), "jpeg",
                                                         QImageIOHandler::TransformationRotate90),
                                                 QSize(100, 200), reduced);
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(100, 200));
    QVERIFY(reduced);
}

void TestArtworkDecoder::decodes_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QSize>("source");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("large jpeg") << QByteArray("jpeg") << QSize(2400, 1800) << QSize(1200, 900);
    QTest::newRow("large png") << QByteArray("png") << QSize(1000, 2000) << QSize(600, 1200);
    QTest::newRow("small jpeg") << QByteArray("jpeg") << QSize(320, 480) << QSize(320, 480);
    QTest::newRow("small png") << QByteArray("png") << QSize(64, 48) << QSize(64, 48);
}

void TestArtworkDecoder::decodes()
{
    QFETCH(QByteArray, format);
    QFETCH(QSize, source);
    QFETCH(QSize, expected);
    const auto image = ArtworkDecoder::thumbnail(encoded(filled(source, QColor(20, 200, 180)), format));
    QVERIFY(image);
    QCOMPARE(image->size(), expected);
    const QColor centre = image->pixelColor(expected.width() / 2, expected.height() / 2);
    QVERIFY2(qAbs(centre.green() - 200) < 8 && qAbs(centre.red() - 20) < 8, qPrintable(centre.name()));
}

void TestArtworkDecoder::turnsUpright()
{
    // Stored landscape with the left half red; the orientation says turn it a quarter clockwise.
    QImage stored = filled({1600, 800}, Qt::blue);
    for (int y = 0; y < 800; ++y)
        for (int x = 0; x < 800; ++x)
            stored.setPixelColor(x, y, Qt::red);
    const auto image = ArtworkDecoder::thumbnail(encoded(stored, "jpeg", QImageIOHandler::TransformationRotate90));
    QVERIFY(image);
    // Upright, the picture is 800 x 1600, and the 1200 cap makes it 600 x 1200.
    QCOMPARE(image->size(), QSize(600, 1200));
    // The stored left half is now on top.
    QVERIFY(image->pixelColor(300, 200).red() > 200);
    QVERIFY(image->pixelColor(300, 1000).blue() > 200);
}

void TestArtworkDecoder::readsJPEGFrame_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("read");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("components");
    QTest::addColumn<bool>("multiScan");
    // Coefficient memory is blocks of 128 bytes per component, one block per 8 x 8 pixels.
    // Progressive CMYK at 10000 x 12000 is 1250 x 1500 x 128 x 4 = 960,000,000. For half chroma at
    // 4000 x 3000, luma has 500 x 376 = 188,000 blocks and each of the two chroma planes has 250 x
    // 188 = 47,000, so 282,000 x 128 = 36,096,000.
    QTest::addColumn<qint64>("coefficientBytes");
    // 1250 x 1500 blocks of 128 bytes for each of the four components.
    QTest::newRow("progressive CMYK") << TestImages::jpegDeclaring({10000, 12000}, kCMYK, true) << true
                                      << QSize(10000, 12000) << 4 << true << qint64(960'000'000);
    // Luma 500 x 376 blocks (whole pairs of rows), chroma 250 x 188 each.
    QTest::newRow("progressive, half-size chroma") << TestImages::jpegDeclaring({4000, 3000}, kHalfChroma, true) << true
                                                   << QSize(4000, 3000) << 3 << true << qint64(36'096'000);
    // A single-scan frame still reports its coefficient size, 1000 x 750 x 128 x 3 = 288,000,000,
    // but multiScan is false.
    QTest::newRow("sequential in one scan") << TestImages::jpegDeclaring({8000, 6000}, kFullColour, false) << true
                                            << QSize(8000, 6000) << 3 << false << qint64(1000 * 750 * 128 * 3);
    // The last argument makes each component its own scan, so a sequential frame still counts as
    // multiScan.
    QTest::newRow("sequential, one component a scan") << TestImages::jpegDeclaring({8000, 6000}, kFullColour, false, 1)
                                                      << true << QSize(8000, 6000) << 3 << true
                                                      << qint64(1000 * 750 * 128 * 3);
    QByteArray padded = TestImages::jpegDeclaring({800, 600}, kFullColour, true);
    padded.insert(2, QByteArray("junk\xff\xff", 6)); // the decoder skips to the next marker too
    // The inserted junk leaves the frame unchanged: 800 x 600 still gives 100 x 75 x 128 x 3 =
    // 2,880,000.
    QTest::newRow("bytes between segments") << padded << true << QSize(800, 600) << 3 << true << qint64(100 * 75 * 128 * 3);
    const QByteArray photo = encoded(filled({640, 480}), "jpeg");
    // -1 leaves the coefficient figure of encoder-made files unchecked; their size, components and
    // multiScan are still compared.
    QTest::newRow("an encoder's JPEG") << photo << true << QSize(640, 480) << 3 << false << qint64(-1);
    QTest::newRow("an encoder's progressive JPEG") << progressiveJPEG({640, 480}) << true << QSize(640, 480) << 3
                                                   << true << qint64(-1);
    QByteArray lossless = TestImages::jpegDeclaring({800, 600}, kFullColour, false);
    // Turns the baseline frame marker into the lossless one (FFC3 in the JPEG standard), for which
    // jpegFrame gives no frame.
    lossless[lossless.indexOf(QByteArray("\xff\xc0", 2)) + 1] = char(0xc3);
    QTest::newRow("lossless frame") << lossless << false << QSize() << 0 << false << qint64(0);
    QTest::newRow("no frame before the scan") << QByteArray("\xff\xd8\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00", 12)
                                              << false << QSize() << 0 << false << qint64(0);
    // Cut to its first 100 bytes, the stream yields no frame.
    QTest::newRow("cut short") << TestImages::jpegDeclaring({800, 600}, kFullColour, true).left(100) << false << QSize()
                               << 0 << false << qint64(0);
    // PNG bytes carry no JPEG frame at all.
    QTest::newRow("no JPEG") << encoded(filled({8, 8}), "png") << false << QSize() << 0 << false << qint64(0);
}

void TestArtworkDecoder::readsJPEGFrame()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, read);
    QFETCH(QSize, size);
    QFETCH(int, components);
    QFETCH(bool, multiScan);
    QFETCH(qint64, coefficientBytes);
    const std::optional<ArtworkDecoder::JPEGFrame> frame = ArtworkDecoder::jpegFrame(bytes);
    QCOMPARE(frame.has_value(), read);
    // Rows that expect no frame end here.
    if (!frame)
        return;
    QCOMPARE(frame->size, size);
    QCOMPARE(frame->components, components);
    QCOMPARE(frame->multiScan, multiScan);
    if (coefficientBytes >= 0)
        QCOMPARE(frame->coefficientBytes, coefficientBytes);
    // The decoder reads the same size from the same bytes.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Qt's JPEG reader must report the same size from the same bytes as jpegFrame does.
    QCOMPARE(QImageReader(&buffer, "jpeg").size(), size);
}

void TestArtworkDecoder::countsJPEGScans_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("scans");
    QTest::newRow("an encoder's JPEG") << encoded(filled({640, 480}), "jpeg") << 1;
    QTest::newRow("an encoder's progressive JPEG") << progressiveJPEG({640, 480}) << 10;
    // Exactly maxScans scans are counted as they are.
    QTest::newRow("as many scans as may be") << HostilePictures::manyScanJPEG({2504, 2512}, ArtworkDecoder::maxScans)
                                             << ArtworkDecoder::maxScans;
    // Counting stops past the bound.
    QTest::newRow("20000 scans") << HostilePictures::manyScanJPEG({2504, 2512}, 20'000) << ArtworkDecoder::maxScans + 1;
    // Five scans at 64 x 64, small enough to copy cheaply in the two rows below.
    const QByteArray five = HostilePictures::manyScanJPEG({64, 64}, 5);
    // A second copy, without its first two bytes (the start-of-image marker), follows the first
    // file's end, and its scans are not counted.
    QTest::newRow("scans after the end are none") << five + five.mid(2) << 5;
    // With the last three bytes gone, all five scans are still counted.
    QTest::newRow("cut short in its last scan") << five.chopped(3) << 5;
}

void TestArtworkDecoder::countsJPEGScans()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, scans);
    const std::optional<ArtworkDecoder::JPEGFrame> frame = ArtworkDecoder::jpegFrame(bytes);
    QVERIFY(frame);
    QCOMPARE(frame->scans, scans);
}

void TestArtworkDecoder::refuses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("html") << QByteArray("<!doctype html><html><body>Not found</body></html>");
    QTest::newRow("truncated jpeg") << encoded(filled({200, 200}), "jpeg").left(40);
    // A 4 x 4 PNG claiming 100000 x 100000 is refused from its header alone.
    QTest::newRow("declares 100000 x 100000") << pngClaiming({100000, 100000});
    // 8000 x 6000 is 48 megapixels and refused as a PNG, while sequential JPEGs this large and
    // larger decode in decodesWithinTheCoefficientBudget.
    QTest::newRow("declares 8000 x 6000") << pngClaiming({8000, 6000});
    // 60000 fits the 16-bit fields of the frame header.
    QTest::newRow("jpeg declares 60000 x 60000") << jpegClaiming({60000, 60000});
    QTest::newRow("jpeg declares 16000 x 12000") << jpegClaiming({16000, 12000});
    // Small on the wire, each would hold hundreds of megabytes of coefficients while decoding.
    QTest::newRow("progressive CMYK declares 10000 x 12000") << TestImages::jpegDeclaring({10000, 12000}, kCMYK, true);
    QTest::newRow("progressive CMYK declares 6000 x 6000") << TestImages::jpegDeclaring({6000, 6000}, kCMYK, true);
    QTest::newRow("progressive full colour declares 6000 x 4000")
        << TestImages::jpegDeclaring({6000, 4000}, kFullColour, true);
    QTest::newRow("one component a scan declares 8000 x 6000")
        << TestImages::jpegDeclaring({8000, 6000}, kFullColour, false, 1);
}

void TestArtworkDecoder::refuses()
{
    QFETCH(QByteArray, bytes);
    // A refusal must be an empty result; an image of any kind fails the row.
    QVERIFY(!ArtworkDecoder::thumbnail(bytes));
}

void TestArtworkDecoder::decodesWithinTheCoefficientBudget_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected");
    // 2000 x 1500 under the 1200 cap becomes 1200 x 900.
    QTest::newRow("progressive photo") << progressiveJPEG({2000, 1500}) << QSize(1200, 900);
    QTest::newRow("progressive 12 megapixels, half-size chroma")
        << TestImages::jpegDeclaring({4000, 3000}, kHalfChroma, true) << QSize(1200, 900);
    // One scan decodes a few lines at a time, however large the picture.
    QTest::newRow("sequential CMYK 8000 x 6000") << TestImages::jpegDeclaring({8000, 6000}, kCMYK, false)
                                                  << QSize(1200, 900);
    // The largest the bounds allow, within a helper's CPU time.
    QTest::newRow("sequential 120 megapixels") << TestImages::jpegDeclaring({12000, 10000}, kFullColour, false)
                                                << QSize(1200, 1000);
    // 4896 x 3264 scaled by 1200/4896 gives 1200 x 800.
    QTest::newRow("progressive 16 megapixels") << TestImages::jpegDeclaring({4896, 3264}, kHalfChroma, true)
                                                << QSize(1200, 800);
}

void TestArtworkDecoder::decodesWithinTheCoefficientBudget()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    // Sets the decoder's allocation limit before decoding, the same limit allocationLimitIsSet
    // expects ArtworkContext::make to set.
    ArtworkDecoder::limitAllocations();
    const auto image = ArtworkDecoder::thumbnail(bytes);
    QVERIFY(image);
    QCOMPARE(image->size(), expected);
    // The helper's decode must reach the same size as the in-process one.
    const auto fromHelper = PictureHelpers::decode(bytes);
    QVERIFY(fromHelper);
    QCOMPARE(fromHelper->image.size(), expected);
}

void TestArtworkDecoder::refusesWhatItsDecodeWouldTake_data()
{
    // Each is a few bytes to a few hundred KB, within the declared-pixel bounds, and would cost
    // hundreds of MB or many seconds to decode into a poster's box.
    using namespace HostilePictures;
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("interlaced PNG of 1 bit, 6900 x 6900") << blankPNG({6900, 6900}, PNGPixels::Grey1, true);
    QTest::newRow("interlaced RGBA PNG, 6900 x 6900") << blankPNG({6900, 6900}, PNGPixels::RGBA8, true);
    QTest::newRow("PNG of 1 bit, 5000 x 5000, read whole") << blankPNG({5000, 5000}, PNGPixels::Grey1, false);
    QTest::newRow("GIF of a 7000 x 7000 screen and a 1 x 1 frame") << gifWithScreen({7000, 7000});
    QTest::newRow("RLE8 BMP, 6300 x 6300") << rleBMP({6300, 6300});
    QTest::newRow("lossless WebP, 6320 x 6320") << losslessWebP({6320, 6320});
    QTest::newRow("progressive JPEG of 20000 scans") << manyScanJPEG({2504, 2512}, 20'000);
    QTest::newRow("animated WebP of 20000 frames") << manyFrameWebP(20'000);
    QTest::newRow("top-down BMP, 6900 x 6900, one data byte") << topDownBMP({6900, 6900});
    QTest::newRow("PNG of 200 compressed texts") << textChunkPNG(200, 1'000);
    QTest::newRow("JPEG of 50000 empty APP1 segments")
        << manyMarkerJPEG(TestImages::encoded(TestImages::filled({60, 90}, Qt::red), "jpeg"), 50'000);
}

void TestArtworkDecoder::refusesWhatItsDecodeWouldTake()
{
    QFETCH(QByteArray, bytes);
    // Each row is refused both when decoded for a poster's box and when decoded with no box.
    ArtworkDecoder::limitAllocations();
    bool reduced = false;
    QVERIFY(!ArtworkDecoder::thumbnail(bytes, QSize(150, 225), reduced));
    QVERIFY(!ArtworkDecoder::thumbnail(bytes));
}

void TestArtworkDecoder::decodesPNGWithoutItsText()
{
    // Four compressed texts of 1 MB each: the decoder never sees them, the pixels still show.
    ArtworkDecoder::limitAllocations();
    // Four texts of 1,000,000 each ride on a 4 x 4 picture.
    const std::optional<QImage> image = ArtworkDecoder::thumbnail(HostilePictures::textChunkPNG(4, 1'000'000));
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(4, 4));
    // No text keys reach the decoded image.
    QCOMPARE(image->textKeys(), QStringList());
}

void TestArtworkDecoder::decodesOrdinaryPicturesOfEachFormat_data()
{
    using namespace HostilePictures;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("expected"); // in a poster's box of 150 x 225
    // 1000 x 1500 covers 150 x 225 at exactly 0.15.
    QTest::newRow("interlaced RGBA PNG poster") << blankPNG({1000, 1500}, PNGPixels::RGBA8, true) << QSize(150, 225);
    QTest::newRow("RGBA PNG of 24 megapixels, read a few lines at a time")
        << blankPNG({4000, 6000}, PNGPixels::RGBA8, false) << QSize(150, 225);
    // 150/8000 = 0.01875 beats 225/15000 = 0.015, so the height is 15000 x 0.01875 = 281.25,
    // giving 150 x 281.
    QTest::newRow("RGBA PNG of 120 megapixels") << blankPNG({8000, 15000}, PNGPixels::RGBA8, false) << QSize(150, 281);
    QTest::newRow("GIF of a poster's screen") << gifWithScreen({300, 450}) << QSize(150, 225);
    // 225/1080 (0.208) beats 150/1920 (0.078), so the width is 1920 x 0.208 = 400.
    QTest::newRow("RLE8 BMP banner") << rleBMP({1920, 1080}) << QSize(400, 225);
    QTest::newRow("BMP banner") << encoded(filled({1920, 1080}), "bmp") << QSize(400, 225);
    QTest::newRow("lossless WebP poster") << losslessWebP({1000, 1500}) << QSize(150, 225);
    QTest::newRow("WebP photo") << encoded(filled({1600, 2400}), "webp") << QSize(150, 225);
    // An animation of 100 frames decodes, where one of 20000 is refused above.
    QTest::newRow("animated WebP of 100 frames") << manyFrameWebP(100) << QSize(1, 1);
    // 225/2512 beats 150/2504, and 2504 x 225/2512 is about 224.3, so the result is 224 x 225.
    QTest::newRow("progressive JPEG of 10 scans") << manyScanJPEG({2504, 2512}, 10) << QSize(224, 225);
    // maxScans scans still decode, while 20000 scans are refused above.
    QTest::newRow("progressive JPEG of as many scans as may be")
        << manyScanJPEG({2504, 2512}, ArtworkDecoder::maxScans) << QSize(224, 225);
    QTest::newRow("an encoder's progressive JPEG") << progressiveJPEG({2000, 3000}) << QSize(150, 225);
}

void TestArtworkDecoder::decodesOrdinaryPicturesOfEachFormat()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, expected);
    ArtworkDecoder::limitAllocations();
    bool reduced = false;
    const auto image = ArtworkDecoder::thumbnail(bytes, QSize(150, 225), reduced);
    QVERIFY(image);
    QCOMPARE(image->size(), expected);
    // What the app gets: the same, from a helper under its limits.
    const auto fromHelper = PictureHelpers::decode(bytes, QSize(150, 225));
    QVERIFY(fromHelper);
    QCOMPARE(fromHelper->image.size(), expected);
    // The helper also reports the same reduced flag as the in-process decode.
    QCOMPARE(fromHelper->reduced, reduced);
}

void TestArtworkDecoder::posterQueuedBehindHostilePicturesLoads()
{
    // Four JPEGs of 250 000 scans on the app's picture pool and its helpers (each minutes of
    // decoding if it were let through), then an ordinary poster: it comes back with its image.
    // The limit of each wait is on a clock that stands still, so only the pool decides when the
    // poster is decoded.
    ManualClock clock;
    // Each decode goes through PictureWork with the decoder's time limit, measured on the manual
    // clock. An empty result, whether from PictureWork or from a refused helper decode, counts as
    // false.
    const auto decoding = [&clock](QByteArray bytes) -> QCoro::Task<bool> {
        PictureWork<bool> decode([bytes] { return PictureHelpers::decode(bytes, QSize(150, 225)).has_value(); },
                                 ArtworkDecoder::maxDecodeTime, clock);
        const std::optional<bool> decoded = co_await decode;
        co_return decoded.value_or(false);
    };
    // 250,000 scans is far past maxScans; the test asserts only that each such decode comes back
    // false.
    const QByteArray hostile = HostilePictures::manyScanJPEG({2504, 2512}, 250'000);
    std::vector<std::unique_ptr<Running<bool>>> queued;
    // The four are queued before the poster, so the poster waits behind them in the pool.
    for (int each = 0; each < 4; ++each)
        queued.push_back(std::make_unique<Running<bool>>(decoding(hostile)));
    Running<bool> poster(decoding(encoded(filled({600, 900}, QColor(20, 200, 180)), "jpeg")));
    // The clock never moves, so no time limit ends a wait; the poster can only come back through
    // the pool working through its queue.
    QVERIFY(poster.wait());
    QVERIFY(poster.value());
    // Each of the four also finishes, and none of them yields an image.
    for (const auto &each : queued) {
        QVERIFY(each->wait());
        QVERIFY(!each->value());
    }
}

void TestArtworkDecoder::allocationLimitIsSet()
{
    QTemporaryDir folder;
    // A value unlike the expected one, so the comparison below shows that make set the limit.
    QImageReader::setAllocationLimit(512);
    const auto context = ArtworkContext::make(APIConfiguration{QUrl("https://127.0.0.1/"), "k"}, folder.path());
    // The image cache holds at most 64 MiB.
    QCOMPARE(context->images().costLimit(), 64 * 1024 * 1024);
    QCOMPARE(QImageReader::allocationLimit(), ArtworkDecoder::allocationLimitMB);
}

void TestArtworkDecoder::decodesLargePhotosAtReducedScale()
{
    // 50 megapixels: more than a bitmap decoded whole may declare, an everyday camera photo.
    const QSize photo(8660, 5774);
    // 8660 x 5774 is about 50 million pixels, above maxDeclaredPixels.
    QVERIFY(qint64(photo.width()) * photo.height() > ArtworkDecoder::maxDeclaredPixels);
    ArtworkDecoder::limitAllocations();
    const auto image = ArtworkDecoder::thumbnail(greyJPEG(photo));
    QVERIFY(image);
    // The longer side is capped at 1200, and 5774 x 1200/8660 is about 800.1, so the result is
    // 1200 x 800.
    QCOMPARE(image->size(), ArtworkDecoder::thumbnailSize(photo));
    const auto fromHelper = PictureHelpers::decode(greyJPEG(photo));
    QVERIFY(fromHelper);
    QCOMPARE(fromHelper->image.size(), ArtworkDecoder::thumbnailSize(photo));
    // The centre of the 1200 x 800 result keeps the grey of 128.
    QVERIFY(qAbs(image->pixelColor(600, 400).red() - 128) < 8);
    // The same size as a format decoded whole is refused.
    QVERIFY(!ArtworkDecoder::thumbnail(pngClaiming(photo)));
}

void TestArtworkDecoder::decodesWebP()
{
    // Posters are often served as WebP: the image-format plugins must be installed.
    QVERIFY2(QImageReader::supportedImageFormats().contains("webp"), "no WebP image plugin");
    // 1600 x 2400 capped at 1200 on the longer side becomes 800 x 1200.
    const auto image = ArtworkDecoder::thumbnail(encoded(filled({1600, 2400}, QColor(20, 200, 180)), "webp"));
    QVERIFY(image);
    QCOMPARE(image->size(), QSize(800, 1200));
    const QColor centre = image->pixelColor(400, 600);
    QVERIFY2(qAbs(centre.green() - 200) < 8 && qAbs(centre.red() - 20) < 8, qPrintable(centre.name()));
}

void TestArtworkDecoder::decodesRasterFormatsOnly_data()
{
    // Whatever the name or type a file came with, its first bytes decide; only raster formats
    // decode, never SVG or the other formats Qt's plugins read.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("format"); // what rasterFormat() tells; empty: refused
    QTest::addColumn<bool>("decodes");
    const QImage picture = filled({40, 30}, QColor(20, 200, 180));
    // Each of these is written by Qt, must be named by its own format and must decode.
    for (const char *format : {"jpeg", "png", "webp", "bmp"})
        QTest::newRow(format) << encoded(picture, format) << QByteArray(format) << true;
    // One red pixel.
    QTest::newRow("gif") << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00!\xf9\x04\x00\x00"
                                       "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;", 43)
                         << QByteArray("gif") << true;
    // SVG gets no raster format and is refused.
    QTest::newRow("svg") << TestImages::svgNaming({}) << QByteArray() << false;
    QTest::newRow("svg after spaces") << QByteArray("   \n") + TestImages::svgNaming({}) << QByteArray() << false;
    // Its first bytes make rasterFormat say png, yet the rest does not decode as one, so the row
    // is refused.
    QTest::newRow("svg after a PNG's first bytes") << QByteArray("\x89PNG\r\n\x1a\n") + TestImages::svgNaming({})
                                                   << QByteArray("png") << false;
    const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
    // These are added only where this Qt can write them; each gets no raster format and is
    // refused.
    for (const char *format : {"tiff", "ico", "icns", "tga", "ppm", "pgm", "xpm", "xbm", "wbmp"}) {
        if (writable.contains(format))
            QTest::newRow(format) << encoded(picture, format) << QByteArray() << false;
    }
    // ISO media that is no AVIF gets no raster format and is refused.
    QTest::newRow("ISO media that is no AVIF") << QByteArray("\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00mif1heic", 24)
                                               << QByteArray() << false;
}

void TestArtworkDecoder::decodesRasterFormatsOnly()
{
    // hasReader answers for a format name, and an unknown name has no reader.
    QVERIFY(ArtworkDecoder::hasReader("jpeg"));
    QVERIFY(ArtworkDecoder::hasReader("png"));
    QVERIFY(!ArtworkDecoder::hasReader("no-such-format"));
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, format);
    QFETCH(bool, decodes);
    // The format comes from the bytes alone; no file name or type is passed.
    QCOMPARE(ArtworkDecoder::rasterFormat(bytes), format);
    const auto image = ArtworkDecoder::thumbnail(bytes);
    QCOMPARE(bool(image), decodes);
    // A decoded result must also hold pixels.
    if (image)
        QVERIFY(!image->isNull());
}

QTEST_GUILESS_MAIN(TestArtworkDecoder)
#include "tst_ArtworkDecoder.moc"
