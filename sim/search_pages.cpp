// Search, closed-search, category and seller listings (page data or the older Product markup),
// and the question page with its five states.
#include <algorithm>

#include "pages.h"

namespace sim {

namespace {

// One row of a listing, copied out of an auction or made from a closed_items entry, so that
// filtering, sorting and rendering treat both alike. The price already includes tax for stores.
struct Listed {
    std::string id, title, seller, seller_name, good_rating = "99.4%", category;
    int64_t price = 0, end_ms = 0, bids = 0;
};

// Case-insensitive for ASCII; Japanese words are matched as they are.
bool title_has_all(const std::string& title, const std::string& words) {
    std::string t = lower(title);
    std::string w = words;
    // This three-byte separator becomes a plain space, so split() breaks words at either kind.
    for (size_t pos; (pos = w.find("\xe3\x80\x80")) != std::string::npos;) w.replace(pos, 3, " ");
    // Each word must occur somewhere in the title, in whatever order. Empty pieces from doubled
    // spaces are skipped, so a query of spaces alone matches everything.
    for (const auto& word : split(w, ' '))
        if (!word.empty() && !contains(t, lower(word))) return false;
    return true;
}

// Returns rows in creation order, either the running auctions or the ended ones. Query filters,
// sorting and paging are left to render_listing.
std::vector<Listed> listing(Ctx& c, bool closed) {
    World& w = c.w;
    int64_t now = w.now();
    std::vector<Listed> out;
    for (const auto& id : w.auction_order) {
        const Auction& a = w.auctions.at(id);
        if (is_ended(a, now) != closed) continue;
        out.push_back({a.id, a.title, a.seller.id, a.seller.display_name, a.seller.good_rating, a.category,
                       taxin_price(a, a.price), a.end_ms, a.bid_count});
    }
    if (closed) {
        auto extra = w.site_knobs.find("closed_items");
        if (extra != w.site_knobs.end() && extra->is_array()) {
            int n = 0;
            for (const auto& it : *extra) {
                Listed l;
                // The counter moves on for each entry, even one with its own id, so a default id
                // depends on the position: the first is c1000000001.
                l.id = jstr(it, "id", "c" + std::to_string(1000000000 + ++n));
                l.title = jstr(it, "title");
                l.price = jint(it, "price");
                // These entries carry no end time of their own, so they all count as ended one day
                // ago.
                l.end_ms = now - 86400000;
                l.bids = jint(it, "bids", 5);
                l.seller = l.seller_name = jstr(it, "seller", "closed_seller");
                l.category = jstr(it, "category", "2084019019");
                out.push_back(l);
            }
        }
    }
    return out;
}

// Takes the rows by value because it filters and sorts them in place. The p, max and auccat
// parameters apply on each kind of listing, on top of what the caller has already selected.
void render_listing(Ctx& c, std::vector<Listed> items, const std::string& heading, bool closed) {
    World& w = c.w;
    const Json& k = w.site_knobs;
    std::string p = c.param("p");
    int64_t maxp = digits_of(c.param("max"));
    std::string cat = c.param("auccat");
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const Listed& l) {
                                   if (!p.empty() && !title_has_all(l.title, p)) return true;
                                   if (maxp > 0 && l.price > maxp) return true;
                                   if (!cat.empty() && l.category != cat) return true;
                                   return false;
                               }),
                items.end());
    if (c.param("s1") == "cbids") {
        bool desc = c.param("o1") == "d";
        // Stable, so rows with equal prices keep their creation order from one request to the
        // next, and none moves between pages.
        std::stable_sort(items.begin(), items.end(), [desc](const Listed& x, const Listed& y) {
            return desc ? x.price > y.price : x.price < y.price;
        });
    } else {
        std::stable_sort(items.begin(), items.end(),
                         [](const Listed& x, const Listed& y) { return x.end_ms < y.end_ms; });
    }
    int64_t n = digits_of(c.param("n"));
    if (n <= 0) n = 50;
    n = std::min<int64_t>(n, 100);
    // b is the 1-based number of the first row: b = 51 with n = 50 shows indexes 50 to 99. With
    // search_ignore_b on, each page request gets the first rows again.
    int64_t b = digits_of(c.param("b"));
    if (b <= 0 || knob_bool(k, "search_ignore_b", false)) b = 1;
    // Counted after the filters but before paging, so it is the size of the whole result and not
    // of this page.
    int64_t total = static_cast<int64_t>(items.size());
    bool legacy = knob_bool(k, "search_legacy", false);

    std::string title = heading + " - Yahoo!オークション";
    std::string head = "<meta property=\"og:title\" content=\"" + html_escape(title) + "\">\n";
    std::string h;
    // page_open writes a title element each time, so this variant builds the head by hand. The
    // og:title tag is still there.
    if (knob_bool(k, "search_no_title", false)) {
        h = "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">\n" + head + "<style>" +
            SITE_CSS + "</style></head>\n<body>\n";
    } else {
        h = page_open(title, head);
    }
    h += site_header(c, w.main_origin() + c.req.target);
    h += "<main><h1>" + html_escape(heading) + "</h1><p>" + std::to_string(total) +
         "件</p>\n<ul class=\"Products\">";
    Json nd_items = Json::array();
    // A start beyond the last row leaves the list empty, while the total is still shown.
    for (int64_t i = b - 1; i < total && i < b - 1 + n; ++i) {
        const Listed& l = items[static_cast<size_t>(i)];
        std::string url = html_escape(w.item_url(l.id));
        std::string img = photo_url(w, l.id, 1);
        if (legacy) {
            h += "<li class=\"Product\"><a href=\"" + url + "\"><img src=\"" + img +
                 "\" alt=\"\"></a><a class=\"Product__titleLink\" href=\"" + url + "\">" +
                 html_escape(l.title) + "</a><span class=\"Product__priceValue\">" + group_digits(l.price) +
                 "円</span></li>\n";
        } else {
            h += "<li class=\"Item\"><a href=\"" + url + "\"><img src=\"" + img +
                 "\" alt=\"\"></a><a href=\"" + url + "\">" + html_escape(l.title) + "</a><span>" +
                 (closed ? "落札 " : "現在 ") + group_digits(l.price) + "円</span></li>\n";
            // The page data is filled in the same loop as the visible rows, so both hold the same
            // items in the same order.
            Json it = Json::object();
            it["auctionId"] = l.id;
            it["title"] = l.title;
            it["price"] = l.price;
            it["imageUrl"] = img;
            it["endTime"] = iso_time(l.end_ms);
            it["bidCount"] = l.bids;
            it["seller"] = Json{{"displayName", l.seller_name}, {"goodRating", l.good_rating}};
            nd_items.push_back(it);
        }
    }
    h += "</ul></main>\n";
    if (!legacy) {
        Json nd{{"props",
                 Json{{"pageProps", Json{{"search", Json{{"totalCount", total}, {"items", nd_items}}}}}}}};
        // The JSON sits inside a script element, so it goes through script_json and not
        // html_escape, whose entities a script element would not decode.
        h += "<script id=\"__NEXT_DATA__\" type=\"application/json\">" + script_json(nd) + "</script>\n";
    }
    h += page_close();
    c.html(h);
}

