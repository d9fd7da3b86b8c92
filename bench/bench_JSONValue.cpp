#include "Core/JSONValue.h"

#include <benchmark/benchmark.h>

static void BM_Decode(benchmark::State &state)
{
    const QByteArray json = R"({"a":[1,2,3]})";
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONValue::decode(json));
}
BENCHMARK(BM_Decode);
BENCHMARK_MAIN();
