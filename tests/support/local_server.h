#pragma once
// The one tiny HTTP server of the tests, on 127.0.0.1: serves saved pages and canned answers
// (a test registers its handlers, then starts it) and records every arrival (path, headers,
// time) on the server side. Handlers that wait long check stopping(), so the end of a test
// never waits for them.
#include <httplib.h>

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/endpoints.h"
#include "core/json_store.h"
#include "support/test_env.h"

namespace tamarisk::test {

struct Arrival {
    std::string path;
    std::string user_agent;
    std::string accept_language;
    double t = 0.0;  // steady seconds
};

class LocalServer {
public:
    LocalServer() {
        // Enough workers for a browser's parallel requests while one handler waits.
        srv_.new_task_queue = [] { return new httplib::ThreadPool(16); };
        srv_.set_keep_alive_timeout(1);
        srv_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lk(mu_);
            arrivals_.push_back(
                {req.path, req.get_header_value("User-Agent"), req.get_header_value("Accept-Language"),
                 std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()});
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    ~LocalServer() { stop(); }

    httplib::Server& srv() { return srv_; }

    // Register handlers first, then start.
    void start() {
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
        while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) {
            srv_.stop();
            thread_.join();
        }
    }

    bool stopping() const { return stopping_; }
    int port() const { return port_; }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QString url(const QString& path) const { return origin() + path; }

    std::vector<Arrival> arrivals() const {
        std::lock_guard lk(mu_);
        return arrivals_;
    }
    size_t count() const {
        std::lock_guard lk(mu_);
        return arrivals_.size();
    }
    // Arrivals at this path.
    int hits(const std::string& path) const {
        std::lock_guard lk(mu_);
        int n = 0;
        for (const Arrival& a : arrivals_) n += a.path == path ? 1 : 0;
        return n;
    }

    // An endpoints file in `folder` that points the auction site's main, item and login origins
    // (and the image origin when asked) at this server; returns its path.
    QString write_endpoints(const QString& folder, bool images_too = false) const {
        QString path = folder + "/endpoints.json";
        QString json =
            QStringLiteral(R"({"auction_main":"%1","auction_item":"%1","auction_login":"%1")").arg(origin());
        if (images_too) json += QStringLiteral(R"(,"auction_image":"%1")").arg(origin());
        json += "}";
        write_file_atomic(path, json.toUtf8());
        return path;
    }
    // The same, used by this process from now on.
    void use_as_site(const TempEnv& env, bool images_too = true) const {
        qputenv("TAMARISK_ENDPOINTS", QFile::encodeName(write_endpoints(env.root(), images_too)));
        reload_endpoints_for_tests();
    }

private:
    httplib::Server srv_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<Arrival> arrivals_;
};

#ifdef TAMARISK_FIXTURES_DIR
inline QByteArray fixture_bytes(const QString& name) {
    QFile f(QStringLiteral(TAMARISK_FIXTURES_DIR "/") + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}
#endif

}  // namespace tamarisk::test
