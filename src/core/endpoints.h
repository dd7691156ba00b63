#pragma once
// Where the program's outside peers live. Production values are the defaults; the
// environment variable TAMARISK_ENDPOINTS names a JSON file that overrides any subset (the
// practice site writes one). Only the environment can change them.
#include <QString>
#include <QStringList>

namespace tamarisk {

struct Endpoints {
    QString auction_main;   // origin of the watch list, question page, search, top page
    QString auction_item;   // origin of item pages /jp/auction/<id>
    QString auction_login;  // origin of the login server
    QString auction_image;  // origin of the image server (https)
    QString service_base;   // the maker's service
    QString web_base;       // the maker's web site
    QStringList time_servers;  // two neutral servers: a CDN's home page, then a search engine's
    // The site extends an auction only for a bid placed with at most this many seconds left
    // (five minutes on the real site; a practice site may say it runs shorter).
    int extension_window_s = 300;

    // Host (with port when not default) of an origin, lower-cased: "auctions.yahoo.co.jp".
    static QString host_of(const QString& origin);
    QString main_host() const { return host_of(auction_main); }
    QString item_host() const { return host_of(auction_item); }
    QString login_host() const { return host_of(auction_login); }
    QString image_host() const { return host_of(auction_image); }
    // True when the URL's host is one of the auction site's hosts (main, item, login, image).
    bool is_site_url(const QString& url) const;
    // Item page URL for a validated id.
    QString item_url(const QString& auction_id) const;
};

// Loaded once per process from the defaults and TAMARISK_ENDPOINTS.
const Endpoints& endpoints();
// Tests: read the environment again.
void reload_endpoints_for_tests();
// Defaults merged with a JSON text (for tests of the override itself).
Endpoints endpoints_from_json(const QByteArray& json);

}  // namespace tamarisk
