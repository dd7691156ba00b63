#include "web_pane/item_state.h"

namespace tamarisk::pane {

ItemState _read_state(WebWin&) {
    return {};
}
ItemState parse_state(const RawState&, double) {
    return {};
}
std::optional<bool> _parse_auto_ext(const QString&, const QString&, const QString&) {
    return std::nullopt;
}
void _update_readable(Json&, const ItemState&) {}

}  // namespace tamarisk::pane
