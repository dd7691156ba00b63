// Firing, result polling and the result table, against a fake pane that answers through the
// real result files.
#include <gtest/gtest.h>

#include <utime.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/bid_log.h"
#include "core/json_store.h"
#include "snipe/engine_harness.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// With a lead of 30 s the burst goes out at 21:59:30, and its answer is first read two seconds
// later, at 21:59:32. The tests written against FIRE and FIRST_POLL rely on this spacing.
const double END = jst("2025-08-04T22:00:00");
const double FIRE = END - 30;
const double FIRST_POLL = FIRE + 2;

// Lays the given fields over a complete default answer, so a test names just the facts it is
// about. "won" starts as null, which is not the same as false: an "ended" answer with null settles
// as 要確認, one with false as 終了.
Json sting_result(const Json& fields) {
    Json r = {{"kind", "sting"},  {"bids", 0},      {"price", 0},   {"min", 0},         {"end", ""},
              {"highest", false}, {"ended", false}, {"reason", ""}, {"auto_ext", true}, {"won", nullptr}};
    for (auto it = fields.begin(); it != fields.end(); ++it) r[it.key()] = it.value();
    return r;
}

// A campaign one second before the firing time of a snipe ending at 22:00:00 with lead 30.
std::unique_ptr<Campaign> due_campaign(const Json& fields = Json::object()) {
    auto c = std::make_unique<Campaign>(FIRE - 1);
    Json f = fields;
    // Written after the caller's fields are copied, so an end_iso passed in is overwritten and the
    // firing time stays at FIRE. The caller must also leave "lead" at its default of 30.
    f["end_iso"] = iso(END);
    c->add(f);
    return c;
}

}  // namespace

