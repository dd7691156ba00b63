// The one-second scheduler tick: heartbeats, the between-bursts watch, re-verification of
// unknown outcomes, the walk over the live snipes (end-time assurance, firing, the pre-fire
// check, the check after the end), the clock watch, saving, the cool-down display and the
// refresh of the window's live parts. Also the start-up report of snipes missed while the
// program was not running.
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/heartbeat.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "site/request_gate.h"
#include "snipe/snipe_engine.h"
#include "snipe/snipe_states.h"
#include "snipe/snipe_view.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

constexpr int TICK_MS = 1000;
constexpr int HEARTBEAT_EVERY_TICKS = 10;
constexpr int MISSED_NOTICE_LINES = 8;

bool status_is(const Snipe& s, const char* st) {
    return s.status() == QString::fromUtf8(st);
}

// Runs one step of the tick; an error goes to quiet under the tag and the tick goes on.
template <class Fn>
void guarded(const QString& tag, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        quiet(tag, e);
    } catch (...) {
        quiet(tag, error_from_current());
    }
}

}  // namespace

void SnipeEngine::_tick() {
    guarded(QStringLiteral("_tick"), [this] { _tick_body(); });
    timers_->after(TICK_MS, [this] { _tick(); });
}

bool SnipeEngine::after_the_end(Snipe& s, Camp& c, double end_e) {
    if (!s.fired_at() && end_e <= started_e_) {
        // Ended unfired while the program was not running: nothing was bid, so there is no win
        // to look for; the missed-snipe report tells the user.
        s.set_status(QString::fromUtf8(status::ENDED));
        report_outcome(s, QString::fromUtf8(status::ENDED));
        return true;
    }
    // A verification started before a restart never came back: look once more in this run.
    if (pane()._firing_arm_alive() && (!s.final_verify() || !c.verified_this_run)) {
        s.set_final_verify(true);
        c.verified_this_run = true;
        _fire_final_verify(s);
        return true;
    }
    // Just after a start the pane is not up yet: the outcome waits for its end check rather
    // than being given up as unknown at once.
    if (pane().web_mode() && !pane()._firing_arm_alive() &&
        time_source().mono() - started_mono_ < STARTUP_ARM_WAIT_S)
        return false;
    settlement_->_settle_end_outcome(*this, s, std::nullopt);
    return true;
}

