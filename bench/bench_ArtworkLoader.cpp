// A 3000 x 4500 JPEG poster made into a thumbnail: decoding straight at the reduced size (what
// the loader does) against decoding the full bitmap and scaling it afterwards; and a load that
// the decoded-image cache answers.

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/ArtworkLoader.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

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
