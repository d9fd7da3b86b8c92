// A 3000 x 4500 JPEG poster made into a thumbnail: decoding straight at the reduced size (what
// the loader does) against decoding the full bitmap and scaling it afterwards; a load that the
// decoded-image cache answers; and JPEGs of a few hundred bytes declaring a progressive
// picture, with the peak resident size one decode reaches above the process's size before it
// (peak_above_baseline_MiB; the goal is under 64: under_64MiB 1) and whether the slowest decode
// took under a second (under_1s 1):
//   BM_DeclaredProgressiveDecode/0   10000 x 12000 in CMYK (refused)
//   BM_DeclaredProgressiveDecode/1   4000 x 3000 in colour at half-size chroma (decoded)
// The files a hostile host serves, each into a poster's box of 150 x 225 (all refused), with the
// same counters:
//   BM_HostilePictureDecode/0..4     interlaced PNG of 1 bit and in RGBA (6900 x 6900), GIF of a
//                                    7000 x 7000 screen, RLE8 BMP (6300 x 6300), lossless WebP
//                                    (6320 x 6320)
//   BM_HostilePictureDecode/5, /6    progressive JPEG of 2504 x 2512 in 20 000 and 100 000 scans
// And an ordinary poster on the app's picture pool and its helpers queued behind four of the
// JPEGs of 100 000 scans (goal: within twice its time alone, within_2x 1):
//   BM_PosterBehindHostilePictures
// Pictures decoded in helper processes against the same in this process:
//   BM_EightyPosters/0, /1           80 posters of 600 x 900 side by side on the picture pool, in
//                                    this process and through the helpers (ratio: goal <= 1.15),
//                                    the helpers kept from the round before (/0) or only the first
//                                    of them, as after a quiet spell (/1, the others starting as
//                                    the posters wait); then each idle helper's own memory
//                                    (private and PSS, MiB; goal <= 4)
//   BM_HostilePictureInHelpers/0..4  PNG of 200 compressed texts of 1 MB, top-down BMP of 6900 x
//                                    6900, JPEG of 50 000 empty APP1 segments, animated WebP of
//                                    600 000 frames, progressive JPEG of 100 scans: this process's
//                                    peak above its size before (goal: +0 beyond the thumbnail),
//                                    and whether the picture was refused
//   BM_JPEGHeaderWalk                the frame and scan count of the 3000 x 4500 poster's JPEG

#include "UI/Artwork/ArtworkDecoder.h"
#include "UI/Artwork/ArtworkLoader.h"
#include "UI/Artwork/PictureHelpers.h"
#include "UI/Artwork/PictureWork.h"

#include "HostilePictures.h"
#include "Support/ManualClock.h"
#include "Support/ResidentMemory.h"
#include "Support/TestImages.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QImageReader>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <vector>

