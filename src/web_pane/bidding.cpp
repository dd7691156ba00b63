#include "web_pane/jobs.h"

namespace tamarisk::pane {

void _do_sting(PaneCore&, const PaneCommand&) {}
void _do_bid(PaneCore&, const PaneCommand&) {}
void _do_endcheck(PaneCore&, const QString&, const QString&) {}

}  // namespace tamarisk::pane
