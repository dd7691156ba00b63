/*
 * Repairs the stored window state in place and turns its geometry text into the main window's
 * first rectangle, with a computed fallback when the text does not parse or gives too low a
 * window.
 */
#include "ui/ui_state.h"

#include <QRegularExpression>
#include <algorithm>

namespace tamarisk {

bool migrate_uistate(Json& ui) {
    if (!ui.is_object()) {
        ui = Json::object();
        return true;
    }
    bool changed = ui.erase("compact") > 0;
    // The erase stands left of || so that it runs even when the first key was already removed.
    changed = ui.erase("afford_max") > 0 || changed;
    auto it = ui.find("lead_mode");
    if (it != ui.end()) {
        bool old = (it->is_string() && (*it == "15" || *it == "20")) ||
                   (it->is_number_integer() && (*it == 15 || *it == 20));
        if (old) {
            *it = "30";
            changed = true;
        }
    }
    return changed;
}

std::optional<QRect> parse_geometry(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(\d{1,5})x(\d{1,5})\+(-?\d{1,6})\+(-?\d{1,6})\s*$)"));
    auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    // The text puts size before position, QRect the reverse: "1300x900+10+-8" gives x 10, y -8,
    // width 1300, height 900.
    return QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
}

InitialGeometry initial_geometry(const Json& ui, int screen_height) {
    if (auto r = parse_geometry(jstr(ui, "main_geom")); r && r->height() > 820) return {*r, true};
    int screen = screen_height > 0 ? screen_height : 900;
    // A height of 768 gives 698, so 760 wins; the assumed 900 gives 830.
    return {QRect(0, 0, 1300, std::max(760, screen - 70)), false};
}

}  // namespace tamarisk
