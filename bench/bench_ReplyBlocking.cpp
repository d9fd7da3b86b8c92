// How long the GUI thread is kept from its event loop while a 16 MiB service reply arrives and
// is read. A 1 ms timer ticks on the GUI thread throughout; the figure is the longest gap
// between two ticks (counter "longest_block_ms"), from the request's start until its data is in
// hand. The test server runs on a thread of its own, so its serving is not in the figure.
// Dropping the data afterwards, on the GUI thread, is timed on its own ("release_ms"): a tree of
// many small values takes a while to free wherever it is read.
//
// Two roads for the same reply:
//   InPlace  - the reply read on the GUI thread right where it arrives (send, then unwrap),
//   Store    - AppStore::request, which reads large replies on a worker thread.
// Two shapes of reply, each just under the 16 MiB limit of a reply:
//   0 - one long text (a description),
//   1 - a catalog page of many small titles (a large tree),
//   2 - the same page with one integer beyond 64 bits, which only the slow road of decoding
//       reads (as the hostile service sends).

#include "Core/Service/APIClient.h"
#include "Data/AppStore.h"
#include "Support/MemoryKeychain.h"
#include "Support/Running.h"
#include "Support/ServerThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

namespace {

constexpr qsizetype kReplyBytes = 16 * 1024 * 1024 - 4096;

QByteArray longText()
{
    const QByteArray head = R"({"success":true,"data":{"id":1,"description":")";
    const QByteArray tail = R"("}})";
    return head + QByteArray(kReplyBytes - head.size() - tail.size(), 'a') + tail;
}

QByteArray manyTitles(bool hugeInteger)
{
    QByteArray body = R"({"success":true,"data":{"items":[)";
    if (hugeInteger)
        body += R"({"id":1,"views":123456789012345678901234567890},)";
    for (int id = 1;; ++id) {
        const QByteArray item = R"({"id":)" + QByteArray::number(id)
            + R"(,"title_ru":"Хроники ветра","title_original":"Kaze no Kiroku","poster":"/uploads/p.jpg",)"
              R"("year":2024,"rating":"8.5","type":"tv","status":"ongoing","genres":[{"id":3,"name":"Драма","slug":"drama"}]})";
        if (body.size() + item.size() + 64 > kReplyBytes)
            break;
        if (id > 1)
            body += ',';
        body += item;
    }
    return body + R"(],"pagination":{"total_pages":1}}})";
}

ServerThread &server()
{
    static ServerThread running([](TestServer &server) {
        server.route("GET", "/api/v1/long", TestServer::json(200, longText()));
        server.route("GET", "/api/v1/many", TestServer::json(200, manyTitles(false)));
        server.route("GET", "/api/v1/huge", TestServer::json(200, manyTitles(true)));
    });
    return running;
}

// The longest wait between two ticks of a 1 ms timer, while it runs.
class TickGaps
{
public:
    TickGaps()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_sinceTick.restart());
        });
        m_sinceTick.start();
        m_timer.start();
    }
    // The wait since the last tick counts too: the block that ends a read has no tick after it.
    qint64 longestMilliseconds() const { return std::max(m_longest, m_sinceTick.elapsed()); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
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

void run(benchmark::State &state, bool throughStore)
{
    const QString path = QStringList{QStringLiteral("long"), QStringLiteral("many"), QStringLiteral("huge")}.at(state.range(0));
    auto session = std::make_shared<ServiceSession>();
    session->setSslConfiguration(server().sslConfiguration());
    const APIClient client(APIConfiguration{server().baseURL(), QStringLiteral("key")}, session);
    QTemporaryDir folder;
    AppStore store(client, std::make_shared<MemoryKeychain>(), folder.path());
    qint64 longest = 0;
    qint64 release = 0;
    for (auto _ : state) {
        std::optional<Running<JSONValue>> reading;
        {
            TickGaps gaps;
            reading.emplace(throughStore ? readThroughStore(&store, path) : readInPlace(client, path));
            if (!reading->wait(std::chrono::seconds(60)) || reading->error()) {
                state.SkipWithError("the reply did not arrive");
                return;
            }
            longest = std::max(longest, gaps.longestMilliseconds());
        }
        benchmark::DoNotOptimize(reading->value().size());
        QElapsedTimer releasing;
        releasing.start();
        reading.reset();
        release = std::max(release, releasing.elapsed());
    }
    state.counters["longest_block_ms"] = double(longest);
    state.counters["release_ms"] = double(release);
}

void InPlace(benchmark::State &state)
{
    run(state, false);
}

void Store(benchmark::State &state)
{
    run(state, true);
}

} // namespace

BENCHMARK(InPlace)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(Store)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