// Each row gets one burst and one fixed answer, then the record, the campaign's next time, the
// log, the alerts and the saved file are compared with the row. A new result reason needs a row
// here with its own wait.
TEST(SnipeFiring, every_reason_of_the_result_table) {
    // Both markers are negative so that they cannot be mistaken for a real wait, which is a
    // positive number of seconds. NEVER means pushed out by at least CAMP_NEVER_S; UNCHANGED means
    // the result handler left the next time at 0.
    constexpr double NEVER = -1, UNCHANGED = -2;
    struct Case {
        const char* name;
        Json result;
        Json record;  // extra record fields
        const char* status;
        double next;  // seconds after the result was read
        const char* log;
        const char* alert;
        std::function<void(Campaign&, const Snipe&)> more;
    } cases[] = {
        {"engine_dead",
         {{"reason", "engine_dead"}},
         {},
         "監視入札中",
         8,
         "🚨Fender Japan ストラトキ 発動中に右ブラウザが失神→ 作り直して数秒後に再挑戦します",
         nullptr,
         [](Campaign& c, const Snipe&) { EXPECT_EQ(c.pane.restarts, 1); }},
        {"over_budget of a store item",
         {{"reason", "over_budget"}, {"eff_budget", 27272}, {"min", 28000}},
         {},
         "予算切れ",
         NEVER,
         "■Fender Japan ストラトキ "
         "予算切れ（ストア出品＝入札は税抜き。予算¥30,000＝税込の支払上限so入札上限は¥27,272。"
         "次の最少額¥28,000＝税込¥30,800）",
         nullptr,
         [](Campaign& c, const Snipe& s) {
             // Bids on a store item are made without the 10% tax, so the 30,000 budget allows
             // 30,000 / 1.1 = 27,272, rounded down. The next minimum of 28,000 would cost 30,800
             // with tax, which is over the budget and ends the snipe.
             EXPECT_EQ(c.service.results, QStringList{s.id() + ":予算切れ"});
             EXPECT_EQ(s.demand_result(), "予算切れ");
         }},
        {"over_budget",
         {{"reason", "over_budget"}, {"eff_budget", 30000}, {"min", 31000}},
         {},
         "予算切れ",
         NEVER,
         "■Fender Japan ストラトキ 予算¥30,000超で終了（次の最少額¥31,000）",
         nullptr,
         nullptr},
        {"rejected",
         {{"reason", "rejected"},
          {"seller", "bad_seller"},
          {"reject_msg", "この出品者はあなたの入札を許可していません"}},
         {},
         "入札拒否",
         NEVER,
         "🚫Fender Japan ストラトキャス "
         "は出品者(bad_seller)に入札を拒否されています（この出品者からは買えません）"
         "　ヤフオクの表示：「この出品者はあなたの入札を許可していません」",
         "🚫入札拒否 bad_seller（この出品者は入札不可）",
         [](Campaign&, const Snipe& s) {
             EXPECT_EQ(s.reject_msg(), "この出品者はあなたの入札を許可していません");
         }},
        {"rejected, seller from the watch row",
         {{"reason", "rejected"}},
         {},
         "入札拒否",
         NEVER,
         "は出品者(guitar_shop)に入札を拒否されています（この出品者からは買えません）",
         "🚫入札拒否 guitar_shop（この出品者は入札不可）",
         nullptr},
        {"no_min",
         {{"reason", "no_min"}, {"open", "no_bid_btn"}},
         {},
         "読取不可",
         NEVER,
         "⚠Fender Japan ストラトキ "
         "次の入札額が読めず停止→右ブラウザで手動確認を（フォームの応答：入札ボタンが見つからない）",
         nullptr,
         [](Campaign& c, const Snipe&) { EXPECT_EQ(c.pane.dom_fail, QStringList{"最少額"}); }},
        {"no_min without a form answer",
         {{"reason", "no_min"}, {"open", nullptr}},
         {},
         "読取不可",
         NEVER,
         "（フォームの応答：なし＝ページが応答しない）",
         nullptr,
         nullptr},
        {"continue",
         {{"reason", "continue"}, {"extended", true}, {"why", "wrong_page"}},
         {},
         "監視入札中",
         1,
         "↩Fender Japan ストラトキ 右ブラウザが別の商品を表示中→入札せず即やり直し",
         nullptr,
         [](Campaign& c, const Snipe& s) {
             // A burst that found the wrong page placed no bid, so the campaign is marked to fire
             // again and waits just one second instead of the eight used while highest.
             EXPECT_TRUE(c.engine->camp_of(s.id())->refire);
             // no_extend is an optional with three states. An answer with "extended" makes it a
             // known false, so the check compares with a filled optional; a plain falsy test would
             // also pass when nothing was known.
             EXPECT_EQ(s.no_extend(), std::optional<bool>(false));
         }},
        {"already_highest",
         {{"reason", "already_highest"}, {"extended", true}, {"highest", true}},
         {},
         "最高額(監視)",
         8,
         nullptr,
         nullptr,
         [](Campaign& c, const Snipe& s) {
             // The extension is learned from this reason too, not just from "continue".
             EXPECT_EQ(s.no_extend(), std::optional<bool>(false));
             EXPECT_TRUE(s.was_highest());
             EXPECT_EQ(c.pane.dom_ok, 1);
         }},
        {"sniped_full",
         {{"reason", "sniped_full"}, {"bids", 1}},
         {},
         "全力入札済",
         NEVER,
         "💥Fender Japan ストラトキ 自動延長なし→上限¥30,000で全力入札（終了待ち）",
         nullptr,
         [](Campaign&, const Snipe& s) { EXPECT_EQ(s.no_extend(), std::optional<bool>(true)); }},
        {"no_extend with no effect",
         {{"reason", "no_extend"}, {"no_effect", true}, {"clicked", 3}, {"reject_msg", "入札制限中"}},
         {},
         "延長せず停止",
         NEVER,
         "🚫Fender Japan ストラトキ 入札ボタンを3回押したが価格が動かない＝入札が受け付けられていません"
         "（出品者の入札制限＝ブラックリスト等の可能性）",
         "🚫入札が入らない Fender Japan（出品者の制限の可能性）",
         [](Campaign&, const Snipe& s) {
             // This flag stays on the record and changes how the end is judged: in the row "ended,
             // bids never took effect" a lost auction becomes 入札不成立 instead of 終了, while the
             // service is still told 終了.
             EXPECT_TRUE(s.bid_no_effect());
             EXPECT_EQ(s.reject_msg(), "入札制限中");
             EXPECT_EQ(s.no_extend(), std::optional<bool>(true));
         }},
        {"no_extend",
         {{"reason", "no_extend"}},
         {},
         "延長せず停止",
         NEVER,
         "⏹Fender Japan ストラトキ "
         "入札しても延長が起きない→停止（自動延長なしの可能性）。続けるなら手動で確認を",
         nullptr,
         [](Campaign&, const Snipe& s) { EXPECT_FALSE(s.bid_no_effect()); }},
        {"open",
         {{"reason", "open"}},
         {{"_final_verify", true}},
         "延長→待機",
         3,
         "⏳Fender Japan ストラトキ 最終確認：まだ終了していない（延長中）→監視継続",
         nullptr,
         [](Campaign&, const Snipe& s) { EXPECT_FALSE(s.has("_final_verify")); }},
        {"ended and won",
         {{"reason", "ended"}, {"won", true}, {"price", 29000}},
         {},
         "落札",
         UNCHANGED,
         nullptr,
         nullptr,
         [](Campaign& c, const Snipe& s) { EXPECT_EQ(c.service.results, QStringList{s.id() + ":落札"}); }},
        {"ended and lost",
         {{"reason", "ended"}, {"won", false}},
         {},
         "終了",
         UNCHANGED,
         nullptr,
         nullptr,
         [](Campaign& c, const Snipe& s) { EXPECT_EQ(c.service.results, QStringList{s.id() + ":終了"}); }},
        {"ended, bids never took effect",
         {{"reason", "ended"}, {"won", false}},
         {{"bid_no_effect", true}},
         "入札不成立",
         UNCHANGED,
         nullptr,
         nullptr,
         [](Campaign& c, const Snipe& s) { EXPECT_EQ(c.service.results, QStringList{s.id() + ":終了"}); }},
        {"ended, unreadable",
         {{"reason", "ended"}},
         {},
         "要確認",
         UNCHANGED,
         "⚠Fender Japan ストラトキャスター S の落札可否が読めませんでした",
         "⚠落札したか要確認 Fender Japan",
         nullptr},
        {"maxbids", {{"reason", "maxbids"}}, {}, "監視入札中", 2, nullptr, nullptr, nullptr},
        {"confirm_only",
         {{"reason", "confirm_only"}},
         {},
         "確認画面で停止",
         NEVER,
         "確認画面まで到達。『確認まで全自動』ONで粘り継続できます。",
         nullptr,
         nullptr},
        {"final_fail",
         {{"reason", "final_fail:no_final_btn"}},
         {},
         "入札失敗",
         30,
         "⚠入札失敗（最後の確定が通らない）→右ブラウザで手動確認を",
         "入札失敗 Fender Japan ス",
         nullptr},
        {"confirm_fail",
         {{"reason", "confirm_fail:no_confirm_btn"}},
         {},
         "入札失敗",
         30,
         "⚠入札失敗（確認の画面で止まった）→右ブラウザで手動確認を",
         "入札失敗 Fender Japan ス",
         nullptr},
        {"ERR",
         {{"reason", "ERR boom"}},
         {},
         "入札失敗",
         30,
         "⚠入札失敗（通信か画面のエラー）→右ブラウザで手動確認を",
         "入札失敗 Fender Japan ス",
         nullptr},
        {"anything else", {{"reason", "weird"}}, {}, "監視入札中", 5, nullptr, nullptr, nullptr},
    };
    // A new campaign for each row keeps alerts, counters and the stored record of one reason from
    // leaking into the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto c = due_campaign(k.record);
        // The watch row holds the seller's name followed by a rating. The row whose answer lacks a
        // seller expects the bare name "guitar_shop", so the rating has to be cut off before the
        // name is shown.
        c->view.seller = "guitar_shop 99.4%";
        const Json result = sting_result(k.result);
        c->pane.responder = [&](const pane::PaneCommand&) -> std::optional<Json> { return result; };
        c->start();
        // Stops at the very moment the answer is read, so the waits below can be measured from
        // FIRST_POLL exactly. Running further would let rows with a short wait, such as 1 s or 2
        // s, fire a second burst.
        c->run_until(FIRST_POLL);
        const Snipe& s = *c->get("x1000000001");
        EXPECT_EQ(s.status(), QString::fromUtf8(k.status));
        const Camp* camp = c->engine->camp_of(s.id());
        ASSERT_TRUE(camp);
        // Reading a result ends the burst whatever its reason. A campaign left active would still
        // count as waiting for an answer.
        EXPECT_FALSE(camp->active);
        if (k.next == NEVER)
            EXPECT_GE(camp->next - FIRST_POLL, CAMP_NEVER_S);
        else if (k.next == UNCHANGED)
            EXPECT_EQ(camp->next, 0);
        else
            EXPECT_EQ(camp->next - FIRST_POLL, k.next);
        // A null log text skips the check, and a given one needs to be just a part of some line.
        if (k.log) {
            EXPECT_TRUE(c->logged(QString::fromUtf8(k.log))) << c->log_lines().join('\n').toStdString();
        }
        // Alerts are stricter than the log: the whole list must match, and a null text demands
        // that no alert was raised.
        if (k.alert)
            EXPECT_EQ(c->pane.alerts, QStringList{QString::fromUtf8(k.alert)});
        else
            EXPECT_TRUE(c->pane.alerts.isEmpty()) << c->pane.alerts.join('|').toStdString();
        if (k.more) k.more(*c, s);
        // The result was saved.
        EXPECT_EQ(jstr(_load_json(c->env.file("snipes.json"), Json())[0], "status"), s.status());
    }
}

