// The watch list with 5,000 rows and 1,000 snipe records: a full read's answer merged into the
// held rows (judgement of every title, carry-over, tomb, sort, relisting check, the first
// page of the table), and the start-up load of data.json until the rows are ready.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>

#include "core/clock.h"
#include "core/json_store.h"
#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/test_env.h"
#include "watch/watch_model.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;

namespace {

// Snipe i sits on row i * 5, so the highest is 999 * 5 = 4995 and SNIPES * 5 must not exceed ROWS
// if every record is to have a row.
constexpr int ROWS = 5000;
constexpr int SNIPES = 1000;
constexpr double NOW = 1754312400.0;  // 2025-08-04T22:00:00+09:00

// Rows, snipes and cached rows all take their ids from here, which is what makes them match:
// aid(0) is x1000000000 and aid(4999) is x1000004999.
std::string aid(int i) {
    return "x" + std::to_string(1000000000 + i);
}

// The trailing number keeps the 5,000 titles distinct, and prices run from 20000 to 24999.
Json watch_answer() {
    Json items = Json::array();
    for (int i = 0; i < ROWS; ++i)
        items.push_back(
            Json{{"id", aid(i)},
                 {"title", "フェンダー ストラトキャスター Made in Japan 1990年代 美品 " + std::to_string(i)},
                 {"price", 20000 + i},
                 {"img", "https://img.example/" + std::to_string(i) + ".jpg"},
                 {"rem", "3日"}});
    return Json{{"url", "https://auctions.example/watchlist"},
                {"title", "ウォッチリスト"},
                {"nd", ""},
                {"items", items}};
}

// Member order matters: model is declared last because it is built from env and the fakes, and so
// it is also destroyed before them.
struct Bench {
    Bench() : model(WatchConfig{false, env.data()}, WatchLinks{pane, snipes, ends, demo}) {
        clock.set(NOW);
        // The time source and the synced clock outlive one Bench, so both are set afresh here, the
        // source first.
        set_time_source(&clock);
        synced_clock().reset_for_tests();
        model.set_timers(&timers);
        model.hooks().cooling = [] { return false; };
        model.hooks().reload_rules = [] {};
        // Ends run from an hour before NOW in steps of 53 s: i = 67 ended 49 s ago, i = 68 ends in
        // 4 s and i = 999 in about 13.7 hours.
        for (int i = 0; i < SNIPES; ++i)
            snipes.add({{"id", aid(i * 5)},
                        {"title", "フェンダー ストラトキャスター"},
                        {"amount", 45000},
                        {"status", i % 2 ? "予約" : "終了"},
                        {"end_iso", iso_jst(NOW - 3600 + i * 53).toStdString()}});
    }
    // Runs before the members are destroyed, so the time source never points at a dead clock.
    ~Bench() { set_time_source(nullptr); }

    test::TempEnv env;
    test::FakeClock clock;
    test::FakeTimers timers{clock};  // never run: the polls are driven by hand
    test::FakeWatchPane pane;
    test::FakeWatchSnipes snipes;
    test::FakeEndReads ends;
    test::FakeDemo demo;
    WatchModel model;
};

void BM_full_read_merge_5000_rows_1000_snipes(benchmark::State& state) {
    Bench b;
    // Written once before the timed loop, in the form of a pane answer: the token on the first
    // line, the JSON after it.
    QFile f(b.env.file(pane::WEBWATCH));
    f.open(QIODevice::WriteOnly);
    f.write("1\n" + dump_compact(watch_answer()));
    f.close();
    for (auto _ : state) {
        b.clock.advance_to(b.clock.wall() + 1.0);
        // The poll is called directly since the timers never run, and it takes the token as it
        // stands after show_watchlist().
        b.model.show_watchlist();
        b.model._poll_watchlist(b.model.token(), 0);
    }
    // Without this check, rounds that applied nothing would be reported as a very fast merge.
    if (b.model.rows().size() != ROWS) state.SkipWithError("rows not applied");
}
BENCHMARK(BM_full_read_merge_5000_rows_1000_snipes)->Unit(benchmark::kMillisecond);

void BM_data_json_load_5000_rows(benchmark::State& state) {
    Bench b;
    Json rows = Json::array();
    for (int i = 0; i < ROWS; ++i)
        rows.push_back(
            Json{{"id", aid(i)},
                 {"judge", "◎買い"},
                 {"model", "ストラトキャスター"},
                 {"price", 20000 + i},
                 {"ceiling", 40000},
                 {"profit", 15000},
                 {"title", "フェンダー ストラトキャスター Made in Japan 1990年代 美品 " + std::to_string(i)},
                 {"img", "https://img.example/" + std::to_string(i) + ".jpg"},
                 {"rem", "3日"},
                 {"end_iso", iso_jst(NOW + 3600 + i * 37).toStdString()},
                 {"bids", 3},
                 {"seller", "seller (良い 99%)"},
                 {"seller_pct", 99.1},
                 {"seller_count", 800},
                 {"end_checked_e", NOW - 60}});
    // Saving stays outside the timed loop, so only the load is measured; the clock stands still at
    // NOW and every row ends after it, from 1 hour to about 52 hours ahead.
    _save_json(b.env.file(WATCH_CACHE_FILE), Json{{"rows", rows}});
    for (auto _ : state) benchmark::DoNotOptimize(b.model._load_cached_rows());
}
BENCHMARK(BM_data_json_load_5000_rows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
