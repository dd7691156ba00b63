/*
 * Turns the pane's report files into changes of the watch list, and judges when the pane may be
 * rebuilt. The quick and gone polls rearm their own timer before doing their work, so a report
 * that fails to parse cannot end the chain; the address poll has no timer here and relies on its
 * caller to repeat it. A file is read only when its modification time has moved. The time of the
 * last user interaction, kept in the shared PaneState, delays both list redraws and rebuilds.
 */
#include "pane_host/pane_commands.h"

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "pane_host/arm_health.h"
#include "pane_host/pane_launcher.h"
#include "pane_host/quick_merge.h"
#include "pane_host/result_wait.h"
#include "site/item_page.h"
#include "site/request_gate.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

constexpr int QUICK_POLL_MS = 3000;
constexpr int GONE_POLL_MS = 2000;
constexpr double QUICK_MAX_AGE_S = 90.0;
constexpr double GONE_MAX_AGE_S = 30.0;
constexpr int QUICK_BAD_LIMIT = 3;
constexpr double QUICK_RESTART_COOL_S = 1800.0;
constexpr double REDRAW_IDLE_S = 8.0;
constexpr double FIRE_NEAR_PAST_S = 60.0;
constexpr double FIRE_NEAR_AHEAD_S = 300.0;
constexpr double RECENT_INTERACTION_S = 180.0;

// 0 when missing or unreadable.
double mtime_of(const QString& path) {
    // Zero stands for "no file", so callers need no separate existence check.
    return file_mtime(path).value_or(0.0);
}

// A report file's JSON when the file changed since `seen_mt` and its "ts" is younger than
// max_age_s; a changed file is taken once, fresh or not.
std::optional<Json> changed_report(const QString& path, double& seen_mt, double max_age_s, double now) {
    const double mt = mtime_of(path);
    // A file that vanishes leaves seen_mt alone; if it returns with the same time, it is not taken
    // again.
    if (mt == 0 || mt == seen_mt) return std::nullopt;
    // Marked as seen before the read, so a stale or unreadable report is tried once and not at
    // each poll until the file changes.
    seen_mt = mt;
    return pane::read_fresh_ts(path, max_age_s, now);
}

}  // namespace

PaneCommands::PaneCommands(PaneState& st, CommandQueue& queue, PaneLauncher& launcher, ArmHealth& health)
    : st_(st), queue_(queue), launcher_(launcher), health_(health) {}

// An active campaign answers at once; otherwise the firing time of each live snipe is compared
// with the synchronised clock. Snipes whose end time cannot be parsed are passed over and do not
// count as near.
bool PaneCommands::_fire_near() {
    try {
        PaneSnipes& snipes = st_.links.snipes;
        if (snipes.any_campaign_active()) return true;
        const double n = now_synced_e();
        for (const SnipeBrief& b : snipes.snipe_briefs()) {
            if (!b.live) continue;
            std::optional<double> end = parse_iso(b.end_iso);
            if (!end) continue;
            // The lead is in seconds before the end. With an end at 1200 and a lead of 10 the
            // firing time is 1190; at n = 1000 the window runs from 940 to 1300, so this snipe is
            // near.
            const double fire = *end - double(b.lead);
            if (fire >= n - FIRE_NEAR_PAST_S && fire <= n + FIRE_NEAR_AHEAD_S) return true;
        }
        return false;
    } catch (...) {
        quiet("_fire_near", error_from_current());
        return true;  // in doubt, a snipe may be about to fire
    }
}

bool PaneCommands::_safe_to_restart_web() {
    try {
        if (_fire_near()) return false;
        return st_.now() - st_.last_interact >= RECENT_INTERACTION_S;
    } catch (...) {
        quiet("_safe_to_restart_web", error_from_current());
        // The opposite default to _fire_near, with the same effect: when the state cannot be
        // judged, the pane is left running.
        return false;
    }
}

bool PaneCommands::_result_still_due(const QString& cmd, int retries, double since_s) {
    // Joins the command's kind, the empty reads so far and the elapsed time with whether the pane
    // has acknowledged this very command.
    return keep_polling_result(result_kind_of(cmd), retries, since_s, queue_.acknowledged(cmd));
}