// Two different answers in a row show which facts are taken over and which survive: the first
// replaces the stored price 30,500 and tax 込 with 31,500 and 別, the second brings a price of 0 and
// an empty tax, which count as unread.
TEST(SnipeFiring, the_facts_of_a_result_are_kept_and_a_bid_reads_the_end_again) {
    auto c = due_campaign({{"final_price", 30500}, {"final_tax", "込"}});
    int n = 0;
    c->pane.responder = [&](const pane::PaneCommand&) -> std::optional<Json> {
        // The counter separates the first burst from the later ones; any burst after the first
        // gets the second answer.
        if (++n == 1)
            return sting_result({{"reason", "continue"},
                                 {"bids", 2},
                                 {"price", 31500},
                                 {"highest", true},
                                 {"end", "2025-08-04T22:01:00+09:00"},
                                 {"tax", "別"}});
        return sting_result({{"reason", "already_highest"}, {"price", 0}, {"tax", ""}, {"highest", true}});
    };
    c->start();
    c->run_until(FIRST_POLL);
    // This refers to the record inside the store, so the checks after the later runs see its
    // updated values without fetching it again.
    const Snipe& s = *c->get("x1000000001");
    EXPECT_TRUE(c->logged("🐝2回入札 現在¥31,500"));
    EXPECT_EQ(c->view.cheers, 1);
    EXPECT_EQ(s.end_iso(), "2025-08-04T22:01:00+09:00");
    EXPECT_EQ(s.final_price(), 31500);
    EXPECT_EQ(s.final_tax(), "別");
    EXPECT_TRUE(s.was_highest());
    EXPECT_EQ(c->pane.dom_ok, 1);
    // 1.5 s later the end is read from the site, at once and on the priority lane.
    c->run_until(FIRST_POLL + 1.5);
    // The count is checked before the element is used, and it also shows that the bid caused one
    // read rather than several.
    ASSERT_EQ(c->site.reads.size(), 1);
    EXPECT_EQ(c->site.reads[0].at, FIRST_POLL + 1.5);
    EXPECT_TRUE(c->site.reads[0].urgent);
    // The next burst (continue) comes a second later; its unread price and tax change nothing.
    c->run_until(FIRST_POLL + 4);
    // The second burst goes out at FIRST_POLL + 1 and is read two seconds later, at FIRST_POLL +
    // 3, so stopping at + 4 leaves time for its answer to be applied before the price and tax are
    // compared.
    EXPECT_EQ(c->commands("sting:").size(), 2);
    EXPECT_EQ(s.final_price(), 31500);
    EXPECT_EQ(s.final_tax(), "別");
}