void SnipeEngine::_tick_body() {
    const double now_e = now_synced_e();
    const double wall = time_source().wall();

    // Heartbeats: in memory for the hang watch, on disk every ten ticks for the guardian.
    ++tick_count_;
    if (tick_count_ == 1) {
        started_e_ = now_e;
        started_mono_ = time_source().mono();
    }
    note_tick_heartbeat();
    if (tick_count_ % HEARTBEAT_EVERY_TICKS == 1 && !cfg_.preview) {
        if (!write_heartbeat_file(wall))
            quiet(QStringLiteral("_tick:heartbeat"), error_from_errno(errno, "heartbeat.txt"));
    }

    // Watch between bursts; every 15th tick re-verify unknown outcomes.
    guarded(QStringLiteral("_watch_between"), [&] { _watch_between(now_e); });
    if (tick_count_ % RECHECK_EVERY_TICKS == 0)
        guarded(QStringLiteral("_recheck_unknown"), [&] { _recheck_unknown(now_e); });

    // The live snipes in list order.
    bool changed = false;
    double next_shot = 0;
    auto& records = store().records();
    for (size_t i = 0; i < records.size(); ++i) {
        Snipe& s = records[i];
        if (s.is_terminal()) continue;
        const QString aid = s.id();
        guarded(QStringLiteral("_tick:snipe:") + aid, [&] {
            // A time more than 8 days ahead is false (the longest auction runs 7 days).
            double end_e = 0;
            bool has_end = false;
            if (auto e = s.end_e()) {
                end_e = *e;
                has_end = true;
                if (end_e - now_e > SNIPE_END_HORIZON_S) {
                    s.set_end_iso(QString());
                    has_end = false;
                    changed = true;
                }
            }
            // Demo snipes are shown, never read, fired, verified or settled.
            if (cfg_.preview) return;
            // Without an end time nothing can be scheduled: learn it.
            if (!has_end) {
                _ensure_end_iso(s, now_e);
                return;
            }
            const double fire_at = fire_time(end_e, s);
            Camp& c = _camp(aid);
            // After the end.
            if (now_e >= end_e) {
                const double offset = synced_clock().snapshot().offset;
                const bool verified = s.end_verified_e() > 0 && s.end_verified_e() + offset >= end_e;
                const bool never_extends = s.no_extend().value_or(false);
                if (!never_extends && !verified && now_e < end_e + SNIPE_EXT_GRACE) {
                    _ensure_end_iso(s, now_e);
                } else if (!c.active) {
                    changed |= after_the_end(s, c, end_e);
                }
                return;
            }
            // Due: the firing time has passed or the last burst asked to go on.
            if ((now_e >= fire_at || c.refire) && !c.active && now_e >= c.next) {
                changed |= fire_if_due(s, c, now_e, fire_at);
                return;
            }
            // Due before the next tick: fired at its instant.
            if (!c.active && fire_at - now_e <= TICK_MS / 1000.0 && fire_at >= c.next &&
                (next_shot == 0 || fire_at < next_shot))
                next_shot = fire_at;
            // The pre-fire check of the browser pane, once per snipe and run.
            if (!c.active && !c.prewarm && fire_at - PREWARM_BEFORE_S <= now_e && now_e < fire_at) {
                c.prewarm = true;
                pane()._prewarm_check(aid);
            }
        });
    }

    if (next_shot > 0 && next_shot != shot_at_) {
        shot_at_ = next_shot;
        // A millisecond late rather than early: early, the firing time has not come yet.
        const int ms = int(std::ceil((next_shot - now_e) * 1000.0)) + 1;
        timers_->after_precise(
            ms, [this] { guarded(QStringLiteral("_fire_on_time"), [this] { _fire_on_time(); }); });
    }

    // The computer clock changed, or a firing is near and the last measurement is old.
    if (clock_watch_) guarded(QStringLiteral("_tick:clock"), [this] { clock_watch_(live_fire_times()); });

    if (changed) save_snipes();

    // The window; firing and saving above never wait for it.
    try {
        cooldown_display();
        if (changed) {
            view_->_update_tab_counts();
            view_->refresh_table();
        }
        if (!view_->minimised()) refresh_live_parts();
    } catch (const std::exception& e) {
        log(QStringLiteral("⚠表示更新でエラー（入札処理は継続）: ") +
            _ja_exc(error_from(e), QStringLiteral("_tick:view")));
    } catch (...) {
        log(QStringLiteral("⚠表示更新でエラー（入札処理は継続）: ") +
            _ja_exc(error_from_current(), QStringLiteral("_tick:view")));
    }
    // The pane's watchdog, arm recovery and rehearsal run in the pane host's own
    // once-a-second round, so a slow tick never holds them up.
}

bool SnipeEngine::fire_if_due(Snipe& s, Camp& c, double now_e, double fire_at) {
    if (!((now_e >= fire_at || c.refire) && !c.active && now_e >= c.next)) return false;
    if (!s.fired_at()) {
        if (auto why = settlement_->_group_gate(*this, s)) {
            settlement_->_group_skip(*this, s, *why);
            return true;
        }
    }
    c.refire = false;
    _fire_snipe(s);
    return true;
}

void SnipeEngine::_fire_on_time() {
    shot_at_ = 0;
    if (cfg_.preview) return;
    const double now_e = now_synced_e();
    bool changed = false;
    auto& records = store().records();
    for (size_t i = 0; i < records.size(); ++i) {
        Snipe& s = records[i];
        if (s.is_terminal()) continue;
        const auto end = s.end_e();
        // Only the firing itself: everything about the end stays with the tick.
        if (!end || now_e >= *end) continue;
        const double fire_at = fire_time(*end, s);
        if (now_e < fire_at) continue;
        guarded(QStringLiteral("_fire_on_time:") + s.id(),
                [&] { changed |= fire_if_due(s, _camp(s.id()), now_e, fire_at); });
    }
    if (!changed) return;
    save_snipes();
    view_->_update_tab_counts();
    view_->refresh_table();
}

void SnipeEngine::refresh_live_parts() {
    view_->_refresh_snipe_status();
    view_->_refresh_time_cells();
    view_->_update_war_panel();
    view_->_autosave_sash();
}

