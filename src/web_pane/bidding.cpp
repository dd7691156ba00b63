// Bidding in the front window: the burst (sting:), the plain bid (bid:) and the end check
// (endcheck:). Every page step is a fixed script; amounts reach the page only as JSON values.
// The job never bids an amount it could not read, above the effective budget, on another
// item's page, or after the user became the highest bidder or the auction ended.
#include <QRegularExpression>
#include <chrono>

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

// The burst's runtime: the page steps of one auction on the front window.
class Burst {
public:
    Burst(PaneCore& c, WebWin& w, const QString& aid) : c_(c), w_(w), aid_(aid) {}

    bool on_item_page() {
        WebResult u = w_.url(5.0);
        return u.ok && url_shows_item(u.text(), aid_);
    }

    void reload_item(double wait_s) {
        _load(c_, w_, item_url(aid_));
        if (wait_ready(c_, w_, wait_s, 0.2)) nap(c_, 0.5);
    }

    QStringList rej_scan() {
        QString t = run(c_, w_, "rejscan", Json::object(), "_rej_scan");
        QStringList out;
        if (auto v = parse_json(t.toUtf8()); v && v->is_array())
            for (const Json& e : *v) out << json_qstr(e);
        return out;
    }

    QString rej_new(const QStringList& before) {
        for (const QString& s : rej_scan())
            if (!s.isEmpty() && !before.contains(s)) return cut_chars(s, 120);
        return {};
    }

    QString open_form() { return run(c_, w_, "bid_open", bid_open_args(c_.bid_words, aid_), "_bid_open"); }

    int64_t read_min() {
        QString t = run(c_, w_, "minread", Json::object(), "_minread").trimmed();
        auto v = parse_int64(t);
        return v && *v > 0 ? std::min(*v, PANE_MAX_YEN) : 0;
    }

    // (answer of the opening step, next minimum or 0).
    std::pair<QString, int64_t> open_and_read_min() {
        QString open = open_form();
        if (open.isEmpty() || open.startsWith("js_err") || open == "no_bid_btn") {
            // The page is broken or stale: load it once more.
            _load(c_, w_, item_url(aid_));
            if (wait_ready(c_, w_, 6.0, 0.3)) nap(c_, 0.5);
            open = open_form();
        }
        const double start = mono_now();
        double next_press = start + 1.0;
        int presses = 0;
        while (mono_now() - start < 6.0) {
            if (int64_t m = read_min()) return {open, m};
            if (presses < 3 && mono_now() >= next_press) {
                QString again = open_form();
                if (!again.isEmpty()) open = again;
                ++presses;
                next_press = mono_now() + 1.5;
            }
            if (!nap(c_, 0.5)) break;
        }
        QString scan = run(c_, w_, "btnscan", Json::object(), "_btnscan");
        return {spell(open) + "|見えたボタン:" + cut_chars(scan, 90), 0};
    }

    QString fill(int64_t amount) {
        Json a = Json::object();
        a["amount"] = QString::number(amount).toStdString();
        a["aid"] = aid_.toStdString();
        return run(c_, w_, "bid_fill", a, "_bid_fill");
    }

    QString submit_once() {
        Json a = Json::object();
        a["aid"] = aid_.toStdString();
        return run(c_, w_, "bid_final", a, "_bid_final");
    }

    // Up to 8 tries 0.4 s apart until the final button was pressed.
    QString submit() {
        QString ans;
        for (int i = 0; i < 8; ++i) {
            ans = submit_once();
            if (ans == "submitted" || ans == "wrong_page") break;
            if (!nap(c_, 0.4)) break;
        }
        return ans;
    }

private:
    PaneCore& c_;
    WebWin& w_;
    QString aid_;
};

