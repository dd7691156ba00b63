/*
 * Keeps the practice site's state and changes it through bids, watch toggles and a periodic step.
 * A bid goes from apply_bid through place_bid to record_bid_event, which logs it and wakes waiters
 * through notify; bots take the same path from tick. Sessions are signed cookies, so no session
 * list is stored. The functions take no lock themselves, so a caller needs to hold mu. Auctions
 * run on site time (real clock plus site_skew_ms), cookies and confirm tokens on real time.
 */
#include "world.h"

#include <algorithm>

namespace sim {

World::World() {
    reset();
}

// The sequence counters, next_fault_id and cfg are not touched, so numbering runs on: after bid
// event 7 and a reset comes 8.
void World::reset() {
    site_skew_ms = 0;
    accounts.clear();
    auctions.clear();
    auction_order.clear();
    watch_knobs = Json::object();
    site_knobs = Json::object();
    login_next.clear();
    autologin = false;
    autologin_delay_ms = 2000;
    auto_tokens.clear();
    tokens.clear();
    ended_seen_.clear();
    bid_log.clear();
    requests.clear();
    views.clear();
    violations.clear();
    timesrv_log.clear();
    block = BlockRule{};
    faults.clear();
    ratetrip = RateTrip{};
    ratetrip_on = false;
    timesrv = {{"a", {}}, {"b", {}}, {"site", {}}};
    maker = MakerState{};
    maker.config = Json{{"cfg_version", 1}, {"notice", ""}, {"bid_words", Json::array()}};
    notify();
}

void World::notify() {
    ++change_counter;
    cv.notify_all();
}

// The pointer leads into the map: adding other accounts leaves it good, erasing this one or
// calling reset does not.
Account* World::account(const std::string& id) {
    auto it = accounts.find(id);
    return it == accounts.end() ? nullptr : &it->second;
}

Auction* World::auction(const std::string& id) {
    auto it = auctions.find(id);
    return it == auctions.end() ? nullptr : &it->second;
}

std::string World::make_session_cookie(const std::string& account_id, int64_t issued_real_ms) const {
    std::string body = account_id + "." + std::to_string(issued_real_ms);
    return body + "." + hmac_hex(cfg.secret, body);
}

std::string World::cookie_header_value(const std::string& account_id) const {
    return "SIMSESS=" + make_session_cookie(account_id, real_now_ms());
}

std::string World::account_from_cookie(const std::string& cookie_header) {
    for (auto part : split(cookie_header, ';')) {
        while (!part.empty() && part[0] == ' ') part.erase(0, 1);
        if (!starts_with(part, "SIMSESS=")) continue;
        std::string v = part.substr(8);
        // Fields are split off from the right, so an account id may itself contain dots:
        // a.b.1000.sig gives the id a.b.
        auto p2 = v.rfind('.');
        if (p2 == std::string::npos) continue;
        // If the only dot is at 0, p2 - 1 wraps to npos, the search finds that dot again and p1 ==
        // 0 rejects it.
        auto p1 = v.rfind('.', p2 - 1);
        if (p1 == std::string::npos || p1 == 0) continue;
        std::string body = v.substr(0, p2);
        if (hmac_hex(cfg.secret, body) != v.substr(p2 + 1)) continue;
        std::string id = v.substr(0, p1);
        int64_t issued = digits_of(v.substr(p1 + 1, p2 - p1 - 1));
        Account* acc = account(id);
        // Moving sessions_valid_from_ms forward ends older sessions; a cookie issued in that very
        // millisecond still counts.
        if (!acc || issued < acc->sessions_valid_from_ms) continue;
        return id;
    }
    return "";
}

bool World::watching(const std::string& account_id, const std::string& aid) {
    Account* acc = account(account_id);
    return acc && std::find(acc->watch.begin(), acc->watch.end(), aid) != acc->watch.end();
}

// A call that changes nothing returns before the version bumps and wakes nobody. An id without an
// auction still goes on the list.
void World::set_watch(const std::string& account_id, const std::string& aid, bool on) {
    Account* acc = account(account_id);
    if (!acc) return;
    auto it = std::find(acc->watch.begin(), acc->watch.end(), aid);
    if (on && it == acc->watch.end())
        acc->watch.push_back(aid);
    else if (!on && it != acc->watch.end())
        acc->watch.erase(it);
    else
        return;
    ++acc->watch_version;
    if (Auction* a = auction(aid)) ++a->version;
    notify();
}

// The blacklist compares ids, so it applies even without an account. With min_rating 10 a rating
// of 9 is refused and 10 passes; 0 turns the check off.
std::string World::restriction_for(const Auction& a, const std::string& account_id) {
    const auto& bl = a.restrictions.blacklist;
    if (std::find(bl.begin(), bl.end(), account_id) != bl.end()) return "blacklist";
    Account* acc = account(account_id);
    if (acc && a.restrictions.min_rating > 0 && acc->rating < a.restrictions.min_rating) return "rating";
    if (acc && a.restrictions.verified_only && !acc->verified) return "verified";
    return "";
}

Json& World::record_bid_event(Json ev) {
    Json out = Json::object();
    out["seq"] = ++bid_seq;
    int64_t site = now();
    out["site_time"] = iso_time_ms(site);
    out["site_ms"] = site;
    out["real_ms"] = real_now_ms();
    // The caller's fields are copied over the ones set above and win, seq included.
    for (auto& [k, v] : ev.items()) out[k] = v;
    if (!out.contains("secs_before_end")) {
        if (Auction* a = auction(jstr(out, "aid")))
            out["secs_before_end"] = double(a->end_ms - site) / 1000.0;
    }
    bid_log.push_back(std::move(out));
    notify();
    // The reference points into a vector, so it holds only until the next event is pushed.
    return bid_log.back();
}

void World::record_violation(const std::string& kind, Json detail) {
    Json v = Json::object();
    v["seq"] = ++violation_seq;
    v["kind"] = kind;
    v["site_time"] = iso_time_ms(now());
    for (auto& [k, val] : detail.items()) v[k] = val;
    violations.push_back(std::move(v));
    notify();
}

BidOutcome World::apply_bid(Auction& a, const std::string& bidder, int64_t amount, const std::string& client,
                            Json extra) {
    int64_t site = now();
    BidOutcome o = place_bid(a, bidder, amount, site);
    Json ev = Json::object();
    ev["kind"] = "bid";
    ev["aid"] = a.id;
    ev["bidder"] = bidder;
    ev["client"] = client;
    // Measured to the end before the bid, since place_bid may have moved a.end_ms: end_before
    // 110000 at site 100000 gives 10.0, even if the bid extended the auction.
    ev["secs_before_end"] = double(o.end_before - site) / 1000.0;
    ev["amount"] = amount;
    ev["accepted"] = o.accepted;
    ev["reason"] = o.reason;
    ev["min_before"] = o.min_before;
    ev["price_before"] = o.price_before;
    ev["price_after"] = o.price_after;
    ev["top_before"] = o.top_before;
    ev["top_after"] = o.top_after;
    ev["extended"] = o.extended;
    ev["end_before"] = iso_time(o.end_before);
    ev["end_after"] = iso_time(o.end_after);
    for (auto& [k, v] : extra.items()) ev[k] = v;
    record_bid_event(std::move(ev));
    return o;
}

void World::run_bots(Auction& a, int64_t now_ms) {
    for (auto& b : a.bots) {
        if (b.done && b.policy != "war") continue;
        // A fixed at_ms wins over t_minus_s; -1 means neither is set. The relative time follows
        // the current end: t_minus_s 5 with end_ms 100000 is due at 95000, and later if the
        // auction is extended.
        int64_t due = b.at_ms >= 0 ? b.at_ms : (b.t_minus_s >= 0 ? a.end_ms - b.t_minus_s * 1000 : -1);
        if (b.policy == "proxy" || b.policy == "late_raise") {
            if (due >= 0 && now_ms >= due) {
                b.done = true;
                apply_bid(a, b.bidder, b.max, "bot", Json{{"policy", b.policy}});
            }
        } else if (b.policy == "counter_snipe") {
            if (due >= 0 && now_ms >= due) {
                b.done = true;
                // done is already set, so a sniper that finds no bids or itself in the lead gives
                // up its one chance.
                if (!a.top.empty() && a.top != b.bidder)
                    apply_bid(a, b.bidder, b.max, "bot", Json{{"policy", b.policy}});
            }
        } else if (b.policy == "war") {
            if (due >= 0 && now_ms < due) continue;
            bool losing = a.top != b.bidder;
            int64_t min = next_minimum(a);
            // Leading again or being priced out cancels a pending reply, so the reaction delay
            // starts afresh the next time the bot is outbid.
            if (!losing || min > b.max) {
                b.due_ms = 0;
                continue;
            }
            // due_ms 0 means no reply is pending. Outbid at 5000 with react_ms 800, the bot bids
            // on the first tick from 5800 on, at the minimum of that moment.
            if (b.due_ms == 0) {
                b.due_ms = now_ms + b.react_ms;
            } else if (now_ms >= b.due_ms) {
                b.due_ms = 0;
                apply_bid(a, b.bidder, min, "bot", Json{{"policy", b.policy}});
            }
        }
    }
}

void World::tick() {
    int64_t real = real_now_ms();
    int64_t site = now();
    for (auto& [id, a] : auctions) {
        // Bots go before the ending check below, so that check sees the auction as their bids left
        // it.
        if (!is_ended(a, site)) run_bots(a, site);
    }
    // Auctions that just ended wake the live pages and waiting tests.
    for (auto& [id, a] : auctions) {
        bool e = is_ended(a, site);
        auto it = ended_seen_.find(id);
        // A running auction seen for the first time is only noted; one already ended is announced
        // at once. Storing a return to running lets a second ending be announced too.
        if (it == ended_seen_.end() || it->second != e) {
            ended_seen_[id] = e;
            if (e) {
                ++a.version;
                notify();
            }
        }
    }
    // Confirm tokens go after ten minutes of real time, used or not, whatever the site clock says.
    for (auto it = tokens.begin(); it != tokens.end();) {
        if (real - it->second.issued_real_ms > 600000)
            it = tokens.erase(it);
        else
            ++it;
    }
}

std::string World::origin(const std::string& host, bool https) const {
    return (https ? "https://" : "http://") + host + ":" +
           std::to_string(https ? cfg.https_port : cfg.http_port);
}

std::string World::login_url(const std::string& done) const {
    return login_origin() + "/config/login?.src=auc&.done=" + url_encode(done);
}

}  // namespace sim