void PaneCommands::_poll_quick() {
    // Runs again in every case, also while no pane runs (the file then simply does not change).
    st_.after(QUICK_POLL_MS, [this] {
        // Closing is tested when the timer fires, so a timer armed before the close runs out
        // without starting another.
        if (!st_.closing) _poll_quick();
    });
    try {
        std::optional<Json> q =
            changed_report(st_.file(pane::WEBQUICK), quick_mt_, QUICK_MAX_AGE_S, st_.now());
        if (!q) return;

        int changed = 0;
        bool page_came = false;
        for (const char* key : {"page", "page2"}) {
            auto pg = q->find(key);
            if (pg == q->end() || !pg->is_object()) continue;
            // Only "page" counts as a sign that the quick read worked; a report with "page2" alone
            // still updates rows but leaves page_came false.
            if (std::string(key) == "page") page_came = true;
            const std::vector<ListingItem> nd = parse_next_json(jstr(*pg, "nd"));
            const Json items = pg->contains("items") ? (*pg)["items"] : Json::array();
            changed += st_.links.watch.apply_quick_updates(quick_updates(nd, items));
        }
        // The flag tells the list whether the user has been idle for more than 8 seconds.
        if (changed > 0) st_.links.watch.quick_rows_changed(st_.now() - st_.last_interact > REDRAW_IDLE_S);

        const QString reason = jstr(*q, "reason");
        // "ok" and "busy" clear the count. Another reason, or no reason and no "page", adds one;
        // no reason with a "page" leaves the count as it was.
        if (reason == QLatin1String("ok") || reason == QLatin1String("busy"))
            quick_bad_ = 0;
        else if (!reason.isEmpty() || !page_came)
            ++quick_bad_;
        // When a rebuild is held back by a near snipe, recent use or the half-hour pause, the
        // count stays at or above 3, so the next bad report asks again.
        if (quick_bad_ >= QUICK_BAD_LIMIT && _safe_to_restart_web() &&
            st_.now() - restart_cool_ > QUICK_RESTART_COOL_S) {
            // The pause starts before the restart is attempted, so a restart that throws is not
            // repeated by the following reports.
            restart_cool_ = st_.now();
            quick_bad_ = 0;
            quiet("quick_bad", note(reason));
            st_.log_line(QStringLiteral("🔁 裏の取得窓が3回続けて不調→ ブラウザを丸ごと作り直します"));
            launcher_._restart_web_pane();
        }
    } catch (...) {
        quiet("_poll_quick", error_from_current());
    }
}

void PaneCommands::_poll_gone() {
    st_.after(GONE_POLL_MS, [this] {
        if (!st_.closing) _poll_gone();
    });
    try {
        std::optional<Json> g = changed_report(st_.file(pane::WEBGONE), gone_mt_, GONE_MAX_AGE_S, st_.now());
        if (!g) return;
        QStringList live;
        for (const SnipeBrief& b : st_.links.snipes.snipe_briefs())
            if (b.live) live << b.aid;
        const QStringList rows = st_.links.watch.watch_row_ids();
        QStringList gone;
        auto ids = g->find("ids");
        if (ids != g->end() && ids->is_array()) {
            for (const Json& v : *ids) {
                const QString id = json_qstr(v);
                // With ids A, A, B, C, rows A and B, and a live snipe on B, only A is removed: the
                // repeat is dropped, B is protected by its snipe and C is not in the list.
                if (!id.isEmpty() && rows.contains(id) && !live.contains(id) && !gone.contains(id))
                    gone << id;
            }
        }
        if (gone.isEmpty()) return;
        st_.links.watch.remove_gone_rows(gone);
        st_.log_line(QStringLiteral("🗑️ "
                                    "右ブラウザでのウォッチ解除を検知→左の一覧からも即除外（%1件）")
                         .arg(gone.size()));
    } catch (...) {
        quiet("_poll_gone", error_from_current());
    }
}

void PaneCommands::_poll_web_url() {
    const QString path = st_.file(pane::WEBURL);
    const double mt = mtime_of(path);
    // The launcher sets url_mt to 0 and clears url_last for a new pane, so the same address
    // reported by that pane is handled afresh.
    if (mt == st_.url_mt) return;
    st_.url_mt = mt;
    std::optional<QByteArray> bytes = read_file(path);
    if (!bytes) return;
    const QString url = QString::fromUtf8(*bytes).trimmed();
    if (url.isEmpty() || url == st_.url_last) return;
    const QString prev = st_.url_last;
    st_.url_last = url;
    st_.links.watch.pane_url_changed(url);
    const bool yahoo = url.contains(QLatin1String("yahoo"));
    // A login is recognised by the step from a login page to another Yahoo page, which is why the
    // previous address is kept until here.
    if (_is_yahoo_login_url(prev) && !_is_yahoo_login_url(url) && yahoo) {
        st_.log_line(QStringLiteral("👤 ヤフオクへのログインを確認しました → ウォッチリストを取り直します"));
        st_.links.watch._reload_after_login();
    }
    if (yahoo) {
        // A Yahoo address is evidence for the firing arm, which each launch resets. The recovery
        // check runs at once instead of waiting for the next round.
        st_.arm.reported = true;
        health_._arm_recovery_tick();
    }
}

void PaneCommands::note_user_interaction() {
    // This time holds back a rebuild for 180 seconds and tells the quick poll whether the user is
    // idle.
    st_.last_interact = st_.now();
}

void PaneCommands::_reload_web() {
    if (!st_.web_mode) return;
    // A reload would replace the page that a running burst is working on, so it is refused and not
    // postponed.
    if (st_.links.snipes.any_campaign_active()) {
        st_.links.view.set_status(QStringLiteral("⏳ 発動中は右ブラウザを更新しません（入札を守るため）"));
        return;
    }
    _web_cmd(pane::make_reload(int64_t(st_.now() * 1000)));
    st_.links.view.set_status(QStringLiteral("🔄 右ブラウザと左の一覧を更新中…"));
    st_.links.watch._reload_watchlist_later(1500);
}

void PaneCommands::_scroll_web(int amount) {
    if (!st_.web_mode) return;
    _web_cmd(pane::make_scroll(amount, int64_t(st_.now() * 1000)));
}

}  // namespace tamarisk
