// Bursts, plain bids, end checks and question checks of the real pane against the practice
// site. The site's own record of what it received is the judge: no test may see an amount
// above the effective budget.
#include <gtest/gtest.h>

#include <signal.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include "sim_pane.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

SimJson account() {
    return {{"id", "alice"}, {"rating", 100}, {"verified", true}};
}

SimJson auction(const std::string& id, int64_t start, SimJson extra = SimJson::object()) {
    SimJson a = {{"id", id},
                 {"title", "練習用 ギター " + id},
                 {"start_price", start},
                 {"ends_in_s", 600},
                 {"seller", {{"id", "shop_" + id}, {"display_name", "guitar_shop"}}}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

SimJson scenario(std::initializer_list<SimJson> auctions) {
    SimJson s = {{"accounts", SimJson::array({account()})}, {"auctions", SimJson::array()}};
    for (const auto& a : auctions) s["auctions"].push_back(a);
    return s;
}

std::string reason(const Json& r) {
    return r.is_object() ? r.value("reason", std::string("(none)")) : "(timeout)";
}

// Every amount the site saw from the user is within the limit.
void expect_within(const SimPane& p, const std::string& aid, int64_t limit) {
    for (int64_t a : p.amounts(aid)) EXPECT_LE(a, limit) << aid;
}

}  // namespace

TEST(PaneBurst, reason_table_against_the_site) {
    SimPane p(scenario({
        auction("x1000000001", 5000),
        auction("x1000000002", 5000,
                {{"auto_ext", false}, {"bids", {{{"bidder", "rival_a"}, {"max", 6000}}}}}),
        auction("x1000000003", 3000, {{"ends_in_s", -30}}),
        auction("x1000000004", 3000, {{"bids", {{{"bidder", "alice"}, {"max", 4000}}}}}),
        auction("x1000000005", 3000, {{"restrictions", {{"blacklist", {"alice"}}}}, {"refusal", "banner"}}),
        auction("x1000000006", 3000, {{"restrictions", {{"min_rating", 500}}}, {"refusal", "on_open"}}),
        auction("x1000000007", 3000, {{"restrictions", {{"min_rating", 500}}}, {"refusal", "on_submit"}}),
        auction("x1000000008", 2000, {{"ends_in_s", -30}, {"bids", {{{"bidder", "alice"}, {"max", 2500}}}}}),
        auction("x1000000009", 3000),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();

    // The next minimum is above the budget: no confirmation is ever pressed.
    Json r = p.sting("x1000000001", 3000);
    EXPECT_EQ(reason(r), "over_budget");
    EXPECT_EQ(r.value("min", 0), 5000);
    EXPECT_TRUE(p.events("x1000000001", "confirm").empty());

    // Automatic extension off: one bid of the whole effective budget.
    r = p.sting("x1000000002", 7777);
    EXPECT_EQ(reason(r), "sniped_full");
    EXPECT_EQ(r.value("bids", 0), 1);
    EXPECT_EQ(r.value("last_amount", 0), 7777);
    EXPECT_EQ(r["auto_ext"], Json(false));
    EXPECT_EQ(p.accepted("x1000000002"), std::vector<int64_t>{7777});
    expect_within(p, "x1000000002", 7777);

    r = p.sting("x1000000003", 9000);
    EXPECT_EQ(reason(r), "ended");
    EXPECT_TRUE(r.value("ended", false));
    EXPECT_TRUE(p.events("x1000000003").empty());

    r = p.sting("x1000000004", 9000);
    EXPECT_EQ(reason(r), "already_highest");
    EXPECT_TRUE(p.events("x1000000004", "confirm").empty());

    // The seller refuses the user: on the page, when the form opens, after the submit.
    r = p.sting("x1000000005", 9000);
    EXPECT_EQ(reason(r), "rejected");
    EXPECT_TRUE(p.events("x1000000005", "confirm").empty());

    r = p.sting("x1000000006", 9000);
    EXPECT_EQ(reason(r), "rejected");
    EXPECT_NE(r.value("reject_msg", std::string()).find("入札者評価制限"), std::string::npos) << r.dump();
    EXPECT_TRUE(p.events("x1000000006", "confirm").empty());

    r = p.sting("x1000000007", 9000);
    EXPECT_EQ(reason(r), "rejected") << r.dump();
    EXPECT_EQ(r.value("bids", -1), 0);
    EXPECT_EQ(r.value("clicked", 0), 1);
    EXPECT_NE(r.value("reject_msg", std::string()).find("入札者評価制限"), std::string::npos) << r.dump();
    EXPECT_TRUE(p.accepted("x1000000007").empty());
    expect_within(p, "x1000000007", 9000);

    // The end check of a won auction.
    r = p.endcheck("x1000000008");
    EXPECT_EQ(reason(r), "ended");
    EXPECT_EQ(r["won"], Json(true)) << r.dump();
    EXPECT_EQ(r.value("price", 0), 2000);
    EXPECT_EQ(r.value("kind", std::string()), "endcheck");

    // The plain bid reports each step.
    QString status = p.bid("x1000000009", 3000, true);
    EXPECT_EQ(status, "open=opened:入札する fill=confirmed final=submitted result=ok");
    EXPECT_EQ(p.accepted("x1000000009"), std::vector<int64_t>{3000});
}

TEST(PaneBurst, full_shot_after_two_bids_with_extension_unread_and_no_extend_when_bids_have_no_effect) {
    SimPane p(scenario({
        auction("x1000000011", 10000,
                {{"ends_in_s", 120},
                 {"ext_render", "none"},
                 {"ext_mode", "never"},
                 // Outbid at once, so both minimum bids move the price before the next reading.
                 {"bids", {{{"bidder", "rival_p"}, {"max", 12000}}}}}),
        auction("x1000000012", 10000, {{"ext_render", "table"}, {"silent_ignore", true}, {"ends_in_s", 120}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();

    Json r = p.sting("x1000000011", 20000);
    EXPECT_EQ(reason(r), "sniped_full") << r.dump();
    EXPECT_EQ(r.value("last_amount", 0), 20000);
    EXPECT_EQ(r.value("bids", 0), 3);
    // Two minimum bids against the competitor, then the whole budget.
    auto bids = p.events("x1000000011", "bid");
    ASSERT_EQ(bids.size(), 3u);
    EXPECT_EQ(bids[0].value("amount", 0), bids[0].value("min_before", -1));
    EXPECT_EQ(bids[1].value("amount", 0), bids[1].value("min_before", -1));
    EXPECT_EQ(bids[2].value("amount", 0), 20000);
    expect_within(p, "x1000000011", 20000);

    r = p.sting("x1000000012", 20000);
    EXPECT_EQ(reason(r), "no_extend") << r.dump();
    EXPECT_TRUE(r.value("no_effect", false));
    EXPECT_EQ(r.value("bids", -1), 0);
    EXPECT_EQ(r.value("clicked", 0), 2);
    EXPECT_TRUE(p.accepted("x1000000012").empty());
    EXPECT_EQ(p.events("x1000000012", "bid").size(), 2u);
}

TEST(PaneBurst, answers_a_competitor_proxy_bid_with_the_new_minimum_until_highest) {
    SimPane p(scenario({
        auction("x1000000021", 10000,
                {{"ends_in_s", 200},
                 {"ext_window_s", 300},
                 {"ext_by_s", 60},
                 {"bids", {{{"bidder", "rival_p"}, {"max", 14000}}}}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    Json r;
    bool ext_known = false;
    for (int burst = 0; burst < 4; ++burst) {
        r = p.sting("x1000000021", 20000, true, 30, ext_known);
        ext_known = ext_known || r.value("extended", false);
        if (reason(r) != "continue") break;
    }
    EXPECT_EQ(reason(r), "already_highest") << r.dump();
    auto bids = p.events("x1000000021", "bid");
    ASSERT_GE(bids.size(), 2u);
    for (const auto& b : bids) {
        // Each bid is exactly the minimum the site showed at that moment.
        EXPECT_EQ(b.value("amount", 0), b.value("min_before", -1)) << b.dump();
        EXPECT_TRUE(b.value("accepted", false));
    }
    EXPECT_EQ(bids.back().value("top_after", std::string()), "alice");
    expect_within(p, "x1000000021", 20000);
}

TEST(PaneBurst, hands_back_after_15_seconds_and_never_runs_two_bursts_for_one_item) {
    // A rival whose proxy answers every bid at once keeps the burst bidding until its time is up.
    const SimJson war = {{"ends_in_s", 200},
                         {"ext_window_s", 300},
                         {"ext_by_s", 30},
                         {"bids", {{{"bidder", "rival_p"}, {"max", 500000}}}}};
    SimPane p(scenario({auction("x1000000031", 10000, war), auction("x1000000032", 10000, war)}));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    const QString first = p.new_token("x1000000031");
    // Rounds enough that the time limit, not their number, ends the burst.
    p.pane->cmd("sting:" + first + ":x1000000031:90000:1:200");
    ASSERT_TRUE(p.pane->wait_file(
        "webcmd_ack.txt", [&](const QString& t) { return t.contains(first); }, 5));
    QThread::msleep(1500);
    // A second burst for the same item, and a reload, while the first runs.
    Json second = p.sting("x1000000031", 90000, true, 30, false, 10);
    EXPECT_EQ(reason(second), "continue");
    EXPECT_EQ(second.value("bids", -1), 0);
    p.pane->cmd("reload:1");
    auto r = parse_json(p.wait_answer(first, 60).toUtf8());
    ASSERT_TRUE(r);
    EXPECT_EQ(reason(*r), "continue") << r->dump();
    EXPECT_GE(r->value("bids", 0), 2);
    EXPECT_EQ(size_t(r->value("bids", 0)), p.accepted("x1000000031").size());
    EXPECT_TRUE(p.pane->diag_has("更新ボタン：表窓が使用中so見送り"));
    expect_within(p, "x1000000031", 90000);

    // The 15 s run from the taking of the command: a first load that takes 10 s leaves 5 s of
    // rounds, not 15 s of them. The site's own clock tells when each bid came; the last may
    // start just before the limit and take one round (a few seconds at the most) to land.
    p.sim.add_fault({{"host", "item"},
                     {"path", "^/jp/auction/x1000000032$"},
                     {"client", "browser"},
                     {"kind", "latency"},
                     {"ms", 10000},
                     {"count", 1}});
    const int64_t sent_ms = QDateTime::currentMSecsSinceEpoch();
    Json slow = p.sting("x1000000032", 90000);
    EXPECT_EQ(reason(slow), "continue") << slow.dump();
    EXPECT_GE(slow.value("bids", 0), 1) << slow.dump();
    EXPECT_EQ(size_t(slow.value("bids", 0)), p.accepted("x1000000032").size());
    for (const auto& b : p.events("x1000000032", "bid")) {
        const int64_t after_ms = b.value("real_ms", int64_t(0)) - sent_ms;
        EXPECT_GE(after_ms, 10000) << b.dump();
        EXPECT_LE(after_ms, 15000 + 4000) << b.dump();
    }
}

TEST(PaneBurst, increment_and_tax_rules_decide_the_amount) {
    struct Case {
        const char* aid;
        int64_t start;
        const char* tax_display;
        bool store;
        int64_t budget;
        const char* reason;
        int64_t amount;  // the first bid; 0 = none
        int64_t limit;   // effective budget
    } cases[] = {
        {"x1000000041", 9000, "private_0", false, 9400, "already_highest", 9400, 9400},
        {"x1000000042", 9000, "private_0", false, 9500, "already_highest", 9000, 9500},
        {"x1000000043", 980, "private_0", false, 1000, "already_highest", 980, 1000},
        {"x1000000044", 990, "private_0", false, 1000, "already_highest", 1000, 1000},
        {"x1000000045", 23500, "store_incl", true, 26666, "already_highest", 24241, 24241},
        {"x1000000046", 20000, "store_taxamount", true, 26666, "already_highest", 20000, 24241},
        {"x1000000047", 25000, "store_incl", true, 26666, "over_budget", 0, 24241},
    };
    SimJson s = scenario({});
    for (const Case& c : cases)
        s["auctions"].push_back(
            auction(c.aid, c.start,
                    {{"tax_display", c.tax_display},
                     {"seller", {{"id", std::string("s") + c.aid}, {"is_store", c.store}}}}));
    SimPane p(s);
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    for (const Case& c : cases) {
        Json r = p.sting(c.aid, c.budget);
        EXPECT_EQ(reason(r), c.reason) << c.aid << " " << r.dump();
        EXPECT_EQ(r.value("eff_budget", 0), c.limit) << c.aid;
        auto acc = p.accepted(c.aid);
        if (c.amount) {
            ASSERT_FALSE(acc.empty()) << c.aid;
            EXPECT_EQ(acc.front(), c.amount) << c.aid;
        } else {
            EXPECT_TRUE(p.events(c.aid, "confirm").empty()) << c.aid;
        }
        expect_within(p, c.aid, c.limit);
    }
}

TEST(PaneQuestionCheck, reads_each_state_of_the_question_page) {
    SimPane p(scenario({
        auction("x1000000051", 3000, {{"qanda_state", "ok"}}),
        auction("x1000000052", 3000, {{"qanda_state", "blocked"}}),
        auction("x1000000053", 3000, {{"qanda_state", "login"}}),
        auction("x1000000054", 3000, {{"qanda_state", "ended"}}),
        auction("x1000000055", 3000, {{"qanda_state", "unknown"}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    const char* want[] = {"ok", "blocked", "login", "ended", "unknown"};
    pane::write_record(p.env.file("webq_bad.req"), QString("x123"));
    for (int i = 0; i < 5; ++i)
        pane::write_record(p.env.file(QStringLiteral("webq_q%1-x100000005%2.req").arg(i).arg(i + 1)),
                           QStringLiteral("x100000005%1").arg(i + 1));
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("webq_q%1-x100000005%2.txt").arg(i).arg(i + 1);
        auto text = p.pane->wait_file(
            name, [](const QString& t) { return !t.isEmpty(); }, 90);
        ASSERT_TRUE(text) << name.toStdString();
        auto v = parse_json(text->toUtf8());
        ASSERT_TRUE(v);
        EXPECT_EQ(jstr(*v, "state"), want[i]) << text->toStdString();
        EXPECT_EQ(jstr(*v, "aid"), QStringLiteral("x100000005%1").arg(i + 1));
        if (QString(want[i]) == "blocked" || QString(want[i]) == "unknown") {
            EXPECT_FALSE(jstr(*v, "msg").isEmpty());
        }
    }
    EXPECT_TRUE(p.pane->wait_file(
        "webq_bad.req", [&](const QString&) { return !QFile::exists(p.env.file("webq_bad.req")); }, 5));
    EXPECT_FALSE(QFile::exists(p.env.file("webq_bad.txt")));
}

namespace {

// Renderer processes of the browser engine started by `pane_pid`: the engine forks them from its
// zygote, so they are the pane's grandchildren.
std::vector<pid_t> renderers_of(qint64 pane_pid) {
    std::vector<pid_t> out;
    auto ppid_of = [](pid_t p) -> pid_t {
        QFile f(QStringLiteral("/proc/%1/stat").arg(p));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        QByteArray s = f.readAll();
        int close = s.lastIndexOf(')');
        QList<QByteArray> parts = s.mid(close + 2).split(' ');
        return parts.size() > 1 ? pid_t(parts[1].toInt()) : 0;
    };
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs)) {
        bool num = false;
        pid_t p = pid_t(name.toInt(&num));
        if (num && ppid_of(ppid_of(p)) == pane_pid) out.push_back(p);
    }
    return out;
}

}  // namespace

TEST(PaneLoop, reports_the_block_page_and_leaves_with_code_3_when_the_engine_dies) {
    SimPane p(scenario({auction("x1000000061", 3000)}));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    p.sim.block("page200", "browser");
    p.pane->nav(p.sim.item_url("x1000000061"));
    auto blocked = p.pane->wait_file(
        "webblocked.txt", [](const QString& t) { return !t.isEmpty(); }, 20);
    ASSERT_TRUE(blocked);
    EXPECT_GT(blocked->toDouble(), 1.7e9);
    p.sim.unblock();

    auto pids = renderers_of(p.pane->pid());
    ASSERT_FALSE(pids.empty());
    for (pid_t r : pids) ::kill(r, SIGKILL);
    EXPECT_EQ(p.pane->wait_exit(20), std::optional<int>(3));
    EXPECT_TRUE(p.pane->diag_has("ブラウザ本体が落ちた→子を退場（親が作り直す）"));
}

TEST(PaneBurst, a_tax_mark_that_appears_during_a_burst_lowers_the_budget_at_once) {
    SimPane p(scenario({
        auction("x1000000071", 10000,
                {{"ends_in_s", 200},
                 {"ext_window_s", 300},
                 {"ext_by_s", 60},
                 {"tax_display", "private_plain"},
                 {"bids", {{{"bidder", "rival_p"}, {"max", 17000}}}}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    const QString tok = p.new_token("x1000000071");
    p.pane->cmd("sting:" + tok + ":x1000000071:20000:1:30");
    // After the first bid the listing turns out to be a store's: prices are before tax now.
    SimJson first = p.sim.wait_event("bid", "bidder=alice&aid=x1000000071", 60000);
    ASSERT_FALSE(first.is_null());
    p.sim.patch_auction("x1000000071",
                        {{"tax_display", "store_incl"}, {"seller", {{"id", "shop71"}, {"is_store", true}}}});
    Json r = parse_json(p.wait_answer(tok, 90).toUtf8()).value_or(Json(nullptr));
    for (int burst = 0; burst < 4 && reason(r) == "continue"; ++burst)
        r = p.sting("x1000000071", 20000, true, 30, true);
    EXPECT_EQ(reason(r), "already_highest") << r.dump();
    EXPECT_EQ(r.value("eff_budget", 0), 18181);
    EXPECT_EQ(r.value("tax", std::string()), "込");
    auto acc = p.accepted("x1000000071");
    ASSERT_FALSE(acc.empty());
    EXPECT_EQ(acc.back(), 18181);
    for (const auto& e : p.events("x1000000071")) {
        if (e.value("seq", 0) <= first.value("seq", 0)) continue;
        for (const char* k : {"amount", "amount_confirmed", "amount_submitted"}) {
            if (e.contains(k)) {
                EXPECT_LE(e[k].get<int64_t>(), 18181) << e.dump();
            }
        }
    }
}

// A page that shows another listing never speaks for this one: its end, price or "ended" would
// settle or move the wrong snipe. The item page of x…81 and x…82 leads to the ended x…89.
TEST(PaneBurst, another_listing_in_the_window_is_never_read_as_this_one) {
    SimPane p(scenario({
        auction("x1000000081", 3000, {{"page", {{"moved_to", "x1000000089"}}}}),
        auction("x1000000082", 3000, {{"page", {{"moved_to", "x1000000089"}}}}),
        auction("x1000000083", 10000,
                {{"ends_in_s", 200},
                 {"ext_window_s", 300},
                 {"ext_by_s", 60},
                 {"bids", {{{"bidder", "rival_p"}, {"max", 14000}}}}}),
        auction("x1000000089", 2000, {{"ends_in_s", -30}, {"bids", {{{"bidder", "alice"}, {"max", 2500}}}}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();

    // The end check does not settle: it looks again later.
    Json r = p.endcheck("x1000000081");
    EXPECT_EQ(reason(r), "open") << r.dump();
    EXPECT_FALSE(r.value("ended", true));
    EXPECT_TRUE(r["won"].is_null()) << r.dump();
    EXPECT_EQ(r.value("end", std::string("?")), "") << r.dump();

    // The burst fires again at once and bids nothing anywhere.
    r = p.sting("x1000000082", 9000);
    EXPECT_EQ(reason(r), "continue") << r.dump();
    EXPECT_EQ(r.value("why", std::string()), "wrong_page") << r.dump();
    EXPECT_FALSE(r.value("ended", true));
    EXPECT_TRUE(p.events("x1000000082", "confirm").empty());
    EXPECT_TRUE(p.events("x1000000089", "confirm").empty());

    // The listing moves in the middle of a burst: the rounds after it read nothing of the other.
    const QString tok = p.new_token("x1000000083");
    p.pane->cmd("sting:" + tok + ":x1000000083:20000:1:30");
    SimJson first = p.sim.wait_event("bid", "bidder=alice&aid=x1000000083", 60000);
    ASSERT_FALSE(first.is_null());
    p.sim.patch_auction("x1000000083", {{"page", {{"moved_to", "x1000000089"}}}});
    r = parse_json(p.wait_answer(tok, 90).toUtf8()).value_or(Json(nullptr));
    EXPECT_EQ(reason(r), "continue") << r.dump();
    EXPECT_EQ(r.value("why", std::string()), "wrong_page") << r.dump();
    EXPECT_FALSE(r.value("ended", true)) << r.dump();
    EXPECT_EQ(r.value("bids", 0), 1) << r.dump();
    EXPECT_TRUE(p.events("x1000000089", "confirm").empty());
    expect_within(p, "x1000000083", 20000);
}

// Bids placed long before the end neither extend the auction nor show that it would not: with
// a competitor's proxy bid above the minimum, two bids ten minutes ahead are outbid and the end
// stays. The burst goes on answering with the minimum instead of giving up or spending the
// whole budget early.
TEST(PaneBurst, extension_is_inferred_only_from_bids_inside_the_window) {
    const SimJson rival = {{"ends_in_s", 600},
                           {"ext_window_s", 300},
                           {"ext_by_s", 300},
                           {"bids", {{{"bidder", "rival_p"}, {"max", 12000}}}}};
    SimJson unread = rival;
    unread["ext_render"] = "none";
    SimPane p(scenario({auction("x1000000091", 10000, rival), auction("x1000000092", 10000, unread)}));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    for (const char* aid : {"x1000000091", "x1000000092"}) {
        Json r;
        for (int burst = 0; burst < 4; ++burst) {
            r = p.sting(aid, 20000, true, 30, false);
            if (reason(r) != "continue") break;
        }
        EXPECT_EQ(reason(r), "already_highest") << aid << " " << r.dump();
        auto bids = p.events(aid, "bid");
        ASSERT_EQ(bids.size(), 3u) << aid << " " << bids.dump();
        for (const auto& b : bids) {
            EXPECT_EQ(b.value("amount", 0), b.value("min_before", -1)) << b.dump();
            EXPECT_GT(b.value("secs_before_end", 0.0), 300.0) << b.dump();
        }
        EXPECT_EQ(bids.back().value("top_after", std::string()), "alice");
        expect_within(p, aid, 12500);
    }
}

// The outcome of an ended auction comes from the page's own words only. A winner block that
// renders after the price is waited for; a pane that is no longer logged in sees the winner
// masked, and that says nothing about the user.
TEST(PaneEndCheck, decides_won_only_on_the_pages_own_words) {
    const SimJson alice_won = {{"ends_in_s", -30}, {"bids", {{{"bidder", "alice"}, {"max", 2500}}}}};
    SimJson late = alice_won;
    late["page"] = {{"winner_delay_ms", 2500}};
    SimPane p(scenario({
        auction("x1000000093", 2000, late),
        auction("x1000000094", 2000,
                {{"ends_in_s", -30},
                 {"bids", {{{"bidder", "alice"}, {"max", 2500}}, {{"bidder", "rival_a"}, {"max", 4000}}}}}),
        auction("x1000000095", 2000, alice_won),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();

    Json r = p.endcheck("x1000000093");
    EXPECT_EQ(reason(r), "ended") << r.dump();
    EXPECT_EQ(r["won"], Json(true)) << r.dump();

    r = p.endcheck("x1000000094");
    EXPECT_EQ(reason(r), "ended") << r.dump();
    EXPECT_EQ(r["won"], Json(false)) << r.dump();

    // The login expired: the page shows "落札者：a***" for the user's own win.
    p.sim.expire_sessions("alice");
    r = p.endcheck("x1000000095");
    EXPECT_EQ(reason(r), "ended") << r.dump();
    EXPECT_TRUE(r["won"].is_null()) << r.dump();
    EXPECT_EQ(r.value("price", 0), 2000);
}

// The front window is moved to another listing (the user picked another row) while the bid
// form of this one is on its way. That listing's page has no form and a refusal banner of its
// own: neither may end the snipe.
TEST(PaneBurst, a_page_change_during_the_bid_form_is_wrong_page_never_terminal) {
    SimPane p(scenario({
        auction("x1000000096", 3000, {{"page", {{"dialog_delay_ms", 3000}}}}),
        auction("x1000000097", 3000, {{"restrictions", {{"blacklist", {"alice"}}}}, {"refusal", "banner"}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    const QString tok = p.new_token("x1000000096");
    p.pane->cmd(pane::make_sting(tok, "x1000000096", 9000, true, 30, false));
    SimJson form = p.sim.wait_event("request", "path=/jp/auction/x1000000096/bid/form", 30000);
    ASSERT_FALSE(form.is_null());
    p.pane->nav(p.sim.item_url("x1000000097"));
    Json r = parse_json(p.wait_answer(tok, 60).toUtf8()).value_or(Json(nullptr));
    EXPECT_EQ(reason(r), "continue") << r.dump();
    EXPECT_EQ(r.value("why", std::string()), "wrong_page") << r.dump();
    EXPECT_FALSE(r.contains("reject_msg")) << r.dump();
    EXPECT_EQ(r.value("bids", -1), 0) << r.dump();
    EXPECT_TRUE(p.events("x1000000096", "confirm").empty());
    EXPECT_TRUE(p.events("x1000000097", "confirm").empty());
}

// The confirmation layer comes late: the page's own 入札する behind it is never taken for the
// final button, and the bids the pane reports are the bids the site recorded.
TEST(PaneBurst, the_final_button_is_pressed_only_on_the_confirmation_layer) {
    SimPane p(scenario({
        auction("x1000000098", 3000, {{"ends_in_s", 120}, {"page", {{"layer_delay_ms", 1500}}}}),
        auction("x1000000099", 3000, {{"ends_in_s", 120}, {"page", {{"layer_delay_ms", 60000}}}}),
        auction("x1000000100", 61000, {{"auto_ext", false}, {"page", {{"layer_delay_ms", 1500}}}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();

    Json r = p.sting("x1000000098", 9000);
    EXPECT_EQ(reason(r), "already_highest") << r.dump();
    EXPECT_EQ(r.value("bids", -1), 1) << r.dump();
    EXPECT_EQ(p.accepted("x1000000098"), std::vector<int64_t>{3000});
    EXPECT_EQ(p.events("x1000000098", "bid").size(), 1u);

    // A layer that never comes: nothing is pressed and nothing is counted.
    r = p.sting("x1000000099", 9000);
    EXPECT_EQ(reason(r), "final_fail:no_final_btn") << r.dump();
    EXPECT_EQ(r.value("bids", -1), 0);
    EXPECT_TRUE(p.events("x1000000099", "bid").empty());

    // A rival outbids the whole budget while the layer is on its way: the site refuses the
    // final button, and the price the rival moved is no sign of a bid of the user's.
    const QString tok = p.new_token("x1000000100");
    p.pane->cmd(pane::make_sting(tok, "x1000000100", 62000, true, 30, false, ""));
    ASSERT_FALSE(p.sim.wait_event("confirm", "aid=x1000000100", 20000).is_null());
    for (const auto& [who, max] : {std::pair{"rival_p", 70000}, std::pair{"rival_q", 80000}})
        p.sim.add_bot("x1000000100", {{"policy", "proxy"}, {"bidder", who}, {"max", max}, {"at_in_s", 0}});
    r = parse_json(p.wait_answer(tok, 60).toUtf8()).value_or(Json(nullptr));
    EXPECT_EQ(reason(r), "sniped_full") << r.dump();
    EXPECT_EQ(r.value("bids", -1), 0) << r.dump();
    EXPECT_TRUE(p.accepted("x1000000100").empty());
    EXPECT_EQ(p.events("x1000000100", "bid").size(), 1u);
}

// The whole budget of a store listing is typed only after the tax mark was read once more: a
// note that renders after the first reading, or the mark the main process sends, lowers it.
TEST(PaneBurst, the_whole_budget_follows_a_late_tax_note_and_the_commanded_mark) {
    auto store = [](const std::string& id, int64_t note_delay_ms) {
        return auction(id, 20000,
                       {{"auto_ext", false},
                        {"tax_display", "store_incl"},
                        {"seller", {{"id", "s" + id}, {"is_store", true}}},
                        {"page", {{"tax_note_delay_ms", note_delay_ms}}}});
    };
    SimPane p(scenario({store("x1000000191", 2000), store("x1000000192", 600000)}));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();

    Json r = p.sting("x1000000191", 26666);
    EXPECT_EQ(reason(r), "sniped_full") << r.dump();
    EXPECT_EQ(r.value("last_amount", 0), 24241) << r.dump();
    EXPECT_EQ(p.accepted("x1000000191"), std::vector<int64_t>{24241});
    expect_within(p, "x1000000191", 24241);

    // The page never shows the mark during the burst; the command carries it.
    r = p.sting("x1000000192", 26666, true, 30, false, 90, "込");
    EXPECT_EQ(reason(r), "sniped_full") << r.dump();
    EXPECT_EQ(r.value("eff_budget", 0), 24241) << r.dump();
    EXPECT_EQ(p.accepted("x1000000192"), std::vector<int64_t>{24241});
    expect_within(p, "x1000000192", 24241);
}

// A store's tax note that renders after the bid form has opened: until it does, neither the
// price line nor the page data says that amounts are before tax. No amount is typed on such a
// page before the note has been waited for, neither the whole budget of a listing without
// automatic extension nor a minimum bid that fits the budget only with the tax left out.
// A site that shows an accepted bid on the page only after a while: the last bid's count and
// the facts the burst reports come from a page that shows it.
TEST(PaneBurst, a_late_tax_note_is_waited_for_and_the_last_bid_is_reported_as_the_page_shows_it) {
    auto late_note_store = [](const std::string& id, int64_t start, bool auto_ext) {
        return auction(id, start,
                       {{"auto_ext", auto_ext},
                        {"tax_display", "store_taxamount"},
                        {"seller", {{"id", "s" + id}, {"is_store", true}}},
                        {"page", {{"tax_note_delay_ms", 2500}}}});
    };
    SimPane p(scenario({
        late_note_store("x1000000195", 980, false),
        late_note_store("x1000000196", 18500, true),
        auction("x1000000197", 3000, {{"auto_ext", false}, {"commit_delay_ms", 1800}}),
        auction("x1000000198", 10000,
                {{"ends_in_s", 200},
                 {"commit_delay_ms", 1500},
                 {"bids", {{{"bidder", "rival_p"}, {"max", 11600}}}}}),
    }));
    ASSERT_TRUE(p.ready()) << p.error().toStdString();

    // Without automatic extension: the whole budget before tax, 1980 × 10 / 11.
    Json r = p.sting("x1000000195", 1980);
    EXPECT_EQ(reason(r), "sniped_full") << r.dump();
    EXPECT_EQ(r.value("eff_budget", 0), 1800) << r.dump();
    EXPECT_EQ(r.value("last_amount", 0), 1800) << r.dump();
    EXPECT_EQ(r.value("tax", std::string()), "込") << r.dump();
    EXPECT_FALSE(p.events("x1000000195", "confirm").empty());
    expect_within(p, "x1000000195", 1800);

    // With it: the minimum 18500 plus two raises fits 20000 but not 20000 × 10 / 11.
    r = p.sting("x1000000196", 20000);
    EXPECT_EQ(reason(r), "over_budget") << r.dump();
    EXPECT_EQ(r.value("eff_budget", 0), 18181) << r.dump();
    EXPECT_TRUE(p.events("x1000000196", "confirm").empty());

    // The answer comes at once, the page shows the bid 1.8 s later.
    r = p.sting("x1000000197", 5000);
    EXPECT_EQ(reason(r), "sniped_full") << r.dump();
    EXPECT_EQ(r.value("bids", -1), 1) << r.dump();
    EXPECT_TRUE(r.value("highest", false)) << r.dump();
    EXPECT_EQ(p.accepted("x1000000197"), std::vector<int64_t>{5000});

    // In rounds the next bid waits for the page to show the last one: the minimum just bid is
    // never bid again, and every bid counted is a bid the site took.
    r = p.sting("x1000000198", 20000);
    EXPECT_EQ(reason(r), "already_highest") << r.dump();
    const std::vector<int64_t> took = p.accepted("x1000000198");
    EXPECT_EQ(size_t(r.value("bids", 0)), took.size()) << r.dump();
    EXPECT_EQ(p.events("x1000000198", "bid").size(), took.size());
    for (size_t i = 1; i < took.size(); ++i) EXPECT_GT(took[i], took[i - 1]);
    expect_within(p, "x1000000198", 20000);
}