// Follows one item over two firing times. The first answer moves the end from 22:00:00 to
// 22:02:00, so bidding pauses after 21:59:33 and starts again at 22:01:30, lead 30 before the new
// end.
TEST(SnipeFiring, a_campaign_bids_pauses_for_an_extension_and_resumes_at_the_new_firing_time) {
    auto c = due_campaign();
    const double new_end = END + 120;
    QList<QString> answers = {"continue", "already_highest", "already_highest", "over_budget"};
    c->pane.responder = [&](const pane::PaneCommand&) -> std::optional<Json> {
        // The answers are used up in order, one for each command. The fallback keeps an unexpected
        // extra burst from taking from an empty list, so such a burst shows up in the counts
        // instead of breaking the run.
        const QString reason = answers.isEmpty() ? "maxbids" : answers.takeFirst();
        if (reason == "continue")
            return sting_result({{"reason", "continue"},
                                 {"bids", 3},
                                 {"price", 21000},
                                 {"extended", true},
                                 {"end", iso(new_end)}});
        if (reason == "already_highest")
            return sting_result(
                {{"reason", "already_highest"}, {"highest", true}, {"price", 21000}, {"end", iso(new_end)}});
        return sting_result({{"reason", "over_budget"}, {"min", 31000}, {"eff_budget", 30000}});
    };
    c->start();
    // One second short of the new firing time, so that any burst sent during the pause would be
    // counted here.
    c->run_until(new_end - 30 - 1);
    auto stings = c->commands("sting:");
    // The continue fires again a second later with the seen extension; the one burst while
    // highest is repeated every 8 s only while the firing time has passed: here it has not.
    ASSERT_EQ(stings.size(), 2);
    EXPECT_EQ(stings[0].at, FIRE);
    EXPECT_EQ(stings[1].at, FIRST_POLL + 1);
    // The second command already tells the pane that an extension was seen, because the first
    // answer carried "extended".
    EXPECT_TRUE(c->pane.parsed[1].ext_known);
    EXPECT_EQ(c->status("x1000000001"), "最高額(監視)");

    // The third burst goes out at 22:01:30 and is read at 22:01:32. Being highest, it is repeated
    // 8 s later at 22:01:40, and that answer, over_budget, is read at 22:01:42, which is exactly
    // where this run stops.
    c->run_until(new_end - 30 + 12);
    stings = c->commands("sting:");
    ASSERT_EQ(stings.size(), 4);
    EXPECT_EQ(stings[2].at, new_end - 30);
    EXPECT_EQ(stings[3].at, new_end - 30 + 2 + 8);
    EXPECT_EQ(c->status("x1000000001"), "予算切れ");
    // Tokens are never reused.
    QSet<QString> tokens;
    for (const auto& p : c->pane.parsed) tokens.insert(p.token);
    EXPECT_EQ(tokens.size(), 4);
}

