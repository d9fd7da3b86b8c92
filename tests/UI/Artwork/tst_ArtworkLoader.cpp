/*
 * Tests the artwork loader: how it fetches an image URL through the context's session, the
 * loading, failed and image-changed signals it emits, and the decoded-image cache it fills. The
 * cases cover sending nothing for unusable URLs, the exact request headers, failure kinds,
 * timeouts on a manual clock, redirect rules, many loads and the in-flight byte budget, and loads
 * that are overtaken, cancelled or outlived by their loader. They also cover decode-to-box with
 * reduced pictures, the layered HTTP cache, the app's session settings, oversized bodies, and SVGs
 * that name local files. Each load runs inside a Running that the test waits on, and answer()
 * replies to held server requests by path. crc32() and gzipped() build compressed SVG bodies by
 * hand.
 */
#include "UI/Artwork/ArtworkLoader.h"

#include "Support/FileTrap.h"
#include "Support/ManualClock.h"
#include "Support/Running.h"
#include "Support/TestImages.h"
#include "Support/TestServer.h"
#include "UI/Artwork/LayeredNetworkCache.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

using TestImages::png;

quint32 crc32(const QByteArray &bytes)
{
    // A bitwise CRC, computed as gzip's trailer needs it: it starts at all ones, folds each byte
    // in low bit first, and is inverted at the end.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void appendLittleEndian(QByteArray &bytes, quint32 value, int size)
{
    // Appends the low `size` bytes of value, least significant first: 0x1234 with size 2 appends
    // 0x34, then 0x12.
    for (int i = 0; i < size; ++i)
        bytes.append(char((value >> (8 * i)) & 0xff));
}

// `bytes` as a gzip file of stored (uncompressed) blocks: what a compressed SVG is.
QByteArray gzipped(const QByteArray &bytes)
{
    // The length is given explicitly because the header holds zero bytes that would otherwise end
    // the literal.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // Stored blocks hold at most 65535 bytes, and `offset == 0` makes empty input still write one
    // final, empty block. For 70000 bytes, a 65535-byte block goes out with flag 0, then 4465
    // bytes with flag 1, since 65535 + 65535 ≥ 70000.
    for (qsizetype offset = 0; offset < bytes.size() || offset == 0; offset += 65535) {
        const QByteArray block = bytes.mid(offset, 65535);
        const bool last = offset + 65535 >= bytes.size();
        out.append(char(last ? 1 : 0));
        // The block length, then its one's complement, each as 16 bits little-endian.
        appendLittleEndian(out, quint32(block.size()), 2);
        appendLittleEndian(out, quint32(~block.size() & 0xffff), 2);
        out.append(block);
    }
    // The trailer holds the CRC of the uncompressed bytes, then their size.
    appendLittleEndian(out, crc32(bytes), 4);
    appendLittleEndian(out, quint32(bytes.size()), 4);
    return out;
}

TestServer::Handler image(QSize size, QColor color = Qt::green, HeaderList headers = {})
{
    // A 200 reply carrying a PNG of the given size and colour; the extra headers are used for
    // Cache-Control.
    return TestServer::reply(200, png(size, color), "image/png", headers);
}

} // namespace

class TestArtworkLoader : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void noURLSendsNothing_data();
    void noURLSendsNothing();
    void loads();
    void requestHeaders();
    void fails_data();
    void fails();
    void timesOut();
    void followsRedirectsToHTTPSOnly();
    void manyLoadsAtOnce();
    void largeFilesInFlightStayWithinTheBudget();
    void overtakenLoadNeverShows();
    void overtakenFailureNeverShows();
    void cancelledIsNoFailure();
    void cacheHitSendsNothing();
    void decodesForViewBox();
    void reducedPictureServesSmallerBoxesOnly();
    void cacheKeepsLargerPicture();
    void httpCacheServesAnotherLoader();
    void loaderGoneMidLoad();
    void cacheWeighsBitmaps();
    void appSessionSettings();
    void oversizedFileFailsAndIsNotCached_data();
    void oversizedFileFailsAndIsNotCached();
    void pictureNamingLocalFilesShowsNothing_data();
    void pictureNamingLocalFilesShowsNothing();

private:
    // The clock can be replaced with a ManualClock, so that timeouts are driven by the test.
    std::shared_ptr<ArtworkContext> makeContext(SessionLimits limits = ArtworkContext::sessionLimits(),
                                                Clock &clock = Clock::system());
    void answer(const QString &path, int status, const QByteArray &body);
    static void load(ArtworkLoader &loader, const std::optional<QUrl> &url, CancellationToken token = {});

    std::unique_ptr<TestServer> m_server;
};

