// The reading of the item page the window shows. Kept apart from the reading rules
// (item_state.cpp), which need no window and are built on their own by the fuzz build.
#include "web_pane/item_state.h"

#include "core/clock.h"
#include "page_read/item_facts.h"
#include "web_pane/page_scripts.h"
#include "web_pane/web_window.h"

namespace tamarisk::pane {

ItemState _read_state(WebWin& w, const QString& aid) {
    Json args = Json::object();
    if (!aid.isEmpty()) args["aid"] = aid.toStdString();
    Json arr = Json::array();
    for (const QString& l : bid_button_labels(BidButtonUse::TakesBids)) arr.push_back(to_json(l));
    args["labels"] = arr;
    RawState raw;
    WebResult r = w.eval(script_call("state", args));
    if (r.ok) {
        if (auto v = parse_json(r.text().toUtf8()); v && v->is_object()) {
            if (jint(*v, "wrong") == 1) {
                ItemState other;
                other.wrong_page = true;
                return other;
            }
            raw.nd = jstr(*v, "nd");
            raw.body = jstr(*v, "body");
            raw.ext = jstr(*v, "ext");
            raw.bidbtn = jint(*v, "bidbtn") == 1;
        }
    }
    return parse_state(raw, now_synced_e());
}

}  // namespace tamarisk::pane