// No responder is set, so the command stays unanswered until polling gives up.
TEST(SnipeFiring, no_answer_is_given_up_after_about_47_seconds_and_retried_15_seconds_later) {
    auto c = std::make_unique<Campaign>(END - 121);
    // The long lead leaves room before the end: fired at 120 s to go, given up at 73 s and retried
    // at 58 s. With the default lead of 30 the end would come before the timeout.
    c->add({{"end_iso", iso(END)}, {"lead", 120}});
    c->start();
    const double fired = END - 120;
    // Half a second before the limit the burst must still be in flight, which pins the timeout
    // from below; the check at 47 s pins it from above.
    c->run_until(fired + 46.5);
    EXPECT_FALSE(c->logged("⚠粘り入札 応答なし→少し後に再試行します"));
    EXPECT_TRUE(c->engine->camp_of("x1000000001")->active);
    c->run_until(fired + 47);
    EXPECT_TRUE(c->logged("⚠粘り入札 応答なし→少し後に再試行します"));
    EXPECT_FALSE(c->engine->camp_of("x1000000001")->active);
    c->run_until(fired + 47 + 15);
    auto stings = c->commands("sting:");
    ASSERT_EQ(stings.size(), 2);
    EXPECT_EQ(stings[1].at, fired + 47 + 15);
}

// The pane took the command but its front window was busy with another burst: the host says the
// result is still due past the plain window, so a late win is still applied.
TEST(SnipeFiring, an_acknowledged_command_is_waited_for_past_the_plain_window) {
    auto c = std::make_unique<Campaign>(END - 121);
    QString seen_cmd;
    // The fake host reports the result as due until both limits are passed: at least 45 retries
    // and at least 80 s. At 60 s, when the answer arrives, the second condition alone is enough to
    // keep the wait going.
    c->pane.still_due = [&](const QString& cmd, int retries, double since_s) {
        seen_cmd = cmd;
        return retries < 45 || since_s < 80;
    };
    c->add({{"end_iso", iso(END)}, {"lead", 120}});
    c->start();
    const double fired = END - 120;
    c->run_until(fired + 60);
    EXPECT_FALSE(c->logged("応答なし"));
    EXPECT_TRUE(seen_cmd.startsWith("sting:"));
    c->pane.answer(c->pane.parsed.last().token,
                   sting_result({{"reason", "already_highest"}, {"highest", true}}));
    c->run_until(fired + 62);
    EXPECT_EQ(c->status("x1000000001"), "最高額(監視)");
    // Waiting longer must not turn into a retry: a second command would mean that the engine had
    // bid again while the first burst was still being worked on.
    EXPECT_EQ(c->commands("sting:").size(), 1);
}