// Loads the item page and reads its state once the window shows this very item and the page
// says something (a price, an end time or the end); nullopt after 12 looks.
std::optional<ItemState> first_reading(PaneCore& c, WebWin& w, const QString& aid, double ready_wait_s) {
    _load(c, w, item_url(aid));
    wait_ready(c, w, ready_wait_s, 0.2);
    for (int i = 0; i < 12; ++i) {
        if (!w.loaded()) {
            nap(c, 0.5);
            continue;
        }
        WebResult u = w.url(5.0);
        if (u.ok && url_shows_item(u.text(), aid)) {
            ItemState s = _read_state(w);
            if (s.price != 0 || !s.end.isEmpty() || s.ended) return s;
        }
        nap(c, 0.5);
    }
    return std::nullopt;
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

    void reason(const QString& r) { res["reason"] = r.toStdString(); }
    bool has_reason() const { return !res["reason"].get<std::string>().empty(); }

    // A tax mark that becomes known lowers the effective budget, never raises it.
    void apply_tax(const QString& tax) {
        int64_t e = _effective_budget(cmd.amount, tax);
        if (e < eff) eff = e;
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

    void full_budget_shot(const ItemState& first);
    void rounds();
};

void StingRun::full_budget_shot(const ItemState& first) {
    if (first.ended) return reason(reason::ENDED);
    if (first.highest) return reason(reason::ALREADY_HIGHEST);
    const QStringList before = page.rej_scan();
    auto [open, mn] = page.open_and_read_min();
    res["min"] = mn;
    res["open"] = open.isEmpty() ? Json(nullptr) : Json(open.toStdString());
    if (mn == 0) return reason(new_refusal(before) ? reason::REJECTED : reason::NO_MIN);
    if (mn > eff) return reason(reason::OVER_BUDGET);
    QString filled = page.fill(eff);
    nap(c, 0.5);
    if (!cmd.confirm) return reason(reason::CONFIRM_ONLY);
    if (filled != "confirmed") return reason(QString(reason::CONFIRM_FAIL) + spell(filled));
    QString ans = page.submit();
    nap(c, 1.0);
    if (new_refusal(before)) {
        page.reload_item(6.0);
        ItemState after = _read_state(w);
        if (after.price != 0 && after.price == first.price && !after.highest) return reason(reason::REJECTED);
    }
    if (ans != "submitted") return reason(QString(reason::FINAL_FAIL) + spell(ans));
    res["bids"] = 1;
    res["last_amount"] = eff;
    reason(reason::SNIPED_FULL);
}

void StingRun::rounds() {
    const double started = mono_now();
    bool first_read = true;
    QString first_end;  // the end time as the first round read it
    QString start_end;
    int placed = 0;
    bool revived = false;
    bool extended = cmd.ext_known;
    bool full_shot = false;
    bool refused_after_bid = false;
    int64_t price_first = 0;
    QStringList before;
    const int max_rounds = std::max(1, cmd.maxbids);
    auto wrong_page = [&] {
        res["why"] = "wrong_page";
        reason(reason::CONTINUE);
    };
    for (int round = 0; round < max_rounds; ++round) {
        if (!w.loaded()) {
            if (!revived) {
                revived = true;
                _load(c, w, item_url(cmd.aid));
                if (wait_ready(c, w, 6.0, 0.2)) {
                    nap(c, 0.5);
                    continue;
                }
            }
            return reason(reason::ENGINE_DEAD);
        }
        // A navigation may have replaced the page: another listing's end or price is no fact here.
        if (!page.on_item_page()) return wrong_page();
        const ItemState st = _read_state(w);
        take_state(st);
        if (first_read) {
            first_read = false;
            first_end = st.end;
            start_end = st.end;
        }
        if (st.ended) return reason(reason::ENDED);
        if (placed > 0 && !st.end.isEmpty() && st.end != start_end) {
            extended = true;
            res["extended"] = true;
            start_end = st.end;
        }
        if (st.highest) return reason(reason::ALREADY_HIGHEST);
        if (st.rejected) return reason(reason::REJECTED);
        const int64_t price_now = st.price != 0 ? st.price : jint(res, "price");
        if (placed > 0 && refused_after_bid && price_now == price_first) {
            res["clicked"] = placed;
            res["bids"] = 0;
            return reason(reason::REJECTED);
        }
        if (placed > 0 && mono_now() - started > STING_BURST_SEC) return reason(reason::CONTINUE);
        if (placed >= 2 && !extended && !first_end.isEmpty() && (st.end.isEmpty() || st.end == start_end)) {
            const bool moved = price_now != price_first;
            if (!auto_ext && moved) {
                full_shot = true;
            } else {
                if (!moved && !st.highest) {
                    res["no_effect"] = true;
                    res["clicked"] = placed;
                    res["bids"] = 0;
                }
                return reason(reason::NO_EXTEND);
            }
        }
        if (placed == 0) {
            before = page.rej_scan();
            price_first = price_now;
        }
        auto [open, mn] = page.open_and_read_min();
        res["min"] = mn;
        res["open"] = open.isEmpty() ? Json(nullptr) : Json(open.toStdString());
        if (mn == 0) {
            if (new_refusal(before)) return reason(reason::REJECTED);
            return reason(extended ? reason::CONTINUE : reason::NO_MIN);
        }
        if (mn > eff) return reason(reason::OVER_BUDGET);
        int64_t amount = (full_shot || mn + 2 * _bid_step(mn) > eff) ? eff : mn;
        amount = std::min(amount, eff);
        if (!page.on_item_page()) return wrong_page();
        QString filled = page.fill(amount);
        nap(c, 0.5);
        if (filled == "wrong_page") return wrong_page();
        if (!cmd.confirm) return reason(reason::CONFIRM_ONLY);
        if (filled != "confirmed")
            return reason(extended ? QString(reason::CONTINUE)
                                   : QString(reason::CONFIRM_FAIL) + spell(filled));
        if (!page.on_item_page()) return wrong_page();
        QString ans = page.submit();
        nap(c, 1.0);
        if (new_refusal(before)) refused_after_bid = true;
        if (ans == "wrong_page") return wrong_page();
        if (ans != "submitted") return reason(QString(reason::FINAL_FAIL) + spell(ans));
        ++placed;
        res["bids"] = placed;
        if (full_shot) {
            res["last_amount"] = amount;
            return reason(reason::SNIPED_FULL);
        }
        page.reload_item(8.0);
    }
    reason(reason::MAXBIDS);
}

Json _do_sting_body(PaneCore& c, WebWin& w, const PaneCommand& cmd) {
    Json res = sting_result();
    try {
        StingRun run{c, w, cmd, res, Burst(c, w, cmd.aid), cmd.amount, std::nullopt};
        std::optional<ItemState> st = first_reading(c, w, cmd.aid, 5.0);
        if (!st) {
            if (!w.loaded()) {
                res["reason"] = reason::ENGINE_DEAD;
                return res;
            }
            if (!run.page.on_item_page()) {
                res["why"] = "wrong_page";
                res["reason"] = reason::CONTINUE;
                return res;
            }
            st = _read_state(w);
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
        if (!w.loaded())
            res["stale"] = true;
        else if (run.page.on_item_page())
            run.take_state(_read_state(w));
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
            std::optional<ItemState> st = first_reading(c, w, aid, 12.0);
            if (!st && Burst(c, w, aid).on_item_page()) st = _read_state(w);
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
