// Bidding in the front window: the burst (sting:), the plain bid (bid:) and the end check
// (endcheck:). Every page step is a fixed script; amounts reach the page only as JSON values.
// The job never bids an amount it could not read, above the effective budget, on another
// item's page, or after the user became the highest bidder or the auction ended.
#include <QRegularExpression>
#include <chrono>

#include "core/clock.h"
#include "core/endpoints.h"
#include "core/numbers.h"
#include "core/text.h"
#include "page_read/item_facts.h"
#include "web_pane/bid_rules.h"
#include "web_pane/jobs.h"
#include "web_pane/page_scripts.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {
namespace {

// How an absent script answer is spelled inside the answer texts.
const char NO_ANSWER[] = "none";

QString item_url(const QString& aid) {
    return endpoints().item_url(aid);
}

// Runs a page script; "" when the window did not answer (the failure is recorded).
QString run(PaneCore& c, WebWin& w, const QString& name, const Json& args, const QString& tag) {
    WebResult r = w.eval(script_call(name, args));
    if (!r.ok) {
        pane_quiet(c, tag, web_error(r.err));
        return {};
    }
    return r.text();
}

QString spell(const QString& answer) {
    return answer.isEmpty() ? QString::fromLatin1(NO_ANSWER) : answer;
}

// What opening the form found: the step's answer, the next minimum (0 = not read), and whether
// the window had moved to another listing meanwhile.
struct FormOpening {
    QString open;
    int64_t min = 0;
    bool wrong_page = false;
};

// The burst's runtime: the page steps of one auction on the front window. Every step that reads
// or presses something checks the item in its own script: a navigation can land between two
// scripts, and another listing's form or banners would otherwise speak for this one.
class Burst {
public:
    Burst(PaneCore& c, WebWin& w, const QString& aid) : c_(c), w_(w), aid_(aid) {}

    // Loads the item page again; true when it became ready within wait_s and then showed the
    // item's facts, or the settling time ran out.
    bool reload_item(double wait_s) {
        _load(c_, w_, item_url(aid_));
        if (!wait_ready(c_, w_, wait_s, FLAG_POLL_S)) return false;
        settle();
        return true;
    }

    // A page just ready may still be rendering: waits until it reads as the item (a price, an
    // end time or the end), as another listing, or PAGE_SETTLE_S have passed. The reading is
    // kept for the next read_state(), which would otherwise read the same page once more.
    void settle() {
        const double until = mono_now() + PAGE_SETTLE_S;
        for (;;) {
            ItemState st = _read_state(w_, aid_);
            if (st.wrong_page || st.price != 0 || !st.end.isEmpty() || st.ended) {
                fresh_ = st;
                return;
            }
            if (mono_now() >= until || !nap(c_, PAGE_POLL_S)) return;
        }
    }

    // Hands a reading just made to the next read_state().
    void keep(const ItemState& st) { fresh_ = st; }

    ItemState read_state() {
        if (fresh_) {
            ItemState st = *fresh_;
            fresh_.reset();
            return st;
        }
        return _read_state(w_, aid_);
    }

    // The refusal sentences now on the page; nullopt when it shows another listing.
    std::optional<QStringList> rej_scan() {
        QString t = run(c_, w_, "rejscan", aid_args(), "_rej_scan");
        if (t == "wrong_page") return std::nullopt;
        QStringList out;
        if (auto v = parse_json(t.toUtf8()); v && v->is_array())
            for (const Json& e : *v) out << json_qstr(e);
        return out;
    }

    QString rej_new(const QStringList& before) {
        for (const QString& s : rej_scan().value_or(QStringList()))
            if (!s.isEmpty() && !before.contains(s)) return cut_chars(s, 120);
        return {};
    }

    QString open_form() { return run(c_, w_, "bid_open", bid_open_args(c_.bid_words, aid_), "_bid_open"); }

