// tamarisk-sim: the local practice auction site, the maker's-service fake and two time servers,
// on 127.0.0.1 only.
//
//   tamarisk-sim [--scenario FILE|NAME] [--endpoints-out FILE] [--auto-ports] [--tls-dir DIR]
//                [--no-tls] [--https-site] [--secret TEXT] [--extension-window-s S]
//
// --extension-window-s: auctions extend for bids in their last S seconds (default 300) unless a
// scenario says otherwise; the endpoints file tells the program the same figure.
// Prints one line "tamarisk-sim ready {…endpoints…}" once every listener accepts connections;
// SIGTERM or SIGINT stops it.
#include <QCoreApplication>

#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "scenario.h"
#include "server.h"
#include "tls.h"

#ifndef SIM_SCENARIO_DIR
// Without a build-supplied folder the fallback is the working directory, so a bare scenario name
// is then looked up wherever the program was started.
#define SIM_SCENARIO_DIR "."
#endif

namespace {

// Takes the whole file in binary mode, so bytes arrive unchanged. False means only that it could
// not be opened; an empty file gives true and an empty text.
bool read_text(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::stringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

// Installed, the scenarios lie in ../share/tamarisk-sim/scenarios beside the program (wherever
// the package was unpacked); in the build tree they are read from the source folder.
std::string scenario_dir() {
    // The program's own folder is known only once the QCoreApplication exists, so call this after
    // main has built it.
    const std::string installed =
        QCoreApplication::applicationDirPath().toStdString() + "/../share/tamarisk-sim/scenarios";
    return ::access(installed.c_str(), R_OK) == 0 ? installed : std::string(SIM_SCENARIO_DIR);
}

// A bare name ("demo") is one of the scenarios that come with the simulator.
std::string scenario_path(const std::string& arg) {
    // An argument holding a slash or ".json" is a path and is used as given. "demo" has neither
    // and becomes <scenario folder>/demo.json.
    if (arg.find('/') != std::string::npos || arg.find(".json") != std::string::npos) return arg;
    return scenario_dir() + "/" + arg + ".json";
}

// Writes beside the target and renames over it, so a program polling for the file sees the old one
// or the new one, not a half-written one.
bool write_atomic(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    {
        // The inner block closes the stream, and so flushes it, before the rename below.
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns the exit status for a bad command line, 2, so that main can return the call itself;
// failures while starting up return 1.
int usage() {
    std::fprintf(
        stderr,
        "usage: tamarisk-sim [--scenario FILE|NAME] [--endpoints-out FILE] [--auto-ports] [--tls-dir DIR]\n"
        "                    [--no-tls] [--https-site] [--secret TEXT] [--extension-window-s S]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Writing to a connection the client has already closed would otherwise end the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    // Blocked before any thread starts, so only the sigwait below receives them.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    QCoreApplication app(argc, argv);

    std::string scenario, endpoints_out, tls_dir, secret, ext_window;
    bool auto_ports = false, no_tls = false, https_site = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the following argument as the option's value and moves i past it. With none left
        // it returns false, so a trailing "--secret" matches no line below and ends in usage().
        auto next = [&](std::string& dst) {
            if (i + 1 >= argc) return false;
            dst = argv[++i];
            return true;
        };
        if (a == "--scenario" && next(scenario)) continue;
        if (a == "--endpoints-out" && next(endpoints_out)) continue;
        if (a == "--tls-dir" && next(tls_dir)) continue;
        if (a == "--secret" && next(secret)) continue;
        if (a == "--extension-window-s" && next(ext_window)) continue;
        if (a == "--auto-ports")
            auto_ports = true;
        else if (a == "--no-tls")
            no_tls = true;
        else if (a == "--https-site")
            https_site = true;
        else
            return usage();
    }

    sim::World world;
    if (!secret.empty()) world.cfg.secret = secret;
    if (!ext_window.empty()) {
        char* rest = nullptr;
        long v = std::strtol(ext_window.c_str(), &rest, 10);
        // *rest is non-zero when characters follow the number, so "30s" is refused, as are 9 and
        // 3601; 10 and 3600 are both accepted.
        if (!rest || *rest || v < 10 || v > 3600) return usage();
        world.cfg.ext_window_s = v;
    }
    // --no-tls wins when both options are given.
    world.cfg.https_site = https_site && !no_tls;

    sim::ListenOptions opt;
    opt.auto_ports = auto_ports;
    // Stays empty when https is off, and is reported that way in the endpoints.
    std::string ca_file;
    if (!no_tls) {
        if (tls_dir.empty()) {
            // With XDG_CACHE_HOME=/x the folder is /x/tamarisk-sim-tls. Unset or empty, it is
            // $HOME/.cache/tamarisk-sim-tls, with /tmp standing in for an unset HOME.
            const char* home = std::getenv("XDG_CACHE_HOME");
            std::string base =
                home && *home ? home
                              : std::string(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") + "/.cache";
            tls_dir = base + "/tamarisk-sim-tls";
        }
        sim::TlsFiles tls;
        std::string err;
        const auto& c = world.cfg;
        // A failure here is not fatal: opt keeps its empty file names and the run goes on with the
        // site on http.
        if (!sim::make_certificates(tls_dir, {c.main_host, c.item_host, c.login_host, c.image_host}, tls,
                                    err)) {
            std::fprintf(stderr, "tamarisk-sim: %s (https is off)\n", err.c_str());
            world.cfg.https_site = false;
        } else {
            opt.cert_file = tls.cert_file;
            opt.key_file = tls.key_file;
            ca_file = tls.ca_file;
        }
    }

    sim::Servers servers(world);
    if (!servers.start(opt)) return 1;
    {
        // The listeners are already running, so the world is changed under its lock from here on.
        // The ports are read after start() because --auto-ports leaves them open until then.
        std::lock_guard lk(world.mu);
        world.cfg.http_port = servers.port("site_http");
        world.cfg.https_port = servers.port("site_https");
        if (world.cfg.https_port <= 0) world.cfg.https_site = false;
    }

    if (!scenario.empty()) {
        std::string text;
        std::string path = scenario_path(scenario);
        if (!read_text(path, text)) {
            std::fprintf(stderr, "tamarisk-sim: cannot read scenario %s\n", path.c_str());
            return 1;
        }
        sim::Json s = sim::parse_json(text);
        // Held for the whole load, so a request that takes the lock cannot meet a half-loaded
        // scenario. The file was read before, outside the lock.
        std::lock_guard lk(world.mu);
        std::string err = s.is_discarded() ? "not JSON" : sim::load_scenario(world, s);
        if (!err.empty()) {
            std::fprintf(stderr, "tamarisk-sim: scenario %s: %s\n", path.c_str(), err.c_str());
            return 1;
        }
    }

    // Built after the scenario is loaded, so the figures taken from the world include what the
    // scenario changed.
    sim::Json ep = sim::Json::object();
    {
        std::lock_guard lk(world.mu);
        ep["auction_main"] = world.main_origin();
        ep["auction_item"] = world.item_origin();
        ep["auction_login"] = world.login_origin();
        ep["auction_image"] = world.image_origin();
        std::string loop = "http://127.0.0.1:";
        // The service and the product web pages share one listener, hence the same base twice.
        ep["service_base"] = loop + std::to_string(servers.port("maker"));
        ep["web_base"] = loop + std::to_string(servers.port("maker"));
        ep["time_servers"] = sim::Json::array({loop + std::to_string(servers.port("time_a")) + "/",
                                               loop + std::to_string(servers.port("time_b")) + "/"});
        ep["sim_admin"] = loop + std::to_string(servers.port("admin"));
        ep["ca_file"] = ca_file;
        ep["site_http_port"] = servers.port("site_http");
        ep["site_https_port"] = servers.port("site_https");
        ep["extension_window_s"] = world.cfg.ext_window_s;
    }
    std::string ep_text = ep.dump(1, ' ', false, sim::Json::error_handler_t::replace);
    // Written before the ready line, so whoever waits for that line finds the file in place.
    if (!endpoints_out.empty() && !write_atomic(endpoints_out, ep_text + "\n")) {
        std::fprintf(stderr, "tamarisk-sim: cannot write %s\n", endpoints_out.c_str());
        return 1;
    }

    std::atomic<bool> running{true};
    // Moves the world on about every 50 ms. The lock is dropped before the sleep, which leaves
    // request handlers their turn.
    std::thread scheduler([&] {
        while (running.load()) {
            {
                std::lock_guard lk(world.mu);
                world.tick();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::printf("tamarisk-sim ready %s\n",
                ep.dump(-1, ' ', false, sim::Json::error_handler_t::replace).c_str());
    // Output to a pipe is buffered, and the main thread now blocks in sigwait; unflushed, the line
    // would not reach a waiting parent.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop_signals, &sig);
    // Shutdown order matters: the flag ends the scheduler loop, the notify wakes whatever waits on
    // the world so it can see stopping, and the join comes before world and running, which the
    // thread uses by reference, go out of scope.
    running = false;
    {
        std::lock_guard lk(world.mu);
        sim::Servers::stopping = true;
        world.notify();
    }
    scheduler.join();
    servers.stop();
    return 0;
}
