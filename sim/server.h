#pragma once
// The listeners of the practice site and the request context its pages are written against.
// Site hosts are told apart by the Host header; admin, maker's service and time servers
// each have their own port.
#include <httplib.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "world.h"

namespace sim {

enum class Role { Main, Item, Login, Image };

struct Ctx {
    const httplib::Request& req;
    httplib::Response& res;
    World& w;
    std::unique_lock<std::mutex>& lk;
    Role role = Role::Main;
    std::string client;   // direct | browser
    std::string account;  // logged-in account id, "" when logged out
    bool https = false;

    std::string param(const std::string& key) const;  // query or form value, "" when absent
    bool has_param(const std::string& key) const;
    void html(const std::string& body, int status = 200);
    void json(const Json& j, int status = 200);
    void redirect(const std::string& url);
    bool is_post() const { return req.method == "POST"; }
    // The site origin this request came in on, e.g. "http://auctions.yahoo.localhost:18080".
    std::string self_origin() const;

    std::map<std::string, std::string> form;  // parsed POST body (form-encoded or JSON object)
};

// Page handlers by host; each returns false when the path is not its own (the caller answers 404).
bool handle_item_host(Ctx& c);
bool handle_main_host(Ctx& c);
bool handle_login_host(Ctx& c);
bool handle_image_host(Ctx& c);
// Long-poll and distractor-click endpoints shared by the site hosts (/__sim/...).
bool handle_sim_endpoints(Ctx& c);
// The block page, as served instead of a page in block mode.
std::string block_page_html();
std::string not_found_html();

void register_admin(httplib::Server& svr, World& w);
void register_maker(httplib::Server& svr, World& w);
void register_time_server(httplib::Server& svr, World& w, const std::string& name);

struct ListenOptions {
    bool auto_ports = false;
    int site_http = 18080, site_https = 18443, admin = 18090, maker = 18093, time_a = 18081, time_b = 18082;
    std::string cert_file, key_file;  // https for the site hosts; none = no https listener
};

class Servers {
public:
    explicit Servers(World& w) : w_(w) {}
    ~Servers();
    // Binds every listener; false with a message on stderr when a port cannot be bound.
    bool start(const ListenOptions& opt);
    void stop();
    int port(const std::string& name) const;  // site_http, site_https, admin, maker, time_a, time_b

    static std::atomic<bool> stopping;

private:
    struct Listener {
        std::string name;
        std::unique_ptr<httplib::Server> svr;
        std::thread th;
        int port = 0;
    };
    bool add(const std::string& name, std::unique_ptr<httplib::Server> svr, int port, bool auto_port,
             int threads);
    World& w_;
    std::vector<std::unique_ptr<Listener>> listeners_;
};

// The site's request wrapper: client class, request log, header checks, blocks, faults, Date.
void serve_site(World& w, const httplib::Request& req, httplib::Response& res, bool https);

}  // namespace sim
