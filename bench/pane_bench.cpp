// The firing arm's speed against the practice site: the time from a sting: written into
// webcmd.txt to the first bid the site records, and the time of one round of a burst, each
// against a floor: the same clicks done as fast as possible by a minimal script in the same
// QtWebEngine on the same page.
//
//   build/bench/pane_bench --benchmark_repetitions=1
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QNetworkCookie>
#include <QThread>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "bench_env.h"
#include "sim_pane.h"
#include "web_pane/protocol/pane_files.h"
#include "web_pane/web_window.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// The floor: one script that presses the bid button, types the amount through the native
// setter, confirms and submits, polling every 5 ms for each step's element.
const char* const FLOOR_JS = R"JS(
(function (amount) {
  function label(el) { return String(el.innerText || el.textContent || "").replace(/\s+/g, ""); }
  function find(sel, text) {
    var els = document.querySelectorAll(sel), hit = null;
    for (var i = 0; i < els.length; i++) if (label(els[i]) === text) hit = els[i];
    return hit;
  }
  function when(get, then) {
    var t = setInterval(function () { var e = get(); if (e) { clearInterval(t); then(e); } }, 5);
  }
  when(function () { return find("button", "入札する"); }, function (b) {
    b.click();
    when(function () { return document.getElementById("inputPrice"); }, function (inp) {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(inp, String(amount));
      inp.dispatchEvent(new Event("input", {bubbles: true}));
      inp.dispatchEvent(new Event("change", {bubbles: true}));
      find("button", "確認する").click();
      when(function () { return find("button", "入札を確定する"); }, function (f) { f.click(); });
    });
  });
  return "started";
})
)JS";

int64_t now_ms() {
    return QDateTime::currentMSecsSinceEpoch();
}

struct World {
    std::unique_ptr<SimPane> pane;
    QWebEngineProfile* profile = nullptr;
    pane::WebWin* floor_win = nullptr;
    int next_id = 1900000001;
    std::map<std::string, double> ms;  // the mean of each benchmark, for the ratios

    std::string new_auction(int64_t start, bool outbid_at_once) {
        std::string id = "x" + std::to_string(next_id++);
        SimJson a = {{"id", id}, {"title", "ベンチ " + id}, {"start_price", start}, {"ends_in_s", 900}};
        if (outbid_at_once) a["bids"] = {{{"bidder", "rival_p"}, {"max", 5000000}}};
        pane->sim.create_auction(a);
        return id;
    }

    // The user's accepted bids on an auction, as (site real time ms) in order.
    std::vector<int64_t> bid_times(const std::string& aid) {
        std::vector<int64_t> out;
        for (const auto& e : pane->events(aid, "bid"))
            if (e.value("accepted", false)) out.push_back(e.value("real_ms", int64_t(0)));
        return out;
    }
};

World* g = nullptr;

template <class F>
void off_gui(F fn) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        fn();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    t.join();
}

bool setup() {
    if (g) return true;
    g = new World;
    SimJson scenario = {{"accounts", {{{"id", "alice"}, {"rating", 100}}}}, {"auctions", SimJson::array()}};
    g->pane = std::make_unique<SimPane>(scenario);
    if (!g->pane->ready()) {
        std::fprintf(stderr, "pane not ready: %s\n", qPrintable(g->pane->error()));
        return false;
    }
    g->profile = new QWebEngineProfile();
    SimJson s = g->pane->sim.session("alice");
    QNetworkCookie ck(QByteArray::fromStdString(s.value("name", std::string())),
                      QByteArray::fromStdString(s.value("value", std::string())));
    ck.setDomain(QString::fromStdString(s.value("domain", std::string())));
    ck.setPath("/");
    g->profile->cookieStore()->setCookie(ck, QUrl(g->pane->sim.item_origin()));
    g->floor_win = new pane::WebWin("floor", g->profile, QRect(-4000, -4000, 420, 600), false, "about:blank");
    g->floor_win->show_offscreen();
    return true;
}

// Each iteration is one measurement in milliseconds; a failed one (nullopt, with why) ends the
// benchmark. The mean goes into the summary under key.
void run_timed(benchmark::State& state, const char* key,
               const std::function<std::optional<double>(const char*& why)>& measure) {
    if (!setup()) return state.SkipWithError("no pane");
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        const char* why = "";
        std::optional<double> ms = measure(why);
        if (!ms) return state.SkipWithError(why);
        state.SetIterationTime(*ms / 1000.0);
        total += *ms;
        ++n;
    }
    if (n > 0) g->ms[key] = total / n;
    state.counters["ms"] = n > 0 ? total / n : 0;
}