void SnipeEngine::cooldown_display() {
    // The pane saw the site's block page: every read of the site pauses.
    const QString blocked = data_file(QString::fromLatin1(pane::WEBBLOCKED));
    // No pane runs in preview, so a block file there is not news (and the folder stays as it is).
    if (!cfg_.preview && QFile::exists(blocked)) {
        QFile::remove(blocked);
        site_->start_cooldown();
    }
    if (site_->cooling()) {
        if (!cool_told_) {
            cool_told_ = true;
            log(QString::fromUtf8(YAHOO_COOL_LOG_START));
        }
        const int minutes = site_->cool_minutes_left();
        if (minutes != cool_minutes_shown_) {
            cool_minutes_shown_ = minutes;
            view_->set_status(yahoo_cool_status_text(minutes));
        }
    } else if (cool_told_) {
        cool_told_ = false;
        cool_minutes_shown_ = -1;
        log(QString::fromUtf8(YAHOO_COOL_LOG_END));
        view_->set_status(QString());
    }
}

void SnipeEngine::_ensure_end_iso(Snipe& s, double now_e) {
    const QString aid = s.id();
    Camp& c = _camp(aid);
    if (c._end_busy || now_e < c._end_retry_next) return;
    if (site_->cooling()) {
        c._end_retry_next = now_e + END_RETRY_S;
        return;
    }
    const bool slow = c._end_tries >= END_TRIES_SLOW;
    if (slow && s.end_iso().isEmpty() && !s.endslow_told()) {
        s.set_endslow_told(true);
        save_snipes();
        log(QStringLiteral(
                "⚠%1 終了時刻がまだ読めません→10分毎に取り直しを続けます（読めた瞬間から発動できます）")
                .arg(title_of(s, 18)));
    }
    c._end_tries = std::min(c._end_tries + 1, END_TRIES_SLOW);
    c._end_retry_next = now_e + (slow ? END_RETRY_SLOW_S : END_RETRY_S);
    c._end_busy = true;
    struct Unbusy {  // a reader that throws must not leave the snipe unreadable for good
        SnipeEngine* e;
        QString aid;
        bool armed = true;
        ~Unbusy() {
            if (armed) e->_camp(aid)._end_busy = false;
        }
    } unbusy{this, aid};
    site_->read_endbids(aid, true, [this, aid](const EndBids& r) {
        _camp(aid)._end_busy = false;
        if (r.end_iso.isEmpty()) return;
        Snipe* s = store().find(aid);
        if (!s) return;
        s->set_end_iso(r.end_iso);
        s->set_end_verified_e(time_source().wall());
        _camp(aid)._end_tries = 0;
        if (r.bids > 0) {
            s->set_bids(r.bids);
            s->set_cur_bids(r.bids);
        }
        view_->update_watch_row(aid, r.end_iso, r.bids);
        save_snipes();
    });
    unbusy.armed = false;
}

void SnipeEngine::_watch_between(double now_e) {
    if (cfg_.preview) return;
    const double wall = time_source().wall();
    for (const Snipe& s : store().records()) {
        if (!status_is(s, status::HIGHEST) && !status_is(s, status::EXTENDED_WAIT)) continue;
        if (!s.fired_at()) continue;
        const QString aid = s.id();
        if (const Camp* c = camp_of(aid); c && c->active) continue;
        auto end = s.end_e();
        if (!end) continue;
        // The next burst is about to start anyway.
        if (!(*end - (double(clamp_lead(s.lead())) + BETWEEN_MARGIN_S) > now_e)) continue;
        // A look stamped in the future is from before the computer clock was set back: due.
        if (auto it = between_.constFind(aid);
            it != between_.constEnd() && wall - *it >= 0 && wall - *it < BETWEEN_EVERY_S)
            continue;
        between_[aid] = wall;
        site_->read_endbids(aid, false, [this, aid](const EndBids& r) {
            if (r.err.failed()) {
                quiet(QStringLiteral("_watch_between:fetch"), note(r.err.error));
                return;
            }
            _apply_between(aid, r.end_iso, r.bids, r.price);
        });
        return;
    }
}

