// The catalog's grid against plain Qt Quick views over the same rows, in one run:
//   Scroll/catalog     the catalog screen scrolled top to bottom through every title, loading its
//                      pages and posters from an HTTPS server on its own thread as it goes
//   Scroll/plainGrid   a GridView of the same cells, plain delegates (a rectangle, two texts)
//   Scroll/plainList   a ListView of the same rows and row height, plain delegates
//   Cards/catalog      100 catalog cards made at once, then their first frame
//   Cards/plain        100 plain cards of the same size
// Counters: frame times (p50, p95, p99, worst, frames over 16.7 ms) and, for cards, the time to
// make one card (card_ms; card_cpu_ms the GUI thread's processor time for it, card_faults the
// pages it touched first) and the first frame with all of them. Run it in a real window with OpenGL:
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" bench_CatalogScroll --benchmark_repetitions=3
//       --benchmark_enable_random_interleaving=true        (one command line)
//
// MIVORA_BENCH_TITLES (default 5000) sets the number of titles; MIVORA_BENCH_CARD replaces the
// catalog card of Cards/catalog with other QML (to weigh a card's parts), MIVORA_BENCH_IMPORTS
// adds import lines before it (such as "import QtQuick.Templates as T"); MIVORA_BENCH_LONG
// prints each frame over 50 ms (beside QV4_MM_STATS=1, it tells collections from other work).

#include "Data/AppStore.h"
#include "Features/Catalog/CatalogModel.h"
#include "Support/MemoryKeychain.h"
#include "Support/TestImages.h"
#include "Support/TestServer.h"
#include "UI/Artwork/ArtworkItem.h"
#include "UI/Artwork/SymbolImageProvider.h"
#include "UI/Screens/AppEnvironment.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <memory>

Q_IMPORT_QML_PLUGIN(Mivora_UIPlugin)
Q_IMPORT_QML_PLUGIN(Mivora_FeaturesPlugin)

namespace {

int titleCount()
{
    bool ok = false;
    const int count = qEnvironmentVariableIntValue("MIVORA_BENCH_TITLES", &ok);
    return ok && count > 0 ? count : 5000;
}

QByteArray animeJSON(qint64 id)
{
    return QStringLiteral(R"({"id":%1,"title_ru":"Тайтл номер %1 с длинным названием","year":2024,"type":"tv",)"
                          R"("rating":%2,"poster":"/uploads/poster-%1.jpg"})")
        .arg(id)
        .arg(5 + double(id % 50) / 10)
        .toUtf8();
}

// A distinct poster per title, as the service sends them (JPEG, 300×450).
QByteArray posterJPEG(qint64 id)
{
    QImage image(300, 450, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(int(id * 37 % 360), 160, 200));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 40));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(id));
    painter.end();
    return TestImages::encoded(image, "jpeg");
}

// The service on a thread of its own, so that its TLS work stays off the measured GUI thread.
class ServerThread
{
public:
    explicit ServerThread(int titles) : m_titles(titles)
    {
        m_thread.reset(QThread::create([this] { run(); }));
        m_thread->start();
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_server != nullptr; });
    }
    ~ServerThread()
    {
        m_thread->quit();
        m_thread->wait();
    }
    APIConfiguration configuration() const { return {m_server->baseURL(), QStringLiteral("key")}; }
    std::shared_ptr<ServiceSession> session(SessionLimits limits = {}) const { return m_server->makeSession(limits); }