TEST(SnipeFiring, a_result_under_an_older_token_or_half_written_is_not_taken_and_polling_goes_on) {
    auto c = due_campaign();
    c->start();
    c->run_until(FIRE);
    // Taken as soon as the burst is sent, since the final answer further down has to come back
    // under this same token.
    const QString token = c->pane.parsed.last().token;
    // The shared file still holds an earlier burst's answer; then a result that does not parse.
    c->pane.answer(QStringLiteral("1754312000000-x1000000001"), sting_result({{"reason", "over_budget"}}));
    c->run_until(FIRE + 5);
    // The token is right but the JSON breaks off in the middle of a key. That must count as not
    // there yet rather than as a failure, so the poll reads the file again later.
    c->pane.answer_raw(token, R"({"kind":"sting","bids":1,"rea)");
    c->run_until(FIRE + 10);
    // The stale answer carried the same item id and over_budget; had it been accepted by id, the
    // status would now be 予算切れ and the campaign would be over.
    EXPECT_EQ(c->status("x1000000001"), "監視入札中");
    EXPECT_TRUE(c->engine->camp_of("x1000000001")->active);
    EXPECT_FALSE(c->logged("応答なし"));

    // The complete answer replaces the broken one under the same token and is picked up within one
    // second, so the bad reads neither ended the burst nor slowed the polling beyond that.
    c->pane.answer(token, sting_result({{"reason", "already_highest"}, {"highest", true}}));
    c->run_until(FIRE + 11);
    EXPECT_EQ(c->status("x1000000001"), "最高額(監視)");
}

TEST(SnipeFiring, two_snipes_firing_in_the_same_second_get_their_own_results) {
    auto c = std::make_unique<Campaign>(FIRE - 1);
    c->add({{"id", "x1000000001"}, {"end_iso", iso(END)}});
    c->add({{"id", "x1000000002"}, {"end_iso", iso(END)}, {"amount", 10000}});
    // The answers differ by item, so a mix-up between the two bursts would show as swapped
    // statuses or a price on the wrong record.
    c->pane.responder = [&](const pane::PaneCommand& cmd) -> std::optional<Json> {
        if (cmd.aid == "x1000000001") return sting_result({{"reason", "already_highest"}, {"price", 25000}});
        return sting_result({{"reason", "over_budget"}, {"min", 12000}});
    };
    c->start();
    c->run_until(FIRST_POLL);
    auto stings = c->commands("sting:");
    ASSERT_EQ(stings.size(), 2);
    EXPECT_EQ(stings[0].at, stings[1].at);
    EXPECT_NE(c->pane.parsed[0].token, c->pane.parsed[1].token);
    EXPECT_EQ(c->status("x1000000001"), "最高額(監視)");
    EXPECT_EQ(c->get("x1000000001")->final_price(), 25000);
    EXPECT_EQ(c->status("x1000000002"), "予算切れ");
    // This answer keeps the default price of 0, which is unread and is not stored. A 25,000 here
    // would have come from the other item's result.
    EXPECT_EQ(c->get("x1000000002")->final_price(), 0);
}

TEST(SnipeFiring, a_cancelled_reservation_late_result_has_no_effect) {
    auto c = due_campaign();
    c->start();
    c->run_until(FIRE + 1);
    // Must be fetched before the cancellation, because the answer below is meant to arrive under
    // the token of the burst that was cancelled.
    const QString token = c->pane.parsed.last().token;
    // The user removes the reservation during the burst and reserves the item again.
    c->engine->_stop_snipe_runtime("x1000000001");
    c->engine->store().remove("x1000000001");
    // The new record has the same id as the removed one. If the late answer were matched by item
    // alone, it would settle this reservation as 予算切れ at 25,000.
    c->add({{"end_iso", iso(END)}, {"amount", 20000}});
    c->pane.answer(token, sting_result({{"reason", "over_budget"}, {"bids", 2}, {"price", 25000}}));
    c->run_until(FIRE + 10);
    EXPECT_EQ(c->status("x1000000001"), "予約");
    EXPECT_EQ(c->get("x1000000001")->final_price(), 0);
    EXPECT_FALSE(c->logged("🐝"));
    // The service hears nothing either, so the cancelled burst leaves no outcome behind outside
    // the store.
    EXPECT_TRUE(c->service.results.isEmpty());
}