void TestArtworkLoader::init()
{
    // A fresh server per test, so request counts never carry over.
    m_server = std::make_unique<TestServer>();
}

std::shared_ptr<ArtworkContext> TestArtworkLoader::makeContext(SessionLimits limits, Clock &clock)
{
    return std::make_shared<ArtworkContext>(m_server->makeSession(limits, clock),
                                            APIConfiguration{m_server->baseURL(), "secret-key"});
}

void TestArtworkLoader::load(ArtworkLoader &loader, const std::optional<QUrl> &url, CancellationToken token)
{
    // Running drives the loader's asynchronous load; the test checks that wait() reports the run
    // as finished.
    Running run(loader.load(url, token));
    QVERIFY(run.wait());
}

// Answers the held request for `path`, whatever order the requests arrived in.
void TestArtworkLoader::answer(const QString &path, int status, const QByteArray &body)
{
    // waiting() lists the requests the server holds unanswered. The one with a matching path is
    // answered, always with a PNG content type, whatever the status.
    for (const auto &exchange : m_server->waiting()) {
        if (exchange->request().path == path)
            return exchange->respond(status, body, {{"Content-Type", "image/png"}});
    }
    QFAIL(qPrintable("no request waits for " + path));
}

void TestArtworkLoader::noURLSendsNothing_data()
{
    QTest::addColumn<QString>("scheme"); // of the base URL
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("direct");    // the path handed to the loader as a URL, unresolved
    QTest::newRow("blank") << "https" << "" << false;
    QTest::newRow("spaces") << "https" << "  " << false;
    // With an http base, the loader sends nothing, even though the route exists.
    QTest::newRow("http base") << "http" << "x.png" << false;
    // %1 becomes the server's port below, giving a plain-http URL to the live server, which must
    // still not be requested.
    QTest::newRow("http URL") << "https" << "http://127.0.0.1:%1/uploads/x.png" << true;
    // A null path stands for no URL at all.
    QTest::newRow("no URL") << "https" << QString() << true;
}

void TestArtworkLoader::noURLSendsNothing()
{
    QFETCH(QString, scheme);
    QFETCH(QString, path);
    QFETCH(bool, direct);
    m_server->route("GET", "/uploads/x.png", image({8, 8}));
    QUrl base = m_server->baseURL();
    base.setScheme(scheme);
    const APIConfiguration configuration{base, "k"};
    if (path.contains("%1"))
        path = path.arg(m_server->port());
    ArtworkLoader loader(makeContext());
    QSignalSpy loading(&loader, &ArtworkLoader::loadingChanged);
    // Direct rows bypass mediaURL: a null path becomes nullopt, and any other path a QUrl taken as
    // is.
    const std::optional<QUrl> url = !direct ? configuration.mediaURL(path)
        : path.isNull()                     ? std::nullopt
                                            : std::optional(QUrl(path));
    load(loader, url);
    QVERIFY(!loader.hasImage());
    QVERIFY(!loader.failed());
    QVERIFY(!loader.loading());
    // Not even one loading flip: the loader never enters the loading state.
    QCOMPARE(loading.count(), 0);
    QVERIFY(m_server->requests().isEmpty());
}

void TestArtworkLoader::loads()
{
    m_server->route("GET", "/uploads/posters/1.png", image({300, 450}));
    auto context = makeContext();
    ArtworkLoader loader(context);
    QSignalSpy loading(&loader, &ArtworkLoader::loadingChanged);
    QSignalSpy changed(&loader, &ArtworkLoader::imageChanged);

    Running run(loader.load(context->configuration().mediaURL("posters/1.png")));
    // loading() is true as soon as load() returns, before the test waits.
    QVERIFY(loader.loading());
    QVERIFY(run.wait());
    QVERIFY(!loader.loading());
    QVERIFY(!loader.failed());
    QCOMPARE(loader.image().size(), QSize(300, 450));
    QCOMPARE(loader.image().pixelColor(10, 10), QColor(Qt::green));
    // Two loadingChanged signals, one on and one off, and one imageChanged for the new image.
    QCOMPARE(loading.count(), 2);
    QCOMPARE(changed.count(), 1);
    // The decoded image was also placed in the context's image cache.
    QCOMPARE(context->images().count(), 1);

    // A new load returns to idle first: the old image goes.
    load(loader, std::nullopt);
    QVERIFY(!loader.hasImage());
    QCOMPARE(changed.count(), 2);
}