private:
    void run()
    {
        TestServer server;
        const int pages = (m_titles + CatalogModel::kPageSize - 1) / CatalogModel::kPageSize;
        server.route("GET", "/api/v1/genres", TestServer::json(200, R"({"success":true,"data":{"genres":[]}})"));
        server.route("GET", "/api/v1/anime", [this, pages](const std::shared_ptr<TestServer::Exchange> &exchange) {
            const int page = QUrlQuery(exchange->request().query).queryItemValue(QStringLiteral("page")).toInt();
            QByteArrayList items;
            for (int k = 1; k <= CatalogModel::kPageSize; ++k) {
                const qint64 id = qint64(page - 1) * CatalogModel::kPageSize + k;
                if (id <= m_titles)
                    items.append(animeJSON(id));
            }
            TestServer::json(200, R"({"success":true,"data":{"items":[)" + items.join(',') + R"(],"pagination":{"total_pages":)"
                                      + QByteArray::number(pages) + "}}}")(exchange);
        });
        for (qint64 id = 1; id <= m_titles; ++id)
            server.route("GET", QStringLiteral("/uploads/poster-%1.jpg").arg(id),
                         [id](const std::shared_ptr<TestServer::Exchange> &exchange) {
                             TestServer::reply(200, posterJPEG(id), "image/jpeg")(exchange);
                         });
        {
            std::lock_guard lock(m_mutex);
            m_server = &server;
        }
        m_ready.notify_all();
        // QThread::quit() ends every event loop of the thread, this one included.
        QEventLoop loop;
        loop.exec();
        m_server = nullptr;
    }

    int m_titles;
    std::unique_ptr<QThread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    TestServer *m_server = nullptr;
};

// Runs the event loop until `done` holds or `limitMs` pass; whether it held.
bool spinUntil(const std::function<bool()> &done, qint64 limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return done();
}

ServerThread &server()
{
    static ServerThread thread(titleCount());
    return thread;
}

struct Frames
{
    QList<double> ms;
    double percentile(double p) const
    {
        if (ms.isEmpty())
            return 0;
        QList<double> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        return sorted.at(std::min<qsizetype>(sorted.size() - 1, qsizetype(p * double(sorted.size()))));
    }
    void report(benchmark::State &state) const
    {
        state.counters["frames"] = double(ms.size());
        state.counters["p50_ms"] = percentile(0.50);
        state.counters["p95_ms"] = percentile(0.95);
        state.counters["p99_ms"] = percentile(0.99);
        state.counters["worst_ms"] = ms.isEmpty() ? 0 : *std::max_element(ms.begin(), ms.end());
        state.counters["over16_7"] = double(std::count_if(ms.begin(), ms.end(), [](double t) { return t > 1000.0 / 60; }));
    }
};

// A window of the app's kind with an engine that draws artwork from the server.
struct Scene
{
    // Outlives the engine and its screens.
    AppEnvironment environment;
    QQmlEngine engine;
    QQuickWindow window;
    QTemporaryDir folder;
    std::unique_ptr<AppStore> store;

    Scene()
    {
        engine.addImportPath(QStringLiteral("qrc:/"));
        engine.addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
        environment.setArtwork(std::make_shared<ArtworkContext>(server().session(ArtworkContext::sessionLimits()),
                                                                server().configuration()));
        store = std::make_unique<AppStore>(APIClient(server().configuration(), server().session()),
                                           std::make_shared<MemoryKeychain>(), folder.path());
        environment.setStore(store.get());
        AppEnvironment::install(engine, environment);
        window.resize(800, 900);
        window.setColor(Qt::black);
        window.show();
        waitForFrame();
    }

    // Until the next frame is on screen, or 10 s.
    bool waitForFrame()
    {
        bool swapped = false;
        QMetaObject::Connection connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        window.update();
        spinUntil([&] { return swapped; }, 10000);
        QObject::disconnect(connection);
        return swapped;
    }

    QQuickItem *make(const QByteArray &qml, const QVariantMap &properties = {})
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Mivora.UI\nimport Mivora.Features\n" + qml,
                          QUrl(QStringLiteral("qrc:/CatalogScrollBench.qml")));
        auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties(properties));
        if (!item)
            qFatal("%s", qPrintable(component.errorString()));
        item->setParentItem(window.contentItem());
        return item;
    }
};

