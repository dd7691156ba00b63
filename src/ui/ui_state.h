#pragma once
// uistate.json as the start-up reads it: the migrations of old keys and the rule for the main
// window's first size and place.
#include <QRect>
#include <optional>

#include "core/json.h"

namespace tamarisk {

// Removes `compact` and `afford_max`; a `lead_mode` of "15" or "20" becomes "30".
// Returns true when anything changed. A value that is not an object becomes {}.
bool migrate_uistate(Json& ui);

// "WxH+X+Y" (positions may be negative: "+-8") → rectangle; nullopt when malformed.
std::optional<QRect> parse_geometry(const QString& text);

struct InitialGeometry {
    QRect rect;  // position meaningful only when from_store
    bool from_store = false;
};
// The stored `main_geom` when its height is above 820, else 1300 × max(760, screen − 70);
// screen_height ≤ 0 means unreadable (900 is used).
InitialGeometry initial_geometry(const Json& ui, int screen_height);

}  // namespace tamarisk
