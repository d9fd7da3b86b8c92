// How long the GUI thread is kept from its event loop while a 16 MiB service reply arrives, is
// read into what its caller needs, and is dropped again. A 1 ms timer ticks on the GUI thread
// throughout; the figure is the longest gap between two ticks (counter "longest_block_ms"), from
// the request's start until what was read is gone: decoding, reading, the hand-over to the GUI
// thread and the free all fall inside it. The test server runs on a thread of its own, so its
// serving is not in the figure. A loaded machine stretches that wait with time the GUI thread
// spends waiting for a processor; "longest_work_ms" is the GUI thread's own processor time
// between two ticks, which it does not. The drop alone is also timed ("release_ms"), and
// "gui_faults" counts the page faults the GUI thread takes per reply: each a fresh page it touched.
//
// Three roads for the same reply:
//   InPlace  - the reply read on the GUI thread right where it arrives (send, then unwrap), then
//              dropped there: what the reply costs when nothing is moved off the GUI thread,
//   Store    - AppStore::request, the data taken by the caller and dropped,
//   Catalog  - the catalog screen's model taking the reply as its page (its titles in the list),
//              then closed (the model and its titles dropped),
//   Comments - the comments screen's model likewise (below, with its own server),
//   Party    - a watch-party room whose chat answers every poll step with a reply this large
//              (below): the figures are per step of the room's poll.
// Three shapes of reply, each just under the 16 MiB limit of a reply:
//   0 - one long text (a description; for the catalog, of its one title),
//   1 - a catalog page of many small titles (a large tree),
//   2 - the same page with one integer beyond 64 bits, which only the slow road of decoding
//       reads (as the hostile service sends).
// Stalled: six service replies that declare 16 MiB, send 1 000 bytes and stall; what they cost
// while they stall ("stalled_MiB", resident, above before they were sent; "stalled_PSS_MiB").
// Burst: the memory a burst of such replies leaves behind once the workers are idle: the
// resident size and PSS after one reply of each shape on each road, against before it
// ("kept_MiB", "kept_PSS_MiB", "settled_vs_before").
//
// The heap's ways of giving memory back, side by side in one run: each arm runs the benchmarks
// asked for in a child process of its own (thresholds, once set, stay for the process):
//   built       - as the app: HeapPolicy, and the decoder giving free pages back after a large
//                 reply or tree
//   fastbins    - the same with glibc's fast bins left on
//   thresholds  - HeapPolicy and fixed thresholds (blocks under 32 MiB from the heaps, a heap's
//                 top kept up to 16 MiB), nothing given back after a reply
//   both        - HeapPolicy, those thresholds and the giving back
//   neither     - HeapPolicy only
// MIVORA_BENCH_HEAP=<arm> runs one arm in this process; "trims" counts the giving back.

#include "Core/HeapPolicy.h"
#include "Core/OffThread.h"
#include "Core/Service/APIClient.h"
#include "Data/AppStore.h"
#include "Features/Catalog/CatalogModel.h"
#include "Features/Comments/CommentsModel.h"
#include "Features/WatchParty/WatchPartyModel.h"
#include "UI/PlayerEnvironment.h"
#include "UI/Screens/ScenePhase.h"
#include "Data/AppSettings.h"
#include "Support/FakePlayerEngine.h"
#include "Support/ManualClock.h"
#include "Support/MemoryKeychain.h"
#include "Support/ResidentMemory.h"
#include "Support/Running.h"
#include "Support/ServerThread.h"

#include <QGuiApplication>
#include <QTest>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QProcess>

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <dlfcn.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

namespace {

// Whether the decoder's giving back runs in this arm, and how often it did.
bool trims = true;
std::atomic<int> trimCount = 0;

} // namespace

// Stands in for glibc's own for the code linked into this program, so that an arm can leave the
// giving back out.
extern "C" int malloc_trim(size_t pad)
{
    using Trim = int (*)(size_t);
    static const Trim real = reinterpret_cast<Trim>(dlsym(RTLD_NEXT, "malloc_trim"));
    if (!trims || !real)
        return 0;
    ++trimCount;
    return real(pad);
}