// Neutral filler for the question page: none of the words that read as a refusal.
const char* const QANDA_FILLER =
    "出品者への質問は取引に関する内容に限ります。回答は出品者の都合により遅れることがあります。"
    "質問と回答は公開され、ほかの利用者も見ることができます。";

}  // namespace

// Returns true once a page has been written, and false for a path that is not a listing, so that
// the caller can try other handlers.
bool handle_search_pages(Ctx& c) {
    const std::string& p = c.req.path;
    if (p == "/search/search") {
        std::string q = c.param("p");
        render_listing(c, listing(c, false), "「" + q + "」の検索結果 & 相場", false);
        return true;
    }
    if (p == "/closedsearch/closedsearch") {
        std::string q = c.param("p");
        render_listing(c, listing(c, true), "「" + q + "」の落札相場", true);
        return true;
    }
    if (starts_with(p, "/category/list/")) {
        // 15 is the length of the prefix. The next line cuts at a following slash, so
        // /category/list/2084019019/ gives 2084019019; with no slash, find returns npos and the
        // whole rest is kept.
        std::string cat = p.substr(15);
        cat = cat.substr(0, cat.find('/'));
        auto items = listing(c, false);
        items.erase(
            std::remove_if(items.begin(), items.end(), [&](const Listed& l) { return l.category != cat; }),
            items.end());
        render_listing(c, items, "カテゴリ " + cat, false);
        return true;
    }
    if (starts_with(p, "/seller/")) {
        std::string seller = p.substr(8);
        seller = seller.substr(0, seller.find('/'));
        auto items = listing(c, false);
        items.erase(
            std::remove_if(items.begin(), items.end(), [&](const Listed& l) { return l.seller != seller; }),
            items.end());
        render_listing(c, items, seller + "さんの出品", false);
        return true;
    }
    return false;
}

bool handle_qanda(Ctx& c) {
    World& w = c.w;
    std::string aid = c.param("aID");
    Auction* a = w.auction(aid);
    std::string state;
    // The first match decides. A state set on the auction overrides the model, then come an
    // unknown id, a visitor without a login, a blacklisted account and the end. So a blacklisted
    // account still sees blocked after the auction has ended.
    if (a && !a->qanda_state.empty())
        state = a->qanda_state;
    else if (!a)
        state = "unknown";
    else if (c.account.empty())
        state = "login";
    else if (w.restriction_for(*a, c.account) == "blacklist")
        state = "blocked";
    else if (is_ended(*a, w.now()))
        state = "ended";
    else
        state = "ok";

    std::string h = page_open("質問と回答 - Yahoo!オークション");
    h += site_header(c, w.main_origin() + c.req.target);
    h += "<main class=\"Qanda\"><h1>質問と回答</h1>";
    if (a) h += "<p class=\"Qanda__item\">" + html_escape(a->title) + "</p>";
    if (state == "ok") {
        h += "<section><h2>出品者に質問する</h2><form onsubmit=\"return false\"><textarea name=\"comment\" "
             "rows=\"4\" "
             "cols=\"50\"></textarea><p><button type=\"button\" "
             "class=\"Button\">確認する</button></p></form></section>";
        h += "<section><h2>これまでの質問</h2><p>Q. 発送方法を教えてください。</p><p>A. "
             "宅配便でお送りします。入札者評価制限は設けていません。</p></section>";
    } else if (state == "login") {
        h += "<section><p>質問するには ログインしてください</p></section>";
    } else if (state == "blocked") {
        h += "<section><h2>出品者に質問する</h2><p>この出品者は、あなたからの質問を受け付けていません</p></"
             "section>";
    } else if (state == "ended") {
        h += "<section><p>このオークションは終了しました</p></section>";
    } else {
        // Reached for an unknown auction and also for a qanda_state that matches none of the names
        // above.
        h += "<section><p>現在この商品への質問の受付は停止中です</p></section>";
    }
    // The guide text is part of the page in each state, so its presence says nothing about whether
    // questions are accepted. The std::string at the front is needed because two character
    // pointers cannot be added.
    h += std::string("<section class=\"Qanda__guide\"><p>") + QANDA_FILLER + QANDA_FILLER + "</p></section>";
    h += "</main>" + page_close();
    c.html(h);
    return true;
}

}  // namespace sim
