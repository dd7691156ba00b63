/*
 * Holds the state the pane's threads share, with the waits, loads and error handling built on it.
 * mu_ guards the burst set, the last targets and the quick read's position, while the stop flags
 * are atomics that the waits poll. Waits use the monotonic clock, so resetting the computer clock
 * neither stretches nor cuts them.
 */
#include "web_pane/pane_core.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/clock.h"
#include "web_pane/protocol/pane_diag.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {

PaneCore::PaneCore(const QString& data_folder) : data(data_folder) {}

// Test and insert share one lock, so two threads cannot both start the same item. Whoever gets
// true must call end_sting, or the item stays blocked.
bool PaneCore::begin_sting(const QString& aid) {
    std::lock_guard lk(mu_);
    if (stings_.contains(aid)) return false;
    stings_.insert(aid);
    return true;
}

void PaneCore::end_sting(const QString& aid) {
    std::lock_guard lk(mu_);
    stings_.remove(aid);
}

QuickRot PaneCore::quick_rot() {
    std::lock_guard lk(mu_);
    return quick_rot_;
}

// change runs with mu_ held, and the mutex is not recursive: calling back into a method that locks
// it would deadlock.
void PaneCore::update_quick_rot(const std::function<void(QuickRot&)>& change) {
    std::lock_guard lk(mu_);
    change(quick_rot_);
}

QString PaneCore::last_load(const WebWin* w) {
    std::lock_guard lk(mu_);
    return last_load_.value(w);
}

void PaneCore::set_last_load(const WebWin* w, const QString& url) {
    std::lock_guard lk(mu_);
    last_load_.insert(w, url);
}

// _exit runs no destructors or exit handlers, so a stuck thread or browser cannot hold the process
// up.
void PaneCore::exit_now(int code) {
    ::_exit(code);
}

double wall_now() {
    return time_source().wall();
}
double mono_now() {
    return time_source().mono();
}

// Sleeps in slices of at most 0.05 s, so a stop is noticed quickly even in a long wait.
bool nap(const PaneCore& c, double seconds) {
    const double end = mono_now() + seconds;
    while (!c.stopping.load()) {
        double left = end - mono_now();
        if (left <= 0) return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.05)));
    }
    return false;
}

bool wait_ready(const PaneCore& c, WebWin& w, double timeout, double step) {
    const double end = mono_now() + timeout;
    for (;;) {
        if (w.loaded()) return true;
        if (w.gone() || w.crashed() || mono_now() >= end) return false;
        if (!nap(c, step)) return false;
    }
}

bool _engine_ready(const WebWin* w) {
    return !w || w->loaded();
}
bool _window_shown(const WebWin* w) {
    return !w || w->shown();
}

// "/Item/A1/#top" becomes "/item/a1": the fragment goes first, so the slash before it is then at
// the end and is cut too.
QString _norm_url(const QString& u) {
    QString s = u.trimmed();
    int hash = s.indexOf('#');
    if (hash >= 0) s = s.left(hash);
    while (s.endsWith('/')) s.chop(1);
    return s.toLower();
}

void _load(PaneCore& c, WebWin& w, const QString& url, double wait) {
    const QString target = _norm_url(url);
    const QString blank = QStringLiteral("about:blank");
    bool ready = w.loaded();
    QString current;
    bool known = false;
    if (ready) {
        WebResult r = w.url(2.0);
        if (r.ok) {
            current = _norm_url(r.text());
            known = true;
        }
    }
    // The window's own address decides when it answers within 2 s; otherwise the last target sent
    // stands in for it.
    bool same = known ? target == current : target == c.last_load(&w);
    if (same || !ready) {
        // A window known to show the blank page skips this pass. The wait is bounded, and the real
        // load follows even if blank never reports loaded.
        if (!(known && current == blank)) {
            w.load(blank);
            const double end = mono_now() + wait;
            while (!w.loaded() && mono_now() < end && !c.stopping.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            c.set_last_load(&w, blank);
        }
        if (target == blank) return;
    }
    // The address goes out as given, only trimmed; the lower-cased form serves comparison, since
    // paths can be case-sensitive.
    w.load(url.trimmed());
    c.set_last_load(&w, target);
}

void _diag_note(const PaneCore& c, const QString& ev, double t0, const Json& extra) {
    append_diag(c.data, ev, t0, extra);
}

ErrorInfo web_error(const QString& err) {
    ErrorInfo e;
    e.type = WEBVIEW_ERROR_TYPE;
    e.message = err;
    return e;
}

void pane_quiet(PaneCore& c, const QString& tag, const ErrorInfo& e) {
    try {
        // Must precede the type test below, which would silently drop a crash reported through
        // web_error.
        if (e.message.contains(ERR_CRASHED) || e.message.contains(ERR_GONE)) {
            // Windows destroyed by a quit are gone on purpose.
            if (c.quitting.load()) return;
            Json extra = Json::object();
            extra["tag"] = tag.toStdString();
            _diag_note(c, EV_ENGINE_GONE, c.loop_t0.load(), extra);
            c.exit_now(EXIT_ENGINE_GONE);
        }
        if (e.not_found || e.type == QLatin1String(WEBVIEW_ERROR_TYPE)) return;
        quiet(tag, e);
    } catch (...) {
    }
}

void pane_quiet(PaneCore& c, const QString& tag, const QString& text) {
    pane_quiet(c, tag, note(text));
}

void write_bid_out(PaneCore& c, const QString& token, const QString& text) {
    _write_bid_out(c.data, token, text,
                   [&c](const QString& tag, const QString& msg) { pane_quiet(c, tag, msg); });
}

}  // namespace tamarisk::pane
