/*
 * Serves small fixed HTML pages over loopback HTTP on a port the system picks. The constructor
 * registers the routes, binds, starts a listening thread and returns once the server is running,
 * so origin() is usable at once. Server threads record hits and headers that the test thread
 * reads, both under mu_. The destructor raises stopping_ before it stops the server, which
 * releases a waiting slow page.
 */
#include "mini_site.h"

#include <httplib.h>

#include <QFile>
#include <chrono>

namespace tamarisk::test {

MiniSite::MiniSite() : svr_(std::make_unique<httplib::Server>()) {
    // A slow request occupies a worker for up to 40 seconds, so there are enough others to keep
    // serving pages. The server takes ownership of the pool.
    svr_->new_task_queue = [] { return new httplib::ThreadPool(16); };
    svr_->set_keep_alive_timeout(1);
    // Runs before route matching, so paths without a route are counted too; Unhandled passes the
    // request on to the routes.
    svr_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard lk(mu_);
        ++hits_[req.path];
        for (const char* h : {"User-Agent", "Accept-Language"}) last_headers_[h] = req.get_header_value(h);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr_->Get(R"(/jp/auction/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
        std::string id = req.matches[1];
        // The tall paragraph makes the page long enough to scroll.
        res.set_content("<!doctype html><html><head><meta charset=utf-8><title>item " + id +
                            "</title></head><body><h1>item " + id +
                            "</h1><p>現在 1,200円</p><p style='height:3000px'>.</p></body></html>",
                        "text/html; charset=utf-8");
    });
    svr_->Get(R"(/page/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
        std::string n = req.matches[1];
        res.set_content("<!doctype html><html><head><meta charset=utf-8><title>page " + n +
                            "</title></head><body><a target=_blank href='/page/x'>link</a></body></html>",
                        "text/html; charset=utf-8");
    });
    svr_->Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
        // Waits in 50 ms steps so that shutdown is noticed quickly.
        while (!stopping_ && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        res.set_content("<html><body>late</body></html>", "text/html");
    });
    // Binding before the thread starts makes the port known here.
    port_ = svr_->bind_to_any_port("127.0.0.1");
    th_ = std::thread([this] { svr_->listen_after_bind(); });
    while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

MiniSite::~MiniSite() {
    stopping_ = true;
    svr_->stop();
    if (th_.joinable()) th_.join();
}

QString MiniSite::origin() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

int MiniSite::hits(const std::string& path) const {
    std::lock_guard lk(mu_);
    // find, unlike operator[], adds no entry for an unknown path and works in a const method.
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

std::string MiniSite::last_header(const std::string& name) const {
    std::lock_guard lk(mu_);
    auto it = last_headers_.find(name);
    return it == last_headers_.end() ? std::string() : it->second;
}

QString MiniSite::write_endpoints(const QString& folder) const {
    QString path = folder + "/endpoints.json";
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        QString o = origin();
        // One arg call fills all three %1 markers.
        f.write(QStringLiteral(R"({"auction_main":"%1","auction_item":"%1","auction_login":"%1"})")
                    .arg(o)
                    .toUtf8());
    }
    return path;
}

}  // namespace tamarisk::test
