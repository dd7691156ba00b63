#pragma once
// The request gate: every direct read of the auction site asks it first. It keeps passes at
// least YAHOO_MIN_INTERVAL apart, lets reads a reserved snipe depends on go first, and stops
// every read for a while when the site shows that it is blocking us (block page, 403/429/503).
// The cool-down end is kept in yahoo_cooldown.txt so that a restart does not resume the reads.
#include <QString>
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

#include "core/http.h"

namespace tamarisk {

constexpr double YAHOO_MIN_INTERVAL = 3.0;
constexpr double YAHOO_COOL_BASE_S = 1800.0;
constexpr double YAHOO_COOL_CAP_S = 7200.0;
constexpr double YAHOO_COOL_ESCALATION_S = 86400.0;
constexpr double YAHOO_URGENT_RETRY_S = 0.2;

// The site's block page carries this text.
extern const char* const YAHOO_BLOCK_TEXT;     // "ページは現在表示できません"
extern const char* const YAHOO_COOLDOWN_FILE;  // "yahoo_cooldown.txt" (shared folder)

// What the user sees of a cool-down (the scheduler tick, the watch-list reload, bulk unwatch).
extern const char* const YAHOO_COOL_LOG_START;         // bid log, when cooling is first seen
extern const char* const YAHOO_COOL_LOG_END;           // bid log, when it has ended after a notice
extern const char* const YAHOO_COOL_WATCHLIST_STATUS;  // status line of a refused watch-list reload
extern const char* const YAHOO_COOL_UNWATCH_TITLE;     // message box of a refused bulk unwatch
extern const char* const YAHOO_COOL_UNWATCH_TEXT;
// "🛑 ヤフオク取得を一時停止中（ブロック検知）… あと約{left}分で自動再開"
QString yahoo_cool_status_text(int minutes_left);

struct RequestGateOptions {
    double min_interval = YAHOO_MIN_INTERVAL;
    double retry_step = YAHOO_URGENT_RETRY_S;
    std::function<double()> now;         // wall-clock epoch seconds; default: time_source().wall()
    std::function<void(double)> sleep;   // default: this thread sleeps
    std::function<bool()> on_ui_thread;  // default: the QCoreApplication's thread
    QString cooldown_file;               // default: shared_path(YAHOO_COOLDOWN_FILE)
};

class RequestGate {
public:
    using Options = RequestGateOptions;

    // Restores a stored cool-down end that still lies in the future.
    explicit RequestGate(Options opt = {});

    // `_yahoo_ok`: false means "do not read now". Never sleeps on the UI thread.
    bool ok(bool throttle = true, bool urgent = false);
    // `_yahoo_start_cooldown`: nullopt = the escalating default length.
    void start_cooldown(std::optional<double> sec = std::nullopt);

    bool cooling() const;
    double cool_until() const { return cool_until_.load(); }
    double last_pass() const { return last_pass_.load(); }
    int urgent_waiters() const { return urgent_.load(); }
    // Whole minutes left as the status line shows them: floor(left / 60) + 1; 0 when open.
    int minutes_left() const;
    double now() const { return opt_.now(); }

private:
    void restore();

    Options opt_;
    std::atomic<double> last_pass_{0.0};
    std::atomic<double> cool_until_{0.0};
    std::atomic<int> urgent_{0};
    std::mutex gate_mu_;  // _YAHOO_LOCK: serialises worker passes
    std::mutex cool_mu_;  // escalation fields
    double prev_cool_start_ = 0.0;
    int cool_count_ = 0;
};

// The process-wide gate, created (and restored from the file) on first use.
RequestGate& yahoo_gate();
// Start-up before dispatch: creates the gate so the stored cool-down end is read.
void init_yahoo_gate();
// Tests: a fresh gate, as after a restart.
void reset_yahoo_gate_for_tests(RequestGateOptions opt = {});

bool _yahoo_ok(bool throttle = true, bool urgent = false);
void _yahoo_start_cooldown(std::optional<double> sec = std::nullopt);
// Cool-down predicate other subsystems test directly (the clock skips the site while it holds).
bool yahoo_cooling();
double yahoo_cool_until();
int yahoo_cooldown_minutes_left();

bool _yahoo_is_block_page(const QString& html);
// Starts a cool-down when html is the block page.
bool _yahoo_block_check(const QString& html);

// One HTTP read of the auction site: UA set, the given time-out; a 403, 429 or 503 starts a
// cool-down and the failure still reaches the caller.
HttpResponse _yahoo_urlopen(HttpRequest req, double timeout_sec);

// A read that failed in transport or with an HTTP error status; `error` is empty on success.
// A refusal by the gate, preview mode or a block page is not a failure: the result is empty.
struct ReadError {
    QString error;
    bool net_error = false;
    int status = 0;
    bool failed() const { return !error.isEmpty(); }
    static ReadError from(const HttpResponse& r) { return {r.error, r.net_error, r.status}; }
};

struct SiteText {
    QString text;
    ReadError err;
};

// Generic page read (search scans, page titles, market checks): empty text when refused, in
// preview or on the block page.
SiteText _http_get(const QString& url);

// True for the login server's pages: its host or "/config/login".
bool _is_yahoo_login_url(const QString& url);

}  // namespace tamarisk
