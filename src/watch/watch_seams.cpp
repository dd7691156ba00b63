/*
 * Passes the watch list's calls on to the pane host and the snipe engine, both held by reference,
 * so they must outlive these adapters.
 */
#include "watch/watch_seams.h"

#include "pane_host/pane_host.h"
#include "snipe/snipe_engine.h"

namespace tamarisk {

bool PaneHostWatchPane::web_mode() {
    return host_.web_mode();
}

bool PaneHostWatchPane::window_in_place() {
    return host_.snapshot().window_in_place;
}

bool PaneHostWatchPane::_web_cmd(const QString& cmd) {
    return host_._web_cmd(cmd);
}

double PaneHostWatchPane::last_interact() {
    return host_.snapshot().last_interact;
}

void PaneHostWatchPane::note_interaction() {
    host_.commands().note_user_interaction();
}

// Hands out the store's own list, so changes made through it reach the engine's records directly.
std::vector<Snipe>& EngineWatchSnipes::records() {
    return engine_.store().records();
}

bool EngineWatchSnipes::save_snipes() {
    return engine_.save_snipes();
}

void EngineWatchSnipes::fresh_campaign(const QString& aid) {
    engine_.fresh_campaign(aid);
}

}  // namespace tamarisk
