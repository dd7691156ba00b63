// tamarisk-simctl — one admin call to a running practice site, from a shell.
//
//   tamarisk-simctl [--admin URL | --endpoints FILE] METHOD PATH [BODY]
//
// PATH is the admin path with or without its "/admin" prefix ("auctions/x1000000001").
// BODY is JSON text, "@FILE" for a file's contents or "-" for standard input. The answer is
// printed as indented JSON. Exit codes: 0 answered 2xx, 1 answered otherwise, 2 bad use or no
// answer at all.
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::json;

// Has to agree with the default admin port in ListenOptions.
constexpr const char* DEFAULT_ADMIN = "http://127.0.0.1:18090";

// Returns the exit code so that main() can end with "return usage(...)". An empty reason prints
// the usage text alone.
int usage(const std::string& why) {
    if (!why.empty()) std::cerr << "tamarisk-simctl: " << why << "\n";
    std::cerr << "usage: tamarisk-simctl [--admin URL | --endpoints FILE] METHOD PATH [BODY]\n"
                 "  METHOD  GET, POST, PATCH or DELETE\n"
                 "  PATH    admin path, e.g. time, auctions/x1000000001, bids?aid=x1000000001\n"
                 "  BODY    JSON text, @FILE, or - for standard input\n";
    return 2;
}

// Gives no value when the stream is already in a failed state, as after a file that did not open;
// an empty file gives an empty string instead.
std::optional<std::string> read_all(std::istream& in) {
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The admin port listens on loopback only; anything else is a mistake, not a target.
struct Origin {
    std::string host;
    int port = 0;
};

std::optional<Origin> parse_admin(const std::string& url) {
    // At most five digits are accepted, so stoi cannot overflow; 70000 passes the pattern and is
    // then refused by the range check. The brackets around ::1 belong to URL syntax and are
    // removed for the client.
    static const std::regex re(R"(^http://(127\.0\.0\.1|localhost|\[::1\]):(\d{1,5})/?$)");
    std::smatch m;
    if (!std::regex_match(url, m, re)) return std::nullopt;
    int port = std::stoi(m[2].str());
    if (port < 1 || port > 65535) return std::nullopt;
    std::string host = m[1].str() == "[::1]" ? "::1" : m[1].str();
    return Origin{host, port};
}

}  // namespace

int main(int argc, char** argv) {
    std::string admin = DEFAULT_ADMIN;
    int i = 1;
    // Options must come before the method, and the last address given wins. An option without its
    // value is not consumed and counts as a positional argument.
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") return usage("");
        if (a == "--admin" && i + 1 < argc) {
            admin = argv[++i];
        } else if (a == "--endpoints" && i + 1 < argc) {
            std::ifstream f(argv[++i]);
            auto text = read_all(f);
            // Parsing without exceptions yields a discarded value for bad JSON, and an unopened
            // file yields null. Neither is an object, so both end in the same message.
            Json j = text ? Json::parse(*text, nullptr, false) : Json();
            if (!j.is_object() || !j.contains("sim_admin") || !j["sim_admin"].is_string())
                return usage(std::string("no sim_admin in ") + argv[i]);
            admin = j["sim_admin"].get<std::string>();
        } else {
            break;
        }
    }
    if (argc - i < 2 || argc - i > 3) return usage("a method and a path are needed");

    std::string method = argv[i];
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (method != "GET" && method != "POST" && method != "PATCH" && method != "DELETE")
        return usage("unknown method " + method);

    std::string path = argv[i + 1];
    if (path.empty() || path[0] != '/') path = "/" + path;
    // "time" becomes "/admin/time", while "/admin/time" is kept. The slash in the test matters:
    // "/administrator" is not taken as prefixed and becomes "/admin/administrator".
    if (path.rfind("/admin/", 0) != 0 && path != "/admin") path = "/admin" + path;

    std::string body;
    if (argc - i == 3) {
        std::string b = argv[i + 2];
        std::optional<std::string> text;
        if (b == "-") {
            text = read_all(std::cin);
        } else if (!b.empty() && b[0] == '@') {
            std::ifstream f(b.substr(1), std::ios::binary);
            text = read_all(f);
            if (!text) return usage("cannot read " + b.substr(1));
        } else {
            text = b;
        }
        body = text.value_or("");
        // Checked only when a body argument was given, so leaving it out is fine while an empty
        // one is refused.
        if (!Json::accept(body)) return usage("the body is not JSON");
    }

    auto origin = parse_admin(admin);
    if (!origin) return usage("the admin address must be http://127.0.0.1:PORT (got " + admin + ")");

    httplib::Client cli(origin->host, origin->port);
    cli.set_connection_timeout(5, 0);
    // Long enough for /admin/wait long-polls.
    cli.set_read_timeout(180, 0);
    const char* type = "application/json";
    // POST and PATCH without a body send an empty object, DELETE sends an empty body, and GET
    // sends none.
    const std::string sent = body.empty() && method != "DELETE" ? std::string("{}") : body;
    httplib::Result r = method == "GET"     ? cli.Get(path)
                        : method == "POST"  ? cli.Post(path, sent, type)
                        : method == "PATCH" ? cli.Patch(path, sent, type)
                                            : cli.Delete(path, sent, type);
    // False here means that no HTTP response came back. An error status is still a response, so it
    // is printed below and gives exit code 1.
    if (!r) {
        std::cerr << "tamarisk-simctl: no answer from " << admin << " (" << httplib::to_string(r.error())
                  << ")\n";
        return 2;
    }
    // An answer that does not parse as JSON is printed as it came.
    Json j = Json::parse(r->body, nullptr, false);
    if (j.is_discarded())
        std::cout << r->body << "\n";
    else
        std::cout << j.dump(1, ' ', false, Json::error_handler_t::replace) << "\n";
    return r->status >= 200 && r->status < 300 ? 0 : 1;
}
