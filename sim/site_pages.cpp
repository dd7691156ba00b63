// The main host's small pages, the login server and the live-update endpoints.
#include "pages.h"

namespace sim {

bool handle_search_pages(Ctx& c);  // search_pages.cpp
bool handle_qanda(Ctx& c);         // search_pages.cpp

namespace {

std::string host_of_url(const std::string& url) {
    size_t s = url.find("://");
    if (s == std::string::npos) return "";
    std::string rest = url.substr(s + 3);
    std::string host = rest.substr(0, rest.find_first_of("/?#"));
    host = lower(host.substr(0, host.find(':')));
    return host;
}

// Only addresses on the site itself are followed after a login (no open redirect).
bool safe_done(World& w, const std::string& url) {
    if (!starts_with(url, "http://") && !starts_with(url, "https://")) return false;
    std::string h = host_of_url(url);
    const std::string& d = w.cfg.cookie_domain;
    // Accepts the cookie domain or a name ending in a dot plus that domain. For "example.test",
    // "shop.example.test" is compared from position 4 over 13 characters and matches, while
    // "myexample.test" fails on the dot. The size test keeps the start position from going below
    // zero.
    return h == d || (h.size() > d.size() && h.compare(h.size() - d.size() - 1, d.size() + 1, "." + d) == 0);
}

void top_page(Ctx& c) {
    // This mode answers HEAD with a bare 405 and leaves GET working.
    if (c.req.method == "HEAD" && c.w.timesrv["site"].mode == "head_405") {
        c.res.status = 405;
        return;
    }
    std::string h = page_open("Yahoo!オークション - 練習用サイト");
    h += site_header(c, c.w.main_origin() + "/");
    h += "<main><h1>練習用オークションサイト</"
         "h1><p>このサイトはタマリスクの試験と練習のための架空のオークションです。"
         "</p><ul>";
    for (const auto& id : c.w.auction_order) {
        // Each id in auction_order needs an entry in auctions, since at() throws on a missing one.
        const Auction& a = c.w.auctions.at(id);
        h += "<li><a href=\"" + html_escape(c.w.item_url(id)) + "\">" + html_escape(a.title) + "</a></li>";
    }
    h += "</ul></main>" + page_close();
    c.html(h);
}

// Serves both the first visit and a failed attempt, when login_post passes an error. The return
// address is read from .done again and put in a hidden field, so it survives the retry.
void login_page(Ctx& c, const std::string& error) {
    World& w = c.w;
    std::string done = c.param(".done");
    if (done.empty() || !safe_done(w, done)) done = w.main_origin() + "/";
    Json cfg = Json::object();
    // Automatic login needs login_next to name an existing account. The page gets a random token
    // that stands for the account, so no password is put in it; otherwise the config stays an
    // empty object. Each rendering stores a new token.
    if (w.autologin && w.account(w.login_next)) {
        std::string tok = random_hex(12);
        w.auto_tokens[tok] = w.login_next;
        cfg["auto"] = tok;
        cfg["delayMs"] = w.autologin_delay_ms;
    }
    std::string h = page_open("ログイン - Yahoo! JAPAN ID");
    h += "<main class=\"Login\"><h1>ログイン</h1>";
    if (!error.empty()) h += "<p class=\"Login__error\">" + html_escape(error) + "</p>";
    h +=
        "<form id=\"loginForm\" method=\"post\" action=\"/config/login\">"
        "<input type=\"hidden\" name=\".src\" value=\"auc\">"
        "<input type=\"hidden\" name=\".done\" value=\"" +
        html_escape(done) +
        "\"><input type=\"hidden\" id=\"autoToken\" name=\"auto\" value=\"\">"
        "<p><label>ID <input type=\"text\" id=\"login_id\" name=\"login\" "
        "autocomplete=\"username\"></label></p>"
        "<p><label>パスワード <input type=\"password\" id=\"passwd\" name=\"passwd\" "
        "autocomplete=\"current-password\">"
        "</label></p><p><button type=\"submit\" class=\"Button Button--primary\">ログイン</button></p></form>"
        "<p>練習用アカウントでログインしてください。</p></main>\n";
    h += "<script id=\"sim-config\" type=\"application/json\">" + script_json(cfg) + "</script>\n";
    h += std::string("<script>") + LOGIN_JS + "</script>\n" + page_close();
    c.html(h);
}

// A known token logs in without a password. An empty or unknown one falls through to the ID and
// password check, and if that fails too the form is shown again.
void login_post(Ctx& c) {
    World& w = c.w;
    std::string account;
    auto it = w.auto_tokens.find(c.param("auto"));
    if (!c.param("auto").empty() && it != w.auto_tokens.end()) {
        account = it->second;
        // A token works once. The account is copied before the erase because the iterator is
        // invalid afterwards.
        w.auto_tokens.erase(it);
    } else {
        Account* acc = w.account(c.param("login"));
        if (acc && acc->password == c.param("passwd")) account = acc->id;
    }
    if (account.empty()) {
        login_page(c, "IDまたはパスワードが正しくありません");
        return;
    }
    std::string done = c.param(".done");
    if (!safe_done(w, done)) done = w.main_origin() + "/";
    // The Domain attribute lets one login cover the site's hosts under that domain. Max-Age is 365
    // days of 86400 seconds.
    std::string cookie = "SIMSESS=" + w.make_session_cookie(account, real_now_ms()) +
                         "; Domain=" + w.cfg.cookie_domain +
                         "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Lax";
    // Added only on https, since browsers refuse to set a Secure cookie from an ordinary http
    // origin.
    if (c.https) cookie += "; Secure";
    c.res.set_header("Set-Cookie", cookie);
    c.redirect(done);
    w.notify();
}

// Answers when the account's watch_version differs from the v the page sent, or after about 8 s.
// With v=4 and a change to 5 it replies changed with v 5; without a change it repeats v 4 so the
// page can ask again. A visitor who is not logged in is answered at once.
void live(Ctx& c) {
    World& w = c.w;
    int64_t v = digits_of(c.param("v"));
    Account* acc = w.account(c.account);
    if (!acc) {
        c.json(Json{{"changed", false}, {"v", v}});
        return;
    }
    // wait_for releases w.mu, so the account may be removed meanwhile and acc left dangling. The
    // id is kept instead, and the account is looked up afresh in the predicate and after the wait.
    std::string id = acc->id;
    auto changed = [&] {
        Account* a = w.account(id);
        return !a || a->watch_version != v || Servers::stopping.load();
    };
    // Long-polls stay under 10 s so that a worker is never pinned for long.
    w.cv.wait_for(c.lk, std::chrono::seconds(8), changed);
    acc = w.account(id);
    if (!acc || acc->watch_version == v) {
        c.json(Json{{"changed", false}, {"v", v}});
        return;
    }
    Json out{{"changed", true}, {"v", acc->watch_version}};
    // An item page only needs its own watch state; other pages get the rendered list for page p,
    // with 1 as the lowest page number.
    if (c.param("page") == "item") {
        out["watching"] = w.watching(id, c.param("aid"));
    } else {
        int64_t total = 0;
        int page = static_cast<int>(std::max<int64_t>(1, digits_of(c.param("p"))));
        out["html"] = render_watch_items(c, page, total, nullptr);
    }
    c.json(out);
}

}  // namespace

// Called for each role before the host's own handler, so these paths work on all site hosts. An
// unknown path, or a flag request that is not a POST, returns false and goes on to that handler.
bool handle_sim_endpoints(Ctx& c) {
    const std::string& p = c.req.path;
    if (!starts_with(p, "/__sim/")) return false;
    if (p == "/__sim/live") {
        live(c);
        return true;
    }
    if (p == "/__sim/flag" && c.is_post()) {
        c.w.record_violation(
            "distractor_click",
            Json{{"what", c.param("what")}, {"aid", c.param("aid")}, {"account", c.account}});
        c.json(Json{{"ok", true}});
        return true;
    }
    return false;
}

bool handle_main_host(Ctx& c) {
    const std::string& p = c.req.path;
    if (p == "/" || p.empty()) {
        top_page(c);
        return true;
    }
    if (starts_with(p, "/my/watchlist")) return handle_watchlist(c);
    if (p == "/jp/show/qanda") return handle_qanda(c);
    // The redirect uses the full target, so the query string is carried over to the item host.
    if (starts_with(p, "/jp/auction/")) {
        // Item pages live on their own host.
        c.redirect(c.w.item_origin() + c.req.target);
        return true;
    }
    // Comes last because it receives whatever the tests above did not claim, and its result
    // decides between a page and a 404.
    return handle_search_pages(c);
}

bool handle_login_host(Ctx& c) {
    const std::string& p = c.req.path;
    if (p == "/config/login") {
        if (c.is_post())
            login_post(c);
        else
            login_page(c, "");
        return true;
    }
    if (p == "/config/logout") {
        // Max-Age=0 makes the browser delete the cookie. Name, Domain and Path must stay the same
        // as in login_post, or the browser treats it as a different cookie and keeps the session.
        c.res.set_header("Set-Cookie", "SIMSESS=; Domain=" + c.w.cfg.cookie_domain + "; Path=/; Max-Age=0");
        std::string done = c.param(".done");
        // A missing .done is "", which safe_done rejects, so a plain logout leads to the top page.
        c.redirect(safe_done(c.w, done) ? done : c.w.main_origin() + "/");
        return true;
    }
    return false;
}

}  // namespace sim