namespace {

constexpr qsizetype kReplyBytes = 16 * 1024 * 1024 - 4096;

QByteArray longText(bool asPage)
{
    const QByteArray head = asPage ? R"({"success":true,"data":{"items":[{"id":1,"description":")"
                                   : R"({"success":true,"data":{"id":1,"description":")";
    const QByteArray tail = asPage ? R"("}],"pagination":{"total_pages":1}}})" : R"("}})";
    return head + QByteArray(kReplyBytes - head.size() - tail.size(), 'a') + tail;
}

QByteArray manyTitles(bool hugeInteger, qsizetype replyBytes = kReplyBytes)
{
    QByteArray body = R"({"success":true,"data":{"items":[)";
    if (hugeInteger)
        body += R"({"id":1,"views":123456789012345678901234567890},)";
    for (int id = 1;; ++id) {
        const QByteArray item = R"({"id":)" + QByteArray::number(id)
            + R"(,"title_ru":"Хроники ветра","title_original":"Kaze no Kiroku","poster":"/uploads/p.jpg",)"
              R"("year":2024,"rating":"8.5","type":"tv","status":"ongoing","genres":[{"id":3,"name":"Драма","slug":"drama"}]})";
        if (body.size() + item.size() + 64 > replyBytes)
            break;
        if (id > 1)
            body += ',';
        body += item;
    }
    return body + R"(],"pagination":{"total_pages":1}}})";
}

const QStringList kShapes{QStringLiteral("long"), QStringLiteral("many"), QStringLiteral("huge")};
// The page two catalog screens get together (about 9 400 titles).
constexpr qsizetype kPairPageBytes = 2 * 1024 * 1024;
const QString kPairSearch = QStringLiteral("pair");

ServerThread &server()
{
    static ServerThread running([](TestServer &server) {
        const QList<QByteArray> bodies{longText(false), manyTitles(false), manyTitles(true)};
        const QList<QByteArray> pages{longText(true), bodies[1], bodies[2]};
        for (int shape = 0; shape < kShapes.size(); ++shape)
            server.route("GET", QStringLiteral("/api/v1/") + kShapes[shape], TestServer::json(200, bodies[shape]));
        // The catalog asks for "anime"; its search text names the shape, or asks for a 2 MiB page.
        const QByteArray pairPage = manyTitles(false, kPairPageBytes);
        server.route("GET", "/api/v1/anime", [pages, pairPage](const std::shared_ptr<TestServer::Exchange> &exchange) {
            const QString search = QUrlQuery(exchange->request().query).queryItemValue(QStringLiteral("search"));
            TestServer::json(200, search == kPairSearch ? pairPage : pages.value(int(kShapes.indexOf(search))))(exchange);
        });
    });
    return running;
}

// The GUI thread's CPU time so far.
qint64 threadMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The page faults the GUI thread has taken so far: each is a fresh page it touched.
qint64 threadFaults()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return qint64(usage.ru_minflt) + qint64(usage.ru_majflt);
}

// The longest wait between two ticks of a 1 ms timer, while it runs; and the most work the GUI
// thread did between two ticks, by its own processor time, which a loaded machine that keeps the
// thread waiting for a processor does not stretch.
class TickGaps
{
public:
    TickGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.restart());
            const qint64 now = threadMicroseconds();
            m_busiest = std::max(m_busiest, now - m_tickWork);
            m_tickWork = now;
        });
        m_sinceTick.start();
        m_tickWork = threadMicroseconds();
        m_faults = threadFaults();
        m_timer.start();
    }
    // The wait since the last tick counts too: the block that ends a read has no tick after it.
    qint64 longestMilliseconds() const { return std::max(m_longest, m_sinceTick.elapsed()); }
    double busiestMilliseconds() const { return double(std::max(m_busiest, threadMicroseconds() - m_tickWork)) / 1000; }
    qint64 faults() const { return threadFaults() - m_faults; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    qint64 m_tickWork = 0;
    qint64 m_busiest = 0;
    qint64 m_faults = 0;
};

QCoro::Task<JSONValue> readInPlace(APIClient client, QString path)
{
    const HTTPReply reply = co_await client.session().send(client.makeRequest(path));
    co_return APIClient::unwrap(reply.body, reply.response);
}

QCoro::Task<JSONValue> readThroughStore(AppStore *store, QString path)
{
    co_return co_await store->request(path);
}

