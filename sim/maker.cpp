// The maker's-service fake: remote pairing and the phone relay, the configuration object
// (marker key cfg_version), demand records, error reports and the product web pages.
// Everything received is recorded for the tests' assertions.
#include <chrono>
#include <set>
#include <thread>

#include "server.h"

namespace sim {

namespace {

// Ten minutes in milliseconds, measured on the real clock and not on the site's.
constexpr int64_t CODE_LIFE_MS = 600000;

// Invalid UTF-8 in a string is replaced when dumping; the default handler would throw, and
// received text can be echoed here.
void send_json(httplib::Response& res, const Json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

// The fields that the records have in common. The caller holds w.mu, since the site clock is read
// from the world. ua_ok needs an exact match with PROGRAM_UA.
Json base_record(World& w, const httplib::Request& req) {
    std::string ua = req.get_header_value("User-Agent");
    return Json{{"site_time", iso_time_ms(w.now())}, {"ua", ua}, {"ua_ok", ua == PROGRAM_UA}};
}

// Serves all relay actions of the PC side, chosen by the form field "action". Mode "500" fails
// every action, while "fail" refuses only pair_start.
void remote_api(World& w, const httplib::Request& req, httplib::Response& res) {
    auto f = parse_form(req.body);
    std::string action = f["action"];
    bool slow = false;
    {
        // Locked just long enough to read the mode: sleeping with the lock held would stall the
        // scheduler and every other handler for three seconds. The mode is read again after the
        // pause, so a change made meanwhile counts.
        std::lock_guard lk(w.mu);
        slow = w.maker.remote_mode == "slow";
    }
    // A relay that takes its time to issue a code (the window may be closed meanwhile).
    if (slow && action == "pair_start") std::this_thread::sleep_for(std::chrono::seconds(3));
    std::lock_guard lk(w.mu);
    if (w.maker.remote_mode == "500") return send_json(res, Json{{"ok", 0}}, 500);
    if (action == "pair_start") {
        if (w.maker.remote_mode == "fail")
            return send_json(res, Json{{"ok", 0}, {"reason", "メンテナンス中です"}});
        // The token identifies the PC in later calls, and the code is what the phone enters. The
        // slot starts its ten minutes here and is stored under the token.
        PairSlot slot;
        slot.token = random_hex(16);
        slot.code = random_code6();
        slot.code_issued_real_ms = real_now_ms();
        w.maker.pairs[slot.token] = slot;
        w.notify();
        return send_json(res, Json{{"ok", 1}, {"pc_token", slot.token}, {"code", slot.code}});
    }
    // May be end() for an unknown token, so each action below checks before using it.
    auto it = w.maker.pairs.find(f["token"]);
    if (action == "pair_status") {
        if (it == w.maker.pairs.end()) return send_json(res, Json{{"ok", 0}});
        return send_json(res, Json{{"ok", 1}, {"paired", it->second.paired ? 1 : 0}});
    }
    if (action == "unpair") {
        // The slot stays in the map with its token and code, so pair_status still answers ok, with
        // paired 0. An unknown token is also answered with ok 1.
        if (it != w.maker.pairs.end()) it->second.paired = false;
        w.notify();
        return send_json(res, Json{{"ok", 1}});
    }
    if (action == "push_state") {
        Json rec = base_record(w, req);
        rec["token"] = f["token"];
        Json state = parse_json(f["state"]);
        // Text that does not parse is kept as a plain string, and state_is_json tells the tests
        // which case they have. The push is recorded even when the token is unknown.
        rec["state"] = state.is_discarded() ? Json(f["state"]) : state;
        rec["state_is_json"] = !state.is_discarded();
        w.maker.pushes.push_back(rec);
        Json cmds = Json::array();
        if (it != w.maker.pairs.end()) {
            // Waiting commands travel back in the answer to a push and are cleared under the same
            // lock, so each is handed out once.
            for (auto& c : it->second.cmds) cmds.push_back(c);
            it->second.cmds.clear();
        }
        w.notify();
        return send_json(res, Json{{"ok", 1}, {"cmds", cmds}});
    }
    send_json(res, Json{{"ok", 0}, {"reason", "unknown action"}});
}

// Both texts go through html_escape because the code can come straight from the page's query and
// lands inside an attribute.
std::string phone_page(const std::string& code, const std::string& message) {
    return "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>タマリスク "
           "リモコン</title></head>"
           "<body><h1>タマリスク リモコン</h1><p>" +
           html_escape(message) +
           "</p><form method=\"post\" action=\"/tamarisk/remote/bind\"><input name=\"c\" "
           "inputmode=\"numeric\" "
           "value=\"" +
           html_escape(code) + "\"><button type=\"submit\">つなぐ</button></form></body></html>";
}

}  // namespace

// Binds a pairing code as the phone would; false when the code is unknown or expired.
bool maker_bind_code(World& w, const std::string& code) {
    // Slots are keyed by token but the phone knows only the code, so all are searched. The caller
    // holds w.mu. A code aged exactly 600000 ms still binds, one of 600001 ms does not; binding
    // does not use the code up.
    for (auto& [tok, slot] : w.maker.pairs) {
        if (slot.code == code && real_now_ms() - slot.code_issued_real_ms <= CODE_LIFE_MS) {
            slot.paired = true;
            w.notify();
            return true;
        }
    }
    return false;
}

namespace {

// One entry of the maker host's request record: what arrived, never a secret. The relay's
// token and the account key are named but not kept; other form values are.
Json request_record(World& w, const httplib::Request& req) {
    static const std::set<std::string> secret = {"token", "key", "pc_token"};
    Json rec = base_record(w, req);
    rec["method"] = req.method;
    rec["path"] = req.path;
    // Compares the start only, so a charset after the media type is accepted.
    const bool form = starts_with(req.get_header_value("Content-Type"), "application/x-www-form-urlencoded");
    Json names = Json::array();
    Json values = Json::object();
    if (req.method == "POST" && form) {
        for (const auto& [k, v] : parse_form(req.body)) {
            names.push_back(k);
            // The name was already added above, so a test can see that a token was sent without
            // its value being kept.
            if (!secret.count(k)) values[k] = v;
        }
    }
    rec["fields"] = names;
    rec["values"] = values;
    // values must be a JSON object even with nothing in it, as value() throws on other types; a
    // request without an action records "".
    if (req.path == "/tamarisk/remote/api.php") rec["action"] = values.value("action", "");
    rec["form"] = form;
    return rec;
}

}  // namespace

// The handlers keep a pointer to the world and run on the server's threads, so the world must
// outlive the server and each handler locks it for itself.
void register_maker(httplib::Server& svr, World& w) {
    World* wp = &w;
    svr.Post("/tamarisk/remote/api.php",
             [wp](const httplib::Request& req, httplib::Response& res) { remote_api(*wp, req, res); });
    svr.Get("/tamarisk/remote/", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(phone_page(req.get_param_value("c"), "PCに表示された6桁のコードを入力してください"),
                        "text/html; charset=utf-8");
    });
    svr.Post("/tamarisk/remote/bind", [wp](const httplib::Request& req, httplib::Response& res) {
        auto f = parse_form(req.body);
        // Held across the call because maker_bind_code does not lock.
        std::lock_guard lk(wp->mu);
        bool ok = maker_bind_code(*wp, f["c"]);
        res.set_content(phone_page("", ok ? "つながりました" : "コードが見つからないか、期限が切れています"),
                        "text/html; charset=utf-8");
    });
    svr.Get("/tamarisk/config.php", [wp](const httplib::Request& req, httplib::Response& res) {
        std::string mode;
        Json cfg;
        {
            // The request is recorded and the mode and configuration are copied within this block,
            // so the nine-second pause below runs unlocked and the tests can see the request
            // before its answer.
            std::lock_guard lk(wp->mu);
            Json rec = base_record(*wp, req);
            // For /tamarisk/config.php?app=a&st=b this keeps "app=a&st=b"; without a question mark
            // it is empty.
            rec["query"] =
                req.target.find('?') == std::string::npos ? "" : req.target.substr(req.target.find('?') + 1);
            rec["app"] = req.get_param_value("app");
            // Tells a missing st from one sent empty, which both read as "" in the next field.
            rec["has_st"] = req.has_param("st");
            rec["st"] = req.get_param_value("st");
            wp->maker.config_requests.push_back(rec);
            wp->notify();
            mode = wp->maker.config_mode;
            cfg = wp->maker.config;
        }
        if (mode == "slow") std::this_thread::sleep_for(std::chrono::seconds(9));
        if (mode == "500") return send_json(res, Json{{"error", "server"}}, 500);
        if (mode == "not_json") return res.set_content("<html>maintenance</html>", "text/html");
        if (mode == "array") return send_json(res, Json::array({1, 2, 3}));
        if (mode == "no_marker") {
            // Erases from the copy, so the world's configuration keeps its marker for later modes.
            cfg.erase("cfg_version");
            return send_json(res, cfg);
        }
        send_json(res, cfg);
    });
    svr.Post("/tamarisk/demand.php", [wp](const httplib::Request& req, httplib::Response& res) {
        static const std::set<std::string> allowed = {"aid", "price", "kind", "final", "won", "st"};
        auto f = parse_form(req.body);
        std::lock_guard lk(wp->mu);
        Json rec = base_record(*wp, req);
        Json fields = Json::object();
        Json extra = Json::array();
        for (auto& [k, v] : f) {
            fields[k] = v;
            // Unknown fields are listed for the tests to judge, not refused: the client gets ok
            // either way.
            if (!allowed.count(k)) extra.push_back(k);
        }
        rec["fields"] = fields;
        rec["unexpected_fields"] = extra;
        wp->maker.demand.push_back(rec);
        wp->notify();
        send_json(res, Json{{"ok", 1}});
    });
    svr.Post("/tamarisk/errreport.php", [wp](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(wp->mu);
        Json rec = base_record(*wp, req);
        rec["content_type_ok"] = starts_with(req.get_header_value("Content-Type"), "application/json");
        Json body = parse_json(req.body);
        rec["body"] = body.is_discarded() ? Json(req.body) : body;
        // Sixty items pass, 61 do not. The type checks come first, so a body that is no object or
        // has no items array simply gives false.
        bool ok = body.is_object() && body.contains("items") && body["items"].is_array() &&
                  body["items"].size() <= 60;
        if (ok) {
            for (const auto& it : body["items"]) {
                if (jstr(it, "tag").size() > 240 || jstr(it, "type").size() > 160 ||
                    jstr(it, "where").size() > 240)
                    ok = false;
            }
        }
        // The verdict is only recorded; the sender is answered with ok whatever the shape.
        rec["shape_ok"] = ok;
        wp->maker.errreports.push_back(rec);
        wp->notify();
        send_json(res, Json{{"ok", 1}});
    });
    auto web = [wp](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(wp->mu);
        Json rec = base_record(*wp, req);
        // The target includes the query, so tests can see the parameters a page was opened with.
        rec["path"] = req.target;
        wp->maker.web_visits.push_back(rec);
        res.set_content(
            "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>タマリスク</title></head>"
            "<body><p>タマリスク（練習用のページ）</p></body></html>",
            "text/html; charset=utf-8");
    };
    svr.Get("/feedback/", web);
    svr.Get("/terms.html", web);
    // Every request is recorded once it was handled (its form body read), before the answer
    // goes out, unknown paths included.
    svr.set_post_routing_handler([wp](const httplib::Request& req, httplib::Response& res) {
        if (!res.has_header("Date")) res.set_header("Date", http_date(real_now_ms()));
        // Runs after the route's handler has returned and released its own lock, so taking it here
        // does not block on that handler.
        std::lock_guard lk(wp->mu);
        Json rec = request_record(*wp, req);
        // Numbers start at 1 and follow completion, not arrival: a config request held back by
        // "slow" mode is numbered after a later one that finished first.
        rec["seq"] = int64_t(wp->maker.requests.size()) + 1;
        rec["status"] = res.status;
        wp->maker.requests.push_back(std::move(rec));
        wp->notify();
    });
}

}  // namespace sim