// Moves `flickable` down by `step` every frame until it shows its end and `atEnd` agrees.
Frames scroll(Scene &scene, QQuickItem *flickable, const std::function<bool()> &atEnd, qreal step)
{
    Frames frames;
    QElapsedTimer sinceFrame;
    bool moving = false;
    bool waiting = false;
    bool done = false;
    auto advance = [&] {
        waiting = false;
        const qreal bottom = flickable->property("originY").toReal() + flickable->property("contentHeight").toReal()
                             - flickable->height() + flickable->property("bottomMargin").toReal();
        const qreal y = flickable->property("contentY").toReal();
        if (y >= bottom - 0.5) {
            done = atEnd();
            waiting = true; // for the next page: the frames that follow are idle ones
            return;
        }
        flickable->setProperty("contentY", std::min(bottom, y + step));
        moving = true;
        sinceFrame.start();
    };
    // Animators (progress indicators) also swap frames of their own: only the first frame after
    // each move counts, and only it moves the view on.
    QMetaObject::Connection connection = QObject::connect(&scene.window, &QQuickWindow::frameSwapped, flickable, [&] {
        if (!moving)
            return;
        moving = false;
        {
            frames.ms.append(double(sinceFrame.nsecsElapsed()) / 1e6);
            if (qEnvironmentVariableIsSet("MIVORA_BENCH_LONG") && frames.ms.last() > 50)
                qInfo("long frame %.1f ms at y %.0f", frames.ms.last(), flickable->property("contentY").toReal());
        }
        QMetaObject::invokeMethod(flickable, advance, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    // Also advance when a page arrives (no frame is asked for while the view waits).
    QTimer idle;
    idle.setInterval(5);
    QObject::connect(&idle, &QTimer::timeout, flickable, [&] {
        if (waiting)
            advance();
    });
    idle.start();
    advance();
    spinUntil([&] { return done; }, 600000);
    QObject::disconnect(connection);
    return frames;
}

constexpr qreal kStep = 120;

// The grid's cell of a 800-point window: four columns, as the catalog lays them out.
const char *kCellGeometry = R"(
    readonly property int spacingX: 16
    readonly property int spacingY: 22
    readonly property int columns: Math.max(1, Math.floor(width / (150 + spacingX)))
    readonly property real cardWidth: cellWidth - spacingX
    readonly property real rowHeight: cardWidth * 3 / 2 + 8 + 38 + 8 + 17 + spacingY
)";

// The inside of a plain card of the catalog card's size; `cell.anime` is the row's title.
const char *kPlainCard = R"(
        Rectangle { width: parent.width; height: width * 3 / 2; radius: 18; color: "#2a2a30" }
        Text { y: parent.width * 3 / 2 + 8; width: parent.width; height: 38; text: cell.anime.title; color: "white"
               font.pixelSize: 15; wrapMode: Text.Wrap; maximumLineCount: 2; elide: Text.ElideRight }
        Text { y: parent.width * 3 / 2 + 54; width: parent.width; text: cell.anime.metadata; color: "gray"
               font.pixelSize: 12; elide: Text.ElideRight }
)";

CatalogItems *allTitles()
{
    static CatalogItems *items = [] {
        auto *model = new CatalogItems;
        QList<Anime> list;
        for (qint64 id = 1; id <= titleCount(); ++id)
            list.append(*Anime::from(JSONValue::decode(animeJSON(id)).value_or(JSONValue())));
        model->append(list);
        return model;
    }();
    return items;
}

void Scroll_catalog(benchmark::State &state)
{
    for (auto _ : state) {
        Scene scene;
        QQuickItem *page = scene.make("CatalogView { width: 800; height: 900 }",
                                      {{"initialSort", QStringLiteral("rating")},
                                       {"initialGenre", QString()}});
        auto *model = page->property("model").value<CatalogModel *>();
        auto *grid = page->findChild<QQuickItem *>(QStringLiteral("catalog-grid"));
        QElapsedTimer timer;
        timer.start();
        spinUntil([&] { return model->page() >= 1; }, 30000);
        const Frames frames = scroll(scene, grid, [&] { return model->page() >= model->totalPages() && !model->loading(); }, kStep);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        frames.report(state);
        state.counters["titles"] = double(model->items()->count());
        delete page;
    }
}

void Scroll_plain(benchmark::State &state, bool list)
{
    for (auto _ : state) {
        Scene scene;
        const QByteArray delegate = QByteArray("delegate: Item { id: cell; required property var anime\n")
                                    + (list ? "width: ListView.view.width; height: ListView.view.rowHeight\n"
                                            : "width: GridView.view.cellWidth; height: GridView.view.cellHeight\n")
                                    + "Item { x: 8; width: 150; height: parent.height\n" + kPlainCard + "} }\n";
        const QByteArray qml = QByteArray(list ? "ListView" : "GridView")
                               + " { width: 784; height: 900; clip: true; topMargin: 20; bottomMargin: 20\n" + kCellGeometry
                               + (list ? "property real cellWidth: width / columns\n" : "cellWidth: width / columns; cellHeight: rowHeight\n")
                               + delegate + "}";
        QQuickItem *view = scene.make(qml, {{"model", QVariant::fromValue<QObject *>(allTitles())}});
        QElapsedTimer timer;
        timer.start();
        // One delegate a row: the list moves as many rows a frame as the grid makes cards.
        const qreal step = list ? kStep * view->property("columns").toInt() : kStep;
        const Frames frames = scroll(scene, view, [] { return true; }, step);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        frames.report(state);
        delete view;
    }
}

// The pages the GUI thread has touched for the first time so far (minor page faults).
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

// The GUI thread's processor time so far, in ms: what the cards cost it, whatever else runs.
double threadMs()
{
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return double(time.tv_sec) * 1e3 + double(time.tv_nsec) / 1e6;
}

void Cards(benchmark::State &state, bool catalog)
{
    Scene scene;
    const QByteArray card = catalog ? qEnvironmentVariable("MIVORA_BENCH_CARD", QStringLiteral("AnimeLink { width: 150 }")).toUtf8()
                                    : QByteArray("Item { id: cell; required property var anime; width: 150; height: 296\n")
                                          + kPlainCard + "}";
    QQmlComponent component(&scene.engine);
    const QByteArray imports = "import QtQuick\nimport QtQuick.Controls\nimport Mivora.UI\n" + qgetenv("MIVORA_BENCH_IMPORTS") + "\n";
    component.setData(imports + card, QUrl(QStringLiteral("qrc:/CardBench.qml")));
    if (!component.isReady())
        qFatal("%s", qPrintable(component.errorString()));
    // The first card loads the types of the others: that is start-up, not a card's cost.
    delete component.createWithInitialProperties({{"anime", QVariant::fromValue(allTitles()->list().constFirst())}});
    double perCard = 0;
    double firstFrame = 0;
    double faults = 0;
    double processor = 0;
    int round = 0;
    for (auto _ : state) {
        QQuickItem holder(scene.window.contentItem());
        const long faultsBefore = minorFaults();
        const double processorBefore = threadMs();
        QElapsedTimer timer;
        timer.start();
        for (int k = 0; k < 100; ++k) {
            const Anime anime = allTitles()->list().at((round * 100 + k) % allTitles()->count());
            auto *item = qobject_cast<QQuickItem *>(component.createWithInitialProperties({{"anime", QVariant::fromValue(anime)}}));
            item->setParentItem(&holder);
            item->setPosition({qreal(k % 10) * 80, qreal(k / 10) * 90});
        }
        const qint64 made = timer.nsecsElapsed();
        faults += double(minorFaults() - faultsBefore) / 100;
        processor += (threadMs() - processorBefore) / 100;
        scene.waitForFrame();
        const qint64 shown = timer.nsecsElapsed();
        state.SetIterationTime(double(shown) / 1e9);
        perCard += double(made) / 1e6 / 100;
        firstFrame += double(shown - made) / 1e6;
        ++round;
        state.PauseTiming();
        qDeleteAll(holder.childItems());
        scene.engine.collectGarbage();
        scene.waitForFrame();
        state.ResumeTiming();
    }
    state.counters["card_ms"] = perCard / std::max(1, round);
    state.counters["first_frame_ms"] = firstFrame / std::max(1, round);
    state.counters["card_faults"] = faults / std::max(1, round);
    state.counters["card_cpu_ms"] = processor / std::max(1, round);
}

} // namespace

BENCHMARK(Scroll_catalog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scroll_plain, plainGrid, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Scroll_plain, plainList, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cards, catalog, true)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Cards, plain, false)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", "qt.qpa.*=false");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.startsWith("offscreen") && !platform.startsWith("minimal"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
