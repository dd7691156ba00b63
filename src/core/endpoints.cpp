/*
 * Supplies the addresses of the outside servers, built once from fixed defaults and an optional
 * JSON file named by the environment. Each value from the file is checked alone and falls back to
 * its default, so a partly bad file still gives a complete set. The host helpers reduce URLs to
 * one comparable form for deciding whether a URL belongs to the auction site.
 */
#include "core/endpoints.h"

#include <QUrl>
#include <mutex>

#include "core/errors.h"
#include "core/json.h"
#include "core/json_store.h"

namespace tamarisk {
namespace {

Endpoints defaults() {
    Endpoints e;
    e.auction_main = "https://auctions.yahoo.co.jp";
    e.auction_item = "https://page.auctions.yahoo.co.jp";
    e.auction_login = "https://login.yahoo.co.jp";
    e.auction_image = "https://auctions.c.yimg.jp";
    e.service_base = "https://tamarisk-app.jp";
    e.web_base = "https://tamarisk-app.jp";
    e.time_servers = {"https://www.cloudflare.com/", "https://www.google.co.jp/"};
    return e;
}

// Accepts only an http(s) origin; anything else keeps the default.
QString origin_or(const QString& value, const QString& def) {
    QUrl u(value);
    if (!u.isValid() || (u.scheme() != "http" && u.scheme() != "https") || u.host().isEmpty()) return def;
    // Callers append paths that begin with a slash, so trailing ones would double it.
    QString s = value.trimmed();
    while (s.endsWith('/')) s.chop(1);
    return s;
}

std::mutex g_mu;
Endpoints* g_ep = nullptr;

}  // namespace

Endpoints endpoints_from_json(const QByteArray& json) {
    Endpoints e = defaults();
    auto v = parse_json(json);
    if (!v || !v->is_object()) return e;
    e.auction_main = origin_or(jstr(*v, "auction_main"), e.auction_main);
    e.auction_item = origin_or(jstr(*v, "auction_item"), e.auction_item);
    e.auction_login = origin_or(jstr(*v, "auction_login"), e.auction_login);
    e.auction_image = origin_or(jstr(*v, "auction_image"), e.auction_image);
    e.service_base = origin_or(jstr(*v, "service_base"), e.service_base);
    e.web_base = origin_or(jstr(*v, "web_base"), e.web_base);
    // The list is replaced as a whole, in file order, and only when at least one entry passes.
    // These are full URLs requested as they stand, so their slashes are kept.
    auto ts = v->find("time_servers");
    if (ts != v->end() && ts->is_array()) {
        QStringList list;
        for (const auto& t : *ts) {
            QString u = json_qstr(t);
            if (QUrl(u).isValid() && (u.startsWith("http://") || u.startsWith("https://"))) list << u;
        }
        if (!list.isEmpty()) e.time_servers = list;
    }
    auto win = v->find("extension_window_s");
    if (win != v->end() && win->is_number_integer()) {
        // Read as 64 bits and range-checked first, so a huge number cannot wrap into the range
        // when narrowed to int.
        const int64_t s = win->get<int64_t>();
        if (s >= 10 && s <= 3600) e.extension_window_s = int(s);
    }
    return e;
}

// The object is not changed once built, so callers may read the reference after the lock is
// released. Building holds g_mu while quiet() runs, so nothing quiet() reaches may call
// endpoints().
const Endpoints& endpoints() {
    std::lock_guard lk(g_mu);
    if (!g_ep) {
        QString path = qEnvironmentVariable("TAMARISK_ENDPOINTS");
        if (path.isEmpty()) {
            g_ep = new Endpoints(defaults());
        } else {
            auto bytes = read_file(path);
            if (!bytes) quiet("endpoints", note("TAMARISK_ENDPOINTS unreadable: " + path));
            g_ep = new Endpoints(bytes ? endpoints_from_json(*bytes) : defaults());
        }
    }
    return *g_ep;
}

// Leaves references from earlier endpoints() calls dangling; code that runs for long on another
// thread must hold a copy.
void reload_endpoints_for_tests() {
    std::lock_guard lk(g_mu);
    delete g_ep;
    g_ep = nullptr;
}

// Port 443 under https is dropped, while 8080 is kept as in "localhost:8080". Text without a host
// and port gives an empty string.
QString Endpoints::host_of(const QString& origin) {
    QUrl u(origin);
    QString h = u.host().toLower();
    int port = u.port(-1);
    if (port > 0 && !((u.scheme() == "http" && port == 80) || (u.scheme() == "https" && port == 443)))
        h += ":" + QString::number(port);
    return h;
}

bool Endpoints::is_site_url(const QString& url) const {
    QString h = host_of(url);
    if (h.isEmpty()) return false;
    // Whole hosts are compared, port included, so a longer name that merely contains one of them
    // does not match.
    return h == main_host() || h == item_host() || h == login_host() || h == image_host();
}

QString Endpoints::item_url(const QString& auction_id) const { return auction_item + "/jp/auction/" + auction_id; }

}  // namespace tamarisk
