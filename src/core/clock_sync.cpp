/*
 * Finds how far the computer clock is from the Date headers of web servers and feeds that offset
 * to the synced clock. Timers and the per-second tick_checks start a measurement on a worker,
 * which samples a server, narrows the possible offset and posts the result back to the event loop.
 * There it is corrected for late clock changes, applied, logged and shown as a label. The worker
 * gets copies of the sampler and the cooling callback and leaves the object's members alone, so
 * these need no lock.
 */
#include "core/clock_sync.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/bid_log.h"
#include "core/endpoints.h"
#include "core/http.h"
#include "core/paths.h"
#include "core/workers.h"

namespace tamarisk {

namespace {
// A Date header is whole seconds, floored: its true time lies anywhere in the next second.
constexpr double DATE_MIDDLE_S = 0.5;
// Shorter than the 300 s sync period, so a firing that comes near between two regular syncs still
// triggers a fresh measurement.
constexpr double NEAR_STALE_S = 60.0;
constexpr double NEAR_AHEAD_S = 120.0;
// Serves twice: the smallest offset worth a log line, and the smallest change that earns another
// one.
constexpr double LOG_MIN_S = 1.0;

const char* const LABEL_SYNCING = "⚪ 時刻補正 同期中…";

// Computer clock minus the monotonic counter: constant until the computer clock is changed.
double wall_minus_mono() {
    // Both readings come from the same source, so a replaced one keeps them consistent.
    const TimeSource& ts = time_source();
    return ts.wall() - ts.mono();
}
}  // namespace

// Date second 1000 with t0 = 990.0 and t1 = 990.2 gives rtt 0.2 and offset 1000.5 − 990.1 = 10.4.
// A computer clock set back during the request makes t1 < t0, and the sample is dropped.
std::optional<ClockSample> sample_from_date(const QString& date_header, double t0, double t1) {
    auto server = parse_http_date(date_header);
    if (!server || t1 < t0) return std::nullopt;
    double rtt = t1 - t0;
    return ClockSample{*server + DATE_MIDDLE_S - (t0 + rtt / 2.0), rtt};
}

std::optional<ClockSample> _measure_offset_once(const QString& url, const QString& method) {
    HttpRequest req;
    req.method = method;
    req.url = url;
    req.timeout_s = SAMPLE_TIMEOUT_S;
    // A redirect would add a second round trip that the Date of the last hop does not match.
    req.follow_redirects = false;
    req.max_bytes = 4 * 1024 * 1024;
    const TimeSource& ts = time_source();
    double t0 = ts.wall();
    HttpResponse r = http_request(req);
    double t1 = ts.wall();
    if (!r.ok || r.date_header.isEmpty()) return std::nullopt;
    return sample_from_date(r.date_header, t0, t1);
}

// On equal round trips the earlier sample stays; an empty list gives nullopt.
std::optional<ClockSample> best_sample(const QList<ClockSample>& samples) {
    std::optional<ClockSample> best;
    for (const ClockSample& s : samples)
        if (!best || s.rtt < best->rtt) best = s;
    return best;
}

// Offset 10.4 with rtt 0.2 allows 9.8 to 11.0. An interval that only touches the known one is
// refused as well, so lo stays below hi and the width stays positive.
bool OffsetBounds::take(const ClockSample& s) {
    const double a = s.offset - DATE_MIDDLE_S - s.rtt / 2.0;
    const double b = s.offset + DATE_MIDDLE_S + s.rtt / 2.0;
    if (a >= hi || b <= lo) return false;
    lo = std::max(lo, a);
    hi = std::min(hi, b);
    return true;
}

ProbeTiming real_probe_timing() {
    return {[] { return time_source().wall(); },
            [](double wall) {
                const double left = wall - time_source().wall();
                // The cap keeps a computer clock that is set back during the refinement from
                // stalling the worker for long.
                if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 2.0)));
            }};
}

// Expects at least one first sample, since the starting bounds and rtt are only placeholders. With
// bounds 9.8 to 11.0 and rtt 0.2, a request whose middle hits the predicted boundary leaves either
// 9.8 to 10.5 or 10.3 to 11.0: half the width plus half the round trip.
double refine_offset(const QString& url, const QList<ClockSample>& first, const ClockSampler& take,
                     const ProbeTiming& timing) {
    OffsetBounds bounds;
    double rtt = 1e9;
    for (const ClockSample& s : first) {
        bounds.take(s);
        rtt = std::min(rtt, s.rtt);
    }
    // Failed and contradicting samples use up an attempt too, which bounds the loop when a server
    // stops answering.
    for (int sent = int(first.size()); sent < MAX_SAMPLES_PER_SERVER; ++sent) {
        if (bounds.width() <= std::max(REFINED_WIDTH_S, rtt)) break;
        // Send so that the middle of the trip, on the server's clock as the bounds' middle
        // predicts it, lands on the next whole second a little ahead.
        const double guess = bounds.middle();
        const double now = timing.now();
        // The extra 0.05 s puts send_at at least that far ahead of now. With now 1000.0, rtt 0.2
        // and guess 10.4, the sum 1010.55 rounds up to 1011 and the request leaves at 1000.5.
        double boundary = std::ceil(now + rtt / 2.0 + guess + 0.05);
        const double send_at = boundary - guess - rtt / 2.0;
        timing.wait_until(send_at);
        std::optional<ClockSample> s = take(url, QStringLiteral("HEAD"));
        if (!s) continue;
        rtt = std::min(rtt, s->rtt);
        bounds.take(*s);
    }
    return bounds.middle();
}

