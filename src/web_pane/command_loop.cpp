/*
 * Runs the pane's command loop, which reads two text files, one with commands and one with an
 * address for the front window, and acts when their text changes. Longer jobs go to detached
 * threads, while quick page scripts run in the loop itself. Those threads share one PaneCore with
 * the loop, and periodic fetches start only after claiming its fetching slot. Each round handles
 * the command before the address, because some commands mark the waiting address as already
 * followed. Most steps catch their own exceptions, so a failure in one is noted and the round goes
 * on.
 */
#include "web_pane/command_loop.h"

#include <algorithm>
#include <thread>

#include "core/clock.h"
#include "core/endpoints.h"
#include "core/text.h"
#include "web_pane/diag_watch.h"
#include "web_pane/jobs.h"
#include "web_pane/page_scripts.h"
#include "web_pane/protocol/pane_diag.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {
// An age comes back only when a claim was really released, so the note is written once per release
// and not on every round. The age is cut to a whole number for the note.
bool release_stuck_fetch(PaneCore& c, double now) {
    auto age = c.fetching.release_if_stuck(now);
    if (!age) return false;
    Json extra = Json::object();
    extra["stuck"] = int64_t(*age);
    _diag_note(c, EV_FETCH_RELEASED, c.loop_t0.load(), extra);
    return true;
}

CommandLoop::CommandLoop(PaneCore& c) : c_(c), wake_(c.data, {QString(WEBCMD), QString(WEBNAV)}) {}

// The thread is detached and captures the PaneCore pointer, not this object, so the PaneCore must
// outlive it. Both catch blocks are needed because an exception leaving a std::thread ends the
// whole process.
void CommandLoop::start_thread(const QString& tag, std::function<void()> fn) {
    PaneCore* c = &c_;
    std::thread([c, tag, fn = std::move(fn)] {
        try {
            fn();
        } catch (const std::exception& e) {
            pane_quiet(*c, tag, error_from(e));
        } catch (...) {
            pane_quiet(*c, tag, note("unknown exception"));
        }
    }).detach();
}

// Makes follow_nav see the address now in the file as old, so it is not loaded later in the same
// round over the job just started. Only a different address written afterwards will load.
void CommandLoop::take_nav_as_followed() {
    last_nav_ = _read(c_.path(WEBNAV));
}

void CommandLoop::_watch() {
    const double t0 = wall_now();
    c_.loop_t0 = t0;
    // An address already in the file at start counts as followed, so follow_nav does not load it a
    // second time. last_cmd_ is not preset here in the same way, which is why quit checks for
    // stale commands itself.
    last_nav_ = _read(c_.path(WEBNAV));
    next_quick_ = t0 + 45.0;
    next_q_ = t0 + FIRST_Q_S;
    Json extra = Json::object();
    QString start = last_nav_.isEmpty() ? QStringLiteral("about:blank") : last_nav_;
    extra["start"] = cut_chars(start, 80).toStdString();
    _diag_note(c_, EV_WATCH_START, t0, extra);
    std::thread([c = &c_] { _diag_watch(*c); }).detach();

    while (!c_.stopping.load() && !left_) {
        const double now = wall_now();
        // A dead renderer never answers again: the host rebuilds the pane.
        if (c_.front && c_.front->crashed()) pane_quiet(c_, "_watch:engine", web_error(ERR_CRASHED));
        try {
            release_stuck_fetch(c_, now);
        } catch (...) {
            pane_quiet(c_, "_watch:stuck", error_from_current());
        }
        hold_deadlines_to(now);
        try {
            if (now >= next_quick_) {
                // The deadline moves before the claim is tried, so a busy slot skips this turn and
                // the next try comes a full QUICK_EVERY later.
                next_quick_ = now + QUICK_EVERY;
                if (auto owner = c_.fetching.try_claim(now))
                    start_thread("_quick_poll", [c = &c_, o = *owner] { _quick_poll(*c, o); });
            }
        } catch (...) {
            pane_quiet(c_, "_watch:quick", error_from_current());
        }
        try {
            if (now >= next_q_) {
                next_q_ = now + 1.0;
                if (c_.fetch) {
                    if (auto owner = c_.fetching.try_claim(now)) {
                        auto pick = _qcheck_pick(c_.data);
                        if (!pick) {
                            // No thread starts in this case, so the claim is given back here.
                            // Otherwise it would block other fetches until release_stuck_fetch
                            // found it.
                            c_.fetching.release(*owner);
                        } else {
                            start_thread("_do_qcheck", [c = &c_, p = *pick, o = *owner] {
                                _do_qcheck(*c, *c->fetch, p.first, p.second, o);
                            });
                        }
                    }
                }
            }
        } catch (...) {
            pane_quiet(c_, "_watch:qcheck", error_from_current());
        }
        try {
            // The main program measures the clock again when the computer clock changes; its
            // new offset keeps the page checks here on the site's time.
            synced_clock().follow_stored_offset();
        } catch (...) {
            pane_quiet(c_, "_watch:clock", error_from_current());
        }
        try {
            QString cmd = _read(c_.path(WEBCMD));
            // The command file is not cleared, so the same text is read again each round and must
            // run only once. To repeat a command, the writer has to change its text.
            if (!cmd.isEmpty() && cmd != last_cmd_) take_command(cmd, now);
        } catch (...) {
            pane_quiet(c_, "_watch:cmd", error_from_current());
        }
        // After quit has called shutdown, the rest of the round must not touch the windows.
        if (left_) break;
        try {
            follow_nav(now);
        } catch (...) {
            pane_quiet(c_, "_watch:nav", error_from_current());
        }
        try {
            block_check(now);
        } catch (...) {
            pane_quiet(c_, "_watch:block", error_from_current());
        }
        try {
            url_report(now);
        } catch (...) {
            pane_quiet(c_, "_watch:url", error_from_current());
        }
        try {
            gone_check(now);
        } catch (...) {
            pane_quiet(c_, "_watch:gone", error_from_current());
        }
        // Files written together — a row selection just before a burst command — are taken in
        // one round, as the poll would: the command then drops the selection.
        if (wake_.wait(LOOP_STEP_S, [this] { return c_.stopping.load(); })) nap(c_, WAKE_SETTLE_S);
        if (c_.stopping.load()) break;
    }
}