TEST(SnipeFiring, a_dead_pane_is_waited_for_until_eight_seconds_before_the_end) {
    // Back 20 s before the end: fires normally after one bell and one log line.
    {
        auto c = std::make_unique<Campaign>(END - 61);
        // A lead of 60 puts the firing time well ahead of the 8 s limit, which leaves a long
        // stretch in which the engine can only wait.
        c->add({{"end_iso", iso(END)}, {"lead", 60}});
        c->pane.arm_alive = false;
        c->start();
        c->run_until(END - 21);
        EXPECT_TRUE(c->commands("sting:").isEmpty());
        EXPECT_EQ(c->log_lines()
                      .filter("⏳Fender Japan ストラトキ 右ブラウザを立て直し中→終了60秒前まで待って撃ちます")
                      .size(),
                  1);
        EXPECT_EQ(c->view.bells, 1);
        EXPECT_EQ(c->pane.revives, 1);
        EXPECT_TRUE(c->get("x1000000001")->noarm_wait());
        // The pane returns at 21 s before the end, and the burst has to follow within two seconds.
        c->pane.arm_alive = true;
        c->run_until(END - 18);
        ASSERT_EQ(c->commands("sting:").size(), 1);
        EXPECT_LE(c->commands("sting:")[0].at, END - 19);
        // The waiting mark is taken off the record once it has fired, and the bell count below
        // shows that recovery does not ring a second time.
        EXPECT_FALSE(c->get("x1000000001")->noarm_wait());
        EXPECT_EQ(c->view.bells, 1);
        EXPECT_EQ(c->status("x1000000001"), "監視入札中");
    }
    // Never back: at 8 s before the end it gives up loudly.
    {
        auto c = std::make_unique<Campaign>(END - 61);
        c->add({{"end_iso", iso(END)}, {"lead", 60}});
        c->pane.arm_alive = false;
        c->start();
        // Looking at 9 s and again at 7 s brackets the limit: still waiting on one side, handed
        // over to the user on the other.
        c->run_until(END - 9);
        EXPECT_EQ(c->status("x1000000001"), "予約");
        c->run_until(END - 7);
        EXPECT_EQ(c->status("x1000000001"), "発動(手動)");
        EXPECT_EQ(c->pane.no_arm, QStringList{"x1000000001"});
        EXPECT_EQ(c->pane.revives, 2);
        // The next time was set when the engine gave up, a little before now, so the distance left
        // is slightly under CAMP_NEVER_S; the 2 s allow for that.
        EXPECT_GE(c->engine->camp_of("x1000000001")->next - c->now(), CAMP_NEVER_S - 2);
        EXPECT_TRUE(c->commands("sting:").isEmpty());
    }
    // Without the pane at all: the user is told, nothing waits.
    {
        auto c = due_campaign();
        c->pane.with_pane = false;
        c->start();
        c->run_until(FIRE);
        EXPECT_EQ(c->status("x1000000001"), "発動(手動)");
        EXPECT_TRUE(
            c->logged("⚠発動したが自動入札できない設定/状態 Fender Japan ストラトキャス（予算¥30,000）"));
        EXPECT_EQ(c->pane.alerts, QStringList{"自動入札できず Fender Japan"});
        // The no-arm report belongs to a pane that exists but did not come back. Here an alert and
        // a log line tell the user instead.
        EXPECT_TRUE(c->pane.no_arm.isEmpty());
    }
}

// An end check that cannot see the item answers "open" again and again. Past the end and its
// grace, five such answers with the end unchanged settle 要確認 with the lamp instead of looping.
TEST(SnipeFiring, an_end_check_that_keeps_answering_open_after_the_end_settles_unknown) {
    Campaign c(END + SNIPE_EXT_GRACE + 10);
    c.pane.responder = [](const pane::PaneCommand& pc) -> std::optional<Json> {
        if (pc.verb != pane::Verb::EndCheck) return std::nullopt;
        // The answer has no "end" field, so the stored end stays as it is and the repeated "open"
        // answers count towards the limit.
        return Json{{"kind", "endcheck"}, {"bids", 0}, {"reason", "open"}};
    };
    const QString aid = c.add(
        {{"end_iso", iso(END)}, {"status", "最高額(監視)"}, {"fired_at", iso(FIRE)}, {"no_extend", true}});
    c.start();
    c.run_for(60);
    EXPECT_EQ(c.status(aid), "要確認");
    // The re-verification of unknown outcomes looks once more and leaves it so.
    c.run_for(600);
    EXPECT_EQ(c.status(aid), "要確認");
    // The limit's worth of "open" answers comes first, then at least one more check from the later
    // re-verification.
    EXPECT_GE(c.commands("endcheck:").size(), OPEN_AFTER_END_MAX + 1);
    // The second look ends in 要確認 again, yet the lists still hold one entry each: an outcome that
    // has not changed is neither alerted nor reported twice.
    EXPECT_EQ(c.pane.alerts, QStringList{"⚠落札したか要確認 Fender Japan"});
    EXPECT_EQ(c.service.results, QStringList{aid + ":要確認"});
}

