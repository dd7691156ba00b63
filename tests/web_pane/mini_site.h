#pragma once
// A tiny local site for the pane-core tests: plain pages, item pages and a page that never
// finishes loading. It counts every request by path.
#include <QString>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tamarisk::test {

class MiniSite {
public:
    MiniSite();
    ~MiniSite();
    int port() const { return port_; }
    QString origin() const;  // http://127.0.0.1:<port>
    QString url(const QString& path) const { return origin() + path; }
    int hits(const std::string& path) const;
    // A request header of the latest request ("" before any).
    std::string last_header(const std::string& name) const;
    // Writes an endpoints file that points the auction site at this server.
    QString write_endpoints(const QString& folder) const;

private:
    std::unique_ptr<httplib::Server> svr_;
    std::thread th_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::map<std::string, int> hits_;
    std::map<std::string, std::string> last_headers_;
    std::atomic<bool> stopping_{false};
};

}  // namespace tamarisk::test
