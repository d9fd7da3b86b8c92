// Reading service HTML as plain text (news, comments, descriptions) on the GUI thread: an
// ordinary megabyte of markup, and two hostile ones that a pattern search per "<" or an
// in-place replacement per reference would make quadratic. Each reports bytes/s of the input.

#include "Core/Text.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int kSize = 1 << 20;

QString repeated(const QString &piece)
{
    QString text;
    text.reserve(kSize + piece.size());
    while (text.size() < kSize)
        text += piece;
    return text;
}

void run(benchmark::State &state, const QString &html)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(plainText(html));
    state.SetBytesProcessed(state.iterations() * html.size() * qint64(sizeof(QChar)));
}

void BM_OrdinaryArticle(benchmark::State &state)
{
    run(state, repeated(QStringLiteral("<p>Новый плеер, выбор качества и <b>загрузки</b> &amp; серии&nbsp;подряд &#8212; всё здесь.</p>\n")));
}

void BM_BracketsWithoutEnd(benchmark::State &state)
{
    run(state, QString(kSize, u'<'));
}

void BM_OnlyReferences(benchmark::State &state)
{
    run(state, repeated(QStringLiteral("&#33;")));
}

} // namespace

BENCHMARK(BM_OrdinaryArticle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BracketsWithoutEnd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnlyReferences)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