TEST(SnipeFiring, a_snipe_reserved_under_another_account_fires_with_the_current_one_and_says_so) {
    auto c = due_campaign({{"acct", "sub"}});
    // The labels are what the warning shows in place of the account keys. The mismatch is
    // announced but does not hold the burst back, as the count of one command at the end confirms.
    c->accounts.labels = {{"sub", "sub口"}, {"main", "main口"}};
    c->start();
    c->run_until(FIRE);
    EXPECT_TRUE(
        c->logged("⚠Fender Japan ストラトキ は「sub口」で取った予約ですが、いまの入札IDは「main口」です→ "
                  "このまま【今のID】で入札します（落札したら支払いもそのIDです）"));
    EXPECT_EQ(c->pane.alerts, QStringList{"⚠別IDで入札中 Fender Japan"});
    EXPECT_EQ(c->commands("sting:").size(), 1);
}

TEST(SnipeFiring, the_end_check_settles_the_outcome_and_one_that_cannot_be_sent_settles_unknown) {
    for (bool written : {true, false}) {
        SCOPED_TRACE(written ? "written" : "not written");
        auto c = std::make_unique<Campaign>(END + 5);
        c->add({{"end_iso", iso(END)},
                {"status", "最高額(監視)"},
                {"fired_at", iso(FIRE)},
                {"no_extend", true}});
        // Decides whether the fake pane accepts the command. The responder stays the same in both
        // rounds, so the different outcomes come from the sending alone.
        c->pane.cmd_ok = written;
        c->pane.responder = [](const pane::PaneCommand&) -> std::optional<Json> {
            return Json{
                {"kind", "endcheck"}, {"bids", 0}, {"reason", "ended"}, {"won", false}, {"price", 33000}};
        };
        c->start();
        // Checked straight after start, before time moves: the first tick itself begins the check,
        // and the log line appears only if the command was written.
        EXPECT_EQ(c->logged("🔎Fender Japan ストラトキ 落札できたか最終確認中…"), written);
        EXPECT_TRUE(c->get("x1000000001")->final_verify());
        c->run_for(3);
        // The fake pane records the attempt even when it refuses it, so both rounds count one. A
        // refused check is not sent again within these three seconds.
        EXPECT_EQ(c->commands("endcheck:").size(), 1);
        if (written) {
            EXPECT_EQ(c->status("x1000000001"), "終了");
            EXPECT_EQ(c->get("x1000000001")->final_price(), 33000);
        } else {
            // The check was started once; with none in flight the outcome is not guessed.
            EXPECT_EQ(c->status("x1000000001"), "要確認");
        }
    }
}

TEST(SnipeFiring, old_result_files_are_purged_at_start_up) {
    Campaign c(jst("2025-08-04T12:00:00"));
    QDir d(c.env.data());
    for (const char* name :
         {"webbid_1-x1000000001.txt", "webbid_2-x1000000002.txt", "webbid.txt", "other.txt"}) {
        // The file object lives for one pass of the loop, so the file is flushed and closed before
        // its time is changed below; a later write would stamp it with the real time again.
        QFile f(d.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Make three of them two hours old by the (fake) computer clock.
    const double old = c.now() - 7200;
    for (const char* name : {"webbid_1-x1000000001.txt", "webbid.txt", "other.txt"}) {
        struct utimbuf t {
            time_t(old), time_t(old)
        };
        ASSERT_EQ(utime(QFile::encodeName(d.filePath(name)).constData(), &t), 0);
    }
    // One minute old on the fake clock. Without this the file would carry the real time of the
    // test run, and its age against the fake clock would be arbitrary.
    struct utimbuf fresh {
        time_t(c.now() - 60), time_t(c.now() - 60)
    };
    utime(QFile::encodeName(d.filePath("webbid_2-x1000000002.txt")).constData(), &fresh);
    c.engine->_purge_old_result_files();
    // Both the name and the age count: the file with a token in its name goes at 7,200 s, its
    // neighbour stays at 60 s, and the shared webbid.txt and the unrelated file stay although they
    // are just as old as the deleted one.
    EXPECT_FALSE(QFile::exists(d.filePath("webbid_1-x1000000001.txt")));
    EXPECT_TRUE(QFile::exists(d.filePath("webbid_2-x1000000002.txt")));
    EXPECT_TRUE(QFile::exists(d.filePath("webbid.txt")));
    EXPECT_TRUE(QFile::exists(d.filePath("other.txt")));
}
