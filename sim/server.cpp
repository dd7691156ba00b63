/*
 * Runs the site's HTTP listener, an optional HTTPS one, and the admin, maker and two time
 * listeners, all over one shared World. Site requests go through serve_site, which picks a role
 * from the Host header, decides under w.mu whether a rate limit, block rule or fault applies, and
 * then either answers by itself or builds a Ctx for the page handlers. The lock is held while
 * deciding, handling and logging, but not during fault delays, so other requests can go on
 * meanwhile. Servers owns one thread per listener: start() binds and launches them, and stop()
 * raises the shared stopping flag before joining them.
 */
#include "server.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <cstdio>

namespace sim {

// Static, so code without a Servers object can read it: the fault sleeps here and the long-poll in
// live() both check it to give up early.
std::atomic<bool> Servers::stopping{false};

namespace {

// Idle keep-alive connections pin a worker each; the browser keeps several per host and the
// pane runs two windows, so the pool is wide and idle connections are let go quickly.
constexpr int SITE_THREADS = 96;
constexpr time_t KEEP_ALIVE_S = 2;

// Lower-cases the header and drops the port, so "LOCALHOST:18080" gives "localhost" and
// "[::1]:18080" gives "::1". Brackets are handled first because an IPv6 address has colons of its
// own; an unclosed bracket returns the whole text.
std::string host_only(const std::string& host_header) {
    std::string h = lower(host_header);
    if (!h.empty() && h[0] == '[') {
        auto e = h.find(']');
        return e == std::string::npos ? h : h.substr(1, e - 1);
    }
    auto colon = h.find(':');
    return colon == std::string::npos ? h : h.substr(0, colon);
}

// These words go into the request log and are also what a fault's host field is compared with, so
// a fault selects a role such as "item", not a host name.
const char* role_name(Role r) {
    switch (r) {
        case Role::Main:
            return "main";
        case Role::Item:
            return "item";
        case Role::Login:
            return "login";
        case Role::Image:
            return "image";
    }
    return "main";
}

// An empty pattern matches everything and an invalid one matches nothing. The search is unanchored
// and runs over the target with its query string, so a pattern needs ^ to tie it to the start of
// the path.
bool path_matches(const std::string& pattern, const std::string& target) {
    if (pattern.empty()) return true;
    QRegularExpression re(QString::fromStdString(pattern));
    if (!re.isValid()) return false;
    return re.match(QString::fromStdString(target)).hasMatch();
}

bool client_matches(const std::string& scope, const std::string& client) {
    return scope.empty() || scope == "all" || scope == client;
}

// Sleeps in small steps so that stopping the simulator is never held up by a hang fault.
void sleep_ms_interruptible(int64_t ms) {
    // A steady clock keeps the wait independent of wall-clock changes. The stop flag is seen
    // within about 100 ms, at the price of overshooting: 250 ms runs as three steps of 100. Zero
    // or less returns at once.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Servers::stopping.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(100, ms)));
}

// Only records violations and leaves the response alone. The caller must hold w.mu, as serve_site
// does.
void check_direct_headers(World& w, const httplib::Request& req, Role role, const std::string& host) {
    std::string ua = req.get_header_value("User-Agent");
    Json where{{"host", host}, {"path", req.target}};
    if (ua != PROGRAM_UA) {
        Json d = where;
        d["ua"] = ua;
        w.record_violation("wrong_ua", d);
    }
    if (req.has_header("Cookie")) w.record_violation("cookie_on_direct", where);
    std::string al = req.get_header_value("Accept-Language");
    std::string want;
    bool check = true;
    // The expected language depends on role and path: "ja" for item pages, "ja,en;q=0.9" for main
    // pages other than "/", and no value for images and for "/" on any host. A missing header
    // reads as "", so it satisfies the last case. Other paths on the item and login hosts are not
    // checked.
    if (role == Role::Item && starts_with(req.path, "/jp/auction/"))
        want = "ja";
    else if (role == Role::Main && req.path != "/")
        want = "ja,en;q=0.9";
    else if (role == Role::Image || req.path == "/")
        want = "";
    else
        check = false;
    if (check && al != want) {
        Json d = where;
        d["accept_language"] = al;
        d["expected"] = want;
        w.record_violation("wrong_accept_language", d);
    }
}

}  // namespace

// A body value wins over a query value of the same name. Absent and empty both come back as "", so
// use has_param() where the difference matters.
std::string Ctx::param(const std::string& key) const {
    auto it = form.find(key);
    if (it != form.end()) return it->second;
    if (req.has_param(key)) return req.get_param_value(key);
    return "";
}

bool Ctx::has_param(const std::string& key) const {
    return form.count(key) || req.has_param(key);
}

void Ctx::html(const std::string& body, int status) {
    res.status = status;
    res.set_content(body, "text/html; charset=utf-8");
}

void Ctx::json(const Json& j, int status) {
    res.status = status;
    // The replace handler swaps invalid UTF-8 for the replacement character, where the default
    // dump would throw.
    res.set_content(j.dump(-1, ' ', false, Json::error_handler_t::replace),
                    "application/json; charset=utf-8");
}

void Ctx::redirect(const std::string& url) {
    res.status = 302;
    res.set_header("Location", url);
    res.set_content("", "text/html; charset=utf-8");
}

std::string Ctx::self_origin() const {
    std::string h = req.get_header_value("Host");
    // The header is used with its port, unlike the result of host_only(), so links built on it
    // reach the same listener.
    return (https ? "https://" : "http://") + h;
}

// Works in three locked stages: choose block and fault, run the page handler, append the log
// entry. A fault that answers by itself takes precedence over a block, yet the block's count has
// already been used up by then.
void serve_site(World& w, const httplib::Request& req, httplib::Response& res, bool https) {
    int64_t t0 = real_now_ms();
    std::string host_header = req.get_header_value("Host");
    std::string host = host_only(host_header);
    Role role = Role::Main;
    {
        std::lock_guard lk(w.mu);
        // A host that matches none of the three configured names is served as the main host.
        if (host == w.cfg.item_host)
            role = Role::Item;
        else if (host == w.cfg.login_host)
            role = Role::Login;
        else if (host == w.cfg.image_host)
            role = Role::Image;
    }
    std::string ua = req.get_header_value("User-Agent");
    // Either sign is enough to count as a browser; everything else is "direct" and is subject to
    // the header and rate checks below.
    std::string client =
        (req.has_header("Sec-Fetch-Mode") || contains(ua, "QtWebEngine")) ? "browser" : "direct";
    bool is_page_read = (role == Role::Main || role == Role::Item) &&
                        (req.method == "GET" || req.method == "HEAD") && !starts_with(req.path, "/__sim/");

    Json entry = Json::object();
    std::string block_mode;
    const Fault* fault_hit = nullptr;
    Fault fault;
    {
        std::lock_guard lk(w.mu);
        entry["seq"] = ++w.request_seq;
        entry["site_time"] = iso_time_ms(w.now());
        entry["real_ms"] = t0;
        entry["client"] = client;
        entry["method"] = req.method;
        entry["host"] = host_header;
        entry["role"] = role_name(role);
        entry["path"] = req.target;
        entry["ua"] = ua;
        entry["accept_language"] = req.get_header_value("Accept-Language");
        entry["cookie"] = req.has_header("Cookie");
        entry["https"] = https;
        if (client == "direct" && !starts_with(req.path, "/__sim/")) check_direct_headers(w, req, role, host);
        if (w.ratetrip_on && client == "direct" && is_page_read && req.path != "/") {
            // A last time of 0 means no direct read has been seen yet, so the first one cannot
            // trip. With min_interval_s at 1.5, a gap of 1200 ms is under 1500 and is recorded.
            // The time is updated after a violation too, so the next gap is measured from the
            // latest read.
            int64_t gap = t0 - w.ratetrip.last_direct_real_ms;
            if (w.ratetrip.last_direct_real_ms > 0 && gap < int64_t(w.ratetrip.min_interval_s * 1000)) {
                w.record_violation("rate", Json{{"gap_ms", gap}, {"path", req.target}});
                if (w.ratetrip_on && w.ratetrip.action == "block")
                    w.ratetrip.blocking_left = w.ratetrip.block_count;
            }
            w.ratetrip.last_direct_real_ms = t0;
        }
        // Runs after the rate check in the same locked section, so the read that trips the limit
        // is itself blocked: a block_count of 3 covers that read and the next two. Reads of "/"
        // cannot trip the limit but do use up the count.
        if (w.ratetrip.blocking_left > 0 && client == "direct" && is_page_read) {
            --w.ratetrip.blocking_left;
            block_mode = "429";
        }
        const BlockRule& b = w.block;
        // An until_real_ms of 0 means no expiry. A count of 0 means used up, a positive count is
        // decremented per blocked request, and a negative one never runs out.
        bool active = b.mode != "off" && (b.until_real_ms == 0 || t0 < b.until_real_ms) && b.count != 0;
        // The test for an empty block_mode keeps a rate block from also spending the rule's count.
        if (block_mode.empty() && active && role != Role::Image && client_matches(b.scope, client) &&
            !starts_with(req.path, "/__sim/") && path_matches(b.path_regex, req.target)) {
            block_mode = b.mode;
            if (w.block.count > 0) --w.block.count;
        }
        // The first fault in list order that matches and still has a count wins, so at most one
        // applies to a request. Counts work as in the block rule.
        for (auto& f : w.faults) {
            if (f.count == 0) continue;
            if (!f.host.empty() && f.host != role_name(role)) continue;
            if (!client_matches(f.client, client) || !path_matches(f.path_regex, req.target)) continue;
            if (f.count > 0) --f.count;
            // Copied because the lock is released before the fault is played out, and w.faults may
            // change by then.
            fault = f;
            fault_hit = &fault;
            break;
        }
    }

    bool handled_by_fault = false;
    if (fault_hit) {
        entry["fault"] = fault.kind;
        if (fault.kind == "latency") {
            sleep_ms_interruptible(fault.ms);
        } else if (fault.kind == "hang") {
            // A hang with a positive ms is a delay after which the page is served as usual, unless
            // the simulator is stopping. With ms at 0 or below it lasts up to ten minutes and ends
            // in a 504.
            sleep_ms_interruptible(fault.ms > 0 ? fault.ms : 600000);
            if (fault.ms <= 0 || Servers::stopping.load()) {
                res.status = 504;
                handled_by_fault = true;
            }
        } else if (fault.kind == "status") {
            res.status = fault.status;
            res.set_content("<html><body>error " + std::to_string(fault.status) + "</body></html>",
                            "text/html; charset=utf-8");
            handled_by_fault = true;
        } else if (fault.kind == "reset") {
            // Headers go out, then the connection closes without a body.
            res.status = 200;
            // The 4096 is only the promised length; the provider gives up on its first call.
            res.set_content_provider(4096, "text/html; charset=utf-8",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            handled_by_fault = true;
        }
    }

    if (!handled_by_fault && !block_mode.empty()) {
        entry["blocked"] = block_mode;
        // Other modes are read as a status number, so "429" gives 429; text without a leading
        // number gives 0 and falls back to 200.
        int status = block_mode == "page200" ? 200 : std::atoi(block_mode.c_str());
        res.status = status > 0 ? status : 200;
        res.set_content(block_page_html(), "text/html; charset=utf-8");
        handled_by_fault = true;
    }

    if (!handled_by_fault) {
        // Handlers run with w.mu held and get the lock itself through Ctx, because live() has to
        // release it while it waits.
        std::unique_lock lk(w.mu);
        Ctx c{req, res, w, lk, role, client, "", https, {}};
        if (req.has_header("Cookie")) c.account = w.account_from_cookie(req.get_header_value("Cookie"));
        if (req.method == "POST") {
            std::string ct = req.get_header_value("Content-Type");
            if (contains(ct, "application/json")) {
                Json j = parse_json(req.body);
                // JSON fields are flattened to text so that param() serves both body kinds: "a"
                // stays a, while 5 becomes "5" and true becomes "true". A body that is not an
                // object leaves the form empty.
                if (j.is_object())
                    for (auto& [k, v] : j.items())
                        c.form[k] = v.is_string() ? v.get<std::string>() : v.dump();
            } else {
                c.form = parse_form(req.body);
            }
        }
        entry["account"] = c.account;
        bool ok = handle_sim_endpoints(c);
        if (!ok) {
            switch (role) {
                case Role::Item:
                    ok = handle_item_host(c);
                    break;
                case Role::Main:
                    ok = handle_main_host(c);
                    break;
                case Role::Login:
                    ok = handle_login_host(c);
                    break;
                case Role::Image:
                    ok = handle_image_host(c);
                    break;
            }
        }
        if (!ok) c.html(not_found_html(), 404);
        if (fault_hit && fault.kind == "truncate" && res.body.size() > 64) {
            // The provider runs after this function has returned, so the shared pointer keeps the
            // text alive. A 1000-byte page is announced as 1000 bytes, 500 are sent, and the next
            // call at offset 500 returns false and ends the transfer.
            auto body = std::make_shared<std::string>(res.body);
            size_t half = body->size() / 2;
            res.body.clear();
            res.set_content_provider(body->size(), res.get_header_value("Content-Type"),
                                     [body, half](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset >= half) return false;
                                         sink.write(body->data() + offset, half - offset);
                                         return true;
                                     });
        } else if (fault_hit && fault.kind == "bad_utf8") {
            // The bytes ff and fe cannot occur in UTF-8, so a strict decoder fails a third of the
            // way into the page.
            res.body.insert(res.body.size() / 3, "\xff\xfe\xc3");
        }
    }

    std::lock_guard lk(w.mu);
    entry["status"] = res.status;
    entry["latency_ms"] = real_now_ms() - t0;
    entry["bytes"] = res.body.size();
    // Entries are appended when a request finishes, so a slow request can sit behind later ones;
    // seq keeps the order of arrival. The oldest entries are dropped beyond 50000.
    w.requests.push_back(std::move(entry));
    while (w.requests.size() > 50000) w.requests.pop_front();
    w.notify();
}

// Destroying a Listener whose thread is still joinable would terminate the process, so the threads
// are joined first.
Servers::~Servers() {
    stop();
}

bool Servers::add(const std::string& name, std::unique_ptr<httplib::Server> svr, int port, bool auto_port,
                  int threads) {
    auto l = std::make_unique<Listener>();
    l->name = name;
    l->svr = std::move(svr);
    l->svr->new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
    l->svr->set_keep_alive_timeout(KEEP_ALIVE_S);
    l->svr->set_read_timeout(10, 0);
    l->svr->set_payload_max_length(16 * 1024 * 1024);
    if (auto_port) {
        // Binding happens on the caller's thread, before the listener thread exists, so a port in
        // use can be reported through the return value.
        l->port = l->svr->bind_to_any_port("127.0.0.1");
    } else {
        l->port = l->svr->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (l->port <= 0) {
        std::fprintf(stderr, "tamarisk-sim: cannot listen on 127.0.0.1:%d (%s)\n", port, name.c_str());
        return false;
    }
    // The thread borrows the server; stop() joins it before the Listener that owns the server is
    // destroyed.
    httplib::Server* raw = l->svr.get();
    l->th = std::thread([raw] { raw->listen_after_bind(); });
    listeners_.push_back(std::move(l));
    return true;
}

bool Servers::start(const ListenOptions& opt) {
    auto site_setup = [this](httplib::Server& s, bool https) {
        World* w = &w_;
        auto h = [w, https](const httplib::Request& req, httplib::Response& res) {
            serve_site(*w, req, res, https);
        };
        // The pattern takes every path, leaving routing to serve_site. HEAD requests come through
        // the Get route as well.
        s.Get(".*", h);
        s.Post(".*", h);
        s.Patch(".*", h);
        s.Put(".*", h);
        s.Delete(".*", h);
        // Fills in Date from w->now(), the source of site_time in the log, unless a handler has
        // set its own.
        s.set_post_routing_handler([w](const httplib::Request&, httplib::Response& res) {
            if (!res.has_header("Date")) res.set_header("Date", http_date(w->now()));
        });
    };
    auto http = std::make_unique<httplib::Server>();
    site_setup(*http, false);
    if (!add("site_http", std::move(http), opt.site_http, opt.auto_ports, SITE_THREADS)) return false;
    if (!opt.cert_file.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(opt.cert_file.c_str(), opt.key_file.c_str());
        if (!tls->is_valid()) {
            std::fprintf(stderr, "tamarisk-sim: the TLS certificate could not be loaded\n");
            return false;
        }
        site_setup(*tls, true);
        if (!add("site_https", std::move(tls), opt.site_https, opt.auto_ports, SITE_THREADS)) return false;
    }
    auto admin = std::make_unique<httplib::Server>();
    register_admin(*admin, w_);
    if (!add("admin", std::move(admin), opt.admin, opt.auto_ports, 32)) return false;
    auto maker = std::make_unique<httplib::Server>();
    register_maker(*maker, w_);
    if (!add("maker", std::move(maker), opt.maker, opt.auto_ports, 16)) return false;
    auto ta = std::make_unique<httplib::Server>();
    register_time_server(*ta, w_, "a");
    if (!add("time_a", std::move(ta), opt.time_a, opt.auto_ports, 16)) return false;
    auto tb = std::make_unique<httplib::Server>();
    register_time_server(*tb, w_, "b");
    if (!add("time_b", std::move(tb), opt.time_b, opt.auto_ports, 16)) return false;
    // Returns only once each listener reports that it is running, so the caller can send requests
    // straight away.
    for (auto& l : listeners_)
        while (!l->svr->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return true;
}

// The flag goes up first so that sleeping workers finish early, then every server is told to stop
// before the first join. A second call finds an empty list and does nothing more.
void Servers::stop() {
    stopping = true;
    for (auto& l : listeners_) l->svr->stop();
    for (auto& l : listeners_)
        if (l->th.joinable()) l->th.join();
    listeners_.clear();
}

// With auto_ports this is the port the system assigned. An unknown name gives 0, as does
// "site_https" when no certificate was configured.
int Servers::port(const std::string& name) const {
    for (const auto& l : listeners_)
        if (l->name == name) return l->port;
    return 0;
}

}  // namespace sim