// The text is remembered first, so a command whose handling throws is not tried again each round.
// The acknowledgement is written before parsing, so it says the command was read, not that it was
// usable or has finished.
void CommandLoop::take_command(const QString& text, double now) {
    last_cmd_ = text;
    QString err;
    if (!write_record(c_.path(WEBCMD_ACK), text, &err)) pane_quiet(c_, "_watch:ack", err);
    const PaneCommand cmd = parse_command(text);
    switch (cmd.verb) {
        case Verb::GetWatch:
            if (cmd.usable) {
                WebWin* w = c_.fetch ? c_.fetch : c_.front;
                if (auto owner = c_.fetching.try_claim(now))
                    start_thread("_fetch_watchlist",
                                 [c = &c_, w, t = cmd.token, o = *owner] { _fetch_watchlist(*c, *w, t, o); });
                take_nav_as_followed();
            }
            break;
        case Verb::Bid:
            if (cmd.usable) {
                start_thread("_do_bid", [c = &c_, cmd] { _do_bid(*c, cmd); });
                take_nav_as_followed();
            }
            break;
        case Verb::Sting:
            if (cmd.usable) {
                start_thread("_do_sting", [c = &c_, cmd] { _do_sting(*c, cmd); });
                take_nav_as_followed();
            }
            break;
        case Verb::EndCheck:
            if (cmd.usable) {
                start_thread("_do_endcheck",
                             [c = &c_, t = cmd.token, a = cmd.aid] { _do_endcheck(*c, t, a); });
                take_nav_as_followed();
            }
            break;
        // Ping and the watch deletion below leave the waiting address alone, so follow_nav can
        // still load it in this round.
        case Verb::Ping:
            if (cmd.usable) start_thread("_ping", [c = &c_, t = cmd.token] { _ping(*c, t); });
            break;
        case Verb::DelWatch:
            if (cmd.usable)
                start_thread("_do_delwatch",
                             [c = &c_, t = cmd.token, a = cmd.aids] { _do_delwatch(*c, t, a); });
            break;
        case Verb::Quit:
            quit(cmd);
            break;
        case Verb::Reload:
            // Uses try_lock so that the loop does not wait for a job holding the front window. The
            // reload is then refused and noted, not queued.
            if (!c_.frontlock.try_lock()) {
                _diag_note(c_, EV_RELOAD_REFUSED, c_.loop_t0.load());
            } else {
                c_.frontlock.unlock();
                if (c_.front && _engine_ready(c_.front)) c_.front->eval(script_call("reload"), 2.0);
            }
            break;
        case Verb::Scroll:
            // Only on a page that answers: a loading page would hold the loop for 20 s.
            if (cmd.usable && c_.front && _engine_ready(c_.front)) {
                Json a = Json::object();
                a["px"] = cmd.scroll_px;
                c_.front->eval(script_call("scroll", a), 2.0);
            }
            break;
        case Verb::Other:
            break;
    }
}