void TestArtworkLoader::requestHeaders()
{
    m_server->route("GET", "/uploads/a.png", image({4, 4}));
    auto context = makeContext();
    ArtworkLoader loader(context);
    // A path already under /uploads/, with a query: the server sees the path once and the query
    // unchanged.
    load(loader, context->configuration().mediaURL("/uploads/a.png?v=2"));

    QCOMPARE(m_server->requests().size(), 1);
    const TestServer::Request sent = m_server->requests()[0];
    QCOMPARE(sent.method, QByteArray("GET"));
    QCOMPARE(sent.path, QString("/uploads/a.png"));
    QCOMPARE(sent.query, QString("v=2"));
    QCOMPARE(sent.header("User-Agent"), QByteArray("Mivora-iOS/1.0"));
    // Everything else is what the HTTP layer itself sends: no key, no token, no cookie.
    QStringList names;
    for (const auto &[name, value] : sent.headers)
        names.append(QString::fromLatin1(name).toLower());
    names.sort();
    // The exact sorted set of header names; any header added to image requests makes this fail.
    QCOMPARE(names, QStringList({"accept-encoding", "accept-language", "connection", "host", "user-agent"}));
    QVERIFY(sent.body.isEmpty());
    // request() is static and builds the request's settings; its timeout is 60 s.
    QCOMPARE(ArtworkLoader::request(QUrl("https://h.example/x")).timeout, std::chrono::milliseconds(60'000));
}

void TestArtworkLoader::fails_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    // A 404 fails even with a valid PNG body: the status decides, not the bytes.
    QTest::newRow("404") << 404 << png({8, 8}, Qt::red) << QByteArray("image/png");
    QTest::newRow("500") << 500 << QByteArray("oops") << QByteArray("text/plain");
    // A 200 whose body is not an image fails as well.
    QTest::newRow("html with 200") << 200 << QByteArray("<!doctype html><html><body>Hi</body></html>")
                                   << QByteArray("text/html");
    QTest::newRow("empty with 200") << 200 << QByteArray() << QByteArray("image/png");
    // Status 0 makes the route close the connection without any answer.
    QTest::newRow("connection closed") << 0 << QByteArray() << QByteArray();
}

void TestArtworkLoader::fails()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    m_server->route("GET", "/uploads/x", status == 0 ? TestServer::closeConnection() : TestServer::reply(status, body, contentType));
    auto context = makeContext();
    ArtworkLoader loader(context);
    QSignalSpy failed(&loader, &ArtworkLoader::failedChanged);
    load(loader, context->configuration().mediaURL("x"));
    QVERIFY(loader.failed());
    QVERIFY(!loader.loading());
    QVERIFY(!loader.hasImage());
    // Exactly one failedChanged, and nothing decoded is cached.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(context->images().count(), 0);
}

void TestArtworkLoader::timesOut()
{
    ManualClock clock;
    m_server->route("GET", "/uploads/slow", TestServer::hold());
    auto context = makeContext(ArtworkContext::sessionLimits(), clock);
    ArtworkLoader loader(context);
    Running run(loader.load(context->configuration().mediaURL("slow")));
    QTRY_COMPARE(m_server->requests().size(), 1);
    // After 34 s the load is still running, one second short of the 35 s whole-load limit checked
    // in appSessionSettings.
    clock.advance(std::chrono::seconds(34));
    QVERIFY(!run.isFinished());
    // The 35th second ends the load as a failure.
    clock.advance(std::chrono::seconds(1));
    QVERIFY(run.wait());
    QVERIFY(loader.failed());
    QVERIFY(!loader.loading());
}

void TestArtworkLoader::followsRedirectsToHTTPSOnly()
{
    TestServer media; // another origin, as a CDN would be
    media.route("GET", "/p.png", image({9, 9}));
    // The redirect target uses the other server's default scheme; `plain` is the same URL switched
    // to http.
    m_server->route("GET", "/uploads/cdn", TestServer::redirect(302, media.url("/p.png").toString()));
    QUrl plain = media.url("/p.png");
    plain.setScheme("http");
    m_server->route("GET", "/uploads/plain", TestServer::redirect(302, plain.toString()));
    auto context = makeContext();

    ArtworkLoader loader(context);
    load(loader, context->configuration().mediaURL("cdn"));
    // The cross-origin redirect was followed and its picture decoded.
    QCOMPARE(loader.image().size(), QSize(9, 9));
    QCOMPARE(media.requests().size(), 1);
    // The redirected request still carries the app's User-Agent.
    QCOMPARE(media.requests()[0].header("User-Agent"), QByteArray("Mivora-iOS/1.0"));

    // A redirect to http fails, and the media server sees no second request.
    load(loader, context->configuration().mediaURL("plain"));
    QVERIFY(loader.failed());
    QCOMPARE(media.requests().size(), 1);
}

