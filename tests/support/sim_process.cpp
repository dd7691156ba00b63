/*
 * Runs the practice site as a child process for one test and talks to its admin interface over
 * HTTP. The constructor does the whole start: it launches the simulator, reads its output up to
 * the ready line and takes the endpoints and the admin port from the JSON there. The address
 * getters read that JSON, and the admin methods go through call(), which turns a failed request
 * into an "error" object. A failed start leaves ok() false and the reason in error(), so a test
 * has to check ok() first.
 */
#include "support/sim_process.h"

#include <httplib.h>
#include <sys/prctl.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <csignal>

#include "core/endpoints.h"
#include "core/http.h"
#include "support/test_env.h"

namespace tamarisk::test {

namespace {

// The trailing space belongs to the prefix: what follows it on the line is parsed as JSON.
constexpr const char* READY = "tamarisk-sim ready ";

// A missing key or a value that is not a string gives an empty QString. This also holds while
// endpoints_ is still null, so the getters can be called after a failed start.
QString str(const SimJson& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

SimProcess::SimProcess(SimOptions opt) : opt_(std::move(opt)) {
    // Holds the endpoints file, the scenario and the log of this run; QTemporaryDir removes the
    // folder with the object, so these paths must not be used after that.
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tamarisk-sim-XXXXXX");
    if (!dir_->isValid()) {
        error_ = "no temporary folder";
        return;
    }
    QString exe = sim_exe();
    if (exe.isEmpty()) exe = build_dir() + "/sim/tamarisk-sim";
    endpoints_file_ = dir_->path() + "/endpoints.json";
    QStringList args{"--auto-ports", "--endpoints-out", endpoints_file_};
    if (opt_.tls)
        args << "--tls-dir" << dir_->path() + "/tls";
    else
        args << "--no-tls";
    if (opt_.https_site) args << "--https-site";
    // The JSON text wins when both kinds of scenario are given; it goes through a file because the
    // simulator takes a path.
    if (!opt_.scenario_json.empty()) {
        QFile f(dir_->path() + "/scenario.json");
        if (!f.open(QIODevice::WriteOnly)) {
            error_ = "cannot write the scenario";
            return;
        }
        f.write(QByteArray::fromStdString(opt_.scenario_json));
        f.close();
        args << "--scenario" << f.fileName();
    } else if (!opt_.scenario_file.isEmpty()) {
        args << "--scenario" << opt_.scenario_file;
    }
    args << opt_.extra_args;

    proc_ = std::make_unique<QProcess>();
    proc_->setProgram(exe);
    proc_->setArguments(args);
    // Only stderr goes to the log; stdout stays on the pipe, where the loop below looks for the
    // ready line.
    proc_->setStandardErrorFile(log_file());
    // The simulator dies with the test process even when the test crashes.
    proc_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The modifier has to be set before start(), as it runs in the child between fork and exec;
    // the death signal it asks for stays in force across the exec. Linux ties that signal to the
    // thread that forked, so this thread must outlive the simulator.
    proc_->start();
    if (!proc_->waitForStarted(5000)) {
        error_ = "tamarisk-sim did not start: " + exe;
        return;
    }
    QElapsedTimer t;
    t.start();
    QByteArray line;
    // Waits in slices of 200 ms, so that a simulator that exits early ends the loop at once
    // instead of using up the whole timeout. Output before the ready line is read and dropped.
    while (t.elapsed() < opt_.ready_timeout_ms) {
        // The buffer is checked first: several lines can arrive together, and waitForReadyRead()
        // waits for new data, not for what is already there.
        if (!proc_->canReadLine() && !proc_->waitForReadyRead(200)) {
            if (proc_->state() == QProcess::NotRunning) break;
            continue;
        }
        line = proc_->readLine();
        if (line.startsWith(READY)) break;
    }
    // The loop also ends on a timeout or an exit, and then line holds some other output or
    // nothing. The start of the log goes into the error because the folder, and the log with it,
    // is gone once this object is.
    if (!line.startsWith(READY)) {
        QFile log(log_file());
        log.open(QIODevice::ReadOnly);
        error_ = "tamarisk-sim was not ready: " + QString::fromUtf8(log.readAll().left(2000));
        stop();
        return;
    }
    // With exceptions turned off, a bad document comes back as a discarded value, which is tested
    // next.
    endpoints_ = SimJson::parse(line.mid(int(strlen(READY))).toStdString(), nullptr, false);
    if (endpoints_.is_discarded()) {
        error_ = "unreadable ready line";
        stop();
        return;
    }
    QString admin = str(endpoints_, "sim_admin");
    admin_port_ = admin.mid(admin.lastIndexOf(':') + 1).toInt();
    ok_ = admin_port_ > 0;
    if (!ok_) error_ = "no admin port";
}

SimProcess::~SimProcess() {
    stop();
}

// Can be called again, by a test and then by the destructor: a process that is not running is left
// alone. Otherwise it gets 5 s to end after terminate() before it is killed.
void SimProcess::stop() {
    ok_ = false;
    if (!proc_ || proc_->state() == QProcess::NotRunning) return;
    proc_->terminate();
    if (!proc_->waitForFinished(5000)) {
        proc_->kill();
        proc_->waitForFinished(2000);
    }
}

QString SimProcess::log_file() const {
    return dir_ ? dir_->path() + "/sim.log" : QString();
}

std::string SimProcess::origin(const char* key) const {
    auto it = endpoints_.find(key);
    return it != endpoints_.end() && it->is_string() ? it->get<std::string>() : std::string();
}

QString SimProcess::main_origin() const {
    return str(endpoints_, "auction_main");
}
QString SimProcess::item_origin() const {
    return str(endpoints_, "auction_item");
}
QString SimProcess::login_origin() const {
    return str(endpoints_, "auction_login");
}
QString SimProcess::image_origin() const {
    return str(endpoints_, "auction_image");
}
QString SimProcess::service_base() const {
    return str(endpoints_, "service_base");
}
QString SimProcess::admin_url() const {
    return str(endpoints_, "sim_admin");
}
QString SimProcess::ca_file() const {
    return str(endpoints_, "ca_file");
}

// Entries that are not strings are skipped, and a missing list gives an empty one.
QStringList SimProcess::time_servers() const {
    QStringList out;
    auto it = endpoints_.find("time_servers");
    if (it != endpoints_.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_string()) out << QString::fromStdString(v.get<std::string>());
    return out;
}

QString SimProcess::item_url(const QString& aid) const {
    return item_origin() + "/jp/auction/" + aid;
}

// Page 1 is the bare address: 1 gives "/my/watchlist", 3 gives "/my/watchlist?page=3".
QString SimProcess::watchlist_url(int page) const {
    return main_origin() + "/my/watchlist" + (page > 1 ? "?page=" + QString::number(page) : QString());
}

QString SimProcess::qanda_url(const QString& aid) const {
    return main_origin() + "/jp/show/qanda?aID=" + aid + "&inputPage=1";
}

void SimProcess::apply_env(QProcessEnvironment& env) const {
    env.insert("TAMARISK_ENDPOINTS", endpoints_file_);
    // Without a CA file the variable is not touched, so a value already in env stays.
    if (!ca_file().isEmpty()) env.insert("TAMARISK_CA_FILE", ca_file());
}

QProcessEnvironment SimProcess::child_env() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    apply_env(env);
    return env;
}

// The variables are set before the reload, which is there to pick them up. They belong to the
// whole process, so children started later inherit them too.
void SimProcess::use_in_this_process() const {
    qputenv("TAMARISK_ENDPOINTS", QFile::encodeName(endpoints_file_));
    if (!ca_file().isEmpty()) qputenv("TAMARISK_CA_FILE", QFile::encodeName(ca_file()));
    reload_endpoints_for_tests();
    set_default_ca_file(ca_file());
}

// The one way to the admin interface, with a new client for each request. A null body means none
// is sent, and a method other than GET, POST or PATCH goes out as DELETE. The timeout covers
// reading the answer; connecting has its own limit of 5 s.
SimJson SimProcess::call(const std::string& method, const std::string& path, const SimJson* body,
                         int timeout_s) const {
    if (admin_port_ <= 0) return SimJson{{"error", "simulator not running"}};
    httplib::Client cli("127.0.0.1", admin_port_);
    cli.set_connection_timeout(5, 0);
    cli.set_read_timeout(timeout_s, 0);
    std::string text = body ? body->dump() : std::string();
    auto send = [&]() -> httplib::Result {
        if (method == "GET") return cli.Get(path.c_str());
        if (method == "POST") return cli.Post(path.c_str(), text, "application/json");
        if (method == "PATCH") return cli.Patch(path.c_str(), text, "application/json");
        return cli.Delete(path.c_str());
    };
    httplib::Result r = send();
    // No answer came at all, as with a refused connection or a timeout.
    if (!r) return SimJson{{"error", "admin call failed: " + httplib::to_string(r.error())}};
    SimJson j = SimJson::parse(r->body, nullptr, false);
    // The status is added only here; an answer that is JSON is returned as it is, whatever its
    // HTTP status.
    if (j.is_discarded()) return SimJson{{"error", "admin answer is not JSON"}, {"status", r->status}};
    return j;
}

SimJson SimProcess::get(const std::string& path) const {
    return call("GET", path, nullptr, 30);
}
SimJson SimProcess::post(const std::string& path, const SimJson& body) const {
    return call("POST", path, &body, 30);
}
SimJson SimProcess::patch(const std::string& path, const SimJson& body) const {
    return call("PATCH", path, &body, 30);
}
SimJson SimProcess::del(const std::string& path) const {
    return call("DELETE", path, nullptr, 30);
}

SimJson SimProcess::set_clock_skew(double seconds) const {
    return post("/admin/clock", {{"site_skew_s", seconds}});
}

SimJson SimProcess::login_next(const std::string& account, int delay_ms) const {
    return post("/admin/login/next",
                {{"account", account}, {"autologin", true}, {"autologin_delay_ms", delay_ms}});
}

SimJson SimProcess::expire_sessions(const std::string& account) const {
    return post("/admin/sessions/expire", {{"account", account}});
}

SimJson SimProcess::session(const std::string& account) const {
    return post("/admin/sessions/issue", {{"account", account}});
}

// Posts a new issue request on each call, so keep the result to go on with one session. When
// call() reports an error, the object has no "cookie_header" and the result is an empty string.
std::string SimProcess::session_cookie(const std::string& account) const {
    return session(account).value("cookie_header", std::string());
}

SimJson SimProcess::patch_auction(const std::string& aid, const SimJson& fields) const {
    return patch("/admin/auctions/" + aid, fields);
}

SimJson SimProcess::bid(const std::string& aid, const std::string& bidder, int64_t max) const {
    return post("/admin/auctions/" + aid + "/bid", {{"bidder", bidder}, {"max", max}});
}

SimJson SimProcess::add_bot(const std::string& aid, const SimJson& bot) const {
    return post("/admin/auctions/" + aid + "/bots", bot);
}

SimJson SimProcess::watch(const std::string& account, const SimJson& add, const SimJson& remove) const {
    return post("/admin/watchlist/" + account, {{"add", add}, {"remove", remove}});
}

SimJson SimProcess::set_knobs(const SimJson& watch_knobs, const SimJson& site_knobs) const {
    return post("/admin/knobs", {{"watch", watch_knobs}, {"site", site_knobs}});
}

SimJson SimProcess::block(const std::string& mode, const std::string& scope, const std::string& path,
                          int count) const {
    return post("/admin/block", {{"mode", mode}, {"scope", scope}, {"path", path}, {"count", count}});
}

// The query is appended as given, so the caller has to percent-encode it: "aid=x1" asks for
// "/admin/bids?aid=x1".
SimJson SimProcess::bids(const std::string& query) const {
    return get("/admin/bids" + (query.empty() ? "" : "?" + query));
}

SimJson SimProcess::requests(const std::string& query) const {
    return get("/admin/requests" + (query.empty() ? "" : "?" + query));
}

SimJson SimProcess::views(const std::string& query) const {
    return get("/admin/views" + (query.empty() ? "" : "?" + query));
}

SimJson SimProcess::wait_event(const std::string& kind, const std::string& query, int timeout_ms) const {
    std::string path = "/admin/wait?event=" + kind + "&timeout_ms=" + std::to_string(timeout_ms);
    if (!query.empty()) path += "&" + query;
    // Uses call() directly because the fixed 30 s of get() could cut a long poll short. The client
    // waits 10 s longer than the simulator is asked to: 10000 ms gives 20 s, and 2500 ms gives 12
    // s after the integer division.
    SimJson r = call("GET", path, nullptr, timeout_ms / 1000 + 10);
    auto it = r.find("event");
    // A failed call has no "event" either, so null can mean an error as well as a wait that ran
    // out.
    return it != r.end() ? *it : SimJson(nullptr);
}

SimJson SimProcess::set_time_server(const std::string& name, const SimJson& settings) const {
    return post("/admin/timesrv/" + name, settings);
}

}  // namespace tamarisk::test
