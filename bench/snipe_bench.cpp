// The scheduler tick runs every second over every snipe record and, through the window's live
// refresh, over the watch rows on screen. Measured here with 1,000 live snipes and 5,000 watch
// rows, a fake pane (arm alive, nothing due) and a view that formats the remaining time of the
// rows a tall window shows (the table refreshes visible rows only; bench/window_bench times
// the real table's pass); once with the window shown and once minimised.
//
// The lateness of the first bid after the firing time in the end-to-end run is measured by
// bench/snipe_lateness.sh (it runs the e2e test several times and reads the practice site's
// bid record).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringList>

#include "core/clock.h"
#include "snipe/snipe_engine.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_parts.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

class BenchClock : public TimeSource {
public:
    double wall() const override { return w; }
    double mono() const override { return w - 1.7e9; }
    double w = 0;
};

class NoTimers : public Timers {
public:
    void after(int, std::function<void()>) override {}
};

class QuietSite : public SiteAccess {
public:
    void read_endbids(const QString&, bool, std::function<void(EndBids)>) override {}
    bool cooling() override { return false; }
};

// The live parts of the table: the visible rows' remaining time, as the time cells show it.
constexpr int VISIBLE_ROWS = 60;

class RowsView : public test::RecordingSnipeView {
public:
    explicit RowsView(int rows, double now) {
        for (int i = 0; i < rows; ++i) ends << iso_jst(now + 3600 + i * 37);
    }
    bool minimised() override { return minimised_; }
    void _refresh_time_cells() override {
        const double now = now_synced_e();
        for (int i = 0; i < VISIBLE_ROWS && i < ends.size(); ++i)
            benchmark::DoNotOptimize(fmt_remain_ato_at(parse_iso(ends[i]), now));
    }
    bool minimised_ = false;
    QStringList ends;
};

void tick_with(benchmark::State& state, bool minimised) {
    test::TempEnv env;
    BenchClock clock;
    clock.w = 1754312400.0;  // 2025-08-04T22:00:00+09:00
    set_time_source(&clock);
    synced_clock().reset_for_tests();
    NoTimers timers;
    QuietSite site;
    test::FakePane pane(env.data());  // arm alive, nothing due
    RowsView view(5000, clock.w);
    view.minimised_ = minimised;
    test::FakeService service;
    test::FakeAccounts accounts;
    SnipeEngine engine(SnipeEngineConfig{false, env.data()}, SnipeLinks{pane, view, service, accounts});
    engine.set_timers(&timers);
    engine.set_site(&site);
    for (int i = 0; i < 1000; ++i) {
        auto s = Snipe::from_json({{"id", "x" + std::to_string(1000000000 + i)},
                                   {"title", "フェンダー ストラトキャスター Made in Japan 1990年代 美品"},
                                   {"amount", 45000 + i},
                                   {"lead", 30},
                                   {"status", i % 3 ? "予約" : "最高額(監視)"},
                                   {"fired_at", "2025-08-04T21:00:00+09:00"},
                                   {"end_iso", iso_jst(clock.w + 7200 + i * 53).toStdString()},
                                   {"cur_price", 32000}});
        engine.store().put(*s);
    }
    for (auto _ : state) {
        clock.w += 1.0;
        engine._tick_body();
    }
    set_time_source(nullptr);
}

void BM_tick_1000_snipes_5000_rows(benchmark::State& state) {
    tick_with(state, false);
    state.SetLabel("goal <= 2 ms");
}
BENCHMARK(BM_tick_1000_snipes_5000_rows)->Unit(benchmark::kMillisecond);

void BM_tick_1000_snipes_5000_rows_minimised(benchmark::State& state) {
    tick_with(state, true);
}
BENCHMARK(BM_tick_1000_snipes_5000_rows_minimised)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