void TestArtworkLoader::manyLoadsAtOnce()
{
    // Decodes finishing while others start: each load resumes once and ends with its own image.
    QImage picture(900, 1350, QImage::Format_RGB32);
    picture.fill(QColor(5, 199, 186));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(picture);
    auto context = makeContext();
    std::vector<std::unique_ptr<ArtworkLoader>> loaders;
    std::vector<std::unique_ptr<Running<void>>> runs;
    for (int i = 0; i < 24; ++i) {
        m_server->route("GET", QString("/uploads/%1.jpg").arg(i), TestServer::reply(200, jpeg, "image/jpeg"));
        loaders.push_back(std::make_unique<ArtworkLoader>(context));
        // All 24 loads start before any is awaited, so they run at once on one context.
        runs.push_back(std::make_unique<Running<void>>(loaders.back()->load(context->configuration().mediaURL(QString("%1.jpg").arg(i)))));
    }
    for (const auto &run : runs)
        QVERIFY(run->wait());
    for (const auto &loader : loaders)
        QCOMPARE(loader->image().size(), QSize(800, 1200));
    // 24 bitmaps of 3.84 MB each exceed the 64 MiB cap: the cache keeps what fits.
    const qsizetype each = ImageCache::cost(loaders[0]->image());
    // 67,108,864 / 3,840,000 is 17 with integer division, so 17 bitmaps stay; 18 would need
    // 69,120,000.
    QCOMPARE(context->images().count(), ArtworkContext::imageCostLimit / each);
    QVERIFY(context->images().totalCost() <= ArtworkContext::imageCostLimit);
}

void TestArtworkLoader::largeFilesInFlightStayWithinTheBudget()
{
    // Posters inside files of 12 MiB, as many as go to one host at once: each host sends half
    // its file, and the rest once every request is in. The files wait for room instead of all
    // being held, and each still shows.
    constexpr int kLoads = 6;
    // A 60×90 PNG followed by 12 MiB of zero bytes; the picture at the front is what each load
    // must still show.
    const QByteArray file = png({60, 90}, Qt::green) + QByteArray(12 * 1024 * 1024, '\0');
    // A precondition: six whole files exceed both limits together, so they cannot all be held at
    // once.
    QVERIFY(kLoads * file.size() > ArtworkContext::bodyBudgetBytes + ArtworkContext::maxImageBytes);
    // Shared by every copy of the handler, so the request that completes the set of six can see
    // all of them.
    auto started = std::make_shared<QList<std::shared_ptr<TestServer::Exchange>>>();
    for (int i = 0; i < kLoads; ++i) {
        // Each request gets its headers and the first half of its file at once. The sixth to
        // arrive sends every second half, then clears the list.
        m_server->route("GET", QString("/uploads/big%1.png").arg(i), [=](const std::shared_ptr<TestServer::Exchange> &exchange) {
            exchange->writeHead(200, {{"Content-Type", "image/png"}, {"Content-Length", QByteArray::number(file.size())}});
            exchange->writeBody(file.left(file.size() / 2));
            started->append(exchange);
            if (started->size() < kLoads)
                return;
            for (const auto &each : std::as_const(*started))
                each->writeBody(file.mid(file.size() / 2));
            started->clear();
        });
    }
    auto context = makeContext();
    const std::shared_ptr<ByteBudget> budget = context->session().bodyBudget();
    QVERIFY(budget);
    std::vector<std::unique_ptr<ArtworkLoader>> loaders;
    std::vector<std::unique_ptr<Running<void>>> runs;
    for (int i = 0; i < kLoads; ++i) {
        loaders.push_back(std::make_unique<ArtworkLoader>(context));
        runs.push_back(std::make_unique<Running<void>>(loaders.back()->load(context->configuration().mediaURL(QString("big%1.png").arg(i)))));
    }
    for (const auto &run : runs)
        QVERIFY(run->wait());
    for (const auto &loader : loaders)
        QCOMPARE(loader->image().size(), QSize(60, 90));
    // The peak never exceeds the budget, yet at some point it held at least one whole file, and
    // everything was released at the end.
    QVERIFY2(budget->peak() <= ArtworkContext::bodyBudgetBytes, qPrintable(QString::number(budget->peak())));
    QVERIFY(budget->peak() >= file.size());
    QCOMPARE(budget->held(), 0);
}

