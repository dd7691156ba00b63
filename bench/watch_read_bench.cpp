// The pane's full watch-list read against the practice site: the time from getwatch: written
// into webcmd.txt to its answer in webwatch.txt, for lists of 120 and 1,000 items (50 a page),
// as time per page and pages per second. Each page waits for the list to settle (at least three
// one-second readings) and each page turn for two seconds, so a page costs about five seconds
// by design; the figures show what the engine and the page script add on top.
//
//   build/bench/watch_read_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <cstdio>
#include <optional>

#include "bench_env.h"
#include "sim_pane.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

constexpr int64_t FIRST = 1900000001;
constexpr int TOTAL = 1000;
constexpr int PAGE = 50;

std::unique_ptr<SimPane> g;
int watched_now = 0;

bool setup() {
    if (g) return g->ready();
    SimJson scenario = {{"accounts", {{{"id", "alice"}, {"rating", 100}}}},
                        {"generate", {{"count", TOTAL}, {"first_number", FIRST}, {"ends_in_s_step", 60}}}};
    g = std::make_unique<SimPane>(scenario);
    if (!g->ready()) {
        std::fprintf(stderr, "pane not ready: %s\n", qPrintable(g->error()));
        return false;
    }
    // A getwatch: that arrives while the quick read holds the fetch window is dropped: start
    // right after the first quick read, and the next one skips while the full reads run.
    if (!g->pane->wait_file(
            pane::WEBQUICK, [](const QString& t) { return !t.isEmpty(); }, 90)) {
        std::fprintf(stderr, "no quick read\n");
        return false;
    }
    return true;
}

void watch_first(int n) {
    SimJson add = SimJson::array();
    for (int i = watched_now; i < n; ++i) add.push_back("x" + std::to_string(FIRST + i));
    g->sim.watch("alice", add);
    watched_now = n;
}

// Seconds from the command to the answer, and the number of items it held.
std::optional<std::pair<double, int>> full_read() {
    static int64_t last = 0;
    last = std::max<int64_t>(last + 1, QDateTime::currentSecsSinceEpoch());
    const QString tok = QString::number(last);
    const double t0 = now_s();
    g->pane->cmd("getwatch:" + tok);
    auto text = g->pane->wait_file(
        pane::WEBWATCH, [&](const QString& t) { return t.startsWith(tok + "\n") || t == tok; }, 600);
    if (!text) return std::nullopt;
    const double secs = now_s() - t0;
    auto v = parse_json(text->section('\n', 1).toUtf8());
    if (!v || !v->is_object()) return std::nullopt;
    return std::make_pair(secs, int((*v)["items"].size()));
}

void BM_FullRead(benchmark::State& state) {
    if (!setup()) return state.SkipWithError("no pane");
    const int n = int(state.range(0));
    watch_first(n);
    const int pages = (n + PAGE - 1) / PAGE;
    double total = 0;
    int runs = 0;
    for (auto _ : state) {
        auto r = full_read();
        if (!r) return state.SkipWithError("no answer");
        if (r->second != n) return state.SkipWithError("wrong number of items");
        state.SetIterationTime(r->first);
        total += r->first;
        ++runs;
    }
    const double mean = runs ? total / runs : 0;
    state.counters["pages"] = pages;
    state.counters["ms_per_page"] = pages ? mean * 1000.0 / pages : 0;
    state.counters["pages_per_s"] = mean > 0 ? pages / mean : 0;
    std::printf("full read of %d items: %.1f s, %d pages, %.0f ms a page, %.2f pages/s\n", n, mean, pages,
                pages ? mean * 1000.0 / pages : 0, mean > 0 ? pages / mean : 0);
    std::fflush(stdout);
}

BENCHMARK(BM_FullRead)->Arg(120)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    bench::browser_engine_env();
    QApplication app(argc, argv);
    bench::build_tree_programs();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The browser pane and the simulator end with their owners; skip the engine's teardown.
    g.reset();
    ::_exit(0);
}