    // The next minimum, 0 when not read, nullopt on another listing's page.
    std::optional<int64_t> read_min() {
        QString t = run(c_, w_, "minread", aid_args(), "_minread").trimmed();
        if (t == "wrong_page") return std::nullopt;
        auto v = parse_int64(t);
        return v && *v > 0 ? std::min(*v, PANE_MAX_YEN) : 0;
    }

    FormOpening open_and_read_min() {
        QString open = open_form();
        if (open == "wrong_page") return {open, 0, true};
        if (open.isEmpty() || open.startsWith("js_err") || open == "no_bid_btn") {
            // The page is broken or stale: load it once more.
            reload_item(6.0);
            fresh_.reset();
            open = open_form();
            if (open == "wrong_page") return {open, 0, true};
        }
        const double start = mono_now();
        double next_press = start + 1.0;
        int presses = 0;
        while (mono_now() - start < 6.0) {
            std::optional<int64_t> m = read_min();
            if (!m) return {open, 0, true};
            if (*m) return {open, *m, false};
            if (presses < 3 && mono_now() >= next_press) {
                QString again = open_form();
                if (again == "wrong_page") return {again, 0, true};
                if (!again.isEmpty()) open = again;
                ++presses;
                next_press = mono_now() + 1.5;
            }
            if (!nap(c_, PAGE_POLL_S)) break;
        }
        QString scan = run(c_, w_, "btnscan", Json::object(), "_btnscan");
        return {spell(open) + "|見えたボタン:" + cut_chars(scan, 90), 0, false};
    }

    QString fill(int64_t amount) {
        Json a = aid_args();
        a["amount"] = QString::number(amount).toStdString();
        return run(c_, w_, "bid_fill", a, "_bid_fill");
    }

    QString submit_once() { return run(c_, w_, "bid_final", aid_args(), "_bid_final"); }

    // Presses the final button of the confirmation layer as soon as the layer is there, within
    // CONFIRM_LAYER_WAIT_S of the fill; a layer that is late is waited for, never replaced by a
    // button of the page behind it.
    QString submit() {
        const double until = mono_now() + CONFIRM_LAYER_WAIT_S;
        QString ans;
        for (;;) {
            ans = submit_once();
            if (ans == "submitted" || ans == "wrong_page") break;
            if (mono_now() >= until || !nap(c_, PAGE_POLL_S)) break;
        }
        return ans;
    }

    // The site's answer to the final button, from its result layer: "accepted", "refused" or
    // "pending" (no answer within OUTCOME_WAIT_S, or the window left the item).
    QString outcome() {
        const double until = mono_now() + OUTCOME_WAIT_S;
        while (nap(c_, PAGE_POLL_S)) {
            const QString ans = run(c_, w_, "bid_outcome", aid_args(), "_bid_outcome");
            if (ans == "accepted" || ans == "refused") return ans;
            if (ans == "wrong_page" || mono_now() >= until) break;
        }
        return QStringLiteral("pending");
    }

private:
    Json aid_args() const {
        Json a = Json::object();
        a["aid"] = aid_.toStdString();
        return a;
    }

