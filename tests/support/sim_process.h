#pragma once
// Starts the practice site (tamarisk-sim) for one test on free ports, waits until it is ready,
// and talks to its admin interface. Stopping happens in the destructor.
//
//   tamarisk::test::SimProcess sim({.scenario_json = R"({"accounts":[{"id":"alice"}]})"});
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   sim.use_in_this_process();                 // TAMARISK_ENDPOINTS + TAMARISK_CA_FILE here
//   auto a = sim.create_auction({{"title", "ギター"}, {"ends_in_s", 120}});
//   ... run the program's code ...
//   auto bids = sim.bids("aid=" + a["id"].get<std::string>());
//
// The scenario format, the admin calls and the page knobs are described in sim/README.md.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace tamarisk::test {

using SimJson = nlohmann::ordered_json;

struct SimOptions {
    std::string scenario_json{};  // a scenario document as JSON text (may be empty)
    QString scenario_file{};      // or a scenario file, or the name of a bundled one ("demo")
    bool https_site = false;      // pages on https too (images always are)
    bool tls = true;              // false: no https listener at all (faster start)
    QStringList extra_args{};
    int ready_timeout_ms = 20000;
};

class SimProcess {
public:
    explicit SimProcess(SimOptions opt = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; }
    void stop();
    QString log_file() const;  // the simulator's stderr

    // Where things are. Origins are "http://auctions.yahoo.localhost:<port>" and so on.
    QString endpoints_file() const { return endpoints_file_; }
    const SimJson& endpoints() const { return endpoints_; }
    QString main_origin() const;
    QString item_origin() const;
    QString login_origin() const;
    QString image_origin() const;
    QString service_base() const;
    QString admin_url() const;
    QString ca_file() const;
    QStringList time_servers() const;
    QString item_url(const QString& aid) const;
    QString watchlist_url(int page = 1) const;
    QString qanda_url(const QString& aid) const;

    // Environment for the program: TAMARISK_ENDPOINTS and TAMARISK_CA_FILE.
    void apply_env(QProcessEnvironment& env) const;
    QProcessEnvironment child_env() const;  // the current environment plus the two above
    // Sets both variables in this process and makes core/endpoints and core/http read them again.
    void use_in_this_process() const;

    // Admin calls (JSON in and out). A transport or HTTP failure gives {"error": "..."}.
    SimJson get(const std::string& path) const;
    SimJson post(const std::string& path, const SimJson& body = SimJson::object()) const;
    SimJson patch(const std::string& path, const SimJson& body) const;
    SimJson del(const std::string& path) const;

    SimJson load(const SimJson& scenario) const { return post("/admin/load", scenario); }
    SimJson reset() const { return post("/admin/reset"); }
    SimJson site_time() const { return get("/admin/time"); }
    SimJson set_clock_skew(double seconds) const;

    SimJson create_account(const SimJson& fields) const { return post("/admin/accounts", fields); }
    // The next login page logs in by itself as this account after delay_ms.
    SimJson login_next(const std::string& account, int delay_ms = 2000) const;
    SimJson expire_sessions(const std::string& account) const;
    // "SIMSESS=<value>" for a Cookie header; session() gives name, value and domain separately.
    std::string session_cookie(const std::string& account) const;
    SimJson session(const std::string& account) const;

    SimJson create_auction(const SimJson& fields) const { return post("/admin/auctions", fields); }
    SimJson patch_auction(const std::string& aid, const SimJson& fields) const;
    SimJson auction(const std::string& aid) const { return get("/admin/auctions/" + aid); }
    // An immediate competitor bid (a proxy maximum).
    SimJson bid(const std::string& aid, const std::string& bidder, int64_t max) const;
    SimJson add_bot(const std::string& aid, const SimJson& bot) const;

    SimJson watch(const std::string& account, const SimJson& add,
                  const SimJson& remove = SimJson::array()) const;
    SimJson watchlist(const std::string& account) const { return get("/admin/watchlist/" + account); }
    SimJson set_knobs(const SimJson& watch_knobs, const SimJson& site_knobs = SimJson::object()) const;

    SimJson block(const std::string& mode, const std::string& scope = "all", const std::string& path = "",
                  int count = -1) const;
    SimJson unblock() const { return del("/admin/block"); }
    SimJson add_fault(const SimJson& fault) const { return post("/admin/faults", fault); }
    SimJson clear_faults() const { return del("/admin/faults"); }

    // Records. query is a URL query without "?", e.g. "aid=x1000000001&kind=bid".
    SimJson bids(const std::string& query = "") const;
    SimJson requests(const std::string& query = "") const;
    SimJson views(const std::string& query = "") const;
    SimJson violations() const { return get("/admin/violations"); }
    // Long-poll until an event of the kind appears (bid, confirm, bidlog, view, request,
    // violation, push, demand, config, errreport, timesrv); null when none came in time.
    SimJson wait_event(const std::string& kind, const std::string& query = "", int timeout_ms = 10000) const;

    SimJson set_time_server(const std::string& name, const SimJson& settings) const;
    SimJson time_server_log() const { return get("/admin/timesrv/log"); }

private:
    SimJson call(const std::string& method, const std::string& path, const SimJson* body,
                 int timeout_s) const;
    std::string origin(const char* key) const;

    SimOptions opt_;
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QProcess> proc_;
    SimJson endpoints_;
    QString endpoints_file_;
    QString error_;
    bool ok_ = false;
    int admin_port_ = 0;
};

}  // namespace tamarisk::test
