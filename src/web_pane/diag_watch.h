#pragma once
#include "web_pane/pane_core.h"

namespace tamarisk::pane {

// The start-up watcher (`_diag_watch`): records when the front window is first shown (and
// publishes webshown.txt and webwin.txt) and when it first answers scripts; ends the pane with
// exit code 4 when the window has not been shown 20 s after the loop's start. Runs on its own
// thread so that it keeps recording while the loop or the browser is stuck.
void _diag_watch(PaneCore& c);
// "<pid> <window id>" for the host's embedding.
void publish_window_id(PaneCore& c, quintptr wid);

}  // namespace tamarisk::pane