void CommandLoop::quit(const PaneCommand& cmd) {
    const double t0 = c_.loop_t0.load();
    // Drops a quit left in the file from before this loop began, with 3 s of tolerance. With a
    // start at 1000, a quit stamped 990 is ignored and noted with age 10, while one stamped 998 is
    // obeyed. A time of 0 skips the test.
    if (cmd.quit_time != 0 && cmd.quit_time < t0 - 3.0) {
        Json extra = Json::object();
        extra["age"] = int64_t(t0 - cmd.quit_time);
        _diag_note(c_, EV_STALE_QUIT, t0, extra);
        return;
    }
    _diag_note(c_, EV_QUIT, t0);
    c_.quitting = true;
    // Fail-safe: the process ends 4 s after the quit was taken even if closing the windows hangs.
    std::thread([c = &c_] {
        std::this_thread::sleep_for(std::chrono::seconds(4));
        c->exit_now(EXIT_OK);
    }).detach();
    if (c_.shutdown) c_.shutdown();
    left_ = true;
}

void CommandLoop::hold_deadlines_to(double now) {
    // No wait is longer than the longest one ever set: a computer clock set back minutes must
    // not hold the periodic reads (or keep scrolling a new page to its top) for that long.
    next_quick_ = std::min(next_quick_, now + QUICK_EVERY);
    // The bound is FIRST_Q_S, not the 1 s repeat, because a smaller bound would cut the first wait
    // short. The block deadline uses BLOCK_QUIET_S instead of 5 s for the same reason.
    next_q_ = std::min(next_q_, now + FIRST_Q_S);
    next_block_ = std::min(next_block_, now + BLOCK_QUIET_S);
    next_gone_ = std::min(next_gone_, now + GONE_EVERY);
    next_url_ = std::min(next_url_, now + URL_EVERY);
    top_until_ = std::min(top_until_, now + TOP_FOR_S);
}

// An address that arrives while the window is not shown stays unfollowed, and is loaded in the
// first round that finds the window shown.
void CommandLoop::follow_nav(double now) {
    WebWin* w = c_.front;
    if (!w) return;
    QString nav = _read(c_.path(WEBNAV));
    if (!nav.isEmpty() && nav != last_nav_ && _window_shown(w)) {
        // Remembered before the target is checked, so a refused address is noted once and not in
        // every round.
        last_nav_ = nav;
        if (allowed_nav_target(nav)) {
            _load(c_, *w, nav);
            top_until_ = now + TOP_FOR_S;
        } else {
            pane_quiet(c_, "_watch:nav_refused", note("webnav.txt: not an http(s) address"));
        }
    }
    // Repeated each round until top_until_, since the page may not be ready to answer in the round
    // that loads it.
    if (now < top_until_ && _engine_ready(w)) w->eval(script_call("top"), 1.0);
}

// last_url_ is set by url_report, which runs later in the round, so this check works with the
// address from an earlier round and does nothing until one is known. After a hit, the next check
// waits BLOCK_QUIET_S instead of 5 s.
void CommandLoop::block_check(double now) {
    if (now < next_block_) return;
    next_block_ = now + 5.0;
    WebWin* w = c_.front;
    if (!w || !w->loaded() || last_url_.isEmpty() || !endpoints().is_site_url(last_url_)) return;
    Json a = Json::object();
    a["text"] = BLOCK_TEXT;
    WebResult r = w->eval(script_call("block", a), 2.0);
    if (r.ok && r.text() == "1") {
        QString err;
        // The fixed format writes all digits of the time, such as 1234.500. Qt's default keeps six
        // significant digits and would turn a large time into exponent form.
        if (!write_record(c_.path(WEBBLOCKED), QString::number(now, 'f', 3), &err))
            pane_quiet(c_, "_watch:blocked", err);
        next_block_ = now + BLOCK_QUIET_S;
    }
}

// Runs after url_report in the round, so it gets the newest known address. gone_ is a member, so
// it lasts from one call to the next.
void CommandLoop::gone_check(double now) {
    if (now < next_gone_) return;
    next_gone_ = now + GONE_EVERY;
    WebWin* w = c_.front;
    if (!w || !w->loaded()) return;
    _live_unwatch(c_, *w, gone_, last_url_, now);
}

void CommandLoop::url_report(double now) {
    if (now < next_url_) return;
    next_url_ = now + URL_EVERY;
    WebWin* w = c_.front;
    if (!w || !w->loaded()) return;
    WebResult r = w->url(2.0);
    if (!r.ok) return;
    QString u = r.text();
    if (u.isEmpty() || u == last_url_) return;
    // Stored before the write, so a failed write is noted once and not retried until the address
    // changes. A failed or empty read returns earlier and keeps the last known address.
    last_url_ = u;
    QString err;
    if (!write_record(c_.path(WEBURL), u, &err)) pane_quiet(c_, "_watch:weburl", err);
    w->eval(script_call("clip"), 2.0);
}

}  // namespace tamarisk::pane
