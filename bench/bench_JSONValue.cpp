// Decoding a catalog-sized reply: our tree against raw simdjson (the floor) and QJsonDocument
// (the obvious alternative), and encoding the same tree. Each reports bytes/s of the document.

#include "Core/JSONValue.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>
#include <simdjson.h>

namespace {

// An envelope with 500 anime objects of the service's shape, about 1 MB.
QByteArray catalogReply()
{
    // Built once on the first call and kept; the fixed seed 42 makes the bytes the same on every
    // run.
    static const QByteArray reply = [] {
        QRandomGenerator random(42);
        const QStringList words = {QStringLiteral("Звёздный"), QStringLiteral("путь"), QStringLiteral("тени"),
                                   QStringLiteral("города"), QStringLiteral("ветра"), QStringLiteral("хроники"),
                                   QStringLiteral("последний"), QStringLiteral("рассвет")};
        // Picks `count` words at random, repeats allowed, and joins them with single spaces.
        auto phrase = [&](int count) {
            QStringList parts;
            for (int i = 0; i < count; ++i)
                parts.append(words[random.bounded(int(words.size()))]);
            return parts.join(u' ');
        };
        JSONValue::Array items;
        for (int id = 1; id <= 500; ++id) {
            JSONValue::Array genres;
            for (int g = 0; g < 3; ++g)
                genres.append(JSONValue::object({{"id", 1 + random.bounded(30)}, {"name", phrase(1)}, {"slug", "genre-" + QString::number(g)}}));
            // Some fields change type between titles: has_subtitles is either the string "1" or
            // false, and episodes_aired is a number in text. bounded(100) / 10.0 gives ratings 0.0
            // to 9.9, and bounded(1, 64) gives 1 to 63.
            items.append(JSONValue::object({
                {"id", id},
                {"title", phrase(3)},
                {"title_en", "Chronicle of the Wind " + QString::number(id)},
                {"title_jp", "Kaze no Kiroku " + QString::number(id)},
                {"description", "<p>" + phrase(60) + "</p><p>" + phrase(30) + "</p>"},
                {"poster", "/uploads/posters/" + QString::number(id) + ".jpg"},
                {"banner", "/uploads/banners/" + QString::number(id) + ".jpg"},
                {"slug", "anime-" + QString::number(id)},
                {"year", 1990 + random.bounded(35)},
                {"rating", random.bounded(100) / 10.0},
                {"episodes_count", random.bounded(1, 64)},
                {"episodes_aired", QString::number(random.bounded(1, 64))},
                {"status", "ongoing"},
                {"type", "tv"},
                {"has_subtitles", random.bounded(2) == 1 ? JSONValue("1") : JSONValue(false)},
                {"genres", JSONValue(genres)},
                {"created_at", "2026-01-0" + QString::number(1 + id % 9) + "T12:00:00Z"},
            }));
        }
        const JSONValue envelope = JSONValue::object({
            {"success", true},
            {"data", JSONValue::object({{"items", JSONValue(items)},
                                        {"pagination", JSONValue::object({{"page", 1}, {"limit", 500}, {"total_pages", 3}})}})},
        });
        // The reply is the library's own encoding of the tree, so every decoder below reads the
        // same bytes.
        return *envelope.encode();
    }();
    return reply;
}

void BM_DecodeJSONValue(benchmark::State &state)
{
    // QByteArray is implicitly shared, so this copy does not duplicate the megabyte.
    const QByteArray json = catalogReply();
    for (auto _ : state) {
        auto value = JSONValue::decode(json);
        benchmark::DoNotOptimize(value);
    }
    // Bytes processed are the input's size per iteration, so every benchmark's bytes/s divides the
    // same document.
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void BM_DecodeRawSimdjson(benchmark::State &state)
{
    const QByteArray json = catalogReply();
    // One parser serves all iterations, so its internal buffers are allocated once and only the
    // parse is timed.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        // No value is read from `root`: this is the floor of parsing alone, beneath the cost of
        // building a tree.
        auto error = parser.parse(json.constData(), size_t(json.size())).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void BM_DecodeQJsonDocument(benchmark::State &state)
{
    const QByteArray json = catalogReply();
    for (auto _ : state) {
        auto document = QJsonDocument::fromJson(json);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void BM_EncodeJSONValue(benchmark::State &state)
{
    const QByteArray json = catalogReply();
    // Decoded once, outside the loop, so only encoding is timed.
    const JSONValue value = *JSONValue::decode(json);
    for (auto _ : state) {
        auto encoded = value.encode();
        benchmark::DoNotOptimize(encoded);
    }
    // Rated by the input's size, not the encoded output's, so both encoders are measured against
    // the same figure.
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

void BM_EncodeQJsonDocument(benchmark::State &state)
{
    const QByteArray json = catalogReply();
    const QJsonDocument document = QJsonDocument::fromJson(json);
    for (auto _ : state) {
        // Compact leaves out the indentation and line breaks that the indented form would add to
        // the output.
        auto encoded = document.toJson(QJsonDocument::Compact);
        benchmark::DoNotOptimize(encoded);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * json.size());
}

} // namespace

// Raw simdjson runs first, as the floor the other figures are read against.
BENCHMARK(BM_DecodeRawSimdjson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJSONValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeQJsonDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeJSONValue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeQJsonDocument)->Unit(benchmark::kMillisecond);

// BENCHMARK_MAIN supplies main; no Qt application is made, and none of these benchmarks runs an
// event loop.
BENCHMARK_MAIN();
