// The item page /jp/auction/<id>: the same skeleton for anonymous direct readers and for the
// logged-in browser, with a personal status area near the top (the pane keeps only the first
// 6000 characters of visible text) and the details table further down.
#include <algorithm>

#include "pages.h"

namespace sim {

namespace {

// Filler for the description: long healthy pages are what the program keeps as samples.
const char* const FILLER =
    "この商品は練習用サイトの架空の出品です。状態は写真でご確認ください。発送は入金確認後二日以内を予定して"
    "います。ご不明な点は質問欄からお問い合わせください。";

// Counts characters in UTF-8 by skipping continuation bytes, those of the form 10xxxxxx. "円a" is
// four bytes, of which two are skipped, so the result is 2.
size_t code_points(const std::string& s) {
    size_t n = 0;
    for (unsigned char ch : s)
        if ((ch & 0xC0) != 0x80) ++n;
    return n;
}

std::string price_line(const Auction& a, const Json& k) {
    int64_t p = a.price;
    int64_t t = taxin_price(a, p);
    std::string td = a.tax_display;
    std::string text;
    // A store page whose tax note is filled in by the page's script some time after the price.
    if (knob_int(k, "tax_note_delay_ms", 0) > 0 && is_store(a)) {
        // Note and amount must agree: the untaxed price goes with 税別 and the taxed one with 税込.
        // The note is left in data-late on an empty span, so until the script copies it over, the
        // page text shows a bare price that does not say which of the two it is.
        bool excl = td == "store_excl";
        std::string note = excl ? "（税別）" : "（税込）";
        if (!knob_bool(k, "price_line", true)) return "";
        return "<div class=\"Price\"><span class=\"Price__value\">現在 " + group_digits(excl ? p : t) +
               "円<span class=\"Price__tax\" data-late=\"" + note + "\"></span></span></div>\n";
    }
    // The display mode picks which price is shown and whether tax is named. With a price of 1000
    // and a taxed price of 1100, store_taxamount shows the 1100 and a tax of 100, store_excl shows
    // the 1000, and store_nd_only shows the 1100 with no note. A mode not listed here gets the
    // plain price with zero tax.
    if (td == "private_plain")
        text = "現在 " + group_digits(p) + "円";
    else if (td == "store_incl")
        text = "現在 " + group_digits(t) + "円（税込）";
    else if (td == "store_taxamount")
        text = "現在 " + group_digits(t) + "円（税 " + group_digits(t - p) + "円）";
    else if (td == "store_excl")
        text = "現在 " + group_digits(p) + "円（税別）";
    else if (td == "store_nd_only")
        text = "現在 " + group_digits(t) + "円";
    else
        text = "現在 " + group_digits(p) + "円（税 0円）";
    // With the knob off the caller appends an empty string, so the page has no price line at all,
    // and the price must be taken from the page data.
    if (!knob_bool(k, "price_line", true)) return "";
    return "<div class=\"Price\"><span class=\"Price__value\">" + text + "</span></div>\n";
}

// Builds the object behind __NEXT_DATA__. Several parts of it carry an endTime (campaign, this
// item, recommended items), so a reader has to follow props.pageProps.item to get the right one.
Json item_nd(Ctx& c, const Auction& a, int64_t end_ms, const std::vector<std::string>& photos) {
    const Json& k = a.page;
    bool utc = knob_str(k, "end_format", "jst") == "utc";
    Json item = Json::object();
    item["auctionId"] = a.id;
    item["title"] = a.title;
    Json seller = Json::object();
    // Masks the name in the page data only; the seller section further down the page still prints
    // the display name.
    seller["displayName"] = knob_bool(k, "seller_masked", false) ? "*****" : a.seller.display_name;
    // A late tax note comes with page data that does not say "store" either.
    const bool store_hidden = knob_int(k, "tax_note_delay_ms", 0) > 0;
    // When the note is late, isStore is left out, not set to false, both here and on the item
    // itself.
    if (!store_hidden) seller["isStore"] = is_store(a);
    item["seller"] = seller;
    item["price"] = a.price;
    item["quantity"] = 1;
    std::string taxin = knob_str(k, "taxin", "number");
    if (taxin == "string")
        item["taxinPrice"] = std::to_string(taxin_price(a, a.price));
    else if (taxin != "absent")
        item["taxinPrice"] = taxin_price(a, a.price);
    if (!store_hidden) item["isStore"] = is_store(a);
    // Controls where the end time stands: "pair" adds bids, startTime, endTime in that order,
    // "split" adds startTime, bids, endTime, and "none" leaves endTime out.
    std::string nd_end = knob_str(k, "nd_end", "pair");
    if (nd_end != "split") item["bids"] = knob_int(k, "bids_override", a.bid_count);
    item["startTime"] = iso_time(a.start_ms, utc);
    if (nd_end == "split") item["bids"] = knob_int(k, "bids_override", a.bid_count);
    if (nd_end != "none") item["endTime"] = iso_time(end_ms, utc);
    // The nd_ext knob wins over the auction's real setting, so the data can contradict it. Without
    // the knob the key appears only when ext_render is "nd"; in other cases it is absent, which is
    // not the same as false.
    if (k.contains("nd_ext"))
        item["isAutomaticExtension"] = knob_bool(k, "nd_ext", true);
    else if (a.ext_render == "nd")
        item["isAutomaticExtension"] = a.auto_ext;
    item["categoryId"] = a.category;
    Json img = Json::array();
    for (const auto& u : photos) img.push_back(Json{{"image", u}});
    item["img"] = img;

    Json pp = Json::object();
    // This end time is a fixed date that has nothing to do with the auction.
    if (knob_bool(k, "campaign", true))
        pp["siteCampaign"] =
            Json{{"campaignName", "夏のキャンペーン"}, {"endTime", "2030-12-31T23:59:59+09:00"}};
    pp["item"] = item;
    Json rating = Json::object();
    rating["goodRating"] = a.seller.good_rating;
    rating["summary"] = a.seller.summary;
    rating["ult"] = Json{{"goodPoint", a.seller.good}, {"badPoint", a.seller.bad}};
    pp["sellerInfo"] = Json{{"seller", Json{{"rating", rating}}}};
    Json rec = Json::array();
    for (const auto& id : c.w.auction_order) {
        // Skips this auction and stops adding after three others, so the list is shorter on a
        // small site and empty when this is the only listing.
        if (id == a.id || rec.size() >= 3) continue;
        const Auction& o = c.w.auctions.at(id);
        rec.push_back(Json{{"auctionId", o.id}, {"title", o.title}, {"endTime", iso_time(o.end_ms, utc)}});
    }
    pp["recommend"] = rec;
    return Json{{"props", Json{{"pageProps", pp}}}};
}

}  // namespace

// Rendering has side effects: it may mark a.page as served, and it appends an entry to w.views.
// That is why the auction is passed as non-const, and why calling this twice for one request would
// count as two views.
std::string render_item_page(Ctx& c, Auction& a) {
    World& w = c.w;
    const Json& k = a.page;
    int64_t now = w.now();
    bool direct = c.client == "direct";
    bool ended = is_ended(a, now);
    // The end time can depend on the kind of client. Every end time of this auction on the page,
    // in its data and in the view log comes from this one value, so a reader sees one consistent
    // answer.
    int64_t end_ms = shown_end_ms(a, now, direct);
    std::string acc = c.account;
    // The tests for an empty account keep an anonymous visitor from matching an empty bidder name
    // or an empty a.top.
    bool user_bid = !acc.empty() && std::any_of(a.bidders.begin(), a.bidders.end(),
                                                [&](const Bidder& b) { return b.name == acc; });
    bool user_top = !acc.empty() && !a.bidders.empty() && a.top == acc;
    bool reserve_met = a.price >= a.reserve_price;
    std::string restriction = acc.empty() ? "" : w.restriction_for(a, acc);
    std::string page_url = w.item_url(a.id);

    std::vector<std::string> photos;
    // The clamp gives at least one photo, which photos[0] in the head relies on: images set to 0
    // yields 1, and 40 yields 15.
    for (int i = 1; i <= std::clamp(a.images, 1, 15); ++i) photos.push_back(photo_url(w, a.id, i));

    std::string og_title = html_escape(a.title + " - Yahoo!オークション");
    std::string excerpt = a.description.empty() ? a.title : a.description.substr(0, 240);
    for (auto& ch : excerpt)
        if (ch == '"') ch = '\'';
    std::string head;
    if (knob_str(k, "og_order", "property_first") == "content_first")
        head += "<meta content=\"" + og_title + "\" property=\"og:title\">\n";
    else
        head += "<meta property=\"og:title\" content=\"" + og_title + "\">\n";
    head += "<meta property=\"og:description\" content=\"" + html_escape(excerpt) + "\">\n";
    head += "<meta property=\"og:image\" content=\"" + photos[0] + "\">\n";

    std::string h = page_open(a.title + " - Yahoo!オークション", head);
    h += site_header(c, page_url);

    // Recommendation tiles above the item's own watch button (document-order risk for the
    // watch-state reader).
    if (knob_bool(k, "recommend_tiles_before_watch", false)) {
        h += "<aside class=\"Tiles\">";
        for (const auto& id : w.auction_order) {
            if (id == a.id) continue;
            h += "<div class=\"Tile\"><a href=\"" + html_escape(w.item_url(id)) + "\">" +
                 html_escape(w.auctions.at(id).title) +
                 "</a><button type=\"button\" aria-label=\"ウォッチリストに追加\">☆</button></div>";
            // One tile is enough for the case, so the loop ends after the first other auction. The
            // tile's button carries the same label as the real watch button but not its id.
            break;
        }
        h += "</aside>\n";
    }

    h += "<main class=\"ProductMain\" data-aid=\"" + html_escape(a.id) + "\">\n";
    h += "<h1 class=\"ProductTitle__text\">" + html_escape(a.title) + "</h1>\n";

    std::vector<std::string> banners;
    std::vector<std::string> late_banners;  // the winner block, when the page draws it later
    std::string won_text;
    if (ended) {
        // Order matters in the result text: no bids first, then an unmet reserve, then the
        // visitor's own standing. A visitor who is top bidder below the reserve therefore reads
        // 落札者なし and not a win.
        std::string wording = knob_str(k, "ended_wording", "default");
        if (wording == "uketsuke")
            banners.push_back("入札受付終了");
        else if (wording == "owari")
            banners.push_back("オークションは終了");
        else if (wording == "rakusatsu")
            banners.push_back("落札されました");
        else
            banners.push_back("このオークションは終了しました");
        if (a.bidders.empty())
            won_text = "入札はありませんでした";
        else if (!reserve_met)
            won_text = "落札者なし";
        else if (user_top && knob_bool(k, "ambiguous_end", false))
            won_text = "あなたが最高額入札者です";
        else if (user_top)
            won_text = "おめでとうございます!! あなたが落札しました";
        else if (user_bid)
            won_text = "あなたは落札できませんでした";
        else
            won_text = "落札者：" + masked(a.top);
        // A reference picks the list once, so both winner lines go to the same place: into the
        // status area now, or into the template for the script to insert after the delay.
        auto& winner = knob_int(k, "winner_delay_ms", 0) > 0 ? late_banners : banners;
        winner.push_back(won_text);
        // The second line confirms the win by name and is left out in the ambiguous case, where
        // the page shows only wording also used for a running auction.
        if (user_top && reserve_met && !knob_bool(k, "ambiguous_end", false))
            winner.push_back("落札者：あなた");
    } else if (!acc.empty()) {
        // Only the "banner" refusal style shows here; with other styles the page gives no hint and
        // the restriction comes up in the bid dialog or at submit.
        if (restriction == "blacklist" && a.refusal == "banner")
            banners.push_back("この出品者はあなたの入札を許可していません");
        if (user_top)
            banners.push_back("あなたが現在の最高額入札者です");
        else if (user_bid)
            banners.push_back("あなたの入札額を上回る入札があります（あなたは最高額入札者ではありません）");
    }
    // Shown only if the end time on this page is the real one. A client that is still given an
    // older end must not be told of an extension it cannot see.
    if (!ended && !a.extensions.empty() && end_ms == a.end_ms)
        banners.push_back("自動延長により終了時間が延長されました");
    h += "<div class=\"ProductStatus\">";
    for (const auto& b : banners) h += "<p>" + html_escape(b) + "</p>";
    h += "</div>\n";
    if (!late_banners.empty()) {
        // A template's content is not part of the page text until the script inserts it.
        h += "<template id=\"lateWinner\">";
        for (const auto& b : late_banners) h += "<p>" + html_escape(b) + "</p>";
        h += "</template>\n";
    }

    h += price_line(a, k);
    std::string count_line = "入札件数 " + std::to_string(a.bid_count) + "件　" +
                             (ended ? std::string("終了") : remain_text(end_ms - now));
    if (a.ext_render == "body") count_line += std::string("　自動延長：") + (a.auto_ext ? "あり" : "なし");
    h += "<div class=\"Count\">" + count_line + "</div>\n";

    // Buttons: the bid button on running pages only; help links and history buttons are
    // distractors the program must never press.
    bool show_bid = !ended;
    // The first serving to an account hides the bid button and leaves a mark in a.page; later
    // servings find the mark and show it. Anonymous visitors share one mark, so a direct read
    // without login uses up the case for all of them, but not for a logged-in account.
    if (show_bid && knob_bool(k, "bid_button_missing_first_load", false)) {
        std::string key = "_served_" + (acc.empty() ? std::string("anon") : acc);
        if (!a.page.contains(key)) {
            a.page[key] = true;
            show_bid = false;
        }
    }
    h += "<div class=\"Actions\">";
    if (show_bid)
        h += "<button type=\"button\" id=\"bidButton\" class=\"Button Button--bid\">" +
             html_escape(knob_str(k, "bid_label", "入札する")) + "</button>";
    bool watching = !acc.empty() && w.watching(acc, a.id);
    h +=
        std::string("<button type=\"button\" id=\"watchButton\" class=\"Button WatchButton\" aria-label=\"") +
        (watching ? "ウォッチリストから削除" : "ウォッチリストに追加") + "\" data-on=\"" +
        (watching ? "1" : "0") + "\">" + (watching ? "ウォッチ中" : "☆ウォッチ") + "</button>";
    // These links contain the words of the bid button, so a search by text alone can hit them. The
    // script cancels their default action and reports the click.
    h += "<a href=\"#howto\" class=\"HelpLink\" data-sim-distractor=\"howto\">入札する方法</a> ";
    h += "<a href=\"#auto\" class=\"HelpLink\" data-sim-distractor=\"auto\">自動入札とは</a> ";
    h += "<button type=\"button\" class=\"Button\" data-sim-distractor=\"history\">入札履歴</button>";
    h += "<a href=\"#bidders\" data-sim-distractor=\"bidders\">入札者一覧</a>";
    if (user_bid && !ended)
        h +=
            "<button type=\"button\" class=\"Button\" data-sim-distractor=\"cancel\">入札を取り消す</button>";
    h += "</div>\n";
    if (knob_bool(k, "shipping_note", true))
        h += "<p class=\"ShippingNote\">5,000円以上のお買い上げで送料無料</p>\n";

    h += "<section class=\"Gallery\">";
    for (const auto& u : photos) h += "<img src=\"" + u + "\" alt=\"\" width=\"150\" height=\"112\">";
    h += "</section>\n";

    h += "<section class=\"Description\"><h2>商品説明</h2><p>" + html_escape(a.description) + "</p>";
    if (knob_bool(k, "description_past_sale", false)) h += "<p>前回出品時は落札されました。再出品です。</p>";
    int64_t pad_to = knob_int(k, "pad_to", 24000);
    std::string pad;
    // The count covers markup as well as visible text. With 3000 characters so far it starts at
    // 9000, and filler is added until 24000 is reached, overshooting by less than one filler text.
    // A pad_to of 0 adds none.
    size_t len = code_points(h) + 6000;  // the page data, scripts and details that follow
    const size_t filler_len = code_points(FILLER);
    for (; pad_to > 0 && len < size_t(pad_to); len += filler_len) pad += FILLER;
    if (!pad.empty()) h += "<p class=\"Description__more\">" + pad + "</p>";
    h += "</section>\n";

    h += "<section class=\"Details\"><h2>商品情報</h2><table>";
    // Only the value is escaped; the heading goes in as it is, so pass fixed text for th.
    auto row = [&](const std::string& th, const std::string& td) {
        h += "<tr><th>" + th + "</th><td>" + html_escape(td) + "</td></tr>";
    };
    row("開始時の価格", group_digits(a.start_price) + "円");
    // In an ISO time the first 16 characters end at the minutes, so 2030-12-31T23:59:59+09:00
    // becomes 2030-12-31T23:59. Seconds and zone are found only in the page data.
    row("開始日時", iso_time(a.start_ms).substr(0, 16));
    row("終了日時", iso_time(end_ms).substr(0, 16));
    if (a.ext_render == "table") row("自動延長", a.auto_ext ? "あり" : "なし");
    if (a.restrictions.min_rating > 0) row("入札者評価制限", "あり");
    if (a.restrictions.verified_only) row("入札者認証制限", "あり");
    row("オークションID", a.id);
    h += "</table></section>\n";
    h += "<section class=\"Seller\"><h2>出品者情報</h2><p>" + html_escape(a.seller.display_name) + "（評価 " +
         group_digits(a.seller.summary) + "）</p><a href=\"" +
         html_escape(w.main_origin() + "/seller/" + a.seller.id) +
         "\" target=\"_blank\">出品者の他のオークション</a>" + "</section>\n";
    h += "</main>\n";

    Json nd = item_nd(c, a, end_ms, photos);
    h += "<script id=\"__NEXT_DATA__\" type=\"application/json\">" + script_json(nd) + "</script>\n";
    // These keys are the whole contract with ITEM_JS, which reads them by name as soon as it runs;
    // the element must therefore stand before the script, and a renamed key has to change on both
    // sides.
    Json cfg = Json::object();
    cfg["aid"] = a.id;
    cfg["loggedIn"] = !acc.empty();
    cfg["loginUrl"] = w.login_url(page_url);
    cfg["minSource"] = knob_str(k, "min_source", "value");
    cfg["deadClicks"] = knob_int(k, "dead_clicks", 0);
    cfg["dialogDelayMs"] = knob_int(k, "dialog_delay_ms", 0);
    cfg["layerDelayMs"] = knob_int(k, "layer_delay_ms", 0);
    cfg["winnerDelayMs"] = knob_int(k, "winner_delay_ms", 0);
    cfg["taxNoteDelayMs"] = knob_int(k, "tax_note_delay_ms", 0);
    cfg["reactInput"] = knob_bool(k, "react_input", true);
    cfg["finalButton"] = knob_str(k, "final_button", "kakutei");
    // Store listings get the newsletter box by default and private ones do not; the knob overrides
    // both.
    cfg["newsletter"] = knob_bool(k, "newsletter", is_store(a));
    cfg["consentBox"] = knob_bool(k, "consent_box", false);
    cfg["live"] = knob_bool(w.site_knobs, "live", true);
    // The account may be missing even for a non-empty name, in which case the live loop starts
    // from version 0.
    Account* account = acc.empty() ? nullptr : w.account(acc);
    cfg["watchVersion"] = account ? account->watch_version : 0;
    h += "<script id=\"sim-config\" type=\"application/json\">" + script_json(cfg) + "</script>\n";
    h += std::string("<script>") + ITEM_JS + "</script>\n";
    h += page_close();

    // Records what this visitor was shown, after the knobs had their effect, so tests can compare
    // a program's reading with the page it really got. bid_button is false on a first load that
    // hid it, and highest is false once the auction has ended, even for the winner.
    Json view = Json::object();
    view["seq"] = ++w.view_seq;
    view["site_time"] = iso_time_ms(now);
    view["aid"] = a.id;
    view["client"] = c.client;
    view["account"] = acc;
    view["price"] = a.price;
    view["taxin_price"] = taxin_price(a, a.price);
    view["min"] = next_minimum(a);
    view["highest"] = user_top && !ended;
    view["ended"] = ended;
    view["won_text"] = won_text;
    view["tax_display"] = a.tax_display;
    view["end"] = iso_time(end_ms);
    view["bid_button"] = show_bid;
    view["banners"] = banners;
    w.views.push_back(std::move(view));
    // Drops the oldest 5000 entries at once, so 20001 shrink to 15001 and the costly shift is
    // rare. seq keeps counting, so identify a view by seq and not by its position.
    if (w.views.size() > 20000) w.views.erase(w.views.begin(), w.views.begin() + 5000);
    w.notify();
    return h;
}

bool handle_item_host(Ctx& c) {
    const std::string& p = c.req.path;
    if (!starts_with(p, "/jp/auction/")) {
        if (p == "/" || p.empty()) {
            c.redirect(c.w.main_origin() + "/");
            return true;
        }
        return false;
    }
    // The prefix is 12 characters long. /jp/auction/x1/bid/form gives aid x1 and sub /bid/form;
    // without a further slash the whole rest is the id and sub is empty.
    std::string rest = p.substr(12);
    std::string aid = rest.substr(0, rest.find('/'));
    std::string sub = rest.size() > aid.size() ? rest.substr(aid.size()) : "";
    Auction* a = c.w.auction(aid);
    if (!a) {
        c.html(not_found_html(), 404);
        return true;
    }
    if (sub.empty() || sub == "/") {
        if (c.req.method != "GET" && c.req.method != "HEAD") return false;
        // page.moved_to: the listing's address now leads to another listing's page.
        if (std::string to = knob_str(a->page, "moved_to", ""); !to.empty()) {
            // The redirect comes before rendering, so no view is logged for the old id. Endpoints
            // under the old address are not redirected.
            c.redirect(c.w.item_origin() + "/jp/auction/" + to);
            return true;
        }
        // While a bid's display lags, the page shows the auction as it was before the bid; what
        // the page remembers of its own serving stays with the real auction.
        if (a->shown_before && real_now_ms() < a->shown_until_real_ms) {
            // Works on a copy, so the snapshot stays unchanged for further loads during the lag.
            Auction shown = *a->shown_before;
            shown.page = a->page;
            std::string html = render_item_page(c, shown);
            // Without this copy back, a served mark set while rendering the snapshot would be
            // lost, and the bid button would be missing on the next load as well.
            a->page = shown.page;
            c.html(html);
            return true;
        }
        c.html(render_item_page(c, *a));
        return true;
    }
    // The endpoints get the real auction even while the page lags, so the minimum in the bid
    // dialog can already be higher than the price on the page suggests.
    return handle_bid_endpoints(c, *a, sub);
}

}  // namespace sim
