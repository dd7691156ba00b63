// Watch-list jobs of the fetch window: the full read, the quick read, the un-watch job and the
// live un-watch detection. Not built yet: until they are, each answers as a failed job would, so
// the main process stops waiting and nothing is claimed for longer than the call.
#include "web_pane/jobs.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {

bool watch_jobs_available() {
    return false;
}

void _fetch_watchlist(PaneCore& c, WebWin&, const QString& token, FetchClaim::Owner owner) {
    FetchGuard guard(c.fetching, owner);
    // A failed read answers its token with an empty second line.
    QString err;
    if (!write_record(c.path(WEBWATCH), token + "\n", &err)) pane_quiet(c, "_fetch_watchlist:write", err);
}

void _quick_poll(PaneCore& c, FetchClaim::Owner owner) {
    c.fetching.release(owner);
}

void _do_delwatch(PaneCore& c, const QString& token, const QStringList&) {
    QString err;
    if (!write_record(c.path(WEBDEL), token + "\nERR not available in this build", &err))
        pane_quiet(c, "_do_delwatch:write", err);
}

}  // namespace tamarisk::pane
