#include "web_pane/jobs.h"

namespace tamarisk::pane {

std::optional<std::pair<QString, QString>> _qcheck_pick(const QString&) {
    return std::nullopt;
}
void _do_qcheck(PaneCore& c, WebWin&, const QString&, const QString&, FetchClaim::Owner owner) {
    c.fetching.release(owner);
}

}  // namespace tamarisk::pane
