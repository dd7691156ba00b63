// The clock measurement against the practice site's time servers, whose Date runs a fractional
// offset ahead with 10–40 ms of reply jitter: the error of the measured offset against the
// offset the servers were given, and the requests it took. Printed next to the fastest of three
// samples (what a plain Date reading gives) and the goal of 50 ms.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_env.h"
#include "core/clock.h"
#include "core/clock_sync.h"
#include "core/endpoints.h"
#include "support/sim_process.h"
#include "support/test_env.h"

using namespace tamarisk;
using namespace tamarisk::test;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bench::build_tree_programs();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    TempEnv env;
    SimProcess sim({.tls = false});
    if (!sim.ok()) {
        std::fprintf(stderr, "practice site: %s\n", qPrintable(sim.error()));
        return 1;
    }
    sim.use_in_this_process();
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> skew_of(-3.0, 3.0);
    std::vector<double> refined, plain;
    int requests = 0, worst_requests = 0;
    QElapsedTimer took;
    double total_ms = 0;
    for (int i = 0; i < runs; ++i) {
        const double skew = skew_of(rng);
        for (const char* name : {"a", "b"})
            sim.set_time_server(name, {{"skew_s", skew}, {"jitter_ms", {10, 40}}, {"mode", "ok"}});
        int calls = 0;
        QList<ClockSample> first;
        ClockSampler counted = [&](const QString& url, const QString& method) {
            ++calls;
            auto s = _measure_offset_once(url, method);
            if (s && first.size() < SAMPLES_PER_SERVER) first << *s;
            return s;
        };
        took.restart();
        std::optional<double> off = measure_clock_offset(counted, {}, real_probe_timing());
        total_ms += double(took.elapsed());
        if (!off || first.isEmpty()) {
            std::fprintf(stderr, "run %d: no measurement\n", i);
            continue;
        }
        refined.push_back(std::fabs(*off - skew));
        plain.push_back(std::fabs(best_sample(first)->offset - skew));
        requests += calls;
        worst_requests = std::max(worst_requests, calls);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    auto worst = [](const std::vector<double>& v) {
        return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
    };
    std::printf("clock offset error over %zu measurements (goal <= 50 ms)\n", refined.size());
    std::printf(
        "  probed boundary : median %6.1f ms, worst %6.1f ms, %.1f requests (worst %d), %.1f s each\n",
        median(refined) * 1000, worst(refined) * 1000, double(requests) / std::max<size_t>(1, refined.size()),
        worst_requests, total_ms / 1000 / std::max<size_t>(1, refined.size()));
    std::printf("  fastest of three: median %6.1f ms, worst %6.1f ms\n", median(plain) * 1000,
                worst(plain) * 1000);
    return 0;
}
