/*
 * Turns JSON documents into changes to the world, and an auction back into JSON for the admin
 * view. load_scenario works through the sections in a fixed order and hands each auction to
 * create_auction, which finds or adds it and passes it to apply_auction_fields. That function goes
 * through the rules of the model (place_bid, relist, recompute_price) for past bids and new
 * periods, so a loaded auction is in a state that real bidding could have produced. Most fields
 * are patches: a key that is absent leaves the old value in place.
 */
#include "scenario.h"

#include <algorithm>

namespace sim {

namespace {

// The relative key wins over the absolute one, and def is used when neither gives a time.
// Fractions of a second count: 1.5 means now + 1500. A negative result from parse_iso_ms is taken
// as a failed parse.
int64_t time_field(const Json& j, const char* rel_key, const char* abs_key, int64_t now, int64_t def) {
    if (j.contains(rel_key) && j[rel_key].is_number())
        return now + static_cast<int64_t>(jnum(j, rel_key) * 1000);
    std::string iso = jstr(j, abs_key);
    if (!iso.empty()) {
        int64_t ms = parse_iso_ms(iso);
        if (ms >= 0) return ms;
    }
    return def;
}

// A missing key or a value that is not an array gives an empty list, and entries that are not
// strings are skipped, so callers can loop over the result without checks.
std::vector<std::string> str_list(const Json& j, const char* key) {
    std::vector<std::string> out;
    auto it = j.find(key);
    if (it == j.end() || !it->is_array()) return out;
    for (const auto& v : *it)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

// Tries numbers upwards from a fixed start until one is not taken, so the same sequence of
// creations gives the same ids on each fresh world.
std::string next_free_id(World& w) {
    for (int64_t n = 1900000001;; ++n) {
        std::string id = "x" + std::to_string(n);
        if (!w.auction(id)) return id;
    }
}

// Unlike the patching functions here, this replaces the whole block: a key left out goes back to
// its default, so an empty object switches the mode to off.
void apply_block(World& w, const Json& j) {
    w.block.mode = jstr(j, "mode", "off");
    w.block.scope = jstr(j, "scope", "all");
    w.block.path_regex = jstr(j, "path", "");
    w.block.count = jint(j, "count", -1);
    int64_t dur = jint(j, "duration_s", 0);
    // The limit is kept in real time, not site time, so a skewed site clock does not change how
    // long it lasts. A duration of 30 gives real now + 30000, and 0 stands for no time limit.
    w.block.until_real_ms = dur > 0 ? real_now_ms() + dur * 1000 : 0;
}

void apply_timesrv(World& w, const std::string& name, const Json& j) {
    // Indexing by name adds the server if it is new, so a scenario can configure one that has no
    // entry yet.
    TimeServer& t = w.timesrv[name];
    if (j.contains("skew_s")) t.skew_ms = static_cast<int64_t>(jnum(j, "skew_s") * 1000);
    // The site's own top page is a time source too; its clock is the site clock.
    if (name == "site" && j.contains("skew_s")) w.site_skew_ms = t.skew_ms;
    if (j.contains("mode")) t.mode = jstr(j, "mode", "ok");
    if (j.contains("align")) t.align = jbool(j, "align");
    if (j.contains("jitter_ms") && j["jitter_ms"].is_array() && j["jitter_ms"].size() == 2) {
        // The low bound is raised to 0 and the high bound to the low one, so the range is never
        // negative or reversed: [-50, -10] becomes 0 to 0, and [200, 100] becomes 200 to 200.
        t.jitter_lo_ms = std::max<int64_t>(0, j["jitter_ms"][0].get<int64_t>());
        t.jitter_hi_ms = std::max<int64_t>(t.jitter_lo_ms, j["jitter_ms"][1].get<int64_t>());
    }
    if (j.contains("delays_ms") && j["delays_ms"].is_array()) {
        t.delays_ms.clear();
        for (const auto& d : j["delays_ms"])
            if (d.is_number()) t.delays_ms.push_back(d.get<int64_t>());
        // The position belonged to the old list, so the new one starts from its first entry.
        t.next_delay = 0;
    }
}

}  // namespace

// The order of the steps matters. Prices and end times are set before the past bids, since
// place_bid checks against them; relist comes after bids and bots, and recompute_price runs last
// to bring price and top in line with everything above.
void apply_auction_fields(World& w, Auction& a, const Json& j) {
    int64_t now = w.now();
    if (j.contains("title")) a.title = jstr(j, "title");
    if (j.contains("description")) a.description = jstr(j, "description");
    if (j.contains("category")) a.category = jstr(j, "category");
    if (j.contains("seller")) {
        const Json& s = j["seller"];
        if (s.is_string()) {
            a.seller.id = a.seller.display_name = s.get<std::string>();
        } else {
            a.seller.id = jstr(s, "id", a.seller.id);
            // Falls back to the id and not to the previous display name, so a seller object
            // without display_name resets the shown name.
            a.seller.display_name = jstr(s, "display_name", a.seller.id);
            a.seller.good_rating = jstr(s, "good_rating", a.seller.good_rating);
            a.seller.summary = jint(s, "summary", a.seller.summary);
            a.seller.good = jint(s, "good", a.seller.good);
            a.seller.bad = jint(s, "bad", a.seller.bad);
            a.seller.is_store = jbool(s, "is_store", a.seller.is_store);
        }
    }
    if (j.contains("tax_display"))
        a.tax_display = jstr(j, "tax_display");
    else if (a.seller.is_store && !starts_with(a.tax_display, "store"))
        a.tax_display = "store_incl";
    if (j.contains("start_price")) a.start_price = std::max<int64_t>(1, jint(j, "start_price"));
    if (j.contains("reserve_price")) a.reserve_price = jint(j, "reserve_price");
    if (j.contains("buy_now")) a.buy_now = jint(j, "buy_now");
    if (j.contains("shipping")) a.shipping = jint(j, "shipping");
    // Without a start key, a start time already set is kept, and a new auction is taken to have
    // started two days ago.
    a.start_ms = time_field(j, "starts_in_s", "start", now, a.start_ms ? a.start_ms : now - 2 * 86400000LL);
    // A given end also becomes the original end, as if no extension had happened. Without one, the
    // running end is left alone, and an auction that has none yet gets one hour.
    if (j.contains("ends_in_s") || j.contains("end")) {
        a.end_ms = time_field(j, "ends_in_s", "end", now, a.end_ms);
        a.original_end_ms = a.end_ms;
    } else if (a.end_ms == 0) {
        a.end_ms = a.original_end_ms = now + 3600000;
    }
    if (j.contains("auto_ext")) a.auto_ext = jbool(j, "auto_ext", true);
    if (j.contains("ext_render")) a.ext_render = jstr(j, "ext_render");
    if (j.contains("ext_mode")) a.ext_mode = jstr(j, "ext_mode");
    if (j.contains("ext_window_s")) a.ext_window_s = jint(j, "ext_window_s", w.cfg.ext_window_s);
    if (j.contains("ext_by_s")) a.ext_by_s = jint(j, "ext_by_s", 300);
    if (j.contains("ext_visible_delay_s")) a.ext_visible_delay_s = jint(j, "ext_visible_delay_s");
    if (j.contains("restrictions")) {
        const Json& r = j["restrictions"];
        a.restrictions.blacklist = str_list(r, "blacklist");
        a.restrictions.min_rating = jint(r, "min_rating");
        a.restrictions.verified_only = jbool(r, "verified_only");
    }
    if (j.contains("refusal")) a.refusal = jstr(j, "refusal", "banner");
    if (j.contains("silent_ignore")) a.silent_ignore = jbool(j, "silent_ignore");
    if (j.contains("strict_grid")) a.strict_grid = jbool(j, "strict_grid");
    if (j.contains("commit_delay_ms")) a.commit_delay_ms = jint(j, "commit_delay_ms");
    if (j.contains("images")) a.images = static_cast<int>(std::clamp<int64_t>(jint(j, "images", 3), 1, 15));
    // Merged key by key, so knobs set by an earlier patch survive unless they are named again.
    if (j.contains("page") && j["page"].is_object())
        for (auto& [k, v] : j["page"].items()) a.page[k] = v;
    if (j.contains("qanda_state")) a.qanda_state = jstr(j, "qanda_state");
    if (j.contains("early_end")) {
        const Json& e = j["early_end"];
        // Only a plain false takes an early end back; any other value ends the auction at the
        // current site time.
        if (e.is_boolean() && !e.get<bool>()) {
            a.early_end_ms = 0;
        } else {
            a.early_end_ms = now;
            a.early_end_moves_end = jbool(e, "moves_end", false);
        }
    }
    if (j.contains("bids") && j["bids"].is_array()) {
        for (const auto& b : j["bids"]) {
            int64_t at = now - static_cast<int64_t>(jnum(b, "ago_s", 600) * 1000);
            // Past bids are placed as they would have been then, so they never extend the end.
            bool ext = a.auto_ext;
            a.auto_ext = false;
            // Without max, each bid takes the minimum at its turn: from a start price of 1000, two
            // different bidders get 1000 and then 1100. The time is held to 1 ms before the end,
            // because place_bid would refuse a later bid when the scenario describes an auction
            // that is already over.
            place_bid(a, jstr(b, "bidder", "rival_a"), jint(b, "max", next_minimum(a)),
                      std::min(at, a.end_ms - 1));
            a.auto_ext = ext;
        }
    }
    if (j.contains("bots") && j["bots"].is_array())
        for (const auto& b : j["bots"]) a.bots.push_back(parse_bot(w, a, b));
    // Bids from the same document are wiped here, while its bots stay and are armed again. relist
    // enforces at least one hour, so a shorter ends_in_s has no effect.
    if (j.contains("relist")) {
        const Json& r = j["relist"];
        relist(a, now, static_cast<int64_t>(jnum(r, "ends_in_s", 3600) * 1000));
    }
    for (const auto& acc_id : str_list(j, "watched_by")) w.set_watch(acc_id, a.id, true);
    // Needed even without new bids, since a changed start_price can move the price.
    recompute_price(a);
    ++a.version;
    w.notify();
}

Bot parse_bot(World& w, const Auction& a, const Json& j) {
    (void)a;
    Bot b;
    b.policy = jstr(j, "policy", "proxy");
    b.bidder = jstr(j, "bidder", "rival_g");
    b.max = jint(j, "max");
    b.react_ms = jint(j, "react_ms", 1500);
    if (j.contains("at_in_s"))
        b.at_ms = w.now() + static_cast<int64_t>(jnum(j, "at_in_s") * 1000);
    else if (j.contains("at"))
        b.at_ms = parse_iso_ms(jstr(j, "at"));
    if (j.contains("t_minus_s")) b.t_minus_s = jint(j, "t_minus_s");
    // A proxy bot with no time at all is due at once. Other policies keep -1 in both time fields.
    if (b.policy == "proxy" && b.at_ms < 0 && b.t_minus_s < 0) b.at_ms = w.now();
    return b;
}

std::string create_auction(World& w, const Json& j) {
    std::string id = jstr(j, "id");
    if (id.empty()) id = next_free_id(w);
    Auction* existing = w.auction(id);
    if (!existing) {
        Auction a;
        a.id = id;
        a.title = "練習用の出品 " + id;
        a.ext_window_s = w.cfg.ext_window_s;
        w.auctions[id] = a;
        // The listing pages walk auction_order and look up each id with at(), so the map and the
        // order must be filled together.
        w.auction_order.push_back(id);
        existing = w.auction(id);
        existing->price = existing->start_price;
    }
    apply_auction_fields(w, *existing, j);
    return id;
}

void apply_account_fields(World& w, Account& acc, const Json& j) {
    if (j.contains("password")) acc.password = jstr(j, "password");
    if (j.contains("aucUserId")) acc.auc_user_id = jstr(j, "aucUserId");
    // The fallback is built from acc.id, which the caller must have set before this call.
    if (acc.auc_user_id.empty()) acc.auc_user_id = "sim" + acc.id + "00001";
    if (j.contains("nickname")) acc.nickname = jstr(j, "nickname");
    if (acc.nickname.empty()) acc.nickname = acc.id;
    if (j.contains("rating")) acc.rating = jint(j, "rating", 100);
    if (j.contains("verified")) acc.verified = jbool(j, "verified", true);
    for (const auto& aid : str_list(j, "watch")) w.set_watch(acc.id, aid, true);
    ++acc.watch_version;
    w.notify();
}

// An account without an id stops the load with an error, and whatever was applied before it stays
// applied.
std::string load_scenario(World& w, const Json& s) {
    if (!s.is_object()) return "a scenario is a JSON object";
    // The site clock comes first because the relative times of the auctions below are read against
    // it.
    if (s.contains("site_skew_s")) w.site_skew_ms = static_cast<int64_t>(jnum(s, "site_skew_s") * 1000);
    if (s.contains("secret")) w.cfg.secret = jstr(s, "secret", w.cfg.secret);
    if (s.contains("accounts") && s["accounts"].is_array()) {
        for (const auto& a : s["accounts"]) {
            std::string id = jstr(a, "id");
            if (id.empty()) return "an account needs an id";
            Account& acc = w.accounts[id];
            acc.id = id;
            Json rest = a;
            // The watch lists may name auctions that this scenario has yet to create, so they are
            // held back for a second pass after the auctions.
            rest.erase("watch");
            apply_account_fields(w, acc, rest);
        }
    }
    if (s.contains("auctions") && s["auctions"].is_array())
        for (const auto& a : s["auctions"]) create_auction(w, a);
    if (s.contains("generate")) {
        // Bulk listings, for long watch lists and search results.
        const Json& g = s["generate"];
        int64_t count = std::clamp<int64_t>(jint(g, "count", 0), 0, 2000);
        int64_t first = jint(g, "first_number", 1800000001);
        std::string title = jstr(g, "title", "練習用ギター 出品");
        for (int64_t i = 0; i < count; ++i) {
            // The shared fields are the base and the numbered ones overwrite them. With the
            // defaults, i = 2 gives x1800000003, No.3, an end in 4800 s and a start price of 2000.
            Json a = jobj(g, "fields");
            a["id"] = "x" + std::to_string(first + i);
            a["title"] = title + " No." + std::to_string(i + 1);
            a["ends_in_s"] = jnum(g, "ends_in_s_from", 3600) + jnum(g, "ends_in_s_step", 600) * double(i);
            a["start_price"] = jint(g, "start_price", 1000) + jint(g, "price_step", 500) * i;
            if (g.contains("watched_by")) a["watched_by"] = g["watched_by"];
            create_auction(w, a);
        }
    }
    if (s.contains("accounts") && s["accounts"].is_array()) {
        for (const auto& a : s["accounts"])
            for (const auto& aid : str_list(a, "watch")) w.set_watch(jstr(a, "id"), aid, true);
    }
    if (s.contains("login_next")) w.login_next = jstr(s, "login_next");
    if (s.contains("autologin")) w.autologin = jbool(s, "autologin");
    if (s.contains("autologin_delay_ms")) w.autologin_delay_ms = jint(s, "autologin_delay_ms", 2000);
    if (s.contains("watch_knobs") && s["watch_knobs"].is_object())
        for (auto& [k, v] : s["watch_knobs"].items()) w.watch_knobs[k] = v;
    if (s.contains("site_knobs") && s["site_knobs"].is_object())
        for (auto& [k, v] : s["site_knobs"].items()) w.site_knobs[k] = v;
    if (s.contains("block")) apply_block(w, s["block"]);
    if (s.contains("timesrv") && s["timesrv"].is_object())
        for (auto& [name, v] : s["timesrv"].items()) apply_timesrv(w, name, v);
    if (s.contains("maker")) {
        const Json& m = s["maker"];
        if (m.contains("config") && m["config"].is_object()) w.maker.config = m["config"];
        w.maker.config_mode = jstr(m, "config_mode", w.maker.config_mode);
        w.maker.remote_mode = jstr(m, "remote_mode", w.maker.remote_mode);
    }
    w.notify();
    return "";
}

void apply_block_json(World& w, const Json& j) {
    apply_block(w, j);
}
void apply_timesrv_json(World& w, const std::string& name, const Json& j) {
    apply_timesrv(w, name, j);
}

// Shows the true state, including each bidder's maximum and the real end without the display
// delay. seconds_left counts to end_ms, so after an early end it can be positive while ended is
// true, and it turns negative once end_ms has passed.
Json auction_state(World& w, const Auction& a) {
    int64_t now = w.now();
    Json j = Json::object();
    j["id"] = a.id;
    j["title"] = a.title;
    j["price"] = a.price;
    j["taxin_price"] = taxin_price(a, a.price);
    j["top"] = a.top;
    j["next_minimum"] = next_minimum(a);
    j["bid_count"] = a.bid_count;
    j["start"] = iso_time(a.start_ms);
    j["end"] = iso_time(a.end_ms);
    j["end_ms"] = a.end_ms;
    j["original_end"] = iso_time(a.original_end_ms);
    j["ended"] = is_ended(a, now);
    j["seconds_left"] = double(a.end_ms - now) / 1000.0;
    Json ext = Json::array();
    for (const auto& e : a.extensions)
        ext.push_back(Json{{"at", iso_time_ms(e.at_ms)},
                           {"end_before", iso_time(e.end_before_ms)},
                           {"end_after", iso_time(e.end_after_ms)}});
    j["extensions"] = ext;
    Json bidders = Json::array();
    for (const auto& b : a.bidders)
        bidders.push_back(Json{{"name", b.name}, {"max", b.max}, {"set_at", iso_time_ms(b.set_ms)}});
    j["bidders"] = bidders;
    j["seller"] =
        Json{{"id", a.seller.id}, {"display_name", a.seller.display_name}, {"is_store", a.seller.is_store}};
    j["tax_display"] = a.tax_display;
    j["auto_ext"] = a.auto_ext;
    j["ext_render"] = a.ext_render;
    j["refusal"] = a.refusal;
    j["page"] = a.page;
    Json bots = Json::array();
    for (const auto& b : a.bots)
        bots.push_back(Json{{"policy", b.policy}, {"bidder", b.bidder}, {"max", b.max}, {"done", b.done}});
    j["bots"] = bots;
    return j;
}

}  // namespace sim
