#pragma once
// Everything the practice site knows at run time: accounts, auctions, clocks, knobs, blocks,
// faults and the records tests read back. One mutex guards it all; handlers are short.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "model.h"
#include "util.h"

namespace sim {

struct Account {
    std::string id;
    std::string password = "pass";
    std::string auc_user_id;  // the account fingerprint shown on the watch list
    std::string nickname;
    int64_t rating = 100;
    bool verified = true;
    std::vector<std::string> watch;      // watched auction ids
    int64_t sessions_valid_from_ms = 0;  // cookies issued before this are refused
    int64_t watch_version = 1;
};

struct ConfirmToken {
    std::string account;
    std::string aid;
    int64_t amount = 0;
    int64_t issued_real_ms = 0;
    bool used = false;
};

struct BlockRule {
    std::string mode = "off";   // off | page200 | 403 | 429 | 503
    std::string scope = "all";  // direct | browser | all
    std::string path_regex;     // empty = every path
    int64_t count = -1;         // requests left to block (-1 = no limit)
    int64_t until_real_ms = 0;  // 0 = no time limit
};

struct Fault {
    int64_t id = 0;
    std::string host;            // "" any site host, or main | item | login | image
    std::string path_regex;      // empty = every path
    std::string client = "all";  // direct | browser | all
    std::string kind;            // latency | hang | status | reset | truncate | bad_utf8
    int64_t ms = 0;              // latency, or how long a hang lasts before answering
    int status = 500;
    int64_t count = -1;  // remaining uses (-1 = no limit)
};

struct RateTrip {
    double min_interval_s = 2.9;
    std::string action = "record";  // record | block
    int64_t block_count = 3;
    int64_t last_direct_real_ms = 0;
    int64_t blocking_left = 0;
};

struct TimeServer {
    int64_t skew_ms = 0;
    std::vector<int64_t> delays_ms;  // per request, cycled; half before and half after stamping
    size_t next_delay = 0;
    // Extra random delay per request, uniform in [lo, hi] ms, split at a random point around
    // the stamp (a real server's reply does not come back in a fixed time).
    int64_t jitter_lo_ms = 0;
    int64_t jitter_hi_ms = 0;
    bool align = false;
    // ok | no_date | 500 | 503 | refuse | hang | bad_date | rfc850 | asctime | head_405
    std::string mode = "ok";
};

struct PairSlot {
    std::string token;
    std::string code;
    int64_t code_issued_real_ms = 0;
    bool paired = false;
    std::vector<Json> cmds;
};

struct MakerState {
    Json config = Json::object();
    std::string config_mode = "normal";     // normal | not_json | array | no_marker | 500 | slow
    std::string remote_mode = "normal";     // normal | fail | 500 | slow (pair_start takes 3 s)
    std::map<std::string, PairSlot> pairs;  // by pc token
    std::vector<Json> pushes, demand, errreports, config_requests, web_visits;
    // Every request the maker host received (secret form values left out).
    std::vector<Json> requests;
};

struct SiteConfig {
    std::string main_host = "auctions.yahoo.localhost";
    std::string item_host = "page.auctions.yahoo.localhost";
    std::string login_host = "login.yahoo.localhost";
    std::string image_host = "auc-img.yahoo.localhost";
    std::string cookie_domain = "yahoo.localhost";
    int http_port = 18080;
    int https_port = 18443;
    bool https_site = false;  // pages on https too (images are always https)
    std::string secret = "tamarisk-sim-session-key";
    // How many seconds before the end a bid extends an auction, unless the auction says
    // otherwise; told to the program through the endpoints file.
    int64_t ext_window_s = 300;
};

class World {
public:
    std::mutex mu;
    std::condition_variable cv;
    SiteConfig cfg;

    std::atomic<int64_t> site_skew_ms{0};
    // Site time: every auction time, the site's Date headers and the bid records use it.
    int64_t now() const { return real_now_ms() + site_skew_ms.load(); }

    std::map<std::string, Account> accounts;
    std::map<std::string, Auction> auctions;
    std::vector<std::string> auction_order;
    Json watch_knobs = Json::object();
    Json site_knobs = Json::object();

    std::string login_next;  // account the login page logs in as when autologin is on
    bool autologin = false;
    int64_t autologin_delay_ms = 2000;
    std::map<std::string, std::string> auto_tokens;  // one-time autologin token -> account

    std::map<std::string, ConfirmToken> tokens;

    std::vector<Json> bid_log;
    std::deque<Json> requests;
    std::vector<Json> views;
    std::vector<Json> violations;
    std::vector<Json> timesrv_log;
    int64_t bid_seq = 0, request_seq = 0, view_seq = 0, violation_seq = 0;
    uint64_t change_counter = 0;

    BlockRule block;
    std::vector<Fault> faults;
    int64_t next_fault_id = 1;
    RateTrip ratetrip;
    bool ratetrip_on = false;

    std::map<std::string, TimeServer> timesrv{{"a", {}}, {"b", {}}, {"site", {}}};
    MakerState maker;

    World();
    // Everything back to empty (listeners and ports stay).
    void reset();
    // Wakes long-polls and admin waits.
    void notify();

    Account* account(const std::string& id);
    Auction* auction(const std::string& id);
    std::string make_session_cookie(const std::string& account_id, int64_t issued_real_ms) const;
    // The account of a Cookie header, "" when there is no valid session.
    std::string account_from_cookie(const std::string& cookie_header);
    std::string cookie_header_value(const std::string& account_id) const;

    bool watching(const std::string& account_id, const std::string& aid);
    void set_watch(const std::string& account_id, const std::string& aid, bool on);

    // Why the seller refuses this account ("" = no restriction): blacklist | rating | verified.
    std::string restriction_for(const Auction& a, const std::string& account_id);

    // Records a bid-pipeline event and returns it with its sequence number.
    Json& record_bid_event(Json ev);
    void record_violation(const std::string& kind, Json detail);
    // Places a bid through the model, recording and pushing live updates.
    BidOutcome apply_bid(Auction& a, const std::string& bidder, int64_t amount, const std::string& client,
                         Json extra = Json::object());

    // Scheduler step (every 50 ms): delayed commits, bots, endings.
    void tick();

    std::string origin(const std::string& host, bool https) const;
    std::string main_origin() const { return origin(cfg.main_host, cfg.https_site); }
    std::string item_origin() const { return origin(cfg.item_host, cfg.https_site); }
    std::string login_origin() const { return origin(cfg.login_host, cfg.https_site); }
    // Images are on https whenever the https listener runs.
    std::string image_origin() const { return origin(cfg.image_host, cfg.https_port > 0); }
    std::string item_url(const std::string& aid) const { return item_origin() + "/jp/auction/" + aid; }
    std::string login_url(const std::string& done) const;

private:
    void run_bots(Auction& a, int64_t now);
    std::map<std::string, bool> ended_seen_;  // last ended state per auction, for wake-ups
};

}  // namespace sim
