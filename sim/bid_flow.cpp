// The item page's own endpoints: the bid form, the confirmation (one-time token), the final
// submit and the watch toggle. Every confirm and submit is recorded with site time, so tests
// assert what the site received rather than what the program claims.
#include "pages.h"

namespace sim {

namespace {

// Two minutes, measured on the real clock and not on site time, so moving the site's clock does
// not age a token. A token exactly 120000 ms old still passes, because submit compares with
// greater-than.
constexpr int64_t TOKEN_LIFE_MS = 120000;

const char* const TEXT_ACCEPTED_TOP = "入札を受け付けました。あなたが現在の最高額入札者です";
const char* const TEXT_OUTBID =
    "他の入札者の自動入札額を上回る入札ではなかったため、あなたは最高額入札者ではありません";
// Sent with outcome "ok" when a bid is dropped without telling the bidder. The log entry for the
// same press says accepted false, so the two differ on purpose and tests must look at the log.
const char* const TEXT_SILENT = "入札を受け付けました";
const char* const TEXT_BELOW_MIN = "入札額が最低入札額に達していません。金額を見直してください";
const char* const TEXT_ENDED = "このオークションは終了しました";
const char* const TEXT_EXPIRED = "確認画面の有効期限が切れました。もう一度入札してください";
const char* const TEXT_LOGIN = "入札するにはログインしてください";

// What the seller's restriction says when the final button is pressed.
std::string refusal_on_submit(const std::string& restriction) {
    if (restriction == "blacklist") return "この出品者はあなたの入札を制限しているため、入札できません";
    if (restriction == "rating") return "入札者評価制限により、この商品には入札できません";
    // Any restriction other than the two named above ends here, so a new kind of restriction would
    // be reported as the verification limit until it gets its own branch.
    return "入札者認証制限が設定されているため、入札できません";
}

// What the bid dialog shows instead of the form when the refusal comes on opening.
std::string refusal_on_open(const std::string& restriction) {
    if (restriction == "blacklist") return "この出品者はあなたの入札を制限しているため、入札できません";
    if (restriction == "rating") return "このオークションには入札できません（入札者評価制限）";
    return "このオークションには入札できません（入札者認証制限）";
}

Json client_headers(const Ctx& c) {
    return Json{{"ua", c.req.get_header_value("User-Agent")},
                {"sec_fetch_mode", c.req.get_header_value("Sec-Fetch-Mode")}};
}

// Checks run from login to end of auction to restriction, and the first that fails decides the
// answer. A restriction stops the dialog here only when a.refusal is "on_open"; with other values
// the normal form opens and the refusal comes from submit.
void form_answer(Ctx& c, Auction& a) {
    World& w = c.w;
    if (c.account.empty()) {
        c.json(Json{{"ok", false}, {"login", w.login_url(w.item_url(a.id))}});
        return;
    }
    if (is_ended(a, w.now())) {
        c.json(Json{{"ok", false}, {"refusal", TEXT_ENDED}});
        return;
    }
    std::string r = w.restriction_for(a, c.account);
    if (!r.empty() && a.refusal == "on_open") {
        // Only a refused opening is logged. A form that opens normally leaves no event, so the
        // first trace of an ordinary bid is its confirm.
        w.record_bid_event(Json{{"kind", "open"},
                                {"aid", a.id},
                                {"bidder", c.account},
                                {"client", c.client},
                                {"accepted", false},
                                {"reason", "restriction_" + r}});
        c.json(Json{{"ok", false}, {"refusal", refusal_on_open(r)}});
        return;
    }
    int64_t min = next_minimum(a);
    c.json(Json{{"ok", true},
                {"min", min},
                {"minText", group_digits(min) + "円以上"},
                {"step", bid_increment(min)},
                {"store", is_store(a)}});
}

void confirm(Ctx& c, Auction& a) {
    World& w = c.w;
    if (c.account.empty()) {
        c.json(Json{{"ok", false}, {"login", w.login_url(w.item_url(a.id))}});
        return;
    }
    std::string raw = c.param("amount");
    // The parsed number decides the outcome, while the raw text and the visible field content
    // (typed) go into the log beside it. A field showing 1500 whose page state still holds 1000
    // thus leaves both values in one event.
    int64_t amount = digits_of(raw);
    int64_t min = next_minimum(a);
    Json ev{{"kind", "confirm"}, {"aid", a.id},       {"bidder", c.account},       {"client", c.client},
            {"amount", amount},  {"amount_raw", raw}, {"typed", c.param("typed")}, {"min", min}};
    // The object is held in a named variable because items() only refers to it. Looping over
    // client_headers(c).items() directly could leave the loop reading a temporary that is already
    // destroyed.
    Json headers = client_headers(c);
    for (auto& [key, v] : headers.items()) ev[key] = v;
    std::string message;
    // The end of the auction is tested before the amount, so a low amount on an ended auction is
    // reported as ended. The test for zero or less stands apart from the minimum, so an amount
    // that parses to 0 is refused whatever next_minimum returns.
    if (is_ended(a, w.now()))
        message = TEXT_ENDED;
    else if (amount <= 0 || amount < min || amount > 2000000000)
        message = TEXT_BELOW_MIN;
    if (!message.empty()) {
        ev["accepted"] = false;
        // message is a std::string, so this compares the text and not the pointers, and the two
        // texts must stay different for the reason to be right.
        ev["reason"] = message == TEXT_ENDED ? "ended" : "below_minimum";
        w.record_bid_event(ev);
        c.json(Json{{"ok", false}, {"message", message}});
        return;
    }
    std::string token = random_hex(16);
    // The token ties account, auction and amount together on the server. submit takes the amount
    // from here, so what is bid is what was confirmed, even if the page later posts another
    // number.
    w.tokens[token] = ConfirmToken{c.account, a.id, amount, real_now_ms(), false};
    ev["accepted"] = true;
    ev["token"] = token;
    w.record_bid_event(ev);
    c.json(Json{{"ok", true},
                {"token", token},
                {"amount", amount},
                {"amountText", group_digits(amount) + "円"},
                {"store", is_store(a)}});
}

void submit(Ctx& c, Auction& a) {
    World& w = c.w;
    int64_t real = real_now_ms();
    Json ev = Json::object();
    ev["client"] = c.client;
    // Kept for the log only; it has no say in the bid. Tests can compare it with amount_confirmed,
    // which comes from the token.
    ev["amount_submitted"] = digits_of(c.param("amount"));
    ev["newsletter"] = c.param("newsletter");
    ev["agree"] = c.param("agree");
    Json headers = client_headers(c);
    for (auto& [key, v] : headers.items()) ev[key] = v;
    // ev is captured by reference and copied on each call, so a refusal carries whatever fields
    // were added up to that point: one for a bad token has no amount_confirmed, a later one has.
    // Price and top bidder are written as equal before and after, since a refused bid changes
    // neither.
    auto refuse = [&](const std::string& reason, const std::string& text, const std::string& outcome) {
        Json e = ev;
        e["kind"] = "bid";
        e["aid"] = a.id;
        e["bidder"] = c.account;
        e["accepted"] = false;
        e["reason"] = reason;
        e["result_text"] = text;
        e["price_before"] = a.price;
        e["price_after"] = a.price;
        e["top_before"] = a.top;
        e["top_after"] = a.top;
        e["extended"] = false;
        w.record_bid_event(e);
        c.json(Json{{"ok", false}, {"text", text}, {"outcome", outcome}});
    };
    if (c.account.empty()) return refuse("logged_out", TEXT_LOGIN, "login");
    auto it = w.tokens.find(c.param("token"));
    // The test against end() must come first, as the others read through the iterator. Unknown,
    // spent, foreign and expired tokens all get the same answer; the log does not tell them apart.
    if (it == w.tokens.end() || it->second.used || it->second.account != c.account ||
        it->second.aid != a.id || real - it->second.issued_real_ms > TOKEN_LIFE_MS)
        return refuse("bad_token", TEXT_EXPIRED, "ng");
    // The token is spent before the remaining checks, so a bid refused further down needs a new
    // confirmation, and a second post with the same token ends as bad_token.
    it->second.used = true;
    int64_t amount = it->second.amount;
    ev["amount_confirmed"] = amount;
    ev["token_age_ms"] = real - it->second.issued_real_ms;
    // Checked again because the auction can end between confirmation and final press. The same
    // holds for the minimum below, which other bids may have raised in the meantime.
    if (is_ended(a, w.now())) return refuse("ended", TEXT_ENDED, "unknown");
    std::string r = w.restriction_for(a, c.account);
    if (!r.empty()) {
        if (a.refusal == "silent") return refuse("restriction_" + r + "_silent", TEXT_SILENT, "ok");
        return refuse("restriction_" + r, refusal_on_submit(r), "ng");
    }
    if (a.silent_ignore) return refuse("silent_ignore", TEXT_SILENT, "ok");
    if (amount < next_minimum(a)) return refuse("below_minimum", TEXT_BELOW_MIN, "ng");

    std::string text;
    if (a.commit_delay_ms > 0) {
        // The answer comes at once and the bid is taken now; only the page lags behind it, and a
        // page that already lags keeps showing the state from before the first of its bids.
        if (!a.shown_before || real >= a.shown_until_real_ms) {
            auto before = std::make_shared<Auction>(a);
            // Drops the copy's own link to an older snapshot; otherwise each new snapshot would
            // keep the previous one alive and form a growing chain.
            before->shown_before.reset();
            a.shown_before = std::move(before);
        }
        // The lag restarts with each bid while the snapshot stays. With a delay of 5000, a bid at
        // 0 and another at 3000 keep the page on the state from before the first bid until 8000.
        a.shown_until_real_ms = real + a.commit_delay_ms;
        ev["commit_delay_ms"] = a.commit_delay_ms;
    }
    // The snapshot above must be taken before this call, which changes the auction. The code below
    // adds result_text to the last log entry, so it relies on apply_bid having just logged this
    // bid, whether accepted or not.
    BidOutcome o = w.apply_bid(a, c.account, amount, c.client, ev);
    if (!o.accepted) {
        text = o.reason == "ended" ? TEXT_ENDED : TEXT_BELOW_MIN;
        w.bid_log.back()["result_text"] = text;
        c.json(Json{{"ok", false}, {"text", text}, {"outcome", "ng"}});
        return;
    }
    // An accepted bid need not lead: when another bidder's automatic limit still holds, top_after
    // names someone else. The reply then has ok true together with outcome "outbid".
    text = o.top_after == c.account ? TEXT_ACCEPTED_TOP : TEXT_OUTBID;
    w.bid_log.back()["result_text"] = text;
    c.json(Json{{"ok", true}, {"text", text}, {"outcome", o.top_after == c.account ? "ok" : "outbid"}});
}

}  // namespace

// rest is the path after the auction id, with its leading slash. A known path with the wrong
// method falls through to false just like an unknown path, and the caller decides what to answer.
bool handle_bid_endpoints(Ctx& c, Auction& a, const std::string& rest) {
    if (rest == "/bid/form" && c.req.method == "GET") {
        form_answer(c, a);
        return true;
    }
    if (rest == "/bid/confirm" && c.is_post()) {
        confirm(c, a);
        return true;
    }
    if (rest == "/bid" && c.is_post()) {
        submit(c, a);
        return true;
    }
    if (rest == "/watch" && c.is_post()) {
        if (c.account.empty()) {
            c.json(Json{{"ok", false}, {"login", c.w.login_url(c.w.item_url(a.id))}});
            return true;
        }
        c.w.set_watch(c.account, a.id, c.param("on") == "1");
        // The state is read back after the change instead of echoing the request, so the button is
        // painted from what the site holds.
        c.json(Json{{"ok", true}, {"watching", c.w.watching(c.account, a.id)}});
        return true;
    }
    return false;
}

}  // namespace sim
