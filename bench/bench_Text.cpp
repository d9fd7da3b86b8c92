// Reading a service description as display text: entity decoding and tag stripping over texts
// of growing size. Bytes/s should stay flat as the size grows (one scan each).

#include "Core/Text.h"

#include <benchmark/benchmark.h>

namespace {

// `size` characters of references, tags and text in the proportions of a marked-up synopsis.
QString description(qsizetype size)
{
    const QString piece = QStringLiteral("<p>Эльфы &amp; люди&#33; &lt;b&gt; &#x431; <i>тени</i></p>");
    return piece.repeated(size / piece.size() + 1).left(size);
}

void decodeReferences(benchmark::State &state)
{
    const QString text = QStringLiteral("&#65;").repeated(state.range(0) / 5);
    for (auto _ : state)
        benchmark::DoNotOptimize(htmlDecoded(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void readDescription(benchmark::State &state)
{
    const QString text = description(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(plainText(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void unclosedBrackets(benchmark::State &state)
{
    const QString text = QString(state.range(0), u'<');
    for (auto _ : state)
        benchmark::DoNotOptimize(plainText(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

} // namespace

// A synopsis from a description: the whole reading then the cut, against the cut reading.
void synopsisOfWholeReading(benchmark::State &state)
{
    const QString text = description(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(shortenedText(plainText(text), 20'000));
}

void synopsisCutFirst(benchmark::State &state)
{
    const QString text = description(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(shortenedPlainText(text, 20'000));
}

BENCHMARK(decodeReferences)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(readDescription)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(unclosedBrackets)->RangeMultiplier(4)->Range(64 << 10, 4 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK(synopsisOfWholeReading)->Arg(4'300'000)->Unit(benchmark::kMillisecond);
BENCHMARK(synopsisCutFirst)->Arg(4'300'000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
