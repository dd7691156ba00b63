#pragma once
// The watch list as the rest of the program uses it: the pane's reports change its rows, the
// start-up timers load and refresh it. GUI-free: the table is a view over it.
#include "core/json.h"
#include "pane_host/host_seams.h"

namespace tamarisk {

class WatchList : public PaneWatchRows {
public:
    // The start-up timers (each operation reschedules itself where it repeats).
    virtual void _load_cache() = 0;
    virtual void _first_watch_load() = 0;
    virtual void _refresh_visible_ends() = 0;
    virtual void _refresh_ending_soon() = 0;
    virtual void _auto_refresh() = 0;
    virtual void _load_preview_data() = 0;
    // The watch row with this id, for reading (nullptr when there is none); valid until the
    // rows change.
    virtual const Json* find_row(const QString& aid) = 0;
};

}  // namespace tamarisk