// The service client and store of one road, over `running`'s server.
struct Service
{
    explicit Service(ServerThread &running)
        : session(std::make_shared<ServiceSession>()),
          client(APIConfiguration{running.baseURL(), QStringLiteral("key")}, session),
          store(client, std::make_shared<MemoryKeychain>(), folder.path())
    {
        session->setSslConfiguration(running.sslConfiguration());
    }

    std::shared_ptr<ServiceSession> session;
    const APIClient client;
    QTemporaryDir folder;
    AppStore store;
};

// The GUI thread's worst block and work over a road's iterations, and its longest drop.
struct Blocking
{
    qint64 longest = 0;
    double busiest = 0;
    qint64 release = 0;
    qint64 faults = 0;
    int runs = 0;

    // After the drop that took `releasing`: what it handed on is freed meanwhile, and the ticks go
    // on until it is.
    void settle(const TickGaps &gaps, const QElapsedTimer &releasing)
    {
        release = std::max(release, releasing.elapsed());
        QCoreApplication::processEvents();
        longest = std::max(longest, gaps.longestMilliseconds());
        busiest = std::max(busiest, gaps.busiestMilliseconds());
        faults += gaps.faults();
        ++runs;
        workerPool().waitForDone();
    }

    void report(benchmark::State &state) const
    {
        state.counters["longest_block_ms"] = double(longest);
        state.counters["longest_work_ms"] = busiest;
        state.counters["release_ms"] = double(release);
        state.counters["gui_faults"] = runs ? double(faults) / runs : 0;
    }
};

enum class Road { InPlace, Store, Catalog };

void run(benchmark::State &state, Road road)
{
    const QString shape = kShapes.at(state.range(0));
    Service service(server());
    AppStore &store = service.store;
    Blocking blocking;
    qint64 shown = 0;
    for (auto _ : state) {
        TickGaps gaps;
        QElapsedTimer releasing;
        if (road == Road::Catalog) {
            auto model = std::make_unique<CatalogModel>(QStringLiteral("rating"), QString());
            model->setStore(&store);
            model->setSearch(shape);
            Running<void> loading(model->load(true));
            if (!loading.wait(std::chrono::seconds(60)) || model->error()) {
                state.SkipWithError("the page did not arrive");
                return;
            }
            shown = model->items()->count();
            releasing.start();
            model.reset();
        } else {
            std::optional<Running<JSONValue>> reading;
            reading.emplace(road == Road::Store ? readThroughStore(&store, shape) : readInPlace(service.client, shape));
            if (!reading->wait(std::chrono::seconds(60)) || reading->error()) {
                state.SkipWithError("the reply did not arrive");
                return;
            }
            benchmark::DoNotOptimize(reading->value().size());
            releasing.start();
            reading.reset();
        }
        blocking.settle(gaps, releasing);
    }
    blocking.report(state);
    if (road == Road::Catalog)
        state.counters["titles"] = double(shown);
}

void InPlace(benchmark::State &state)
{
    run(state, Road::InPlace);
}

void Store(benchmark::State &state)
{
    run(state, Road::Store);
}

void Catalog(benchmark::State &state)
{
    run(state, Road::Catalog);
}

// Two catalog screens whose 2 MiB pages arrive together: the time from their loads' start until
// both pages are on screen ("both_shown_ms", the mean), with the large-reply pool as built
// (argument 0) and, to compare, with one thread (argument 1) and with two threads and no
// budget (argument 2).
void TwoPages(benchmark::State &state)
{
    QThreadPool &large = largeWorkPool();
    const int built = large.maxThreadCount();
    const int threads = int(state.range(0));
    if (threads > 0)
        large.setMaxThreadCount(threads);
    // Lifted by as much again as the budget holds: any two replies fit.
    const int lifted = threads == 2 ? int(kLargeWorkBudgetBytes / 1024) : 0;
    largeWorkBudget().release(lifted);
    Service service(server());
    AppStore &store = service.store;
    qsizetype titles = 0;
    // The milliseconds until both pages are shown, or none when they did not arrive.
    const auto showBoth = [&]() -> std::optional<double> {
        std::array<std::unique_ptr<CatalogModel>, 2> models;
        for (auto &model : models) {
            model = std::make_unique<CatalogModel>(QStringLiteral("rating"), QString());
            model->setStore(&store);
            model->setSearch(kPairSearch);
        }
        QElapsedTimer shown;
        shown.start();
        Running<void> first(models[0]->load(true));
        Running<void> second(models[1]->load(true));
        if (!first.wait(std::chrono::seconds(60)) || !second.wait(std::chrono::seconds(60)) || models[0]->error()
            || models[1]->error())
            return std::nullopt;
        const double ms = double(shown.nsecsElapsed()) / 1e6;
        titles = models[0]->items()->count();
        for (auto &model : models)
            model.reset();
        QCoreApplication::processEvents();
        workerPool().waitForDone();
        large.waitForDone();
        return ms;
    };
    // One round first, untimed, so that no arm pays for the threads and buffers made once.
    bool arrived = showBoth().has_value();
    double shownMs = 0;
    for (auto _ : state) {
        const std::optional<double> ms = arrived ? showBoth() : std::nullopt;
        if (!ms) {
            arrived = false;
            state.SkipWithError("the pages did not arrive");
            break;
        }
        shownMs += *ms;
    }
    large.setMaxThreadCount(built);
    largeWorkBudget().acquire(lifted);
    state.counters["both_shown_ms"] = benchmark::Counter(shownMs, benchmark::Counter::kAvgIterations);
    state.counters["titles"] = double(titles);
}

