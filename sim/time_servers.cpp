// The two neutral time servers (a CDN's home page, then a search engine's): HEAD and GET of
// any path answer with a Date header of real time plus a settable skew (fractions of a second
// too), with scripted delays, random jitter and failure modes so that the clock measurement's sampling rules can be asserted.
#include <chrono>
#include <random>
#include <thread>

#include "server.h"

namespace sim {

namespace {

void sleep_ms(int64_t ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Servers::stopping.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(50, ms)));
}

void answer(World& w, const std::string& name, const httplib::Request& req, httplib::Response& res) {
    int64_t arrival = real_now_ms();
    TimeServer ts;
    int64_t delay = 0;
    {
        std::lock_guard lk(w.mu);
        TimeServer& s = w.timesrv[name];
        if (!s.delays_ms.empty()) {
            delay = s.delays_ms[s.next_delay % s.delays_ms.size()];
            ++s.next_delay;
        }
        ts = s;
    }
    std::string mode = ts.mode;
    Json log{{"server", name},
             {"arrival_ms", arrival},
             {"method", req.method},
             {"ua", req.get_header_value("User-Agent")},
             {"mode", mode}};
    if (mode == "hang") sleep_ms(9000);
    int64_t before = delay / 2, after = delay - delay / 2;
    if (ts.jitter_hi_ms > 0) {
        thread_local std::mt19937 rng(std::random_device{}());
        const int64_t j = std::uniform_int_distribution<int64_t>(ts.jitter_lo_ms, ts.jitter_hi_ms)(rng);
        const int64_t split = std::uniform_int_distribution<int64_t>(0, j)(rng);
        before += split;
        after += j - split;
    }
    sleep_ms(before);
    if (ts.align) {
        // Stamp just after the skewed clock crosses a whole second: the Date header then has
        // no quantisation error and offsets can be asserted to about half the round trip.
        int64_t skewed = real_now_ms() + ts.skew_ms;
        sleep_ms(1000 - (skewed % 1000));
    }
    int64_t stamp = real_now_ms() + ts.skew_ms;
    std::string date;
    if (mode == "ok" || mode == "head_405" || mode == "hang")
        date = http_date(stamp);
    else if (mode == "rfc850")
        date = rfc850_date(stamp);
    else if (mode == "asctime")
        date = asctime_date(stamp);
    else if (mode == "bad_date")
        date = "yesterday at noon";
    int status = 200;
    if (mode == "500")
        status = 500;
    else if (mode == "503")
        status = 503;
    else if (mode == "head_405" && req.method == "HEAD")
        status = 405;
    if (mode != "no_date") res.set_header("Date", date.empty() ? http_date(stamp) : date);
    res.status = status;
    res.set_content(status == 200
                        ? "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>time</title></head>"
                          "<body>ok</body></html>"
                        : "error",
                    "text/html; charset=utf-8");
    sleep_ms(after);
    log["date"] = res.get_header_value("Date");
    log["status"] = status;
    std::lock_guard lk(w.mu);
    w.timesrv_log.push_back(std::move(log));
    w.notify();
}

}  // namespace

void register_time_server(httplib::Server& svr, World& w, const std::string& name) {
    World* wp = &w;
    auto h = [wp, name](const httplib::Request& req, httplib::Response& res) { answer(*wp, name, req, res); };
    svr.Get(".*", h);
    svr.Post(".*", h);
    // "refuse" closes the connection before any answer, as a server that is down would.
    svr.set_pre_routing_handler([wp, name](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(wp->mu);
        if (wp->timesrv[name].mode != "refuse") return httplib::Server::HandlerResponse::Unhandled;
        res.status = 200;
        res.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
        return httplib::Server::HandlerResponse::Handled;
    });
}

}  // namespace sim