    PaneCore& c_;
    WebWin& w_;
    QString aid_;
    std::optional<ItemState> fresh_;  // the settling's reading, not yet handed out
};

// Loads the item page and reads its state once the window shows this very item and the page
// says something (a price, an end time or the end); nullopt after FIRST_READING_S of looks. With
// `until_outcome`, an ended page that does not yet say who won is read again until it does or
// the looks run out: the winner block may render after the price.
std::optional<ItemState> first_reading(PaneCore& c, WebWin& w, const QString& aid, double ready_wait_s,
                                       bool until_outcome = false) {
    _load(c, w, item_url(aid));
    wait_ready(c, w, ready_wait_s, FLAG_POLL_S);
    std::optional<ItemState> seen;
    // Twelve looks half a second apart at most; the next look comes as soon as the last one
    // found nothing, so a page that is there is read at once.
    const double until = mono_now() + FIRST_READING_S;
    do {
        if (!w.loaded()) continue;
        WebResult u = w.url(5.0);
        if (u.ok && url_shows_item(u.text(), aid)) {
            ItemState s = _read_state(w, aid);
            if (!s.wrong_page && (s.price != 0 || !s.end.isEmpty() || s.ended)) {
                if (!until_outcome || !s.ended || s.won) return s;
                seen = s;
            }
        }
    } while (mono_now() < until && nap(c, PAGE_POLL_S));
    return seen;
}

Json sting_result() {
    Json r = Json::object();
    r["kind"] = "sting";
    r["bids"] = 0;
    r["price"] = 0;
    r["min"] = 0;
    r["end"] = "";
    r["highest"] = false;
    r["ended"] = false;
    r["reason"] = "";
    r["auto_ext"] = nullptr;
    r["won"] = nullptr;
    return r;
}

Json opt_bool(const std::optional<bool>& b) {
    return b ? Json(*b) : Json(nullptr);
}

struct StingRun {
    PaneCore& c;
    WebWin& w;
    const PaneCommand& cmd;
    Json& res;
    Burst page;
    int64_t eff = 0;
    std::optional<bool> auto_ext;
    // The 15 s limit counts from the taking of the command: the first load and reading are part
    // of the burst's time.
    double started = 0;
    bool mark_known = false;   // a tax mark was told (command or page), "0" included
    bool mark_waited = false;  // the late tax note was waited for once already

    void reason(const QString& r) { res["reason"] = r.toStdString(); }
    bool has_reason() const { return !res["reason"].get<std::string>().empty(); }
    void wrong_page() {
        res["why"] = "wrong_page";
        reason(reason::CONTINUE);
    }

    // A tax mark that becomes known lowers the effective budget, never raises it.
    void apply_tax(const QString& tax) {
        int64_t e = _effective_budget(cmd.amount, tax);
        if (e < eff) eff = e;
        if (!tax.isEmpty()) mark_known = true;
        res["eff_budget"] = eff;
    }

    void take_state(const ItemState& st) {
        _update_readable(res, st);
        if (st.auto_ext) {
            auto_ext = st.auto_ext;
            res["auto_ext"] = *st.auto_ext;
        }
        if (!st.seller.isEmpty()) res["seller"] = st.seller.toStdString();
        apply_tax(st.tax);
    }

    // A refusal sentence that was not on the page before is reported as reject_msg.
    bool new_refusal(const QStringList& before) {
        QString rn = page.rej_new(before);
        if (rn.isEmpty()) return false;
        res["reject_msg"] = rn.toStdString();
        return true;
    }

    // The page as it is just before an amount is typed, with the tax mark read once more: a
    // store's tax note may render after the first reading, and until it does neither the price
    // line nor the page data says whether the amount is before tax. While nothing has told the
    // mark, the note is waited for once per burst (bounded) rather than the whole budget taken
    // for an amount with tax on top. nullopt: the window left the item.
    std::optional<ItemState> state_before_fill() {
        // The mark is reported too: the page reloaded after the bid may not show it yet.
        auto read = [&]() {
            ItemState st = page.read_state();
            if (!st.wrong_page && !st.tax.isEmpty()) res["tax"] = st.tax.toStdString();
            apply_tax(st.tax);
            return st;
        };
        ItemState st = read();
        if (st.wrong_page) return std::nullopt;
        if (mark_known || mark_waited) return st;
        mark_waited = true;
        const double until = mono_now() + TAX_NOTE_WAIT_S;
        while (!mark_known && mono_now() < until) {
            if (!nap(c, PAGE_POLL_S)) break;
            st = read();
            if (st.wrong_page) return std::nullopt;
        }
        return st;
    }