// The comments road: the comments screen's model taking the reply as its first page (its rows
// made for the screen), then closed (the model, its comments and rows dropped). The same three
// shapes: one comment holding the long text, many small comments, and those with one integer
// beyond 64 bits.

QByteArray commentsPage(int shape)
{
    const QByteArray head = R"({"success":true,"data":{"items":[)";
    const QByteArray tail = R"(],"pagination":{"total_pages":1}}})";
    if (shape == 0) {
        const QByteArray open = R"({"id":1,"username":"lisenok","content":")";
        return head + open + QByteArray(kReplyBytes - head.size() - open.size() - tail.size() - 2, 'a') + "\"}" + tail;
    }
    QByteArray body = head;
    if (shape == 2)
        body += R"({"id":1,"likes_count":123456789012345678901234567890},)";
    for (int id = 1;; ++id) {
        const QByteArray item = R"({"id":)" + QByteArray::number(id)
            + R"(,"user_id":12,"username":"lisenok","avatar":"/uploads/a.jpg","created_at":"2025-06-01 12:00",)"
              R"("content":"Отличная серия, <b>жду</b> продолжения","parent_id":null,"is_spoiler":false,"likes_count":3})";
        if (body.size() + item.size() + 64 > kReplyBytes)
            break;
        if (id > 1)
            body += ',';
        body += item;
    }
    return body + tail;
}

ServerThread &commentsServer()
{
    static ServerThread running([](TestServer &server) {
        for (int shape = 0; shape < kShapes.size(); ++shape)
            server.route("GET", QStringLiteral("/api/v1/comments/anime/%1").arg(shape + 1),
                         TestServer::json(200, commentsPage(shape)));
    });
    return running;
}

void Comments(benchmark::State &state)
{
    Service service(commentsServer());
    AppStore &store = service.store;
    Anime anime;
    anime.id = state.range(0) + 1;
    Blocking blocking;
    qsizetype shown = 0;
    for (auto _ : state) {
        TickGaps gaps;
        auto model = std::make_unique<CommentsModel>();
        model->setStore(&store);
        model->setAnime(anime);
        Running<void> loading(model->load(false));
        if (!loading.wait(std::chrono::seconds(60)) || model->comments().error()) {
            state.SkipWithError("the page did not arrive");
            return;
        }
        shown = model->rows().size();
        QElapsedTimer releasing;
        releasing.start();
        model.reset();
        blocking.settle(gaps, releasing);
    }
    blocking.report(state);
    state.counters["comments"] = double(shown);
}

// The party road: room 42, joined, with its player open, whose chat sends many small messages
// in a reply of 16 MiB on every poll step (the room's poll, timed on a manual clock).

constexpr qint64 kParty = 42;

QByteArray partyChat()
{
    QByteArray body = R"({"success":true,"data":{"messages":[)";
    for (int id = 1;; ++id) {
        const QByteArray item = R"({"id":)" + QByteArray::number(id)
            + R"(,"user_id":12,"username":"lisenok","avatar":"/uploads/a.jpg","message":"Отличная серия, жду продолжения"})";
        if (body.size() + item.size() + 64 > kReplyBytes)
            break;
        if (id > 1)
            body += ',';
        body += item;
    }
    return body + "]}}";
}

