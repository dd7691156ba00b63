// The control interface for tests, on its own port (127.0.0.1 only, never through the site
// hosts): scenarios, clocks, accounts, auctions, bots, blocks, faults, the records of bids,
// views and requests, and long-polls so tests never sleep.
#include <chrono>
#include <functional>

#include "scenario.h"
#include "server.h"

namespace sim {

namespace {

// Answers test control calls by reading and changing one shared World. handle() splits the path,
// checks its admin prefix, parses the body and takes the World's mutex before it builds a Req;
// route() then tries method and path against one call after another, and the first match replies.
// Calls run under that lock from start to end, except the long-poll, which gives it up while it
// sleeps. Bid and request filters are shared between the list calls and the long-poll, so the same
// parameters select the same entries in both.
struct Req {
    const httplib::Request& req;
    httplib::Response& res;
    World& w;
    Json body;
    std::vector<std::string> parts;  // path split on '/', without the leading "admin"
    std::string q(const char* key) const { return req.has_param(key) ? req.get_param_value(key) : ""; }
    // A missing parameter is treated as -1, so it takes the same way to def as a value for which
    // digits_of gives a negative number. Callers that pass a def of zero or more can therefore
    // count on a result that is not negative.
    int64_t qint(const char* key, int64_t def) const {
        int64_t v = req.has_param(key) ? digits_of(req.get_param_value(key)) : -1;
        return v < 0 ? def : v;
    }
};

// Logged text can hold bytes that are not valid UTF-8. The replace handler swaps them for a
// substitute character, where the default strict one would throw in the middle of a reply.
void send(httplib::Response& res, const Json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

// The limit is exclusive, so a client passes the last seq it has seen: with since 5, entries 5, 6
// and 7 give 6 and 7. The order of the list is kept.
Json since_filter(const std::vector<Json>& list, int64_t since,
                  const std::function<bool(const Json&)>& keep) {
    Json out = Json::array();
    for (const auto& e : list)
        if (jint(e, "seq") > since && keep(e)) out.push_back(e);
    return out;
}

// An absent or empty parameter does not filter. Those that are given must all be equal to the
// entry's field.
bool bid_matches(const Req& r, const Json& e) {
    if (!r.q("aid").empty() && jstr(e, "aid") != r.q("aid")) return false;
    if (!r.q("bidder").empty() && jstr(e, "bidder") != r.q("bidder")) return false;
    if (!r.q("kind").empty() && jstr(e, "kind") != r.q("kind")) return false;
    if (!r.q("client").empty() && jstr(e, "client") != r.q("client")) return false;
    return true;
}

// client and role must be equal to the entry's field, while host and path only have to be
// contained in it, so part of a path is enough to find a request.
bool request_matches(const Req& r, const Json& e) {
    if (!r.q("client").empty() && jstr(e, "client") != r.q("client")) return false;
    if (!r.q("host").empty() && !contains(jstr(e, "host"), r.q("host"))) return false;
    if (!r.q("role").empty() && jstr(e, "role") != r.q("role")) return false;
    if (!r.q("path").empty() && !contains(jstr(e, "path"), r.q("path"))) return false;
    return true;
}

// The newest matching event of a kind after since_seq, or null.
Json find_event(Req& r, const std::string& kind, int64_t since) {
    World& w = r.w;
    // Searches from the front of the list and stops at the first hit. When several new entries
    // match, the one nearest the front is returned, and a client reaches the next by passing that
    // entry's seq as since_seq.
    auto first = [&](auto& list, auto pred) -> Json {
        for (const auto& e : list)
            if (jint(e, "seq") > since && pred(e)) return e;
        return nullptr;
    };
    // The event name fixes the kind, and bid_matches still applies a kind parameter on top.
    // event=bid with kind=confirm therefore matches nothing.
    if (kind == "bid" || kind == "confirm")
        return first(w.bid_log, [&](const Json& e) { return jstr(e, "kind") == kind && bid_matches(r, e); });
    if (kind == "bidlog") return first(w.bid_log, [&](const Json& e) { return bid_matches(r, e); });
    if (kind == "view")
        return first(w.views,
                     [&](const Json& e) { return r.q("aid").empty() || jstr(e, "aid") == r.q("aid"); });
    if (kind == "request") return first(w.requests, [&](const Json& e) { return request_matches(r, e); });
    if (kind == "violation")
        return first(w.violations,
                     [&](const Json& e) { return r.q("what").empty() || jstr(e, "kind") == r.q("what"); });
    // These lists are addressed by position, so here since is the number of entries already seen.
    // With three entries, since 2 returns the third and since 3 returns null until another is
    // added. The cast relies on since not being negative, which qint ensures with its default of
    // 0.
    auto by_index = [&](std::vector<Json>& list) -> Json {
        return static_cast<int64_t>(list.size()) > since ? list[static_cast<size_t>(since)] : Json(nullptr);
    };
    if (kind == "push") return by_index(w.maker.pushes);
    if (kind == "demand") return by_index(w.maker.demand);
    if (kind == "config") return by_index(w.maker.config_requests);
    if (kind == "errreport") return by_index(w.maker.errreports);
    if (kind == "timesrv") return by_index(w.timesrv_log);
    return nullptr;
}

// Waits on the World's condition variable, which releases the mutex during the sleep so that other
// calls can add the event. The search runs before the first sleep too, so an event already logged
// is answered at once. A change made without a notify may go unseen until the timeout.
void wait_event(Req& r, std::unique_lock<std::mutex>& lk) {
    std::string kind = r.q("event");
    int64_t since = r.qint("since_seq", 0);
    // A request for 90000 ms is cut to 60000, so one client cannot hold its connection for longer
    // than a minute; 0 searches once without sleeping.
    int64_t timeout = std::min<int64_t>(r.qint("timeout_ms", 10000), 60000);
    Json found;
    r.w.cv.wait_for(lk, std::chrono::milliseconds(timeout), [&] {
        found = find_event(r, kind, since);
        return !found.is_null() || Servers::stopping.load();
    });
    // Timeout and shutdown both end here, as does an event name that find_event does not know,
    // after its full wait. The status is still 200, so a client has to read ok.
    if (found.is_null()) return send(r.res, Json{{"ok", false}, {"event", nullptr}});
    send(r.res, Json{{"ok", true}, {"event", found}});
}

// Appends to an array so that the account list can call it in a loop; the reply for a single
// account takes element 0 of a fresh array.
void account_json(World& w, Json& out, const Account& a) {
    out.push_back(Json{{"id", a.id},
                       {"aucUserId", a.auc_user_id},
                       {"nickname", a.nickname},
                       {"rating", a.rating},
                       {"verified", a.verified},
                       {"watch", a.watch}});
    (void)w;
}

// Expects lk to hold w.mu already and passes it on only to wait_event. Each branch must return
// once it has replied, or control would run on to the 404 at the end and replace the answer.
void route(Req& r, std::unique_lock<std::mutex>& lk) {
    World& w = r.w;
    const std::string& m = r.req.method;
    const auto& p = r.parts;
    // A "*" accepts any single segment, and the number of segments must agree: {"auctions", "*",
    // "bid"} matches auctions/7/bid but not auctions/7.
    auto is = [&](const char* method, std::initializer_list<const char*> path) {
        if (m != method || p.size() != path.size()) return false;
        size_t i = 0;
        for (const char* s : path) {
            if (std::string(s) != "*" && p[i] != s) return false;
            ++i;
        }
        return true;
    };
    if (is("POST", {"reset"})) {
        w.reset();
        return send(r.res, Json{{"ok", true}});
    }
    if (is("POST", {"load"})) {
        // The scenario may sit under a "scenario" key or be the whole body.
        Json s = r.body.contains("scenario") ? r.body["scenario"] : r.body;
        std::string err = load_scenario(w, s);
        return send(r.res, Json{{"ok", err.empty()}, {"error", err}}, err.empty() ? 200 : 400);
    }
    if (is("GET", {"time"}))
        return send(r.res, Json{{"site_time", iso_time_ms(w.now())},
                                {"site_ms", w.now()},
                                {"real_ms", real_now_ms()},
                                {"site_skew_s", double(w.site_skew_ms.load()) / 1000.0}});
    if (is("POST", {"clock"})) {
        // Seconds come in and milliseconds are stored, so 1.5 becomes 1500. The value replaces the
        // earlier skew and is not added to it; waiters are then woken.
        w.site_skew_ms = static_cast<int64_t>(jnum(r.body, "site_skew_s") * 1000);
        w.notify();
        return send(r.res, Json{{"ok", true}, {"site_time", iso_time_ms(w.now())}});
    }
    if (is("GET", {"accounts"})) {
        Json out = Json::array();
        for (const auto& [id, a] : w.accounts) account_json(w, out, a);
        return send(r.res, out);
    }
    // POST creates the account or updates an existing one, because indexing the map adds a missing
    // entry. PATCH has to be turned away before that line, or an unknown id would be created by
    // it.
    if (is("POST", {"accounts"}) || is("PATCH", {"accounts", "*"})) {
        std::string id = p.size() > 1 ? p[1] : jstr(r.body, "id");
        if (id.empty()) return send(r.res, Json{{"error", "id missing"}}, 400);
        if (p.size() > 1 && !w.account(id)) return send(r.res, Json{{"error", "no such account"}}, 404);
        Account& acc = w.accounts[id];
        acc.id = id;
        apply_account_fields(w, acc, r.body);
        Json out = Json::array();
        account_json(w, out, acc);
        return send(r.res, out[0]);
    }
    if (is("POST", {"login", "next"})) {
        w.login_next = jstr(r.body, "account");
        w.autologin = jbool(r.body, "autologin", true);
        // The current delay is the default, so a call that omits it leaves it alone, whereas an
        // omitted autologin goes back to true.
        w.autologin_delay_ms = jint(r.body, "autologin_delay_ms", w.autologin_delay_ms);
        return send(r.res, Json{{"ok", true}});
    }
    if (is("POST", {"sessions", "expire"})) {
        Account* acc = w.account(jstr(r.body, "account"));
        if (!acc) return send(r.res, Json{{"error", "no such account"}}, 404);
        // One millisecond past the present puts the limit after a cookie stamped in this same
        // millisecond. Real time is used here and when a cookie is issued, so changing the site
        // clock does not shift one against the other.
        acc->sessions_valid_from_ms = real_now_ms() + 1;
        ++acc->watch_version;
        w.notify();
        return send(r.res, Json{{"ok", true}});
    }
    if (is("POST", {"sessions", "issue"})) {
        std::string id = jstr(r.body, "account");
        if (!w.account(id)) return send(r.res, Json{{"error", "no such account"}}, 404);
        std::string v = w.make_session_cookie(id, real_now_ms());
        return send(r.res, Json{{"name", "SIMSESS"},
                                {"value", v},
                                {"domain", w.cfg.cookie_domain},
                                {"cookie_header", "SIMSESS=" + v}});
    }
    if (is("GET", {"auctions"})) {
        Json out = Json::array();
        // auction_order sets the sequence of the reply. at() throws for an id that is not in
        // auctions, so the two must be kept in step.
        for (const auto& id : w.auction_order) out.push_back(auction_state(w, w.auctions.at(id)));
        return send(r.res, out);
    }
    if (is("POST", {"auctions"})) {
        std::string id = create_auction(w, r.body);
        // The lookup is dereferenced unchecked, so create_auction has to return the id of an
        // auction that is in the World.
        return send(r.res, auction_state(w, *w.auction(id)));
    }
    // One lookup serves all calls on a single auction, and an unknown id gives 404 whatever the
    // method. A known auction with an unmatched call leaves this block and ends at the final 404.
    if (p.size() >= 2 && p[0] == "auctions") {
        Auction* a = w.auction(p[1]);
        if (!a) return send(r.res, Json{{"error", "no such auction"}}, 404);
        if (is("GET", {"auctions", "*"})) return send(r.res, auction_state(w, *a));
        if (is("PATCH", {"auctions", "*"})) {
            apply_auction_fields(w, *a, r.body);
            return send(r.res, auction_state(w, *a));
        }
        if (is("POST", {"auctions", "*", "bid"})) {
            // The state is taken after the bid, so the reply shows its effect together with the
            // outcome. A refused bid is also answered with 200 and has to be recognised by
            // accepted.
            BidOutcome o = w.apply_bid(*a, jstr(r.body, "bidder", "rival_a"), jint(r.body, "max"), "admin");
            Json st = auction_state(w, *a);
            st["accepted"] = o.accepted;
            st["reason"] = o.reason;
            st["extended"] = o.extended;
            return send(r.res, st);
        }
        if (is("POST", {"auctions", "*", "bots"})) {
            a->bots.push_back(parse_bot(w, *a, r.body));
            return send(r.res, auction_state(w, *a));
        }
        if (is("DELETE", {"auctions", "*", "bots"})) {
            a->bots.clear();
            return send(r.res, auction_state(w, *a));
        }
    }
    if (is("GET", {"bids"}))
        return send(r.res, since_filter(w.bid_log, r.qint("since_seq", 0),
                                        [&](const Json& e) { return bid_matches(r, e); }));
    if (is("GET", {"views"}))
        return send(r.res, since_filter(w.views, r.qint("since_seq", 0), [&](const Json& e) {
                        return r.q("aid").empty() || jstr(e, "aid") == r.q("aid");
                    }));
    if (is("GET", {"requests"})) {
        Json out = Json::array();
        // Requests and violations read since, while bids, views and the long-poll read since_seq.
        // The wrong name is ignored and the limit falls back to 0.
        int64_t since = r.qint("since", 0);
        for (const auto& e : w.requests)
            if (jint(e, "seq") > since && request_matches(r, e)) out.push_back(e);
        return send(r.res, out);
    }
    if (is("GET", {"violations"}))
        return send(r.res, since_filter(w.violations, r.qint("since", 0), [](const Json&) { return true; }));
    if (is("GET", {"wait"})) return wait_event(r, lk);
    if (p.size() == 2 && p[0] == "watchlist") {
        Account* acc = w.account(p[1]);
        if (!acc) return send(r.res, Json{{"error", "no such account"}}, 404);
        // Methods other than POST only read the list. Additions run before removals, so an id
        // named in both ends up unwatched; entries that are not strings are skipped.
        if (m == "POST") {
            for (const auto& id : r.body.value("add", Json::array()))
                if (id.is_string()) w.set_watch(acc->id, id.get<std::string>(), true);
            for (const auto& id : r.body.value("remove", Json::array()))
                if (id.is_string()) w.set_watch(acc->id, id.get<std::string>(), false);
        }
        return send(r.res,
                    Json{{"account", acc->id}, {"watch", acc->watch}, {"version", acc->watch_version}});
    }
    if (is("POST", {"qanda", "*"})) {
        Auction* a = w.auction(p[1]);
        if (!a) return send(r.res, Json{{"error", "no such auction"}}, 404);
        a->qanda_state = jstr(r.body, "state");
        return send(r.res, Json{{"ok", true}});
    }
    if (is("POST", {"block"})) {
        apply_block_json(w, r.body);
        return send(r.res, Json{{"ok", true}});
    }
    if (is("DELETE", {"block"})) {
        w.block = BlockRule{};
        return send(r.res, Json{{"ok", true}});
    }
    if (is("POST", {"ratetrip"})) {
        // Fields left out are set to these defaults and do not keep the values of an earlier call,
        // so each call has to give its full set.
        w.ratetrip_on = jbool(r.body, "on", true);
        w.ratetrip.min_interval_s = jnum(r.body, "min_interval_s", 2.9);
        w.ratetrip.action = jstr(r.body, "action", "record");
        w.ratetrip.block_count = jint(r.body, "block_count", 3);
        return send(r.res, Json{{"ok", true}});
    }
    if (is("DELETE", {"ratetrip"})) {
        w.ratetrip = RateTrip{};
        w.ratetrip_on = false;
        return send(r.res, Json{{"ok", true}});
    }
    if (is("POST", {"faults"})) {
        Fault f;
        // The id goes back in the reply because the DELETE call for a single fault needs it.
        f.id = w.next_fault_id++;
        f.host = jstr(r.body, "host");
        f.path_regex = jstr(r.body, "path");
        f.client = jstr(r.body, "client", "all");
        f.kind = jstr(r.body, "kind", "status");
        f.ms = jint(r.body, "ms");
        f.status = static_cast<int>(jint(r.body, "status", 500));
        f.count = jint(r.body, "count", -1);
        w.faults.push_back(f);
        return send(r.res, Json{{"ok", true}, {"id", f.id}});
    }
    if (is("DELETE", {"faults"})) {
        w.faults.clear();
        return send(r.res, Json{{"ok", true}});
    }
    if (is("DELETE", {"faults", "*"})) {
        int64_t id = digits_of(p[1]);
        // An id that matches no fault removes nothing and is still answered with ok.
        std::erase_if(w.faults, [id](const Fault& f) { return f.id == id; });
        return send(r.res, Json{{"ok", true}});
    }
    if (is("POST", {"knobs"})) {
        Json watch = jobj(r.body, "watch"), site = jobj(r.body, "site");
        // Knobs are merged key by key: those not named keep their values, and the reply returns
        // both full sets.
        for (auto& [k, v] : watch.items()) w.watch_knobs[k] = v;
        for (auto& [k, v] : site.items()) w.site_knobs[k] = v;
        w.notify();
        return send(r.res, Json{{"watch", w.watch_knobs}, {"site", w.site_knobs}});
    }
    if (is("POST", {"timesrv", "*"})) {
        apply_timesrv_json(w, p[1], r.body);
        return send(r.res, Json{{"ok", true}});
    }
    if (is("GET", {"timesrv", "log"})) {
        Json out = Json::array();
        for (const auto& e : w.timesrv_log) out.push_back(e);
        return send(r.res, out);
    }
    if (p.size() >= 2 && p[0] == "maker") {
        MakerState& mk = w.maker;
        // Sends the reply itself and returns nothing, which lets the calls below reply and leave
        // route() in one return statement.
        auto list = [&](const std::vector<Json>& v) {
            Json out = Json::array();
            for (const auto& e : v) out.push_back(e);
            send(r.res, out);
        };
        if (is("POST", {"maker", "config"})) {
            // A given object replaces the whole config, with no merging. Any other JSON type is
            // ignored, and a missing mode keeps the current one, so either can be changed alone.
            if (r.body.contains("object") && r.body["object"].is_object()) mk.config = r.body["object"];
            mk.config_mode = jstr(r.body, "mode", mk.config_mode);
            return send(r.res, Json{{"ok", true}});
        }
        if (is("GET", {"maker", "demand"})) return list(mk.demand);
        if (is("GET", {"maker", "errreports"})) return list(mk.errreports);
        if (is("GET", {"maker", "config_requests"})) return list(mk.config_requests);
        if (is("GET", {"maker", "pushes"})) return list(mk.pushes);
        if (is("GET", {"maker", "web_visits"})) return list(mk.web_visits);
        if (is("GET", {"maker", "requests"})) return list(mk.requests);
        if (is("GET", {"maker", "pairs"})) {
            Json out = Json::array();
            for (const auto& [tok, s] : mk.pairs)
                out.push_back(Json{
                    {"pc_token", tok}, {"code", s.code}, {"paired", s.paired}, {"queued", s.cmds.size()}});
            return send(r.res, out);
        }
        if (is("POST", {"maker", "remote_mode"})) {
            mk.remote_mode = jstr(r.body, "mode", "normal");
            return send(r.res, Json{{"ok", true}});
        }
        if (is("POST", {"maker", "phone", "bind"})) {
            bool ok = maker_bind_code(w, jstr(r.body, "code"));
            return send(r.res, Json{{"ok", ok}}, ok ? 200 : 404);
        }
        if (is("POST", {"maker", "phone", "cmds"})) {
            std::string tok = jstr(r.body, "pc_token");
            int n = 0;
            for (auto& [t, s] : mk.pairs) {
                // With a pc_token only that slot is served, paired or not; without one, every
                // paired slot gets the commands. Given two paired slots and one unpaired, a call
                // without a token reports 2 slots. When no slot qualifies, the reply is 404.
                if (!tok.empty() ? t != tok : !s.paired) continue;
                for (const auto& c : r.body.value("cmds", Json::array())) s.cmds.push_back(c);
                ++n;
            }
            return send(r.res, Json{{"ok", n > 0}, {"slots", n}}, n > 0 ? 200 : 404);
        }
    }
    send(r.res, Json{{"error", "unknown admin call"}, {"method", m}, {"path", r.req.path}}, 404);
}

// Empty segments are dropped, so doubled or trailing slashes make no difference. The prefix is
// removed once checked, since the patterns in route() begin after it.
void handle(World& w, const httplib::Request& req, httplib::Response& res) {
    std::vector<std::string> parts;
    for (const auto& s : split(req.path, '/'))
        if (!s.empty()) parts.push_back(url_decode(s));
    if (parts.empty() || parts[0] != "admin") return send(res, Json{{"error", "not an admin path"}}, 404);
    parts.erase(parts.begin());
    // An empty body counts as an empty object, so calls whose fields all have defaults can be sent
    // without one. Bad JSON is turned away before the lock is taken.
    Json body = req.body.empty() ? Json::object() : parse_json(req.body);
    if (body.is_discarded()) return send(res, Json{{"error", "body is not JSON"}}, 400);
    // Held until the reply is filled in. It has to be a unique_lock because the condition variable
    // must be able to release and retake it.
    std::unique_lock lk(w.mu);
    Req r{req, res, w, body, parts};
    route(r, lk);
}

}  // namespace

// The handlers keep a pointer to w, so the World must outlive the server. Each method gets one
// catch-all pattern, leaving the matching of paths to route() and the 404 replies to this file's
// own JSON form.
void register_admin(httplib::Server& svr, World& w) {
    World* wp = &w;
    auto h = [wp](const httplib::Request& req, httplib::Response& res) { handle(*wp, req, res); };
    svr.Get(".*", h);
    svr.Post(".*", h);
    svr.Patch(".*", h);
    svr.Delete(".*", h);
}

}  // namespace sim