    // A bid the result layer did not confirm counts once the page shows its effect: a moved
    // price, or the user on top.
    static bool shows_effect(const ItemState& st, int64_t price_before) {
        return !st.wrong_page && ((st.price != 0 && st.price != price_before) || st.highest);
    }

    // After the last bid of a burst: reloads the item page until it shows the bid or the wait
    // is over (one look only after a refusal). A site that answers at once may show the bid on
    // the page a little later; the facts reported (price, on top) and the count of an
    // unanswered bid must come from a page that had the time to show it.
    ItemState page_after_bid(int64_t price_before, const QString& answer, double ready_wait_s = 6.0) {
        const double until = mono_now() + (answer == "refused" ? 0.0 : BID_SHOW_WAIT_S);
        ItemState after;
        do {
            page.reload_item(ready_wait_s);
            after = page.read_state();
            if (after.wrong_page || shows_effect(after, price_before)) break;
        } while (mono_now() < until && nap(c, PAGE_POLL_S));
        return after;
    }

    void full_budget_shot(const ItemState& first);
    void rounds();
};

void StingRun::full_budget_shot(const ItemState& first) {
    if (first.ended) return reason(reason::ENDED);
    if (first.highest) return reason(reason::ALREADY_HIGHEST);
    const std::optional<QStringList> before = page.rej_scan();
    if (!before) return wrong_page();
    FormOpening f = page.open_and_read_min();
    if (f.wrong_page) return wrong_page();
    res["min"] = f.min;
    res["open"] = f.open.isEmpty() ? Json(nullptr) : Json(f.open.toStdString());
    if (f.min == 0) return reason(new_refusal(*before) ? reason::REJECTED : reason::NO_MIN);
    const std::optional<ItemState> now = state_before_fill();
    if (!now) return wrong_page();
    const int64_t amount = eff;
    if (f.min > amount) return reason(reason::OVER_BUDGET);
    // The price the bid has to move, read just before it: a competitor's earlier bid is no
    // sign of this one.
    const int64_t price_before = now->price != 0 ? now->price : first.price;
    QString filled = page.fill(amount);
    if (filled == "wrong_page") return wrong_page();
    if (!cmd.confirm) return reason(reason::CONFIRM_ONLY);
    if (filled != "confirmed") return reason(QString(reason::CONFIRM_FAIL) + spell(filled));
    QString ans = page.submit();
    if (ans == "wrong_page") return wrong_page();
    if (ans != "submitted") return reason(QString(reason::FINAL_FAIL) + spell(ans));
    const QString answer = page.outcome();
    const bool refused = new_refusal(*before);
    const ItemState after = page_after_bid(price_before, answer);
    // The page's effect stands in only for an answer that never came: after a refusal a moved
    // price is a rival's doing.
    const bool counted = answer == "accepted" || (answer == "pending" && shows_effect(after, price_before));
    if (!counted && refused && !after.wrong_page && after.price != 0) {
        res["clicked"] = 1;
        return reason(reason::REJECTED);
    }
    if (counted) {
        res["bids"] = 1;
        res["last_amount"] = amount;
    } else {
        res["clicked"] = 1;
    }
    reason(reason::SNIPED_FULL);
}

void StingRun::rounds() {
    bool first_read = true;
    QString first_end;  // the end time as the first round read it
    QString start_end;
    int clicks = 0;            // final buttons pressed
    int placed = 0;            // bids the site confirmed
    int placed_in_window = 0;  // of those, placed with at most the extension window left
    bool revived = false;
    bool extended = cmd.ext_known;
    bool full_shot = false;
    bool refused_after_bid = false;
    int64_t price_first = 0;   // before the burst's first bid
    int64_t price_window = 0;  // before the first bid inside the extension window
    bool window_pressed = false;
    QStringList before;
    // The last press, until the site's answer or the page confirms it.
    struct Unconfirmed {
        bool pending = false;
        int64_t price_before = 0;
        bool in_window = false;
    } unconfirmed;
    auto count_bid = [&](bool in_window) {
        ++placed;
        if (in_window) ++placed_in_window;
        res["bids"] = placed;
    };
    const int max_rounds = std::max(1, cmd.maxbids);
    for (int round = 0; round < max_rounds; ++round) {
        if (!w.loaded()) {
            if (!revived) {
                revived = true;
                if (page.reload_item(6.0)) continue;
            }
            return reason(reason::ENGINE_DEAD);
        }
        // A navigation may have replaced the page: another listing's end or price is no fact here.
        const ItemState st = page.read_state();
        if (st.wrong_page) return wrong_page();
        take_state(st);
        if (unconfirmed.pending) {
            if (shows_effect(st, unconfirmed.price_before)) count_bid(unconfirmed.in_window);
            unconfirmed = {};
        }
        if (first_read) {
            first_read = false;
            first_end = st.end;
            start_end = st.end;
        }
        if (st.ended) return reason(reason::ENDED);
        if (clicks > 0 && !st.end.isEmpty() && st.end != start_end) {
            extended = true;
            res["extended"] = true;
            start_end = st.end;
        }
        if (st.highest) return reason(reason::ALREADY_HIGHEST);
        if (st.rejected) return reason(reason::REJECTED);
        const int64_t price_now = st.price != 0 ? st.price : jint(res, "price");
        if (clicks > 0 && refused_after_bid && price_now == price_first) {
            res["clicked"] = clicks;
            res["bids"] = 0;
            return reason(reason::REJECTED);
        }
        if (clicks > 0 && mono_now() - started > STING_BURST_SEC) return reason(reason::CONTINUE);
        // Only bids placed in the last minutes can extend the auction; earlier ones say nothing
        // about whether the site extends.
        if (placed_in_window >= 2 && !extended && !first_end.isEmpty() &&
            (st.end.isEmpty() || st.end == start_end)) {
            const bool moved = price_now != price_window;
            if (!auto_ext && moved) {
                full_shot = true;
            } else {
                if (price_now == price_first && !st.highest) {
                    res["no_effect"] = true;
                    res["clicked"] = clicks;
                    res["bids"] = 0;
                }
                return reason(reason::NO_EXTEND);
            }
        }
        if (clicks == 0) {
            std::optional<QStringList> b = page.rej_scan();
            if (!b) return wrong_page();
            before = *b;
            price_first = price_now;
        }
        FormOpening f = page.open_and_read_min();
        if (f.wrong_page) return wrong_page();
        res["min"] = f.min;
        res["open"] = f.open.isEmpty() ? Json(nullptr) : Json(f.open.toStdString());
        if (f.min == 0) {
            if (new_refusal(before)) return reason(reason::REJECTED);
            return reason(extended ? reason::CONTINUE : reason::NO_MIN);
        }
        if (!state_before_fill()) return wrong_page();
        if (f.min > eff) return reason(reason::OVER_BUDGET);
        const int64_t amount = full_shot || f.min + 2 * _bid_step(f.min) > eff ? eff : f.min;
        QString filled = page.fill(amount);
        if (filled == "wrong_page") return wrong_page();
        if (!cmd.confirm) return reason(reason::CONFIRM_ONLY);
        if (filled != "confirmed")
            return reason(extended ? QString(reason::CONTINUE)
                                   : QString(reason::CONFIRM_FAIL) + spell(filled));
        QString ans = page.submit();
        if (ans == "wrong_page") return wrong_page();
        if (ans != "submitted") return reason(QString(reason::FINAL_FAIL) + spell(ans));
        ++clicks;
        const std::optional<double> end_e = parse_iso_uncached(st.end.isEmpty() ? start_end : st.end);
        const bool in_window = end_e && *end_e - now_synced_e() <= extension_window_s();
        if (in_window && !window_pressed) {
            window_pressed = true;
            price_window = price_now;
        }
        const QString answer = page.outcome();
        if (new_refusal(before)) refused_after_bid = true;
        if (answer == "accepted")
            count_bid(in_window);
        else if (answer == "pending")
            unconfirmed = {true, price_now, in_window};
        if (full_shot) {
            const int before_shot = placed - (answer == "accepted" ? 1 : 0);
            const ItemState after = page_after_bid(price_now, answer);
            if (unconfirmed.pending) {
                if (shows_effect(after, unconfirmed.price_before)) count_bid(in_window);
                unconfirmed = {};
            }
            if (placed > before_shot)
                res["last_amount"] = amount;
            else
                res["clicked"] = clicks - placed;
            return reason(reason::SNIPED_FULL);
        }
        // The next round reads a page that shows this bid: one read before it would still show
        // the minimum just bid, and bidding it again would only be refused, or counted twice.
        page.keep(page_after_bid(price_now, answer, 8.0));
    }
    if (unconfirmed.pending && shows_effect(page.read_state(), unconfirmed.price_before))
        count_bid(unconfirmed.in_window);
    reason(reason::MAXBIDS);
}

Json _do_sting_body(PaneCore& c, WebWin& w, const PaneCommand& cmd) {
    Json res = sting_result();
    try {
        StingRun run{c, w, cmd, res, Burst(c, w, cmd.aid), cmd.amount, std::nullopt, mono_now()};
        // The mark the main process already knows counts before the page shows one.
        run.apply_tax(cmd.tax);
        std::optional<ItemState> st = first_reading(c, w, cmd.aid, 5.0);
        if (!st) {
            if (!w.loaded()) {
                res["reason"] = reason::ENGINE_DEAD;
                return res;
            }
            st = run.page.read_state();
            if (st->wrong_page) {
                res["why"] = "wrong_page";
                res["reason"] = reason::CONTINUE;
                return res;
            }
        }
        res["price"] = st->price;
        res["end"] = st->end.toStdString();
        res["highest"] = st->highest;
        res["ended"] = st->ended;
        res["auto_ext"] = opt_bool(st->auto_ext);
        res["seller"] = st->seller.toStdString();
        res["tax"] = st->tax.toStdString();
        run.auto_ext = st->auto_ext;
        run.apply_tax(st->tax);
        if (st->rejected && !st->ended) {
            res["reason"] = reason::REJECTED;
            return res;
        }
        if (st->auto_ext == false)
            run.full_budget_shot(*st);
        else
            run.rounds();
        if (!w.loaded()) {
            res["stale"] = true;
        } else if (ItemState last = run.page.read_state(); !last.wrong_page) {
            run.take_state(last);
        }
    } catch (const std::exception& e) {
        res["reason"] = (QString(reason::ERR) + QString::fromUtf8(e.what())).toStdString();
    }
    return res;
}

// Holds _frontlock for a bid job; runs anyway when it is not free within the wait, and
// releases it only if it got it.
class FrontLock {
public:
    FrontLock(PaneCore& c, double wait_s) : c_(c) {
        got_ = c_.frontlock.try_lock_for(std::chrono::duration<double>(wait_s));
    }
    ~FrontLock() {
        if (got_) c_.frontlock.unlock();
    }

private:
    PaneCore& c_;
    bool got_ = false;
};

}  // namespace

