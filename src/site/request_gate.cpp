/*
 * Decides whether a read of the auction site may go out now, and turns signs of a block into a
 * timed stop. _http_get shows the whole path: ask the gate through _yahoo_ok, send through
 * _yahoo_urlopen, then test the body with _yahoo_block_check. The last two can call
 * start_cooldown, after which ok refuses until the cool-down end has passed. _yahoo_urlopen does
 * not ask the gate itself, so its caller must have done so. Pass time, cool-down end and urgent
 * count are atomics, so the cooling test needs no lock.
 */
#include "site/request_gate.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/preview_block.h"

namespace tamarisk {

const char* const YAHOO_BLOCK_TEXT = "ページは現在表示できません";
const char* const YAHOO_COOL_LOG_START =
    "🛑 ヤフオクのブロックページを検知 → "
    "すべての取得を自動停止します（アカウント保護）";
const char* const YAHOO_COOL_LOG_END = "✅ 停止期間が明けたので、ヤフオク取得をそっと再開します";
const char* const YAHOO_COOL_WATCHLIST_STATUS =
    "🛑 ヤフオク一時停止中（ブロック検知）… 時間が来たら自動再開します";
const char* const YAHOO_COOL_UNWATCH_TITLE = "ウォッチ解除";
const char* const YAHOO_COOL_UNWATCH_TEXT =
    "ヤフオクのブロックを検知して一時停止中です。\n自動再開後にもう一度お試しください（左下に残り時間）。";

QString yahoo_cool_status_text(int minutes_left) {
    return QStringLiteral(
               "🛑 ヤフオク取得を一時停止中（ブロック検知）… "
               "あと約%1分で自動再開")
        .arg(minutes_left);
}
const char* const YAHOO_COOLDOWN_FILE = "yahoo_cooldown.txt";

namespace {

bool default_on_ui_thread() {
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Shortest text that reads back as the same double, as the file has always held it.
QByteArray double_text(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return QByteArray(buf, int(res.ptr - buf));
}

}  // namespace

RequestGate::RequestGate(Options opt) : opt_(std::move(opt)) {
    if (!opt_.now) opt_.now = [] { return time_source().wall(); };
    if (!opt_.sleep)
        opt_.sleep = [](double s) {
            if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
        };
    if (!opt_.on_ui_thread) opt_.on_ui_thread = default_on_ui_thread;
    if (opt_.cooldown_file.isEmpty()) opt_.cooldown_file = shared_path(YAHOO_COOLDOWN_FILE);
    // Must come last: restore uses opt_.now and opt_.cooldown_file, which are filled in above.
    restore();
}

void RequestGate::restore() {
    auto bytes = read_file(opt_.cooldown_file);
    if (!bytes) return;
    bool ok = false;
    double v = QString::fromUtf8(*bytes).trimmed().toDouble(&ok);
    if (ok && std::isfinite(v) && v > opt_.now()) cool_until_.store(v);
}

bool RequestGate::cooling() const {
    return opt_.now() < cool_until_.load();
}

int RequestGate::minutes_left() const {
    double left = cool_until_.load() - opt_.now();
    if (left <= 0) return 0;
    return int(std::floor(left / 60.0)) + 1;
}

bool RequestGate::ok(bool throttle, bool urgent) {
    if (cooling()) return false;
    // With throttle false only the cool-down counts. The pass is not recorded either, so it does
    // not delay the next one.
    if (!throttle) return true;

    if (opt_.on_ui_thread()) {
        // The window must never freeze here: refuse rather than wait. The compare-exchange
        // keeps a worker that is about to pass from passing within the same interval.
        double lp = last_pass_.load();
        double now = opt_.now();
        if (now - lp < opt_.min_interval) return false;
        return last_pass_.compare_exchange_strong(lp, now);
    }

    // Takes the urgent count back on every way out, refusals included; a count left above zero
    // would keep the ordinary workers waiting.
    struct UrgentMark {
        std::atomic<int>* n;
        bool on;
        ~UrgentMark() {
            if (on) n->fetch_sub(1);
        }
    } mark{&urgent_, urgent};
    if (urgent) urgent_.fetch_add(1);

    for (;;) {
        {
            std::unique_lock lk(gate_mu_);
            // An ordinary worker that sees an urgent one waiting gives up the lock and tries again
            // after retry_step. One already in the inner loop is not interrupted, so an urgent
            // read may still have to wait for that pass.
            if (urgent || urgent_.load() == 0) {
                // Sleeping with the lock held serialises the workers: passes are measured from
                // pass to pass, not from the end of one read to the start of the next.
                for (;;) {
                    double lp = last_pass_.load();
                    // With the last pass at 100.0, an interval of 3 and the clock at 101.2, the
                    // wait is 1.8 seconds.
                    double wait = lp + opt_.min_interval - opt_.now();
                    if (wait > 0) {
                        opt_.sleep(wait);
                        continue;  // a UI-thread pass may have moved the last pass meanwhile
                    }
                    // A block seen by the read before ours: the reads queued behind it must
                    // not go out, or each would meet the block again and double the cool-down.
                    if (cooling()) return false;
                    if (last_pass_.compare_exchange_strong(lp, opt_.now())) return true;
                }
            }
        }
        opt_.sleep(opt_.retry_step);
        if (cooling()) return false;
    }
}

void RequestGate::start_cooldown(std::optional<double> sec) {
    double until;
    {
        std::lock_guard lk(cool_mu_);
        double now = opt_.now();
        // Counts starts less than a day apart, including those with an explicit length. The count
        // lives in memory only, so a restart begins again at 1 even though the end itself is
        // restored.
        if (now - prev_cool_start_ < YAHOO_COOL_ESCALATION_S)
            ++cool_count_;
        else
            cool_count_ = 1;
        prev_cool_start_ = now;
        // Default lengths double from 1800 seconds: 1800, 3600, then 7200, where the cap holds for
        // later starts in the row. Limiting the count to 16 keeps the power of two small.
        double length = sec ? *sec
                            : std::min(YAHOO_COOL_BASE_S * std::ldexp(1.0, std::min(cool_count_, 16) - 1),
                                       YAHOO_COOL_CAP_S);
        until = now + length;
        cool_until_.store(until);
    }
    QString err;
    ensure_private_dir(QFileInfo(opt_.cooldown_file).absolutePath());
    // Memory was updated first, so a failed write only loses the stop across a restart; this run
    // still honours it.
    if (!write_file_atomic(opt_.cooldown_file, double_text(until), &err))
        quiet(QStringLiteral("_yahoo_start_cooldown"), note(QStringLiteral("cool-down file: ") + err));
}

namespace {

std::mutex g_gate_mu;
std::unique_ptr<RequestGate> g_gate;

}  // namespace

RequestGate& yahoo_gate() {
    std::lock_guard lk(g_gate_mu);
    if (!g_gate) g_gate = std::make_unique<RequestGate>();
    return *g_gate;
}

void init_yahoo_gate() {
    yahoo_gate();
}

void reset_yahoo_gate_for_tests(RequestGate::Options opt) {
    std::lock_guard lk(g_gate_mu);
    g_gate = std::make_unique<RequestGate>(std::move(opt));
}

bool _yahoo_ok(bool throttle, bool urgent) {
    return yahoo_gate().ok(throttle, urgent);
}
void _yahoo_start_cooldown(std::optional<double> sec) {
    yahoo_gate().start_cooldown(sec);
}
bool yahoo_cooling() {
    return yahoo_gate().cooling();
}
double yahoo_cool_until() {
    return yahoo_gate().cool_until();
}
int yahoo_cooldown_minutes_left() {
    return yahoo_gate().minutes_left();
}

bool _yahoo_is_block_page(const QString& html) {
    return !html.isEmpty() && html.contains(QString::fromUtf8(YAHOO_BLOCK_TEXT));
}

bool _yahoo_block_check(const QString& html) {
    if (!_yahoo_is_block_page(html)) return false;
    _yahoo_start_cooldown();
    return true;
}

HttpResponse _yahoo_urlopen(HttpRequest req, double timeout_sec) {
    req.timeout_s = timeout_sec;
    HttpResponse r = http_request(req);
    if (r.status == 403 || r.status == 429 || r.status == 503) _yahoo_start_cooldown();
    return r;
}

SiteText _http_get(const QString& url) {
    SiteText out;
    if (is_preview()) {
        _preview_block(QStringLiteral("_http_get"));
        return out;
    }
    if (!_yahoo_ok(true, false)) return out;
    HttpRequest req;
    req.url = url;
    req.headers = {{"Accept-Language", "ja,en;q=0.9"}};
    HttpResponse r = _yahoo_urlopen(req, 25.0);
    // A failed response returns before its body is tested, so one whose status has already started
    // a cool-down cannot start a second and double the length.
    if (!r.ok) {
        out.err = ReadError::from(r);
        return out;
    }
    QString text = r.text();
    if (_yahoo_block_check(text)) return out;
    out.text = std::move(text);
    return out;
}

bool _is_yahoo_login_url(const QString& url) {
    QString u = url.toLower();
    if (u.isEmpty()) return false;
    QString host = endpoints().login_host();
    // The empty test is needed because every string contains the empty string, which would make
    // any URL count as a login page.
    return (!host.isEmpty() && u.contains(host)) || u.contains(QStringLiteral("/config/login"));
}

}  // namespace tamarisk