ServerThread &partyServer()
{
    static ServerThread running([](TestServer &server) {
        const QString room = QStringLiteral("/api/v1/watch-party/%1").arg(kParty);
        const auto json = [](const QByteArray &data) { return TestServer::json(200, R"({"success":true,"data":)" + data + "}"); };
        server.route("GET", room,
                     json(R"({"is_member":true,"is_host":false,"party":{"anime_id":3,"episode_number":1,"status":"playing",)"
                          R"("title_ru":"Хроники ветра"},"members":[{"user_id":12,"username":"lisenok","is_ready":true}]})"));
        server.route("POST", room + QStringLiteral("/sync"), json(R"({"episode":1,"time":0,"status":"playing"})"));
        server.route("GET", room + QStringLiteral("/chat"), TestServer::json(200, partyChat()));
        server.route("POST", room + QStringLiteral("/leave"), json("{}"));
        server.route("GET", "/api/v1/anime/3", json(R"({"id":3,"title_ru":"Хроники ветра","released_episodes":5})"));
        server.route("GET", "/api/v1/anime/3/episodes", json(R"({"episodes":[{"number":1},{"number":2}]})"));
        server.route("GET", "/api/v1/mobile/player/3/1/streams",
                     json(R"({"sources":[{"url":"https://cdn.example/1/720p/index.m3u8","quality":"720p","translation":"Mivora"}]})"));
    });
    return running;
}

double residentMiB()
{
    return double(ResidentMemory::bytes()) / (1024 * 1024);
}

double proportionalMiB()
{
    return double(ResidentMemory::proportionalBytes()) / (1024 * 1024);
}

// Until every worker is idle and what they handed back has been taken.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        largeWorkPool().waitForDone();
        workerPool().waitForDone();
    }
}

void Burst(benchmark::State &state)
{
    Service service(server());
    AppStore &store = service.store;
    // One page of ordinary size first, so that threads and buffers made once are in "before".
    const auto showPage = [&](const QString &search) {
        CatalogModel model(QStringLiteral("rating"), QString());
        model.setStore(&store);
        model.setSearch(search);
        Running<void> loading(model.load(true));
        return loading.wait(std::chrono::seconds(60)) && !model.error();
    };
    if (!showPage(kPairSearch))
        return state.SkipWithError("the page did not arrive");
    settle();
    const double before = residentMiB();
    const double beforePSS = proportionalMiB();
    for (auto _ : state) {
        for (const QString &shape : kShapes) {
            Running<JSONValue> reading(readThroughStore(&store, shape));
            if (!reading.wait(std::chrono::seconds(60)) || reading.error() || !showPage(shape))
                return state.SkipWithError("a reply did not arrive");
        }
        settle();
    }
    const double after = residentMiB();
    state.counters["kept_MiB"] = after - before;
    state.counters["kept_PSS_MiB"] = proportionalMiB() - beforePSS;
    state.counters["settled_vs_before"] = before > 0 ? after / before : 0;
    state.counters["trims"] = trimCount.load();
}

// Six replies that each declare 16 MiB, send 1 000 bytes and are never answered further.
ServerThread &stallingServer()
{
    static ServerThread running([](TestServer &server) {
        auto held = std::make_shared<QList<std::shared_ptr<TestServer::Exchange>>>();
        server.route("GET", "/api/v1/stall", [held](const std::shared_ptr<TestServer::Exchange> &exchange) {
            exchange->writeHead(200, {{"Content-Type", "application/json"}, {"Content-Length", QByteArray::number(kReplyBytes)}});
            exchange->writeBody(R"({"success":true,"data":")" + QByteArray(1000, 'a'));
            held->append(exchange);
        });
    });
    return running;
}