// The first server that yields any sample decides the result; the next one is asked only when all
// three tries failed. An injected sampler without timing takes the fastest sample and so never
// waits on the real clock.
std::optional<double> measure_clock_offset(const ClockSampler& sampler, const std::function<bool()>& cooling,
                                           const std::optional<ProbeTiming>& timing) {
    if (is_preview()) return std::nullopt;
    ClockSampler take = sampler ? sampler : ClockSampler(&_measure_offset_once);
    std::optional<ProbeTiming> probe = timing;
    if (!sampler && !probe) probe = real_probe_timing();
    // A copy: this runs on a worker for several seconds, and tests replace the endpoints.
    const Endpoints ep = endpoints();
    for (const QString& server : ep.time_servers) {
        QList<ClockSample> ok;
        for (int i = 0; i < SAMPLES_PER_SERVER; ++i)
            if (auto s = take(server, QStringLiteral("HEAD"))) ok << *s;
        if (ok.isEmpty()) continue;
        if (probe) return refine_offset(server, ok, take, *probe);
        return best_sample(ok)->offset;
    }
    // The auction site is the last resort, and never while its gate is cooling down.
    if (cooling && cooling()) return std::nullopt;
    const QString top = ep.auction_main + "/";
    // GET is tried only when HEAD brought no usable sample. One sample is enough here, without
    // refinement, to keep the load on the auction site low.
    for (const char* method : {"HEAD", "GET"})
        if (auto s = take(top, QString::fromLatin1(method))) return s->offset;
    return std::nullopt;
}

QString fmt_signed(double v, int decimals) {
    QString s = QString::number(v, 'f', decimals);
    return s.startsWith('-') ? s : "+" + s;
}

ClockLabel clock_label_for(const ClockSnapshot& s, double wall_now) {
    static const QString green = QStringLiteral("#15803D");
    if (!s.synced) return {QString::fromUtf8(LABEL_SYNCING), QStringLiteral("#6B7280")};
    if (wall_now - s.measured_at > LABEL_STALE_S)
        return {QStringLiteral("🔴 時刻補正 異常（クリックで再同期）"), QStringLiteral("#DC2626")};
    double a = std::fabs(s.offset);
    if (a < 1.5) return {QStringLiteral("🟢 時刻補正 正常"), green};
    if (a >= 30.0)
        return {QStringLiteral("🟢 時刻補正 正常（%1秒｜右クリックで直す）")
                    .arg(fmt_signed(s.offset, 0)),
                green};
    return {QStringLiteral("🟢 時刻補正 正常（%1秒）").arg(fmt_signed(s.offset, 0)), green};
}

std::optional<double> ClockJumpWatch::check(double wall, double mono) {
    double d = wall - mono;
    std::optional<double> prev = last_;
    // Stored on every call, so one change is reported once: a difference going from 5000 to 5003
    // returns 3.0, and the next tick compares with 5003.
    last_ = d;
    if (prev && std::fabs(d - *prev) >= JUMP_S) return d - *prev;
    return std::nullopt;
}

// Uses two clocks on purpose: the age of the last success is in computer time, while fire times
// are compared with the synced time. Firings already past do not count.
bool firing_near(const ClockSnapshot& s, double wall_now, double synced_now,
                 const QList<double>& fire_times) {
    if (s.synced && wall_now - s.measured_at < NEAR_STALE_S) return false;
    for (double t : fire_times) {
        double ahead = t - synced_now;
        if (ahead >= 0.0 && ahead <= NEAR_AHEAD_S) return true;
    }
    return false;
}

ClockSync::ClockSync(BidLog& log, QObject* parent) : QObject(parent), log_(log) {}

// Later calls do nothing, so there is one chain of each timer. The timers have this object as
// context and die with it.
void ClockSync::start() {
    if (started_) return;
    started_ = true;
    QTimer::singleShot(FIRST_SYNC_MS, this, [this] { run_callback([this] { _sync_clock(); }); });
    QTimer::singleShot(LABEL_FIRST_MS, this, [this] { run_callback([this] { _clock_label_tick(); }); });
}