void TestArtworkLoader::overtakenLoadNeverShows()
{
    m_server->route("GET", "/uploads/first", TestServer::hold());
    m_server->route("GET", "/uploads/second", image({20, 30}, Qt::blue));
    auto context = makeContext();
    ArtworkLoader loader(context);
    const auto first = context->configuration().mediaURL("first");
    Running slow(loader.load(first));
    // Waits until the first request is held, so it really is in flight when the second load
    // starts.
    QTRY_COMPARE(m_server->waiting().size(), 1);

    load(loader, context->configuration().mediaURL("second"));
    QCOMPARE(loader.image().size(), QSize(20, 30));

    // The spies are made only now, so they count only what the late answer causes.
    QSignalSpy changed(&loader, &ArtworkLoader::imageChanged);
    QSignalSpy loading(&loader, &ArtworkLoader::loadingChanged);
    // The late answer is a different size and colour, so any trace of it would show in the image's
    // size.
    m_server->waiting()[0]->respond(200, png({40, 60}, Qt::red), {{"Content-Type", "image/png"}});
    QVERIFY(slow.wait());
    QCOMPARE(loader.image().size(), QSize(20, 30));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(loading.count(), 0);
    // Still decoded and kept for whoever shows it next.
    QVERIFY(first);
    // Still decoded into the shared cache under the first URL.
    QCOMPARE(context->images().image(*first)->size(), QSize(40, 60));
}

void TestArtworkLoader::overtakenFailureNeverShows()
{
    m_server->route("GET", "/uploads/first", TestServer::hold());
    m_server->route("GET", "/uploads/second", TestServer::hold());
    auto context = makeContext();
    ArtworkLoader loader(context);
    Running first(loader.load(context->configuration().mediaURL("first")));
    // The second load starts while the first is still pending; both requests are then held.
    Running second(loader.load(context->configuration().mediaURL("second")));
    QTRY_COMPARE(m_server->waiting().size(), 2);

    // The older load's 404 neither marks the loader failed nor ends its loading, since a newer
    // load is running.
    answer("/uploads/first", 404, "no");
    QVERIFY(first.wait());
    QVERIFY(!loader.failed());
    QVERIFY(loader.loading()); // the newer load is still running

    answer("/uploads/second", 200, png({5, 5}, Qt::blue));
    QVERIFY(second.wait());
    QVERIFY(loader.hasImage());
    QVERIFY(!loader.loading());
}

void TestArtworkLoader::cancelledIsNoFailure()
{
    m_server->route("GET", "/uploads/slow", TestServer::hold());
    auto context = makeContext();
    ArtworkLoader loader(context);
    CancellationToken token;
    Running run(loader.load(context->configuration().mediaURL("slow"), token));
    QTRY_COMPARE(m_server->requests().size(), 1);
    // Cancelling ends the run without failure, and the server sees its connection close.
    token.cancel();
    QVERIFY(run.wait());
    QVERIFY(!loader.failed());
    QVERIFY(!loader.loading());
    QVERIFY(!loader.hasImage());
    QTRY_VERIFY(m_server->requests()[0].connectionClosed);
}

void TestArtworkLoader::cacheHitSendsNothing()
{
    m_server->route("GET", "/uploads/p.png", image({30, 30}));
    auto context = makeContext();
    const auto url = context->configuration().mediaURL("p.png");
    ArtworkLoader first(context);
    load(first, url);
    QCOMPARE(m_server->requests().size(), 1);

    ArtworkLoader second(context);
    QSignalSpy loading(&second, &ArtworkLoader::loadingChanged);
    Running run(second.load(url));
    // Finished right after load() returns: a cached image is delivered synchronously.
    QVERIFY(run.isFinished()); // at once, no loading flicker
    QCOMPARE(loading.count(), 0);
    QCOMPARE(second.image().size(), QSize(30, 30));
    // The same cacheKey means the very image from the cache, not a new decode.
    QCOMPARE(second.image().cacheKey(), first.image().cacheKey());
    QCOMPARE(m_server->requests().size(), 1);
}