void Party(benchmark::State &state)
{
    Service service(partyServer());
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->item = AccountSession{QStringLiteral("token"), JSONValue::object({{QStringLiteral("id"), 7}})}.encode();
    AppStore store(service.client, keychain, service.folder.path());
    QTemporaryDir settingsFolder;
    AppSettings settings(settingsFolder.filePath(QStringLiteral("settings.ini")));
    ScenePhase phase;
    phase.setPhase(ScenePhase::Phase::Active);
    ManualClock clock;
    FakePlayerEngine *engine = nullptr;
    PlayerEnvironment::Services services;
    services.store = &store;
    services.settings = &settings;
    services.scenePhase = &phase;
    services.clock = &clock;
    services.makeEngine = [&engine]() -> std::unique_ptr<PlayerEngine> {
        auto made = std::make_unique<FakePlayerEngine>();
        engine = made.get();
        return made;
    };
    PlayerEnvironment environment(std::move(services));
    const auto waitFor = [](const std::function<bool()> &done) { return QTest::qWaitFor(done, 60'000); };
    if (!waitFor([&] { return store.session().has_value(); })) {
        state.SkipWithError("the session was not read");
        return;
    }
    WatchPartyModel model;
    model.setEnvironment(&environment);
    model.setPartyID(kParty);
    model.setAppears(true);
    // The loop sleeps between steps: its alarm beside the player's one-second tick.
    const auto sleeping = [&] { return clock.pendingAlarms() >= 2; };
    if (!waitFor([&] { return engine && !engine->loads.isEmpty(); })) {
        state.SkipWithError("the room did not open");
        return;
    }
    engine->makeReady(1440);
    if (!waitFor([&] { return model.initialized(); }) || !waitFor(sleeping)) {
        state.SkipWithError("the room did not open");
        return;
    }
    Blocking blocking;
    for (auto _ : state) {
        TickGaps gaps;
        QElapsedTimer stepping;
        clock.advance(WatchPartyModel::kPollInterval);
        if (!waitFor(sleeping) || model.error()) {
            state.SkipWithError("the step did not end");
            return;
        }
        stepping.start();
        blocking.settle(gaps, stepping);
    }
    blocking.report(state);
    state.counters["messages"] = double(model.messages().size());
}

void Stalled(benchmark::State &state)
{
    constexpr int kReplies = 6;
    Service service(stallingServer());
    double stalled = 0;
    double stalledPSS = 0;
    for (auto _ : state) {
        settle();
        const double before = residentMiB();
        const double beforePSS = proportionalMiB();
        CancellationToken token;
        std::vector<std::unique_ptr<Running<HTTPReply>>> sends;
        for (int i = 0; i < kReplies; ++i)
            sends.push_back(std::make_unique<Running<HTTPReply>>(
                service.session->send(service.client.makeRequest(QStringLiteral("stall")), token)));
        // Long enough for the first bytes to come and the slice ahead of them to be made resident.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        stalled = std::max(stalled, residentMiB() - before);
        stalledPSS = std::max(stalledPSS, proportionalMiB() - beforePSS);
        token.cancel();
        for (const auto &send : sends)
            send->wait();
    }
    state.counters["stalled_MiB"] = stalled;
    state.counters["stalled_PSS_MiB"] = stalledPSS;
}

const QStringList kHeapArms{QStringLiteral("built"), QStringLiteral("fastbins"), QStringLiteral("thresholds"),
                            QStringLiteral("both"), QStringLiteral("neither")};

// Sets this process's heap up as `arm` says; false for an arm nobody knows.
bool applyHeapArm(const QString &arm)
{
    if (!kHeapArms.contains(arm))
        return false;
    if (arm != QLatin1String("fastbins"))
        HeapPolicy::apply();
    if (arm == QLatin1String("thresholds") || arm == QLatin1String("both")) {
        mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);
    }
    trims = arm != QLatin1String("thresholds") && arm != QLatin1String("neither");
    return true;
}

// Runs this program once per arm, with the same arguments, and passes on what each reports.
int runEachArm(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    int status = 0;
    for (const QString &arm : kHeapArms) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MIVORA_BENCH_HEAP"), arm);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        std::printf("=== heap: %s\n", qPrintable(arm));
        std::fflush(stdout);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            status = 1;
    }
    return status;
}

} // namespace

// First, while the heaps hold nothing freed that the stalled bodies could reuse.
BENCHMARK(Stalled)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(Burst)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(InPlace)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Store)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Catalog)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(TwoPages)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Comments)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Party)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    const QString arm = qEnvironmentVariable("MIVORA_BENCH_HEAP");
    if (!arm.isEmpty() && !applyHeapArm(arm)) {
        std::fprintf(stderr, "no such heap arm: %s\n", qPrintable(arm));
        return 1;
    }
    // The party road's player and scene phase live in the GUI module; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (arm.isEmpty())
        return runEachArm(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
