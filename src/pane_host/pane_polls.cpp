// The standing polls of the pane's unsolicited reports (quick read, items gone from the watch
// list, the front window's address) and the two judgements they use: is a snipe about to fire,
// and may the pane be rebuilt now without endangering one.

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "pane_host/pane_host.h"
#include "pane_host/quick_merge.h"
#include "pane_host/result_wait.h"
#include "site/item_page.h"
#include "site/request_gate.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

// The bad-report limit counts judged reports, not elapsed polls: a 3 s tick that finds no changed
// file leaves the count alone.
constexpr int QUICK_POLL_MS = 3000;
constexpr int GONE_POLL_MS = 2000;
constexpr double QUICK_MAX_AGE_S = 90.0;
constexpr double GONE_MAX_AGE_S = 30.0;
constexpr int QUICK_BAD_LIMIT = 3;
constexpr double QUICK_RESTART_COOL_S = 1800.0;
constexpr double REDRAW_IDLE_S = 8.0;
// These two bound the firing time around now. A snipe ending at 12:10:00 with a lead of 5 s fires
// at 12:09:55, so it counts as near from 12:04:55 until 12:10:55.
constexpr double FIRE_NEAR_PAST_S = 60.0;
constexpr double FIRE_NEAR_AHEAD_S = 300.0;
constexpr double RECENT_INTERACTION_S = 180.0;

// 0 when missing or unreadable.
double mtime_of(const QString& path) {
    return file_mtime(path).value_or(0.0);
}

// A report file's JSON when the file changed since `seen_mt` and its "ts" is younger than
// max_age_s; a changed file is taken once, fresh or not.
std::optional<Json> changed_report(const QString& path, double& seen_mt, double max_age_s, double now) {
    const double mt = mtime_of(path);
    // The test is for a different time, not a later one, so a file whose time moved backwards
    // still counts as changed. Storing the time before the read means that a stale or unreadable
    // report is not tried again until the file changes.
    if (mt == 0 || mt == seen_mt) return std::nullopt;
    seen_mt = mt;
    return pane::read_fresh_ts(path, max_age_s, now);
}

}  // namespace

// A running campaign answers at once, without looking at times. Otherwise a live snipe counts when
// its end minus its lead falls between 60 s ago and 300 s ahead; the stretch into the past
// protects a snipe that has fired and may still be at work.
bool PaneHost::_fire_near() {
    try {
        SnipePort* snipes = ports().snipes;
        if (snipes->any_campaign_active()) return true;
        const double n = now_synced_e();
        for (const SnipeBrief& b : snipes->snipe_briefs()) {
            if (!b.live) continue;
            std::optional<double> end = parse_iso(b.end_iso);
            if (!end) continue;
            const double fire = *end - double(b.lead);
            if (fire >= n - FIRE_NEAR_PAST_S && fire <= n + FIRE_NEAR_AHEAD_S) return true;
        }
        return false;
    } catch (...) {
        quiet("_fire_near", error_from_current());
        return true;  // in doubt, a snipe may be about to fire
    }
}

// Needs both no snipe near and 180 s without a touch of the table. Failure here answers false and
// failure in _fire_near answers true, so both errors end in no rebuild.
bool PaneHost::_safe_to_restart_web() {
    try {
        if (_fire_near()) return false;
        return now() - _last_interact >= RECENT_INTERACTION_S;
    } catch (...) {
        quiet("_safe_to_restart_web", error_from_current());
        return false;
    }
}

// The first RESULT_BASE_RETRIES tries are granted outright. After that the kind of command, the
// time waited and whether the queue saw the command acknowledged decide together. A command
// without the endcheck: prefix is judged as a Sting.
bool PaneHost::_result_still_due(const QString& cmd, int retries, double since_s) {
    if (retries < RESULT_BASE_RETRIES) return true;
    const ResultKind kind =
        cmd.startsWith(QLatin1String("endcheck:")) ? ResultKind::EndCheck : ResultKind::Sting;
    return keep_polling_result(kind, retries, since_s, queue_.acknowledged(cmd));
}

