// A 3000 x 4500 JPEG poster made into a thumbnail: decoding straight at the reduced size (what
// the loader does) against decoding the full bitmap and scaling it afterwards; a load that the
// decoded-image cache answers; and JPEGs of a few hundred bytes declaring a progressive
// picture, with the peak resident size one decode reaches above the process's size before it
// (peak_above_baseline_MiB; the goal is under 64: under_64MiB 1):
//   BM_DeclaredProgressiveDecode/0   10000 x 12000 in CMYK (refused)
//   BM_DeclaredProgressiveDecode/1   4000 x 3000 in colour at half-size chroma (decoded)

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/ArtworkLoader.h"

#include "Support/TestImages.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// A poster-like picture: a gradient with shapes and noise, so the JPEG is not trivially small.
const QByteArray &posterJPEG()
{
    static const QByteArray bytes = [] {
        QImage image(3000, 4500, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient gradient(0, 0, 3000, 4500);
        gradient.setColorAt(0, QColor(5, 199, 186));
        gradient.setColorAt(0.5, QColor(59, 140, 255));
        gradient.setColorAt(1, QColor(255, 69, 140));
        painter.fillRect(image.rect(), gradient);
        QRandomGenerator random(7);
        for (int i = 0; i < 400; ++i) {
            painter.setBrush(QColor::fromRgb(random.generate() | 0xff000000));
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(random.bounded(3000), random.bounded(4500), 40 + random.bounded(400), 40 + random.bounded(400));
        }
        painter.end();
        for (int y = 0; y < image.height(); y += 3) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); x += 3)
                line[x] ^= random.generate() & 0x001f1f1f;
        }
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(85);
        writer.write(image);
        return jpeg;
    }();
    return bytes;
}

void BM_ScaledDecode(benchmark::State &state)
{
    const QByteArray &bytes = posterJPEG();
    for (auto _ : state) {
        auto image = ArtworkDecoder::thumbnail(bytes);
        if (!image || image->size() != QSize(800, 1200))
            state.SkipWithError("wrong thumbnail");
        benchmark::DoNotOptimize(image);
    }
    state.counters["jpeg_bytes"] = double(bytes.size());
}

void BM_FullDecodeThenScale(benchmark::State &state)
{
    const QByteArray &bytes = posterJPEG();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        const QImage full = reader.read();
        QImage image = full.scaled(ArtworkDecoder::thumbnailSize(full.size()), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (image.size() != QSize(800, 1200))
            state.SkipWithError("wrong thumbnail");
        benchmark::DoNotOptimize(image);
    }
}

// A value of /proc/self/status ("VmRSS:", "VmHWM:"), in KiB.
qint64 statusKiB(const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Brings the kernel's peak resident size down to the present one.
bool resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void BM_DeclaredProgressiveDecode(benchmark::State &state)
{
    const QByteArray bytes = state.range(0) == 0
        ? TestImages::jpegDeclaring({10000, 12000}, {0x11, 0x11, 0x11, 0x11}, true)
        : TestImages::jpegDeclaring({4000, 3000}, {0x22, 0x11, 0x11}, true);
    double worstMiB = 0;
    bool decoded = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (!resetPeak())
            return state.SkipWithError("the peak resident size cannot be reset here");
        const qint64 baseline = statusKiB("VmRSS:");
        state.ResumeTiming();
        const std::optional<QImage> image = ArtworkDecoder::thumbnail(bytes);
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        worstMiB = std::max(worstMiB, double(statusKiB("VmHWM:") - baseline) / 1024.0);
        decoded = decoded || image.has_value();
        state.ResumeTiming();
    }
    state.counters["jpeg_bytes"] = double(bytes.size());
    state.counters["peak_above_baseline_MiB"] = worstMiB;
    state.counters["decoded"] = decoded ? 1 : 0;
    state.counters["under_64MiB"] = worstMiB < 64 ? 1 : 0;
}

void BM_CacheHit(benchmark::State &state)
{
    const QUrl url(QStringLiteral("https://media.example/uploads/posters/1.jpg"));
    auto context = std::make_shared<ArtworkContext>(std::make_shared<ServiceSession>(ArtworkContext::sessionLimits()),
                                                    APIConfiguration{QUrl(QStringLiteral("https://media.example/")), {}});
    context->images().insert(url, *ArtworkDecoder::thumbnail(posterJPEG()));
    ArtworkLoader loader(context);
    for (auto _ : state) {
        auto task = loader.load(url);
        if (!loader.hasImage())
            state.SkipWithError("cache missed");
        benchmark::DoNotOptimize(task);
    }
}

} // namespace

BENCHMARK(BM_ScaledDecode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullDecodeThenScale)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeclaredProgressiveDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    ArtworkDecoder::limitAllocations();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
