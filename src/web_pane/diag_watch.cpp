/*
 * Polls the front window about twice a second through two stages: shown, then loaded. The first
 * publishes the process and window ids, the second ends the watch. Elapsed time counts from
 * c.loop_t0, read once at entry, so that value must be set before the watcher starts.
 */
#include "web_pane/diag_watch.h"

#include <unistd.h>

#include "web_pane/protocol/pane_diag.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {

void publish_window_id(PaneCore& c, quintptr wid) {
    QString err;
    if (!write_record(c.path(WEBWIN), QStringLiteral("%1 %2").arg(::getpid()).arg(quint64(wid)), &err))
        pane_quiet(c, "_diag_watch:webwin", err);
}

void _diag_watch(PaneCore& c) {
    static constexpr int STALL_MARKS[] = {30, 60, 120, 240, 480};
    const double t0 = c.loop_t0.load();
    bool shown_seen = false;
    size_t next_mark = 0;
    while (!c.stopping.load()) {
        WebWin* w = c.front;
        if (!w) return;
        double el = wall_now() - t0;
        if (!shown_seen && w->shown()) {
            shown_seen = true;
            _diag_note(c, EV_SHOWN, t0);
            QString err;
            if (!write_record(c.path(WEBSHOWN), QString::number(::getpid()), &err))
                pane_quiet(c, "_diag_watch:webshown", err);
            publish_window_id(c, w->window_id());
        }
        if (shown_seen && w->loaded()) {
            Json extra = Json::object();
            extra["shown"] = w->shown();
            _diag_note(c, EV_LOADED, t0, extra);
            return;
        }
        // Once shown, the window is no longer subject to this limit, however long loading takes.
        // The note comes first because exit_now does not return.
        if (!shown_seen && el > 20.0) {
            _diag_note(c, EV_NOT_SHOWN, t0);
            c.exit_now(EXIT_NOT_SHOWN);
        }
        // One mark per round: if el jumps to 130 with none noted, the 30, 60 and 120 notes follow
        // in successive rounds.
        if (next_mark < std::size(STALL_MARKS) && el >= STALL_MARKS[next_mark]) {
            Json extra = Json::object();
            extra["shown"] = w->shown();
            _diag_note(c, QStringLiteral("%1秒たってもJSに答えられない").arg(STALL_MARKS[next_mark]), t0,
                       extra);
            ++next_mark;
        }
        if (!nap(c, 0.5)) return;
    }
}

}  // namespace tamarisk::pane
