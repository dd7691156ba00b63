// parse_iso runs for every row every second and inside sorts; now_synced() on every decision
// and log line; _save_json of the snipes store after every change of a record.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "core/clock.h"
#include "core/json_store.h"
#include "support/test_env.h"

using namespace tamarisk;

static void BM_parse_iso_memo_hit(benchmark::State& state) {
    const QString text = QStringLiteral("2025-08-04T22:00:00+09:00");
    parse_iso(text);
    for (auto _ : state) benchmark::DoNotOptimize(parse_iso(text));
}
BENCHMARK(BM_parse_iso_memo_hit);

static void BM_parse_iso_memo_miss(benchmark::State& state) {
    // Distinct valid texts made beforehand: each round is a miss, a parse and an insert (the
    // memo empties itself at 4000 entries, as in the program).
    QStringList texts;
    for (int i = 0; i < 200000; ++i) texts << iso_jst(1754312400.0 + i * 0.5);
    qsizetype i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(parse_iso(texts[i++ % texts.size()]));
}
BENCHMARK(BM_parse_iso_memo_miss);

static void BM_parse_iso_uncached(benchmark::State& state) {
    const QString text = QStringLiteral("2025-08-04T22:00:00.250+09:00");
    for (auto _ : state) benchmark::DoNotOptimize(parse_iso_uncached(text));
}
BENCHMARK(BM_parse_iso_uncached);

static void BM_now_synced(benchmark::State& state) {
    synced_clock().apply_offset(0.25);  // anchored, the usual state
    for (auto _ : state) benchmark::DoNotOptimize(now_synced());
}
BENCHMARK(BM_now_synced);

static void BM_save_json_1000_snipes(benchmark::State& state) {
    test::TempEnv env;
    Json snipes = Json::array();
    for (int i = 0; i < 1000; ++i)
        snipes.push_back({{"aid", "x" + std::to_string(1000000000 + i)},
                          {"title", "フェンダー ストラトキャスター Made in Japan 1990年代 美品"},
                          {"amount", 45000 + i},
                          {"lead", 30},
                          {"status", "予約"},
                          {"end_iso", "2025-08-04T22:00:00+09:00"},
                          {"added_at", "2025-08-01T10:00:00+09:00"},
                          {"slot", "main"},
                          {"cur_price", 32000},
                          {"cur_bids", 12}});
    const QString path = env.file("snipes.json");
    for (auto _ : state) benchmark::DoNotOptimize(_save_json(path, snipes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dump_store(snipes).size()));
}
BENCHMARK(BM_save_json_1000_snipes)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