bool url_shows_item(const QString& url, const QString& aid) {
    if (aid.isEmpty()) return false;
    const QString needle = "/jp/auction/" + aid;
    for (int at = url.indexOf(needle); at >= 0; at = url.indexOf(needle, at + 1)) {
        int next = at + int(needle.size());
        if (next >= url.size() || !url.at(next).isLetterOrNumber()) return true;
    }
    return false;
}

Json bid_open_args(const QStringList& extra_labels, const QString& aid) {
    Json allow = Json::array();
    for (const QString& l : bid_button_labels(BidButtonUse::OpensBidForm)) allow.push_back(to_json(l));
    for (const QString& l : extra_labels) allow.push_back(to_json(l));
    Json deny = Json::array();
    for (const char* d : CANCEL_WORDS) deny.push_back(d);
    for (const char* d : HELP_LINK_WORDS) deny.push_back(d);
    Json a = Json::object();
    a["allow"] = allow;
    a["deny"] = deny;
    if (!aid.isEmpty()) a["aid"] = aid.toStdString();
    return a;
}

int64_t _bid_step(int64_t price) {
    for (const StepBand& b : BID_STEPS)
        if (price < b.below) return b.step;
    return BID_STEPS[std::size(BID_STEPS) - 1].step;
}

double extension_window_s() {
    return endpoints().extension_window_s;
}