void SnipeEngine::_apply_between(const QString& aid, const QString& end, int64_t bids, int64_t price) {
    Snipe* s = store().find(aid);
    if (!s || s->is_terminal()) return;
    bool changed = false;
    if (price > 0 && price != s->cur_price()) {
        s->set_cur_price(price);
        changed = true;
    }
    if (bids > 0 && bids != s->cur_bids()) {
        s->set_cur_bids(bids);
        changed = true;
    }
    // Only a later end, and not absurdly later: an extension moves it by minutes.
    if (auto fresh = parse_iso(end)) {
        auto old = s->end_e();
        if (old && *fresh > *old && *fresh - *old < 3600.0) {
            s->set_end_iso(end);
            changed = true;
        }
    }
    if (_looks_outbid(*s, price > 0 ? std::optional<int64_t>(price) : std::nullopt)) {
        s->set_status(QString::fromUtf8(status::OUTBID_WAIT));
        log(QStringLiteral(
                "⚠%1 値段が上がりました（今 %2・抜かれたかもしれません）。終了前に確かめて、予算 %3 "
                "まで入れ直します（やめるなら右クリック→スナイプ予約を解除）")
                .arg(title_of(*s, 18), yen(std::max(price, s->cur_price())), yen(s->amount())));
        changed = true;
    }
    if (!changed) return;
    save_snipes();
    view_->_refresh_time_cells();
    view_->refresh_snipe_cell(aid);
}

void SnipeEngine::_recheck_unknown(double now_e) {
    if (cfg_.preview || !pane()._firing_arm_alive()) return;
    const double wall = time_source().wall();
    for (Snipe& s : store().records()) {
        if (!status_is(s, status::CHECK)) continue;
        auto end = s.end_e();
        if (!end) continue;
        const double since_end = now_e - *end;
        if (since_end < 0 || since_end > RECHECK_WITHIN_S) continue;
        const double since_recheck = wall - s.recheck_t();
        if (s.recheck_n() >= RECHECK_MAX || (since_recheck >= 0 && since_recheck < RECHECK_GAP_S)) continue;
        if (const Camp* c = camp_of(s.id()); c && c->active) continue;
        s.set_recheck_n(s.recheck_n() + 1);
        s.set_recheck_t(wall);
        save_snipes();
        _fire_final_verify(s);
        return;
    }
}

void SnipeEngine::_check_missed_snipes() {
    if (cfg_.preview) return;
    guarded(QStringLiteral("_check_missed_snipes"), [this] {
        const double now_e = now_synced_e();
        std::vector<const Snipe*> missed;
        for (Snipe& s : store().records()) {
            if (s.fired_at() || s.missed_told()) continue;
            if (status_is(s, status::WON) || status_is(s, status::OVER_BUDGET) ||
                status_is(s, status::GROUP_SKIP))
                continue;
            auto end = s.end_e();
            if (!end || now_e < *end || now_e - *end > MISSED_WITHIN_S) continue;
            s.set_missed_told(true);
            missed.push_back(&s);
        }
        if (missed.empty()) return;
        save_snipes();
        const int n = int(missed.size());
        for (const Snipe* s : missed)
            log(QStringLiteral("🚨不発：%1（予算%2）＝入札できないまま終了していました")
                    .arg(title_of(*s, 24), yen(s->amount())));
        pane()._andon_alert(QStringLiteral("🚨%1件が不発（入札できずに終了）").arg(n));
        QStringList lines;
        lines << QStringLiteral("次の%1件は、入札できないまま終了していました。").arg(n)
              << QStringLiteral("（入札は行われていません）") << QString();
        for (int i = 0; i < n && i < MISSED_NOTICE_LINES; ++i)
            lines << QStringLiteral("・%1  予算%2").arg(title_of(*missed[i], 34), yen(missed[i]->amount()));
        if (n > MISSED_NOTICE_LINES) lines << QStringLiteral("…ほか%1件").arg(n - MISSED_NOTICE_LINES);
        lines << QString() << QStringLiteral("この取りこぼしを防ぐには、パソコンを使う間はこのアプリを")
              << QStringLiteral("立ち上げたままにしてください。")
              << QStringLiteral(
                     "「🩺 "
                     "調子」→「パソコン起動時に自動で立ち上げる」もおすすめです。");
        view_->_notice(QStringLiteral("⚠入札できずに終わった予約があります"), lines.join('\n'));
    });
}

}  // namespace tamarisk