// The time from the first to the second bid the site recorded for aid.
std::optional<double> between_first_two_bids(const std::string& aid, const char*& why) {
    auto t = g->bid_times(aid);
    if (t.size() < 2) {
        why = "fewer than two bids";
        return std::nullopt;
    }
    return double(t[1] - t[0]);
}

// The pane: sting: written → the first bid the site records.
void BM_Pane_StingToFirstBid(benchmark::State& state) {
    run_timed(state, "pane_first", [](const char*& why) -> std::optional<double> {
        std::string aid = g->new_auction(10000, false);
        QString tok = g->pane->new_token(aid);
        const int64_t t0 = now_ms();
        g->pane->pane->cmd("sting:" + tok + ":" + QString::fromStdString(aid) + ":10000:1:1");
        SimJson ev = g->pane->sim.wait_event("bid", "bidder=alice&aid=" + aid, 60000);
        g->pane->wait_answer(tok, 60);
        if (ev.is_null()) {
            why = "no bid recorded";
            return std::nullopt;
        }
        return double(ev.value("real_ms", int64_t(0)) - t0);
    });
}

// The pane: one round of a burst (a bid outbid at once, the page reloaded, the next bid).
void BM_Pane_Round(benchmark::State& state) {
    run_timed(state, "pane_round", [](const char*& why) {
        std::string aid = g->new_auction(10000, true);
        g->pane->sting(aid, 4000000, true, 2);
        return between_first_two_bids(aid, why);
    });
}

// The floor: load the item page and click through as fast as possible.
// The engine's browser side runs on this (GUI) thread: it must keep turning while the site is
// awaited, so the wait for the record happens on the worker too.
void floor_bid(const std::string& aid, int64_t amount, SimJson* recorded = nullptr, int64_t since_seq = 0) {
    off_gui([&] {
        g->floor_win->load(g->pane->sim.item_url(QString::fromStdString(aid)));
        while (!g->floor_win->loaded()) QThread::usleep(500);
        g->floor_win->eval(QStringLiteral("(%1)(%2)").arg(FLOOR_JS).arg(amount));
        if (recorded)
            *recorded = g->pane->sim.wait_event(
                "bid", "bidder=alice&aid=" + aid + "&since_seq=" + std::to_string(since_seq), 20000);
    });
}

void BM_Floor_FirstBid(benchmark::State& state) {
    run_timed(state, "floor_first", [](const char*& why) -> std::optional<double> {
        std::string aid = g->new_auction(10000, false);
        const int64_t t0 = now_ms();
        SimJson ev;
        floor_bid(aid, 10000, &ev);
        if (ev.is_null()) {
            why = "no bid recorded";
            return std::nullopt;
        }
        return double(ev.value("real_ms", int64_t(0)) - t0);
    });
}

void BM_Floor_Round(benchmark::State& state) {
    run_timed(state, "floor_round", [](const char*& why) {
        std::string aid = g->new_auction(10000, true);
        SimJson first;
        floor_bid(aid, 10500, &first);
        SimJson st = g->pane->sim.auction(aid);
        int64_t next_min = st.value("next_minimum", st.value("min", int64_t(0)));
        SimJson second;
        floor_bid(aid, next_min, &second, first.value("seq", int64_t(0)));
        return between_first_two_bids(aid, why);
    });
}

BENCHMARK(BM_Pane_StingToFirstBid)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_FirstBid)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pane_Round)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_Round)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    bench::browser_engine_env();
    QApplication app(argc, argv);
    bench::build_tree_programs();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (g) {
        auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("\nsting to first bid: pane %.0f ms, floor %.0f ms, ratio %.2f\n", g->ms["pane_first"],
                    g->ms["floor_first"], ratio(g->ms["pane_first"], g->ms["floor_first"]));
        std::printf("one round:          pane %.0f ms, floor %.0f ms, ratio %.2f\n", g->ms["pane_round"],
                    g->ms["floor_round"], ratio(g->ms["pane_round"], g->ms["floor_round"]));
        std::fflush(stdout);
    }
    benchmark::Shutdown();
    // The browser pane and the simulator end with their owners; skip the engine's teardown.
    if (g) g->pane.reset();
    ::_exit(0);
}