int64_t _effective_budget(int64_t budget, const QString& tax) {
    if (tax == QStringLiteral("込") || tax == QStringLiteral("別")) return budget * 10 / 11;
    return budget;
}

void _do_sting(PaneCore& c, const PaneCommand& cmd) {
    if (!c.front) return;
    if (!c.begin_sting(cmd.aid)) {
        // A burst for this item is still running: the scheduler simply fires again.
        Json res = sting_result();
        res["reason"] = reason::CONTINUE;
        write_bid_out(c, cmd.token, QString::fromUtf8(dump_compact(res)));
        return;
    }
    Json res;
    {
        FrontLock lock(c, 25.0);
        res = _do_sting_body(c, *c.front, cmd);
    }
    c.end_sting(cmd.aid);
    write_bid_out(c, cmd.token, QString::fromUtf8(dump_compact(res)));
}

void _do_bid(PaneCore& c, const PaneCommand& cmd) {
    if (!c.front) return;
    WebWin& w = *c.front;
    QString status;
    {
        FrontLock lock(c, 25.0);
        try {
            if (cmd.amount <= 0) throw std::runtime_error("amount must be above 0");
            Burst page(c, w, cmd.aid);
            _load(c, w, item_url(cmd.aid));
            nap(c, 6.0);
            QString open = page.open_form();
            nap(c, 2.0);
            QString filled = page.fill(cmd.amount);
            status = "open=" + spell(open) + " fill=" + spell(filled);
            if (filled == "confirmed" && cmd.confirm) {
                nap(c, 2.5);
                status += " final=" + spell(page.submit_once());
                nap(c, 3.0);
                QString result = run(c, w, "bid_result", Json::object(), "_bid_result");
                status += " result=" + (result.isEmpty() ? QStringLiteral("unknown") : result);
            }
        } catch (const std::exception& e) {
            status = QString(reason::ERR) + QString::fromUtf8(e.what());
        }
    }
    write_bid_out(c, cmd.token, status);
}

void _do_endcheck(PaneCore& c, const QString& token, const QString& aid) {
    if (!c.front) return;
    WebWin& w = *c.front;
    Json res = Json::object();
    res["kind"] = "endcheck";
    res["bids"] = 0;
    res["price"] = 0;
    res["end"] = "";
    res["highest"] = false;
    res["ended"] = false;
    res["won"] = nullptr;
    res["reason"] = "";
    {
        FrontLock lock(c, 60.0);
        try {
            std::optional<ItemState> st = first_reading(c, w, aid, 12.0, true);
            if (!st) {
                ItemState again = _read_state(w, aid);
                if (!again.wrong_page) st = again;
            }
            if (st) {
                _update_readable(res, *st);
                res["reason"] = st->ended ? reason::ENDED : reason::OPEN;
            } else {
                // Another listing's page: nothing seen of this one, so it is looked at again.
                res["why"] = "wrong_page";
                res["reason"] = reason::OPEN;
            }
        } catch (const std::exception& e) {
            res["reason"] = (QString(reason::ERR) + QString::fromUtf8(e.what())).toStdString();
        }
    }
    write_bid_out(c, token, QString::fromUtf8(dump_compact(res)));
}

}  // namespace tamarisk::pane
