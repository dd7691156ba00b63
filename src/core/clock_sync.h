#pragma once
// Measuring the computer clock's offset against the Date header of public web servers, and
// the schedule that keeps the synced clock (core/clock.h) measured.
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/clock.h"

namespace tamarisk {

struct ClockSample {
    double offset = 0.0;  // server time − computer time, seconds
    double rtt = 0.0;     // round trip, seconds
};

// One sample (`_measure_offset_once`): request, Date header, offset against the middle of the
// round trip. A Date header counts whole seconds, floored, so the server's time is taken as
// the middle of that second (Date + 0.5 s); without that every offset would lean half a second
// early. Any failure gives nullopt and is not logged.
using ClockSampler = std::function<std::optional<ClockSample>(const QString& url, const QString& method)>;
std::optional<ClockSample> _measure_offset_once(const QString& url,
                                                const QString& method = QStringLiteral("HEAD"));
// The offset from a Date header and the computer times around the request.
std::optional<ClockSample> sample_from_date(const QString& date_header, double t0, double t1);

constexpr int SAMPLES_PER_SERVER = 3;
constexpr double SAMPLE_TIMEOUT_S = 8.0;

// The sample with the smallest round trip (the least jitter on a one-second Date header).
std::optional<ClockSample> best_sample(const QList<ClockSample>& samples);

// What the offset can be, given samples: the server stamped its Date somewhere between sending
// and receiving, and the Date second is floored, so each sample bounds the offset exactly to
// [offset − 0.5 − rtt/2, offset + 0.5 + rtt/2).
struct OffsetBounds {
    double lo = -1e18;
    double hi = 1e18;
    // Narrows to what the sample allows; a sample that contradicts what is known (a server
    // that stalled before stamping, a computer clock that jumped) is left out: false.
    bool take(const ClockSample& s);
    double middle() const { return (lo + hi) / 2.0; }
    double width() const { return hi - lo; }
};

// Timing for the refinement: the computer time now and a wait until a computer time.
struct ProbeTiming {
    std::function<double()> now;
    std::function<void(double wall)> wait_until;
};
// The real clock and a sleep.
ProbeTiming real_probe_timing();

// At most this many requests to one server in one measurement, and the width at which the
// refinement stops.
constexpr int MAX_SAMPLES_PER_SERVER = 16;
constexpr double REFINED_WIDTH_S = 0.03;

// Finds the instant the server's Date second changes: after the first samples, each further
// request is timed so that the middle of its round trip falls on the second boundary that the
// middle of the bounds predicts; whichever second comes back halves the bounds (less the
// round trip). Stops at REFINED_WIDTH_S (or the round trip, when that is wider) or after
// MAX_SAMPLES_PER_SERVER requests in all. Returns the middle of the bounds.
double refine_offset(const QString& url, const QList<ClockSample>& first, const ClockSampler& take,
                     const ProbeTiming& timing);

// Blocking; worker threads only. Nothing in preview. The two neutral time servers in order,
// three samples each; the auction site's top page (HEAD, then GET) only when both failed and
// the request gate is not cooling down. The sampler defaults to _measure_offset_once.
// `cooling` says whether the auction site's request gate is cooling down (read on the
// measuring worker); empty = never. With `timing`, the neutral server that answered is
// probed further (refine_offset) instead of taking its fastest sample; the real sampler always
// refines with the real clock.
std::optional<double> measure_clock_offset(const ClockSampler& sampler = {},
                                           const std::function<bool()>& cooling = {},
                                           const std::optional<ProbeTiming>& timing = std::nullopt);

// The clock label at the right end of the status line: first rule that applies.
struct ClockLabel {
    QString text;
    QString color;
};
ClockLabel clock_label_for(const ClockSnapshot& s, double wall_now);
constexpr double LABEL_STALE_S = 900.0;

// Python-style "{:+.Nf}": "+1.4", "-2.6", "+0".
QString fmt_signed(double v, int decimals);

// Detects a change of the computer clock between two ticks: (wall − mono) moved by ≥ 2.0 s.
class ClockJumpWatch {
public:
    static constexpr double JUMP_S = 2.0;
    // The change in seconds when it is a jump; the first call only records.
    std::optional<double> check(double wall, double mono);

private:
    std::optional<double> last_;
};

// A firing is near: the last success is ≥ 60 s old (or there was none) and some live snipe
// fires within the next 120 s.
bool firing_near(const ClockSnapshot& s, double wall_now, double synced_now, const QList<double>& fire_times);

class BidLog;

// `_sync_clock` and friends, on the event loop. Measurements run on worker threads; results
// are applied here in the order they arrive.
class ClockSync : public QObject {
    Q_OBJECT
public:
    static constexpr int FIRST_SYNC_MS = 300;
    static constexpr int RETRY_MS = 30 * 1000;
    static constexpr int PERIOD_MS = 300 * 1000;
    static constexpr int LABEL_FIRST_MS = 3000;
    static constexpr int LABEL_PERIOD_MS = 60 * 1000;

    explicit ClockSync(BidLog& log, QObject* parent = nullptr);
    void set_sampler(ClockSampler s) { sampler_ = std::move(s); }
    // The request gate's cool-down, read from the measuring workers: set before start().
    void set_cooling(std::function<bool()> c) { cooling_ = std::move(c); }

    // First _sync_clock after 300 ms, the label after 3 s then every 60 s.
    void start();
    void _sync_clock();
    void _measure_clock(bool manual);
    // Applies a finished measurement (also what tests drive directly).
    void apply_measurement(std::optional<double> offset, bool manual);
    void _update_clock_label();
    // Refreshes the label and runs again in 60 s.
    void _clock_label_tick();
    // The scheduler tick's clock checks, once per second: a jump of the computer clock
    // measures at once; a near firing measures when the last success is a minute old.
    void tick_checks(const QList<double>& fire_times);

    int next_sync_delay_ms() const;
    int in_flight() const { return in_flight_; }

signals:
    void measurement_applied(bool ok);
    // The clock label at the right end of the status line.
    void clock_label_changed(const QString& text, const QString& color);

private:
    BidLog& log_;
    ClockSampler sampler_;
    std::function<bool()> cooling_;
    ClockJumpWatch jumps_;
    int in_flight_ = 0;
    bool started_ = false;
};

}  // namespace tamarisk
