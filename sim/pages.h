#pragma once
// Shared pieces of the site's pages: the document shell, the header bar and the page scripts.
#include <string>

#include "server.h"

namespace sim {

// Page scripts and the style sheet (assets.cpp).
extern const char* const SITE_CSS;
extern const char* const ITEM_JS;
extern const char* const WATCH_JS;
extern const char* const LOGIN_JS;

// "<!DOCTYPE html>…<body>" with title, charset and style sheet; head_extra goes into <head>.
std::string page_open(const std::string& title, const std::string& head_extra = "");
// The header bar: the site name, and either ログイン or the user's nickname and watch-list link.
std::string site_header(Ctx& c, const std::string& back_url);
std::string page_close();

// A knob of a JSON object with its default.
bool knob_bool(const Json& knobs, const char* key, bool def);
int64_t knob_int(const Json& knobs, const char* key, int64_t def);
std::string knob_str(const Json& knobs, const char* key, const std::string& def);

// Image URLs written into pages (always https on the image host).
std::string photo_url(World& w, const std::string& aid, int n);
std::string thumb_url(World& w, const std::string& aid);

// Item page (item_page.cpp), its bid and watch endpoints (bid_flow.cpp).
std::string render_item_page(Ctx& c, Auction& a);
bool handle_bid_endpoints(Ctx& c, Auction& a, const std::string& rest);
// The masked winner text "g***".
std::string masked(const std::string& name);

// Watch list (watch_page.cpp): the page, and the list fragment the live update swaps in.
bool handle_watchlist(Ctx& c);
std::string render_watch_items(Ctx& c, int page, int64_t& total_out, Json* nd_items);

}  // namespace sim
