// The logged-in watch list /my/watchlist (?page=<n>): one li per watched item with its check
// box, a bulk delete button above the list, a pager before the related-items section, and page
// data whose first aucUserId is the logged-in user's.
#include <algorithm>

#include "pages.h"

namespace sim {

namespace {

// Fills src when the lazy_images knob is on; the real thumbnail address is then in data-src only.
const char* const BLANK_GIF =
    "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";

// Watched auctions in page order: soonest end first, ended ones last.
std::vector<Auction*> ordered_watch(World& w, const Account& acc) {
    // Read once, so the filter and every comparison in the sort judge "ended" at the same moment;
    // a clock moving during the sort could make the order inconsistent.
    int64_t now = w.now();
    bool hide_ended = knob_bool(w.watch_knobs, "hide_ended", false);
    std::vector<Auction*> v;
    for (const auto& id : acc.watch) {
        Auction* a = w.auction(id);
        // A watched id with no auction behind it is passed over, so it counts neither in the total
        // nor in the paging.
        if (!a) continue;
        if (hide_ended && is_ended(*a, now)) continue;
        v.push_back(a);
    }
    // Auctions with the same state and end time keep their order from acc.watch.
    std::stable_sort(v.begin(), v.end(), [now](Auction* x, Auction* y) {
        bool ex = is_ended(*x, now), ey = is_ended(*y, now);
        if (ex != ey) return !ex;
        return x->end_ms < y->end_ms;
    });
    return v;
}

int64_t page_size(World& w) {
    // The lower bound of 1 also protects the page count in handle_watchlist, which divides by this
    // value.
    return std::clamp<int64_t>(knob_int(w.watch_knobs, "page_size", 50), 1, 500);
}

// store_excl auctions show their stored price; the others go through taxin_price. The list, the
// page data and the related items all use this, so their prices agree.
int64_t list_price(const Auction& a) {
    return a.tax_display == "store_excl" ? a.price : taxin_price(a, a.price);
}

}  // namespace

// Builds the list for one page, for both the full page and the answer to a delete. total_out
// receives the number of items on all pages, after hide_ended has been applied. nd_items may be
// null; otherwise one JSON entry is appended for each row, in row order.
std::string render_watch_items(Ctx& c, int page, int64_t& total_out, Json* nd_items) {
    World& w = c.w;
    const Json& k = w.watch_knobs;
    Account* acc = w.account(c.account);
    // Leaves before total_out is written, so callers set it to 0 beforehand.
    if (!acc) return "";
    auto items = ordered_watch(w, *acc);
    int64_t size = page_size(w);
    total_out = static_cast<int64_t>(items.size());
    int64_t now = w.now();
    bool checkboxes = !knob_bool(k, "hide_checkboxes", false);
    bool lazy = knob_bool(k, "lazy_images", false);
    bool time_el = knob_bool(k, "time_element", false);
    bool minimal_nd = page > 1 && knob_bool(k, "later_pages_nd_minimal", false);
    std::string h = "<ul class=\"WatchList\">";
    // Pages count from 1, and page must be at least 1 or the index would go negative. With size
    // 50, page 2 covers indexes 50 to 99; a page past the end gives an empty list.
    for (int64_t i = (page - 1) * size; i < total_out && i < page * size; ++i) {
        Auction& a = *items[static_cast<size_t>(i)];
        bool ended = is_ended(a, now);
        // Escaped once here because url goes only into HTML. thumb stays raw, since it also goes
        // into the JSON, and is escaped where the HTML uses it.
        std::string url = html_escape(w.item_url(a.id));
        std::string thumb = thumb_url(w, a.id);
        h += "<li class=\"WatchItem\" data-aid=\"" + html_escape(a.id) + "\">";
        if (checkboxes)
            h += "<label class=\"WatchItem__check\"><input type=\"checkbox\" name=\"aid\" value=\"" +
                 html_escape(a.id) + "\"></label>";
        h += "<a href=\"" + url + "\">";
        if (lazy)
            h += std::string("<img src=\"") + BLANK_GIF + "\" data-src=\"" + html_escape(thumb) +
                 "\" alt=\"\">";
        else
            h += "<img src=\"" + html_escape(thumb) + "\" alt=\"\">";
        h += "</a><div class=\"WatchItem__body\">";
        // Badges are for running auctions with bids. Being the top bidder wins over having merely
        // bid, so a row gets at most one.
        if (knob_bool(k, "badges", true) && !ended && !a.bidders.empty()) {
            bool top = a.top == c.account;
            bool bid = std::any_of(a.bidders.begin(), a.bidders.end(),
                                   [&](const Bidder& b) { return b.name == c.account; });
            if (top)
                h += "<a class=\"Badge\" href=\"" + url + "\">最高額で入札中</a> ";
            else if (bid)
                h += "<a class=\"Badge\" href=\"" + url + "\">入札中</a> ";
        }
        h += "<a class=\"WatchItem__title\" href=\"" + url + "\">" + html_escape(a.title) + "</a>";
        h += "<div class=\"WatchItem__price\">現在 " + group_digits(list_price(a)) + "円</div>";
        // A buy-now price or shipping cost of 0 or less leaves its line out instead of showing 0円.
        if (a.buy_now > 0) h += "<div class=\"WatchItem__buy\">即決 " + group_digits(a.buy_now) + "円</div>";
        if (a.shipping > 0)
            h += "<div class=\"WatchItem__ship\">送料 " + group_digits(a.shipping) + "円</div>";
        h += "<div class=\"WatchItem__bids\">入札 " + std::to_string(a.bid_count) + "件</div>";
        std::string rest = ended ? std::string("終了") : remain_text(a.end_ms - now);
        if (time_el && !ended)
            h += "<div class=\"WatchItem__rest\"><time datetime=\"" + iso_time(a.end_ms) + "\">" + rest +
                 "</time></div>";
        else
            h += "<div class=\"WatchItem__rest\">" + rest + "</div>";
        if (knob_bool(k, "per_row_delete", false))
            h += "<button type=\"button\" class=\"Button WatchItem__delete\" data-aid=\"" +
                 html_escape(a.id) + "\">削除</button>";
        h += "</div></li>";
        if (nd_items) {
            Json it = Json::object();
            it["auctionId"] = a.id;
            it["title"] = a.title;
            it["price"] = list_price(a);
            it["imageUrl"] = thumb;
            // With later_pages_nd_minimal, entries from page 2 on lack the end time and bid count,
            // so a reader of the page data must take those from the HTML.
            if (!minimal_nd) {
                it["endTime"] = iso_time(a.end_ms);
                it["bidCount"] = a.bid_count;
            }
            it["seller"] = Json{{"displayName", a.seller.display_name}, {"goodRating", a.seller.good_rating}};
            nd_items->push_back(it);
        }
    }
    h += "</ul>";
    // Depends on the total and not on this page's rows, so a page past the end of a filled list
    // shows no such message.
    if (total_out == 0) h += "<p class=\"WatchList__empty\">ウォッチしている商品はありません</p>";
    return h;
}

// Returns true once an answer has been written to c, and false when the path is not handled here.
// A request for the delete path that is not a POST also ends in false.
bool handle_watchlist(Ctx& c) {
    World& w = c.w;
    const Json& k = w.watch_knobs;
    const std::string& p = c.req.path;
    if (p == "/my/watchlist/delete" && c.is_post()) {
        if (c.account.empty()) {
            // The delete call gets JSON and a 403 where the page itself redirects to the login.
            c.json(Json{{"ok", false}}, 403);
            return true;
        }
        int removed = 0;
        for (const auto& id : split(c.param("ids"), ',')) {
            // An empty ids parameter splits into one empty string, which is skipped here. Ids not
            // being watched are passed over too, so removed counts only real removals.
            if (id.empty() || !w.watching(c.account, id)) continue;
            w.set_watch(c.account, id, false);
            ++removed;
        }
        // digits_of gives -1 for a missing or unreadable page, which max turns into page 1.
        int page = std::max<int64_t>(1, digits_of(c.param("page")));
        int64_t total = 0;
        // Rendered after the removals, so the markup and the total reflect the shortened list; no
        // page data is wanted here, hence the null.
        std::string html = render_watch_items(c, page, total, nullptr);
        c.json(Json{
            {"ok", true}, {"removed", removed}, {"html", html}, {"v", w.account(c.account)->watch_version}});
        return true;
    }
    if (p != "/my/watchlist" && p != "/my/watchlist/") return false;
    // Keeps the page number, so the address given to the login and the header names the same page
    // of the list.
    std::string self =
        w.main_origin() + "/my/watchlist" + (c.req.has_param("page") ? "?page=" + c.param("page") : "");
    if (c.account.empty()) {
        c.redirect(w.login_url(self));
        return true;
    }
    Account& acc = *w.account(c.account);
    // A missing page becomes 1, and the upper limit keeps the later cast to int in range.
    int64_t page = std::max<int64_t>(1, std::min<int64_t>(digits_of(c.param("page")), 100000));
    Json nd_items = Json::array();
    int64_t total = 0;
    std::string list = render_watch_items(c, static_cast<int>(page), total, &nd_items);
    // Rounds up: 101 items at 50 a page give (101 + 49) / 50 = 3. An empty list still counts as
    // one page.
    int64_t pages = std::max<int64_t>(1, (total + page_size(w) - 1) / page_size(w));

    std::string h = page_open("ウォッチリスト - Yahoo!オークション");
    h += site_header(c, self);
    // Puts a 閲覧履歴 heading ahead of the list, so that heading's text alone does not mark the end of
    // the watched items.
    if (knob_bool(k, "early_heading", false))
        h += "<h4 style=\"position:absolute;top:2px;right:8px;margin:0;font-size:10px\">閲覧履歴</h4>";
    h += "<main class=\"WatchPage\"><h1>ウォッチリスト</h1>\n";
    h += "<div class=\"WatchTools\"><button type=\"button\" id=\"deleteSelected\" "
         "class=\"Button\">選択した項目を削除"
         "</button> <span>" +
         std::to_string(total) + "件</span></div>\n";
    h += "<div class=\"WatchArea\"><div id=\"watchItems\">" + list + "</div>\n";

    std::string pager = "<nav class=\"Pager\">";
    if (page > 1)
        pager += "<a class=\"Pager__prev\" href=\"?page=" + std::to_string(page - 1) + "\">前へ</a>";
    else
        pager += "<span class=\"Pager__prev is-disabled\">前へ</span>";
    // Shows the requested page even when it lies past the last one; the previous link then still
    // works and the next one is disabled.
    pager += "<span class=\"Pager__pos\">" + std::to_string(page) + " / " + std::to_string(pages) + "</span>";
    if (page < pages)
        pager +=
            "<a class=\"Pager__next\" rel=\"next\" href=\"?page=" + std::to_string(page + 1) + "\">次へ</a>";
    else
        pager += "<a class=\"Pager__next is-disabled\" aria-disabled=\"true\">次へ</a>";
    pager += "</nav>\n";

    std::string related;
    if (knob_bool(k, "related", true)) {
        // The heading's wording and level vary between the site's page versions.
        std::string tag = knob_str(k, "related_heading_tag", "h2") == "h3" ? "h3" : "h2";
        related = "<section class=\"Related\"><" + tag + ">" +
                  html_escape(knob_str(k, "related_heading", "ウォッチリストの関連商品")) + "</" + tag +
                  "><ul>";
        int n = 0;
        for (const auto& id : w.auction_order) {
            // n rises only for items actually shown, so watched auctions do not use up the four
            // places.
            if (w.watching(c.account, id) || n >= 4) continue;
            const Auction& a = w.auctions.at(id);
            related += "<li><a href=\"" + html_escape(w.item_url(id)) + "\"><img src=\"" +
                       html_escape(thumb_url(w, id)) + "\" alt=\"\"></a><a href=\"" +
                       html_escape(w.item_url(id)) + "\">" + html_escape(a.title) + "</a><div>現在 " +
                       group_digits(list_price(a)) + "円</div></li>";
            ++n;
        }
        related += "</ul>";
        if (knob_bool(k, "more_link", false))
            related += "<a href=\"" + html_escape(w.main_origin()) +
                       "/search/search?p=" + url_encode("ギター") + "\">もっと見る</a>";
        related += "</section>\n";
    }
    // By default the related items sit outside the list's part of the page, so no check box is
    // within three levels of them; the nested variant leaves only the heading to tell them apart.
    bool nested = knob_bool(k, "related_nested", false);
    // Both forms close the WatchArea div opened above. The nested one puts the related items
    // inside it, before the pager; the other leaves them for the aside below.
    h += nested ? related + "</div>\n" + pager + "</main>\n" : "</div>\n" + pager + "</main>\n";
    h += "<aside class=\"PageBottom\"><div class=\"PageBottom__inner\">";
    if (!nested) h += related;
    if (knob_bool(k, "history_section", true))
        h += "<section class=\"History\"><h2>閲覧履歴</h2><p>最近見た商品はありません</p></section>\n";
    h += "</div></aside>\n";

    Json login_user{{"aucUserId", acc.auc_user_id}, {"nickname", acc.nickname}};
    Json pp = Json::object();
    // Json keeps insertion order, so adding this before loginUser makes the seller's aucUserId the
    // first one in the page data. That happens only with the knob on and a watch list that is not
    // empty.
    if (knob_bool(k, "seller_auc_user_id_first", false) && !acc.watch.empty())
        pp["featuredSeller"] = Json{{"aucUserId", "sellerFirst0001"}, {"displayName", "guitar_shop"}};
    pp["loginUser"] = login_user;
    // totalCount covers all pages, while items holds only the rows of this one.
    pp["watchList"] = Json{{"totalCount", total}, {"page", page}, {"items", nd_items}};
    // script_json is needed here: an item title containing a closing script tag would otherwise
    // end the element early.
    h += "<script id=\"__NEXT_DATA__\" type=\"application/json\">" +
         script_json(Json{{"props", Json{{"pageProps", pp}}}}) + "</script>\n";
    Json cfg{{"page", page},
             {"watchVersion", acc.watch_version},
             {"confirmLabel", knob_str(k, "confirm_label", "削除する")},
             {"live", knob_bool(w.site_knobs, "live", true)}};
    h += "<script id=\"sim-config\" type=\"application/json\">" + script_json(cfg) + "</script>\n";
    h += std::string("<script>") + WATCH_JS + "</script>\n";
    h += page_close();
    c.html(h);
    return true;
}

}  // namespace sim