// The next round is booked before the work, so an early return or an exception below cannot end
// the chain; it ends when closing_ is set.
void PaneHost::_poll_quick() {
    // Runs again in every case, also while no pane runs (the file then simply does not change).
    after(QUICK_POLL_MS, [this] {
        if (!closing_) _poll_quick();
    });
    try {
        std::optional<Json> q = changed_report(file(pane::WEBQUICK), _quick_mt, QUICK_MAX_AGE_S, now());
        if (!q) return;

        int changed = 0;
        bool page_came = false;
        for (const char* key : {"page", "page2"}) {
            auto pg = q->find(key);
            if (pg == q->end() || !pg->is_object()) continue;
            // page2 brings updates too, but its presence does not count as a page when the report
            // is judged below.
            if (std::string(key) == "page") page_came = true;
            const std::vector<ListingItem> nd = parse_next_json(jstr(*pg, "nd"));
            const Json items = pg->contains("items") ? (*pg)["items"] : Json::array();
            changed += ports().watch->apply_quick_updates(quick_updates(nd, items));
        }
        // The flag is true once the user has left the table alone for more than 8 s, so the watch
        // list can tell an idle table from one in use.
        if (changed > 0) ports().watch->quick_rows_changed(now() - _last_interact > REDRAW_IDLE_S);

        // "ok" and "busy" clear the count and another non-empty reason raises it. With no reason
        // given, a missing page raises the count, while a delivered page leaves it as it was.
        const QString reason = jstr(*q, "reason");
        if (reason == QLatin1String("ok") || reason == QLatin1String("busy"))
            _quick_bad = 0;
        else if (!reason.isEmpty() || !page_came)
            ++_quick_bad;
        // While a snipe is near, the user is active or the 1800 s have not passed, the count stays
        // at the limit or above, so a later changed report can still trigger the rebuild.
        if (_quick_bad >= QUICK_BAD_LIMIT && _safe_to_restart_web() &&
            now() - _web_restart_cool > QUICK_RESTART_COOL_S) {
            // The cool-down starts before the rebuild is asked for, so an exception from the
            // restart cannot lead to another attempt on the next report.
            _web_restart_cool = now();
            _quick_bad = 0;
            quiet("quick_bad", note(reason));
            log_line(QStringLiteral("🔁 裏の取得窓が3回続けて不調→ ブラウザを丸ごと作り直します"));
            _restart_web_pane();
        }
    } catch (...) {
        quiet("_poll_quick", error_from_current());
    }
}

void PaneHost::_poll_gone() {
    after(GONE_POLL_MS, [this] {
        if (!closing_) _poll_gone();
    });
    try {
        std::optional<Json> g = changed_report(file(pane::WEBGONE), _gone_mt, GONE_MAX_AGE_S, now());
        if (!g) return;
        // Rows with a live snipe stay in the table even when the pane reports them gone; removing
        // one would hide an item that is still to be bid on.
        QStringList live;
        for (const SnipeBrief& b : ports().snipes->snipe_briefs())
            if (b.live) live << b.aid;
        const QStringList rows = ports().watch->watch_row_ids();
        QStringList gone;
        auto ids = g->find("ids");
        if (ids != g->end() && ids->is_array()) {
            for (const Json& v : *ids) {
                const QString id = json_qstr(v);
                // With reported ids A, A, B, C, rows A and B, and a live snipe on B, the result is
                // A alone: the repeat, the sniped row and the unknown id drop out.
                if (!id.isEmpty() && rows.contains(id) && !live.contains(id) && !gone.contains(id))
                    gone << id;
            }
        }
        if (gone.isEmpty()) return;
        ports().watch->remove_gone_rows(gone);
        log_line(QStringLiteral("🗑️ "
                                "右ブラウザでのウォッチ解除を検知→左の一覧からも即除外（%1件）")
                     .arg(gone.size()));
    } catch (...) {
        quiet("_poll_gone", error_from_current());
    }
}

// Does one pass and books no timer, unlike the two polls above, so its caller sets the pace.
void PaneHost::_poll_web_url() {
    const QString path = file(pane::WEBURL);
    const double mt = mtime_of(path);
    if (mt == _weburl_mt) return;
    _weburl_mt = mt;
    std::optional<QByteArray> bytes = read_file(path);
    if (!bytes) return;
    const QString url = QString::fromUtf8(*bytes).trimmed();
    // A rewritten file holding the same address is no news, so listeners hear of changes of
    // address and not of repeated writes.
    if (url.isEmpty() || url == _url_last) return;
    const QString prev = _url_last;
    _url_last = url;
    ports().watch->pane_url_changed(url);
    const bool yahoo = url.contains(QLatin1String("yahoo"));
    // A login is recognised by the step from a login address to another yahoo address, which is
    // why the previous address is kept before _url_last is overwritten.
    if (_is_yahoo_login_url(prev) && !_is_yahoo_login_url(url) && yahoo) {
        log_line(QStringLiteral("👤 ヤフオクへのログインを確認しました → ウォッチリストを取り直します"));
        ports().watch->_reload_after_login();
    }
    if (yahoo) {
        _arm_reported = true;
        _arm_recovery_tick();
    }
}

}  // namespace tamarisk