void TestArtworkLoader::decodesForViewBox()
{
    m_server->route("GET", "/uploads/p.png", image({300, 450}));
    auto context = makeContext();
    const auto url = context->configuration().mediaURL("p.png");
    ArtworkLoader loader(context);
    // The box is asked once the bytes are in: the view may have been laid out meanwhile.
    QSize box;
    // The box callback is read only once the bytes are in, so setting box after load() still
    // applies: 300×450 decodes to 100×150.
    Running run(loader.load(url, {}, [&box] { return box; }));
    box = QSize(100, 150);
    QVERIFY(run.wait());
    QCOMPARE(loader.image().size(), QSize(100, 150));
    QCOMPARE(loader.image().pixelColor(50, 75), QColor(Qt::green));
    QVERIFY(loader.imageReduced());
    QCOMPARE(context->images().image(*url)->size(), QSize(100, 150));

    // A box as large as the picture keeps it whole.
    ArtworkLoader whole(makeContext());
    Running full(whole.load(url, {}, [] { return QSize(600, 600); }));
    QVERIFY(full.wait());
    QCOMPARE(whole.image().size(), QSize(300, 450));
    QVERIFY(!whole.imageReduced());
}

void TestArtworkLoader::reducedPictureServesSmallerBoxesOnly()
{
    m_server->route("GET", "/uploads/p.png", image({300, 450}));
    auto context = makeContext();
    const auto url = context->configuration().mediaURL("p.png");
    ArtworkLoader first(context);
    Running small(first.load(url, {}, [] { return QSize(100, 150); }));
    QVERIFY(small.wait());
    QCOMPARE(m_server->requests().size(), 1);

    // A smaller box (or one not known yet) shows the cached picture at once.
    for (const QSize box : {QSize(50, 75), QSize()}) {
        ArtworkLoader other(context);
        Running run(other.load(url, {}, [box] { return box; }));
        QVERIFY(run.isFinished());
        QCOMPARE(other.image().cacheKey(), first.image().cacheKey());
        QVERIFY(other.imageReduced());
    }
    QCOMPARE(m_server->requests().size(), 1);

    // A larger one decodes anew, and its picture takes the cached one's place.
    ArtworkLoader larger(context);
    Running run(larger.load(url, {}, [] { return QSize(200, 300); }));
    // Not finished at once: the cached 100×150 picture cannot serve 200×300, so a second request
    // goes out.
    QVERIFY(!run.isFinished());
    QVERIFY(run.wait());
    QCOMPARE(larger.image().size(), QSize(200, 300));
    QCOMPARE(m_server->requests().size(), 2);
    QCOMPARE(context->images().image(*url)->size(), QSize(200, 300));
}

void TestArtworkLoader::cacheKeepsLargerPicture()
{
    // A cost limit of 1,000,000; the 200×300 ARGB image costs 240,000, so it fits.
    ImageCache cache(1'000'000);
    const QUrl url("https://h.example/p");
    const QImage large(200, 300, QImage::Format_ARGB32);
    const QImage small(100, 150, QImage::Format_ARGB32);
    // insert() returns the image that is kept; the true argument marks the picture as reduced.
    QCOMPARE(cache.insert(url, large, true).cacheKey(), large.cacheKey());
    // The smaller one is not kept: whoever decoded it shows the cached one.
    QCOMPARE(cache.insert(url, small, true).cacheKey(), large.cacheKey());
    QCOMPARE(cache.image(url)->cacheKey(), large.cacheKey());
    QCOMPARE(cache.count(), 1);
    bool reduced = false;
    // A reduced picture serves boxes no larger than itself: 200×300 fits exactly, and `reduced` is
    // set.
    QVERIFY(cache.image(url, QSize(200, 300), reduced));
    QVERIFY(reduced);
    // One pixel wider is refused.
    QVERIFY(!cache.image(url, QSize(201, 300), reduced));
    // A picture not reduced serves any box: it is all there is.
    cache.insert(QUrl("https://h.example/q"), small);
    QVERIFY(cache.image(QUrl("https://h.example/q"), QSize(400, 600), reduced));
    QVERIFY(!reduced);
}