namespace {

// A poster-like picture of `size`: a gradient with shapes and noise, so the JPEG is not
// trivially small.
QByteArray posterJPEGOf(QSize size)
{
    const int width = size.width();
    const int height = size.height();
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(5, 199, 186));
    gradient.setColorAt(0.5, QColor(59, 140, 255));
    gradient.setColorAt(1, QColor(255, 69, 140));
    painter.fillRect(image.rect(), gradient);
    QRandomGenerator random(7);
    for (int i = 0; i < 400; ++i) {
        painter.setBrush(QColor::fromRgb(random.generate() | 0xff000000));
        painter.setPen(Qt::NoPen);
        const int x = random.bounded(width);
        const int y = random.bounded(height);
        const int w = (40 + random.bounded(400)) * width / 3000;
        const int h = (40 + random.bounded(400)) * width / 3000;
        painter.drawEllipse(x, y, w, h);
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
}

const QByteArray &posterJPEG()
{
    static const QByteArray bytes = posterJPEGOf({3000, 4500});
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

// Decodes `bytes` into `cover` once an iteration, and reports the worst peak resident size a
// decode reached above the process's size before it.
void measureDecodes(benchmark::State &state, const QByteArray &bytes, QSize cover = {})
{
    double worstMiB = 0;
    double slowestSeconds = 0;
    bool decoded = false;
    for (auto _ : state) {
        state.PauseTiming();
        if (!ResidentMemory::resetPeak())
            return state.SkipWithError("the peak resident size cannot be reset here");
        const qint64 baseline = ResidentMemory::bytes();
        state.ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        bool reduced = false;
        const std::optional<QImage> image = ArtworkDecoder::thumbnail(bytes, cover, reduced);
        benchmark::DoNotOptimize(image);
        state.PauseTiming();
        slowestSeconds = std::max(slowestSeconds, timer.nsecsElapsed() / 1e9);
        worstMiB = std::max(worstMiB, double(ResidentMemory::peakSinceReset() - baseline) / (1024.0 * 1024.0));
        decoded = decoded || image.has_value();
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = double(bytes.size());
    state.counters["peak_above_baseline_MiB"] = worstMiB;
    state.counters["decoded"] = decoded ? 1 : 0;
    state.counters["under_64MiB"] = worstMiB < 64 ? 1 : 0;
    state.counters["under_1s"] = slowestSeconds < 1 ? 1 : 0;
}

void BM_DeclaredProgressiveDecode(benchmark::State &state)
{
    measureDecodes(state, state.range(0) == 0
                              ? TestImages::jpegDeclaring({10000, 12000}, {0x11, 0x11, 0x11, 0x11}, true)
                              : TestImages::jpegDeclaring({4000, 3000}, {0x22, 0x11, 0x11}, true));
}

// The files a hostile host serves as posters, each decoded into a poster's box (refused).
QByteArray hostilePicture(int which)
{
    using namespace HostilePictures;
    switch (which) {
    case 0: return blankPNG({6900, 6900}, PNGPixels::Grey1, true);
    case 1: return blankPNG({6900, 6900}, PNGPixels::RGBA8, true);
    case 2: return gifWithScreen({7000, 7000});
    case 3: return rleBMP({6300, 6300});
    case 4: return losslessWebP({6320, 6320});
    case 5: return manyScanJPEG({2504, 2512}, 20'000);
    default: return manyScanJPEG({2504, 2512}, 100'000);
    }
}

void BM_HostilePictureDecode(benchmark::State &state)
{
    measureDecodes(state, hostilePicture(int(state.range(0))), QSize(150, 225));
}

// `bytes` decoded into a poster's box on the app's picture pool, through the helpers or in this
// process; whether it gave a picture.
QCoro::Task<bool> pooledDecode(QByteArray bytes, bool inHelpers)
{
    PictureWork<bool> decode(
        [bytes, inHelpers] {
            if (inHelpers)
                return PictureHelpers::decode(bytes, QSize(150, 225)).has_value();
            bool reduced = false;
            return ArtworkDecoder::thumbnail(bytes, QSize(150, 225), reduced).has_value();
        },
        ArtworkDecoder::maxDecodeTime);
    const std::optional<bool> decoded = co_await decode;
    co_return decoded.value_or(false);
}

// An ordinary 600 x 900 poster decoded on the app's picture pool, alone and queued behind four
// hostile files (the JPEGs of 100 000 scans): the mean of each over the iterations, and whether
// the queued one took within twice the time alone.
void BM_PosterBehindHostilePictures(benchmark::State &state)
{
    const QByteArray poster = posterJPEGOf({600, 900});
    const QByteArray hostile = hostilePicture(6);
    const auto decoding = [](QByteArray bytes) { return pooledDecode(std::move(bytes), true); };
    const auto posterSeconds = [&](int behind) {
        std::vector<QCoro::Task<bool>> queued;
        for (int each = 0; each < behind; ++each)
            queued.push_back(decoding(hostile));
        QElapsedTimer timer;
        timer.start();
        const bool loaded = QCoro::waitFor(decoding(poster));
        const double seconds = timer.nsecsElapsed() / 1e9;
        for (QCoro::Task<bool> &each : queued)
            QCoro::waitFor(each);
        return loaded ? seconds : -1.0;
    };
    double alone = 0;
    double behind = 0;
    for (auto _ : state) {
        const double once = posterSeconds(0);
        const double queued = posterSeconds(4);
        if (once < 0 || queued < 0)
            return state.SkipWithError("the poster did not load");
        alone += once;
        behind += queued;
        state.SetIterationTime(queued);
    }
    const double runs = double(state.iterations());
    state.counters["alone_ms"] = alone / runs * 1000;
    state.counters["behind_four_ms"] = behind / runs * 1000;
    state.counters["within_2x"] = behind < 2 * alone ? 1 : 0;
}

// The first helper started and idle, as the app has it once its first frame is shown.
bool helpersReady()
{
    PictureWorkers::startHelpers();
    QElapsedTimer waited;
    waited.start();
    while (PictureHelpers::running().isEmpty() && waited.elapsed() < 30000)
        QThread::msleep(5);
    return !PictureHelpers::running().isEmpty();
}

// A value of /proc/PID/smaps_rollup, in MiB.
double rollupMiB(pid_t pid, const QByteArray &key)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

void BM_EightyPosters(benchmark::State &state)
{
    if (!helpersReady())
        return state.SkipWithError("the picture helpers did not start");
    const bool fromOne = state.range(0) == 1;
    // The quiet spell on a clock of this bench's, passed on purpose between the rounds.
    ManualClock quiet;
    PictureHelpers::setQuietSpell(quiet, std::chrono::seconds(1));
    const auto quietSpell = [&quiet] {
        QCoreApplication::processEvents();
        quiet.advance(std::chrono::seconds(1));
    };
    const QByteArray poster = posterJPEGOf({600, 900});
    const auto decodeAll = [&poster](bool inHelpers) {
        std::vector<QCoro::Task<bool>> posters;
        QElapsedTimer timer;
        timer.start();
        for (int each = 0; each < 80; ++each)
            posters.push_back(pooledDecode(poster, inHelpers));
        bool all = true;
        for (QCoro::Task<bool> &each : posters)
            all = QCoro::waitFor(each) && all;
        return all ? timer.nsecsElapsed() / 1e9 : -1.0;
    };
    double inProcess = 0;
    double inHelpers = 0;
    double startedMost = 0;
    for (auto _ : state) {
        const double here = decodeAll(false);
        if (fromOne)
            quietSpell();
        const double there = decodeAll(true);
        startedMost = std::max(startedMost, double(PictureHelpers::running().size()));
        if (here < 0 || there < 0)
            return state.SkipWithError("a poster did not decode");
        inProcess += here;
        inHelpers += there;
        state.SetIterationTime(there);
    }
    const double runs = double(state.iterations());
    state.counters["in_process_ms"] = inProcess / runs * 1000;
    state.counters["helpers_ms"] = inHelpers / runs * 1000;
    state.counters["ratio"] = inHelpers / inProcess;
    QThread::sleep(1);
    double privateMiB = 0;
    double proportionalMiB = 0;
    for (const pid_t helper : PictureHelpers::running()) {
        privateMiB = std::max(privateMiB, rollupMiB(helper, "Private_Clean:") + rollupMiB(helper, "Private_Dirty:"));
        proportionalMiB = std::max(proportionalMiB, rollupMiB(helper, "Pss:"));
    }
    state.counters["idle_helper_private_MiB"] = privateMiB;
    state.counters["idle_helper_PSS_MiB"] = proportionalMiB;
    state.counters["helpers"] = startedMost;
    quietSpell();
    PictureHelpers::setQuietSpell(Clock::system(), PictureHelpers::kQuietSpell);
}

QByteArray hostileForHelpers(int which)
{
    using namespace HostilePictures;
    switch (which) {
    case 0: return textChunkPNG(200, 1'000'000);
    case 1: return topDownBMP({6900, 6900});
    case 2: return manyMarkerJPEG(posterJPEGOf({600, 900}), 50'000);
    case 3: return manyFrameWebP(600'000);
    default: return manyScanJPEG({2504, 2512}, 100);
    }
}

void BM_HostilePictureInHelpers(benchmark::State &state)
{
    if (!helpersReady())
        return state.SkipWithError("the picture helpers did not start");
    const QByteArray bytes = hostileForHelpers(int(state.range(0)));
    double worstMiB = 0;
    bool refused = true;
    static char run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Bytes of their own each time: the helpers remember what they refused by its bytes.
        QByteArray copy = bytes;
        copy.append(++run);
        if (!ResidentMemory::resetPeak())
            return state.SkipWithError("the peak resident size cannot be reset here");
        const qint64 baseline = ResidentMemory::bytes();
        state.ResumeTiming();
        const std::optional<PictureHelpers::Decoded> made = PictureHelpers::decode(copy, QSize(150, 225));
        state.PauseTiming();
        refused = refused && !made;
        worstMiB = std::max(worstMiB, double(ResidentMemory::peakSinceReset() - baseline) / (1024.0 * 1024.0));
        state.ResumeTiming();
    }
    state.counters["file_bytes"] = double(bytes.size());
    state.counters["app_peak_above_baseline_MiB"] = worstMiB;
    state.counters["refused"] = refused ? 1 : 0;
}

void BM_JPEGHeaderWalk(benchmark::State &state)
{
    const QByteArray &bytes = posterJPEG();
    for (auto _ : state) {
        const std::optional<ArtworkDecoder::JPEGFrame> frame = ArtworkDecoder::jpegFrame(bytes);
        if (!frame)
            state.SkipWithError("no frame");
        benchmark::DoNotOptimize(frame);
    }
    state.counters["jpeg_bytes"] = double(bytes.size());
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
BENCHMARK(BM_HostilePictureDecode)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PosterBehindHostilePictures)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_EightyPosters)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HostilePictureInHelpers)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JPEGHeaderWalk)->Unit(benchmark::kMicrosecond);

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