void ClockSync::_clock_label_tick() {
    // Armed before the update, so the chain goes on even if the update throws.
    QTimer::singleShot(LABEL_PERIOD_MS, this, [this] { run_callback([this] { _clock_label_tick(); }); });
    _update_clock_label();
}

int ClockSync::next_sync_delay_ms() const {
    return synced_clock().snapshot().synced ? PERIOD_MS : RETRY_MS;
}

void ClockSync::_sync_clock() {
    // Read before this round's measurement has finished: the round that brings the first success
    // is still followed by a 30 s wait, and the 300 s period starts after that.
    int next = next_sync_delay_ms();
    QTimer::singleShot(next, this, [this] { run_callback([this] { _sync_clock(); }); });
    _measure_clock(false);
}

void ClockSync::_measure_clock(bool manual) {
    if (manual) emit clock_label_changed(QString::fromUtf8(LABEL_SYNCING), QStringLiteral("#888"));
    // Counted on the event loop and taken back there when the result arrives; tick_checks holds
    // off near-firing measurements meanwhile.
    ++in_flight_;
    QPointer<ClockSync> self(this);
    ClockSampler sampler = sampler_;
    std::function<bool()> cooling = cooling_;
    run_on_worker([self, sampler, cooling, manual] {
        // The offset is measured against the computer clock of the moment. A change of that
        // clock while the samples were taken mixes two clocks: the result is left out (the jump
        // watch measures again). A change after them is taken out when the result is applied.
        const double before = wall_minus_mono();
        std::optional<double> off = measure_clock_offset(sampler, cooling);
        const double measured_at = wall_minus_mono();
        if (off && std::fabs(measured_at - before) >= ClockJumpWatch::JUMP_S) off.reset();
        QObject* loop = QCoreApplication::instance();
        // Without an application object there is no event loop to deliver to.
        if (!loop) return;
        QMetaObject::invokeMethod(
            loop,
            [self, off, manual, measured_at] {
                // The object may be gone by now; the pointer is tested on the event loop.
                if (!self) return;
                run_callback([&] {
                    self->in_flight_ = std::max(0, self->in_flight_ - 1);
                    std::optional<double> now_off = off;
                    // The offset is server minus computer time, so a computer clock moved 3 s
                    // forward since the measurement must lower it by 3 s. wall_minus_mono() has
                    // then grown by 3, and the added term is −3.
                    if (now_off) *now_off += measured_at - wall_minus_mono();
                    self->apply_measurement(now_off, manual);
                });
            },
            Qt::QueuedConnection);
    });
}

// A failed measurement keeps the old offset and just refreshes the label and emits false. The
// automatic log line appears for the first offset of at least 1 s and then on changes of at least
// 1 s: after 1.4 is logged, 1.6 stays silent and 2.7 is logged. A manual resync adds its own line
// either way.
void ClockSync::apply_measurement(std::optional<double> offset, bool manual) {
    if (offset) {
        ClockSnapshot before = synced_clock().snapshot();
        double prev = synced_clock().apply_offset(*offset);
        if (std::fabs(*offset) >= LOG_MIN_S && (!before.logged || std::fabs(*offset - prev) >= LOG_MIN_S)) {
            synced_clock().set_logged(true);
            log_.log(QStringLiteral("🕒 ヤフオク時刻に同期（PC時計のズレ %1秒を補正）")
                         .arg(fmt_signed(*offset, 1)));
        }
        if (manual)
            log_.log(QStringLiteral("🕒 再同期OK（ズレ %1秒・発動はヤフオク時刻基準）")
                         .arg(fmt_signed(*offset, 1)));
    }
    _update_clock_label();
    emit measurement_applied(offset.has_value());
}

void ClockSync::_update_clock_label() {
    ClockLabel l = clock_label_for(synced_clock().snapshot(), time_source().wall());
    emit clock_label_changed(l.text, l.color);
}

void ClockSync::tick_checks(const QList<double>& fire_times) {
    const TimeSource& ts = time_source();
    // Must run on every tick, since it compares with the previous call. A jump measures even while
    // another measurement runs, because that one may have sampled the old clock.
    if (auto jump = jumps_.check(ts.wall(), ts.mono())) {
        log_.log(
            QStringLiteral("🕒 PC時計の変更を検知（%1秒）→ 即再同期（発動時計は単調クロック基準so影響なし）")
                .arg(fmt_signed(*jump, 0)));
        _measure_clock(false);
        return;
    }
    // Measurements already running answer the same question; do not stack one per second.
    if (in_flight_ == 0 && firing_near(synced_clock().snapshot(), ts.wall(), now_synced_e(), fire_times))
        _measure_clock(false);
}

}  // namespace tamarisk