void TestArtworkLoader::httpCacheServesAnotherLoader()
{
    QTemporaryDir folder;
    m_server->route("GET", "/uploads/c.png", image({12, 12}, Qt::green, {{"Cache-Control", "max-age=3600"}}));
    auto session = m_server->makeSession(ArtworkContext::sessionLimits());
    // Both contexts below share this session and its layered cache, but each has its own decoded
    // cache.
    session->setCache(new LayeredNetworkCache(folder.path(), ArtworkContext::memoryCacheLimit, ArtworkContext::diskCacheLimit));
    const APIConfiguration configuration{m_server->baseURL(), "k"};
    auto one = std::make_shared<ArtworkContext>(session, configuration);
    auto other = std::make_shared<ArtworkContext>(session, configuration); // same bytes, no decoded cache

    ArtworkLoader first(one);
    load(first, configuration.mediaURL("c.png"));
    auto *cache = qobject_cast<LayeredNetworkCache *>(session->manager()->cache());
    // After the first load the HTTP cache's memory tier holds the reply.
    QVERIFY(cache->memorySize() > 0);
    ArtworkLoader second(other);
    load(second, configuration.mediaURL("c.png"));
    QCOMPARE(second.image().size(), QSize(12, 12));
    // The second context decoded the bytes from the HTTP cache: the server still saw one request.
    QCOMPARE(m_server->requests().size(), 1);
}

void TestArtworkLoader::loaderGoneMidLoad()
{
    m_server->route("GET", "/uploads/slow", TestServer::hold());
    auto context = makeContext();
    auto loader = std::make_unique<ArtworkLoader>(context);
    const auto url = context->configuration().mediaURL("slow");
    Running run(loader->load(url));
    QTRY_COMPARE(m_server->waiting().size(), 1);
    // The loader is destroyed while its request is held; the run must still finish once the answer
    // comes.
    loader.reset();
    m_server->waiting()[0]->respond(200, png({7, 7}, Qt::red), {{"Content-Type", "image/png"}});
    QVERIFY(run.wait());
    // The orphaned load still put its decoded image in the context's cache.
    QVERIFY(context->images().image(*url));
}

void TestArtworkLoader::cacheWeighsBitmaps()
{
    QImage image(100, 50, QImage::Format_ARGB32);
    // The cost is width × 4 bytes × height: 100 × 4 × 50 = 20,000.
    QCOMPARE(ImageCache::cost(image), 100 * 4 * 50);

    // Room for exactly three such images.
    ImageCache cache(3 * 20'000);
    for (int i = 0; i < 4; ++i)
        cache.insert(QUrl(QString("https://h.example/%1").arg(i)), image);
    // The fourth insert evicted the first one, keeping the cost at 60,000.
    QCOMPARE(cache.count(), 3);
    QCOMPARE(cache.totalCost(), 3 * 20'000);
    QVERIFY(!cache.image(QUrl("https://h.example/0")));
    QVERIFY(cache.image(QUrl("https://h.example/3")));
    // A bitmap above the whole limit is simply not kept.
    cache.insert(QUrl("https://h.example/big"), QImage(200, 200, QImage::Format_ARGB32));
    QVERIFY(!cache.image(QUrl("https://h.example/big")));
}

void TestArtworkLoader::appSessionSettings()
{
    QTemporaryDir folder;
    const auto context = ArtworkContext::make(APIConfiguration{QUrl("https://h.example/"), "k"}, folder.path());
    // 67,108,864 bytes is 64 MiB.
    QCOMPARE(context->images().costLimit(), 67'108'864);
    const SessionLimits &limits = context->session().limits();
    QCOMPARE(limits.inactivity, std::chrono::milliseconds(15'000));
    QCOMPARE(limits.wholeLoad, std::chrono::milliseconds(35'000));
    QCOMPARE(limits.redirects, RedirectRule::AnyHTTPS);
    // A 32 MiB cap on a reply body.
    QCOMPARE(limits.maxReplyBytes, 32 * 1024 * 1024);
    auto *cache = qobject_cast<LayeredNetworkCache *>(context->session().manager()->cache());
    QVERIFY(cache);
    // 8 MiB of memory tier and 128 MiB of disk tier, with the disk tier inside the given folder.
    QCOMPARE(cache->memoryLimit(), 8'388'608);
    QCOMPARE(cache->diskLimit(), 134'217'728);
    QVERIFY(cache->directory().startsWith(folder.path()));
}

void TestArtworkLoader::oversizedFileFailsAndIsNotCached_data()
{
    QTest::addColumn<bool>("declared");
    QTest::newRow("declared length") << true;
    QTest::newRow("chunked") << false;
}

void TestArtworkLoader::oversizedFileFailsAndIsNotCached()
{
    // A real picture padded past the image limit, cacheable for an hour: it fails like any
    // broken file, and neither tier of the HTTP cache keeps any of it.
    QFETCH(bool, declared);
    // The zeros alone equal maxImageBytes, so the whole body exceeds the limit by the PNG's size.
    const QByteArray bytes = png({16, 16}, Qt::green) + QByteArray(ArtworkContext::maxImageBytes, '\0');
    m_server->route("GET", "/uploads/huge.png", [=](const std::shared_ptr<TestServer::Exchange> &exchange) {
        const HeaderList headers{{"Content-Type", "image/png"}, {"Cache-Control", "max-age=3600"}};
        // respond() sends the body in one go, with its length declared.
        if (declared)
            return exchange->respond(200, bytes, headers);
        // The chunked row writes its own framing: a hex size line, 1 MiB of data and CRLF, then
        // the final zero chunk.
        exchange->writeHead(200, headers + HeaderList{{"Transfer-Encoding", "chunked"}});
        for (qsizetype offset = 0; offset < bytes.size(); offset += 1024 * 1024) {
            const QByteArray piece = bytes.mid(offset, 1024 * 1024);
            exchange->writeBody(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        }
        exchange->writeBody("0\r\n\r\n");
    });
    QTemporaryDir folder;
    auto session = m_server->makeSession(ArtworkContext::sessionLimits());
    auto *cache = new LayeredNetworkCache(folder.path(), ArtworkContext::memoryCacheLimit, ArtworkContext::diskCacheLimit);
    session->setCache(cache);
    auto context = std::make_shared<ArtworkContext>(session, APIConfiguration{m_server->baseURL(), "k"});
    const auto url = context->configuration().mediaURL("huge.png");

    ArtworkLoader loader(context);
    load(loader, url);
    QVERIFY(loader.failed());
    QVERIFY(!loader.hasImage());
    QVERIFY(!context->images().image(*url));
    // Neither the memory nor the disk tier holds anything, and the cache has no entry for the URL.
    QCOMPARE(cache->memorySize(), 0);
    QCOMPARE(cache->cacheSize(), 0);
    const std::unique_ptr<QIODevice> stored(cache->data(*url));
    QVERIFY(!stored);

    // Nothing was kept, so the next look asks again.
    load(loader, url);
    QVERIFY(loader.failed());
    QCOMPARE(m_server->requests().size(), 2);
}

void TestArtworkLoader::pictureNamingLocalFilesShowsNothing_data()
{
    QTest::addColumn<QString>("path");        // where the picture is served
    QTest::addColumn<QByteArray>("mime");     // the type it is served as
    QTest::addColumn<bool>("compressed");     // as a gzip-compressed SVG
    QTest::newRow("SVG poster") << "/uploads/posters/7.svg" << QByteArray("image/svg+xml") << false;
    QTest::newRow("SVG attachment sent as photo.png") << "/uploads/chat/photo.png" << QByteArray("image/png") << false;
    QTest::newRow("compressed SVG poster") << "/uploads/posters/7.svgz" << QByteArray("image/svg+xml") << true;
}

void TestArtworkLoader::pictureNamingLocalFilesShowsNothing()
{
    // The picture names a local PNG, then a FIFO nobody writes to: a reader of either would draw
    // it or hang on it.
    QFETCH(QString, path);
    QFETCH(QByteArray, mime);
    QFETCH(bool, compressed);
    QTemporaryDir folder;
    QFile local(folder.filePath("private.png"));
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write(png({64, 64}, Qt::red));
    local.close();
    // A FIFO nobody writes to; opened() tells whether anything opened it.
    FileTrap trap;
    QVERIFY(trap.isValid());
    // An SVG whose content names the local PNG and the FIFO by path.
    const QByteArray svg = TestImages::svgNaming({local.fileName(), trap.path()});
    m_server->route("GET", path, TestServer::reply(200, compressed ? gzipped(svg) : svg, mime));
    auto context = makeContext();
    ArtworkLoader loader(context);
    Running run(loader.load(context->configuration().mediaURL(path)));
    // `ended` is kept and checked only after the trap, so a load stuck on opening the FIFO fails
    // on the trap check.
    const bool ended = run.wait();
    QVERIFY(!trap.opened());
    QVERIFY(ended);
    QVERIFY(loader.failed());
    QVERIFY(!loader.hasImage());
    // Nothing is decoded into the cache.
    QCOMPARE(context->images().count(), 0);
}

// Creates a QCoreApplication: these tests make no window.
QTEST_GUILESS_MAIN(TestArtworkLoader)
#include "tst_ArtworkLoader.moc"
