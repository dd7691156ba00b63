// Reserving: a new record, a budget change during a campaign, a replacement, refused input,
// the question check's answers and time-out, cancelling while bidding, and the "really over"
// rule of the views.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "core/clock.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "settle_rig.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

constexpr const char* END = "2030-08-04T22:00:00+09:00";

// A successful read, since err keeps its default. The title differs from those the tests pass in,
// which shows whether a title came from the caller or from the page.
ItemDetail page(const QString& end) {
    ItemDetail d;
    d.title = QStringLiteral("ページの題名");
    d.end_iso = end;
    d.price = 12000;
    return d;
}

// The pattern leaves the extension open: any file whose name starts with webq_ counts, not just a
// .req one.
QStringList requests(const SettleRig& r) {
    return QDir(r.env.data()).entryList({"webq_*"}, QDir::Files);
}

}  // namespace

TEST(Reserve, a_new_reservation_reads_the_end_at_once_and_asks_for_the_question_check) {
    SettleRig r;
    // The group has to exist with mode one before the reservation, because the log line checked
    // below spells out the mode next to the name.
    _save_json(r.env.file("groups.json"), {{"ペア", {{"mode", "one"}}}});
    r.groups.load();
    r.reader.pages["x1000000001"] = page(END);
    // A row for the id is what puts the item on the watch list; the reserved_view check further
    // down depends on it.
    r.rview.rows["x1000000001"] = {"x1000000001", "行の題名", 11000, "", 0};

    // The id comes with a capital X and a trailing space and the group with spaces around it; the
    // record must hold the cleaned forms of both. The reader is not held, so the record is there
    // as soon as the call returns.
    ReserveResult res =
        r.reserve._register_snipe("X1000000001 ", "フェンダー ストラトキャスター 1962年製 リイシュー モデル",
                                  30000, 45, GroupChoice::named(" ペア "));
    EXPECT_EQ(res.outcome, ReserveResult::Started);
    EXPECT_FALSE(res.updated());

    ASSERT_EQ(r.engine.store().records().size(), 1u);
    const Snipe& s = r.engine.store().records()[0];
    EXPECT_EQ(s.id(), "x1000000001");
    EXPECT_EQ(s.status(), "予約");
    EXPECT_FALSE(s.fired());
    // fired() alone cannot tell false from absent, so this checks that the field is written out
    // for a new record.
    EXPECT_TRUE(s.has("fired"));
    EXPECT_EQ(s.amount(), 30000);
    EXPECT_EQ(s.lead(), 45);
    EXPECT_EQ(s.end_iso(), END);
    EXPECT_EQ(s.acct(), "main");
    EXPECT_EQ(s.group(), "ペア");
    EXPECT_TRUE(parse_iso(s.added_at()));
    EXPECT_EQ(jstr(_load_json(r.env.file("snipes.json"), Json())[0], "id"), "x1000000001");

    EXPECT_EQ(r.reader.urgent, QList<bool>{true});  // the priority lane
    EXPECT_EQ(r.service.funnel, QList<int>{2});
    EXPECT_EQ(r.service.demands, QStringList{"x1000000001:30000:snipe"});
    // The log cuts the title to its first 24 characters, here ending in the middle of リイシュー.
    EXPECT_TRUE(r.logged("終了時刻を取得中… フェンダー ストラトキャスター 1962年製 リ"));
    EXPECT_TRUE(
        r.logs().contains("✅予約: フェンダー ストラトキャスター 1962年製 リ ¥30,000 / 終了45秒前 / "
                          "グループ「ペア」（1個落札できればいい）"));
    EXPECT_EQ(r.rview.reserved_view, 0);  // on the watch list: the view stays
    EXPECT_GT(r.rview.group_bar, 0);
    EXPECT_GT(r.view.tab_counts, 0);

    // The question request: the auction id, under a name the pane picks up; a poll 3 s later.
    const QStringList files = requests(r);
    ASSERT_EQ(files.size(), 1);
    // The name is webq_, thirteen digits, a hyphen, the auction id and .req. The part between
    // webq_ and .req is the token that the answer file is named after.
    EXPECT_TRUE(QRegularExpression("^webq_\\d{13}-x1000000001\\.req$").match(files[0]).hasMatch())
        << files[0].toStdString();
    EXPECT_EQ(pane::_read(r.env.file(files[0])), "x1000000001");
    ASSERT_EQ(r.timers.pending(), 2u);  // the guide's refresh and the first poll
    // Index 1 is the poll because the guide's refresh was queued before it.
    EXPECT_EQ(r.timers.pending_delays()[1], 3000);
}

TEST(Reserve, an_unreadable_end_still_reserves_for_manual_watch_and_shows_the_reserved_view) {
    SettleRig r;
    // An error in the detail stands for a failed read. It costs the record its end time but does
    // not refuse the reservation.
    ItemDetail failed;
    failed.err.error = "HTTP 503";
    r.reader.pages["x1000000001"] = failed;
    r.reserve._register_snipe("x1000000001", "", 5000, 30);
    const Snipe* s = r.find("x1000000001");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status(), "予約");
    EXPECT_EQ(s->end_iso(), "");
    EXPECT_EQ(s->title(), "x1000000001");  // unknown title: the id
    EXPECT_FALSE(s->has("group"));
    EXPECT_TRUE(r.logs().contains("✅予約: x1000000001 ¥5,000 / 終了30秒前（終了時刻取得できず=手動監視）"));
    // There is no row for this id, so the view switches to the reserved list, where the new record
    // can be seen.
    EXPECT_EQ(r.rview.reserved_view, 1);  // not on the watch list
}

TEST(Reserve, reserving_again_replaces_an_ended_or_unfired_record_keeping_added_at) {
    // Two statuses of a record that is finished and one of a record still waiting; each must give
    // way to a completely new record.
    for (const char* old_status : {"予算切れ", "予約", "グループ見送り"}) {
        SettleRig r;
        r.add({{"id", "x1000000001"},
               {"title", "古い"},
               {"status", old_status},
               {"amount", 9000},
               {"added_at", "2025-08-01T10:00:00+09:00"},
               {"final_price", 9500},
               {"group", "前の"},
               {"qcheck", "ok"},
               {"fired_at", "2025-08-01T21:59:30+09:00"},
               {"_final_verify", true}});
        r.add({{"id", "x1000000002"}, {"status", "予約"}});
        r.engine._new_bid_token("x1000000001");  // a verification of the old record still out
        r.reader.pages["x1000000001"] = page(END);
        // A waiting reservation has not fired, so the shared setup's fired_at is taken out for
        // this case.
        if (QString(old_status) == "予約") r.find("x1000000001")->erase("fired_at");

        r.reserve._register_snipe("x1000000001", "新しい", 20000, 60);
        const auto& list = r.engine.store().records();
        // Two and not three: the old x…01 is gone, and the unrelated x…02 has moved up to the
        // front.
        ASSERT_EQ(list.size(), 2u) << old_status;
        EXPECT_EQ(list[1].id(), "x1000000001") << old_status;  // moved to the end
        EXPECT_EQ(list[1].status(), "予約");
        EXPECT_EQ(list[1].added_at(), "2025-08-01T10:00:00+09:00");
        EXPECT_EQ(list[1].amount(), 20000);
        EXPECT_FALSE(list[1].fired_at());
        EXPECT_FALSE(list[1].has("final_price"));
        EXPECT_FALSE(list[1].has("_final_verify"));
        // The call names no group choice, and the default does not carry the old group over.
        // GroupChoice::keep() is the choice that does.
        EXPECT_FALSE(list[1].has("group"));
        EXPECT_FALSE(r.engine._bid_token_of("x1000000001"));  // its late result is ignored
        const Camp* c = r.engine.camp_of("x1000000001");
        ASSERT_TRUE(c);
        EXPECT_EQ(c->next, 0);  // a fresh campaign: it may fire
    }
}

TEST(Reserve, during_a_campaign_only_budget_and_lead_change) {
    // below says whether the message must warn that the new budget is under the known price.
    // 24,000 against a current 25,000 warns; with no current price, 25,000 is held against the
    // final price of 26,000 and warns too. With neither price there is nothing to compare, so even
    // 1,000 gives no warning.
    struct Case {
        int64_t cur_price, final_price, amount;
        bool below;
    } cases[] = {
        {25000, 0, 30000, false},
        {25000, 0, 24000, true},
        {0, 26000, 25000, true},  // no current price: the last price read by a burst
        {0, 0, 1000, false},
    };
    for (const Case& c : cases) {
        SettleRig r;
        r.add({{"id", "x1000000001"},
               {"title", "入札中のレスポール"},
               {"status", "最高額(監視)"},
               {"amount", 28000},
               {"lead", 30},
               {"fired_at", "2025-08-04T21:59:30+09:00"},
               {"end_iso", END},
               {"group", "G"},
               {"cur_price", c.cur_price},
               {"final_price", c.final_price}});
        // The burst is marked as running so that the check below can tell whether the change
        // disturbed it.
        r.engine._camp("x1000000001").active = true;
        ReserveResult res =
            r.reserve._register_snipe("x1000000001", "別の題名", c.amount, 90, GroupChoice::none());
        EXPECT_TRUE(res.updated());
        const Snipe* s = r.find("x1000000001");
        EXPECT_EQ(s->amount(), c.amount);
        EXPECT_EQ(s->lead(), 90);
        EXPECT_EQ(s->status(), "最高額(監視)");
        // The call passed GroupChoice::none() and another title, yet the group and title of the
        // running campaign stay as they were.
        EXPECT_EQ(s->group(), "G");
        EXPECT_EQ(s->title(), "入札中のレスポール");
        EXPECT_TRUE(r.engine.camp_of("x1000000001")->active);  // the running burst goes on
        // The change needs no page read and no new question check, so neither may be started.
        EXPECT_TRUE(r.reader.urgent.isEmpty());
        EXPECT_TRUE(requests(r).isEmpty());
        QString msg = QStringLiteral("入札の最中の予算を ¥28,000 → %1 に直しました。次の入札から効きます。")
                          .arg(yen(c.amount));
        if (c.below) msg += "\n（今の値段より低いので、このあと入札はしません）";
        EXPECT_EQ(r.rview.boxes, QStringList{"スナイプ予約\n" + msg});
        // The log line uses the title given in the call, while the record keeps its own.
        EXPECT_TRUE(r.logs().contains("✅ 別の題名 " + msg));
    }
    // From the phone: the same change, no box.
    SettleRig r;
    r.add({{"id", "x1000000001"},
           {"status", "監視入札中"},
           {"amount", 28000},
           {"fired_at", "2025-08-04T21:59:30+09:00"}});
    // The return value is how a remote caller learns that this was an update; a box would open on
    // a computer where nobody may be sitting.
    EXPECT_TRUE(
        r.reserve._register_snipe("x1000000001", "", 29000, 30, GroupChoice::keep(), ReserveFrom::Remote)
            .updated());
    EXPECT_TRUE(r.rview.boxes.isEmpty());
}

TEST(Reserve, a_campaign_that_began_while_the_page_was_read_keeps_its_record) {
    SettleRig r;
    r.add(
        {{"id", "x1000000001"}, {"title", "発動直前"}, {"status", "予約"}, {"amount", 10000}, {"lead", 30}});
    // Holding the reader keeps the read open after _register_snipe returns, which leaves room for
    // the tick to act on the old record.
    r.reader.hold = true;
    r.reader.pages["x1000000001"] = page(END);
    r.reserve._register_snipe("x1000000001", "発動直前", 15000, 40);
    // The tick fires the old record before the read comes back.
    r.find("x1000000001")->set_fired_at(QString("2025-08-04T21:59:30+09:00"));
    r.find("x1000000001")->set_status(QString("監視入札中"));
    r.reader.release();
    // The record is looked up again after the release, since a replacement would have made an
    // earlier pointer useless. The late read must notice the campaign and change just the amount
    // and lead, or the burst under way would lose its record.
    const Snipe* s = r.find("x1000000001");
    EXPECT_EQ(s->status(), "監視入札中");
    EXPECT_TRUE(s->fired_at());
    EXPECT_EQ(s->amount(), 15000);
    EXPECT_EQ(s->lead(), 40);
    EXPECT_EQ(jint(_load_json(r.env.file("snipes.json"), Json())[0], "amount"), 15000);
}

// Reserving again just before the firing time: a lower budget binds the old record at once (it
// may fire while the page is read); a higher one waits for the read; and the new record fires
// even though the old one's burst ended over its budget meanwhile.
TEST(Reserve, a_lower_budget_applies_at_once_and_the_new_record_fires) {
    SettleRig r;
    const QString aid = "x1000000001";
    // The end is 20 seconds away and the lead is 30, so the firing time passed 10 seconds ago and
    // the next tick may fire at once.
    const QString end = iso_jst(time_source().wall() + 20);  // lead 30: due now
    r.add({{"id", "x1000000001"},
           {"title", "発動直前"},
           {"status", "予約"},
           {"amount", 10000},
           {"lead", 30},
           {"end_iso", end.toStdString()}});
    r.reader.hold = true;
    r.reader.pages[aid] = page(end);

    r.reserve._register_snipe(aid, "発動直前", 8000, 30);
    // 8,000 is under the stored 10,000. Waiting for the page would let the old record bid up to
    // 10,000, more than the user now allows.
    EXPECT_EQ(r.find(aid)->amount(), 8000);  // before the page comes back
    EXPECT_EQ(jint(_load_json(r.env.file("snipes.json"), Json())[0], "amount"), 8000);
    // The first read is still held, so this is a second request for the same id. 15,000 is above
    // the 8,000 now stored and must not take effect yet.
    r.reserve._register_snipe(aid, "発動直前", 15000, 30);
    EXPECT_EQ(r.find(aid)->amount(), 8000);

    // Meanwhile the old record fires and its burst stops over budget, for good.
    r.find(aid)->set_fired_at(iso_jst(time_source().wall()));
    r.find(aid)->set_status(QString("予算切れ"));
    // This is how a burst that stopped for good leaves its camp: the next attempt lies too far off
    // to come. Unless the new reservation clears it, the tick below sends nothing.
    r.engine._camp(aid).next = time_source().wall() + CAMP_NEVER_S;
    // Both held reads come back here, and the budget of the later request, 15,000, has to be the
    // one that stays.
    r.reader.release();

    ASSERT_TRUE(r.find(aid));
    EXPECT_EQ(r.find(aid)->status(), "予約");
    EXPECT_EQ(r.find(aid)->amount(), 15000);
    // Runs one tick by hand; the sting it sends must carry the new budget and not the 8,000 the
    // old record had.
    r.engine._tick_body();
    ASSERT_FALSE(r.pane.parsed.isEmpty());
    EXPECT_EQ(r.pane.parsed.last().verb, pane::Verb::Sting);
    EXPECT_EQ(r.pane.parsed.last().amount, 15000);
}

TEST(Reserve, input_from_outside_is_checked_before_anything_happens) {
    // The accepted ranges are 1 to 1,000,000,000 yen and 30 to 600 seconds, tested on and just
    // outside most of the limits. An id of digits alone passes. Path parts, separators, inner
    // spaces, line breaks and direction marks do not, as the id goes into file names and pane
    // commands. The full-width x is split into two literals because its hex escape would otherwise
    // run on into the digits.
    struct Case {
        const char* aid;
        int64_t amount, lead;
        bool ok;
    } cases[] = {
        {"x1000000001", 1, 30, true},
        {"1000000001", 1'000'000'000, 600, true},
        {"x1000000001", 0, 30, false},
        {"x1000000001", -5, 30, false},
        {"x1000000001", 1'000'000'001, 30, false},
        {"x1000000001", 1000, 29, false},
        {"x1000000001", 1000, 601, false},
        {"x1000000001", 1000, 0, false},
        {"../x1000000001", 1000, 30, false},
        {"x100", 1000, 30, false},
        {"", 1000, 30, false},
        {"x1000000001:1", 1000, 30, false},
        {"x1000000001/../../snipes", 1000, 30, false},
        {"x10000 00001", 1000, 30, false},
        {"x1000000001\nx1000000002", 1000, 30, false},
        {"1234567890123456789012345678901234567890", 1000, 30, false},
        {"\u202Ex1000000001", 1000, 30, false},
        {"x1000000001\u200F", 1000, 30, false},
        {"\xEF\xBD\x98"
         "1000000001",
         1000, 30, false},                  // a full-width x
        {" X1000000001 ", 1000, 30, true},  // read as x1000000001
    };
    for (const Case& c : cases) {
        SettleRig r;
        ReserveResult res = r.reserve._register_snipe(c.aid, "題名", c.amount, c.lead, GroupChoice::none(),
                                                      ReserveFrom::Remote);
        EXPECT_EQ(res.outcome == ReserveResult::Refused, !c.ok) << c.aid << " " << c.amount << " " << c.lead;
        // The reader has no page for these ids, so an accepted case also goes through the
        // unreadable-end path and still makes its record.
        EXPECT_EQ(r.engine.store().records().size(), c.ok ? 1u : 0u) << c.aid;
        // A refusal leaves an error and a log line but no demand and no request file, so the check
        // has to come before every other step.
        if (!c.ok) {
            EXPECT_FALSE(res.error.isEmpty());
            EXPECT_TRUE(r.logged("🚫予約できません：" + res.error));
            EXPECT_TRUE(r.service.demands.isEmpty());
            EXPECT_TRUE(requests(r).isEmpty());
        }
    }
}

TEST(Reserve, the_keep_group_marker_takes_the_record_group_else_the_item_group) {
    SettleRig r;
    _save_json(r.env.file("item_groups.json"),
               {{"x1000000001", "品のグループ"}, {"x1000000002", "品のグループ"}});
    r.groups.load();
    // x…01 has a group in its record and a different one in the map, x…02 has just the map entry
    // and x…03 has neither. The three results below follow that order of preference.
    r.add({{"id", "x1000000001"}, {"status", "予算切れ"}, {"group", "予約のグループ"}});
    r.reserve._register_snipe("x1000000001", "一", 1000, 30, GroupChoice::keep(), ReserveFrom::Remote);
    r.reserve._register_snipe("x1000000002", "二", 1000, 30, GroupChoice::keep(), ReserveFrom::Remote);
    r.reserve._register_snipe("x1000000003", "三", 1000, 30, GroupChoice::keep(), ReserveFrom::Remote);
    EXPECT_EQ(r.find("x1000000001")->group(), "予約のグループ");
    EXPECT_EQ(r.find("x1000000002")->group(), "品のグループ");
    EXPECT_FALSE(r.find("x1000000003")->has("group"));
}

TEST(Reserve, preview_reserves_nothing) {
    // The flag puts the rig in preview mode.
    SettleRig r(true);
    ReserveResult res = r.reserve._register_snipe("x1000000001", "題名", 1000, 30);
    EXPECT_EQ(res.outcome, ReserveResult::Preview);
    EXPECT_TRUE(r.engine.store().records().empty());
    EXPECT_TRUE(
        r.logs().contains("🧪 プレビュー中は予約できません（表示確認用モード）"));
}

TEST(QuestionCheck, answers_are_stored_and_told) {
    // An empty file and a state outside the known ones are both stored as unknown, so text from
    // the answer file does not reach the record as a state. An unknown answer is logged when it
    // brings a message and stays silent without one; blocked is the one state that raises the
    // alarm.
    struct Case {
        const char* answer;  // the file's text
        const char* stored;
        const char* log;  // "" = nothing logged
        bool alarm;
    } cases[] = {
        {R"({"state":"ok","msg":""})", "ok",
         "🟢 テスト用のギター 出品者の制限なし（質問欄が開けた）", false},
        {R"({"state":"blocked","msg":"この出品者はあなたの質問を受け付けていません"})", "blocked",
         "🚫 テスト用のギター 出品者に制限されている可能性：この出品者はあなたの質問を受け付けていません",
         true},
        {R"({"state":"unknown","msg":"ページの文"})", "unknown",
         "❔ テスト用のギター 出品者の制限を確かめられず（質問欄が出ない）：ページの文", false},
        {R"({"state":"unknown","msg":""})", "unknown", "", false},
        {R"({"state":"login"})", "login", "", false},
        {R"({"state":"ended"})", "ended", "", false},
        {"", "unknown", "", false},
        {R"({"state":"<script>"})", "unknown", "", false},
    };
    for (const Case& c : cases) {
        SettleRig r;
        r.add({{"id", "x1000000001"}, {"title", "テスト用のギター"}, {"status", "予約"}});
        const int lines_before = int(r.logs().size());
        r.reserve._qcheck_start("x1000000001", "テスト用のギター");
        const QStringList reqs = requests(r);
        ASSERT_EQ(reqs.size(), 1);
        // Cuts off webq_ in front (5 characters) and .req behind (4). A name of 34 characters
        // gives a token of 25: thirteen digits, the hyphen and the 11-character id.
        QString token = reqs[0].mid(5, reqs[0].size() - 9);
        // With the request gone, the later check for an empty list can fail only if the answer
        // file is left behind.
        QFile::remove(r.env.file(reqs[0]));  // the pane took it
        pane::write_record(r.env.file(pane::qcheck_answer_name(token)), QByteArray(c.answer));
        // The answer is written before the first poll runs, so one round is enough and no further
        // poll may be queued.
        r.timers.run_queued();

        EXPECT_EQ(r.find("x1000000001")->qcheck(), QString::fromUtf8(c.stored)) << c.answer;
        EXPECT_EQ(jstr(_load_json(r.env.file("snipes.json"), Json())[0], "qcheck"),
                  QString::fromUtf8(c.stored));
        EXPECT_TRUE(requests(r).isEmpty()) << c.answer;  // the answer is deleted
        // Only the lines added since the check began are compared, so an extra message fails the
        // test as well.
        const QStringList added = r.logs().mid(lines_before);
        if (*c.log)
            EXPECT_EQ(added, QStringList{QString::fromUtf8(c.log)}) << c.answer;
        else
            EXPECT_TRUE(added.isEmpty()) << c.answer << added.join("|").toStdString();
        EXPECT_EQ(r.view.bells, c.alarm ? 1 : 0);
        EXPECT_EQ(r.pane.warns, c.alarm ? QStringList{"🚫出品者の制限？ テスト用のギター"} : QStringList{});
        if (c.alarm) {
            ASSERT_EQ(r.view.notices.size(), 1);
            // The title, the page's own words, and that the reservation stays.
            const QString& n = r.view.notices[0];
            EXPECT_TRUE(n.startsWith("🚫 この出品者に制限されているかもしれません\nテスト用のギター\n"))
                << n.toStdString();
            EXPECT_TRUE(n.contains("画面の表示：この出品者はあなたの質問を受け付けていません"))
                << n.toStdString();
            EXPECT_TRUE(n.endsWith("予約はそのまま残しています。")) << n.toStdString();
        }
        EXPECT_EQ(r.find("x1000000001")->status(), "予約");
        EXPECT_EQ(r.timers.pending(), 0u);  // the check is over
    }
}

TEST(QuestionCheck, no_answer_for_three_minutes_removes_the_request) {
    SettleRig r;
    r.add({{"id", "x1000000001"}, {"title", "返事のない品"}, {"status", "予約"}});
    r.reserve._qcheck_start("x1000000001", "返事のない品");
    int polls = 0;
    // Each poll that finds nothing queues the next one, so the loop ends when the check gives up
    // and queues no more. 61 polls of 3 seconds make 183 seconds.
    while (r.timers.pending() != 0) {
        EXPECT_EQ(r.timers.pending_delays()[0], 3000);
        r.timers.run_queued();
        ++polls;
    }
    EXPECT_EQ(polls, 61);  // the first look and 60 retries, about three minutes
    EXPECT_TRUE(requests(r).isEmpty());
    EXPECT_TRUE(r.logs().contains(
        "… 返事のない品 出品者の制限チェックは時間切れ（右ブラウザが忙しかった）＝予約はそのまま"));
    // A time-out stores nothing, unlike an answer of unknown: the field stays absent.
    EXPECT_FALSE(r.find("x1000000001")->has("qcheck"));
}

TEST(BusyChoice, cancelling_ends_the_campaign_and_removes_the_record) {
    SettleRig r;
    r.add({{"id", "x1000000001"},
           {"title", "とても長い題名のビンテージギター本体のみ"},
           {"status", "監視入札中"},
           {"amount", 50000},
           {"fired_at", "2025-08-04T21:59:30+09:00"}});
    // An active camp and an outstanding token together make this a burst in progress, with a
    // result that may still arrive.
    r.engine._camp("x1000000001").active = true;
    r.engine._new_bid_token("x1000000001");
    // What varies is the title and the budget; the rest is the window's fixed text.
    const QString text = busy_choice_text(*r.find("x1000000001"));
    EXPECT_TRUE(
        text.startsWith("「とても長い題名のビンテージギター本体のみ」は入札の最中です（予算 ¥50,000）。"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("予約をやめると、このあと入札し直しません")) << text.toStdString();
    EXPECT_TRUE(r.reserve._busy_cancel("x1000000001"));
    EXPECT_FALSE(r.find("x1000000001"));
    // Without its token a late result of the burst has nothing to match and cannot bring the
    // campaign back.
    EXPECT_FALSE(r.engine._bid_token_of("x1000000001"));
    EXPECT_FALSE(r.engine.camp_of("x1000000001")->active);
    EXPECT_EQ(_load_json(r.env.file("snipes.json"), Json()), Json::array());
    // This log line cuts the title to 18 characters, dropping のみ, while the window text above
    // shows it whole.
    EXPECT_TRUE(r.logs().contains(
        "✋とても長い題名のビンテージギター本体 入札の最中の予約をやめました（これ以上入札しません）"));
    EXPECT_GT(r.view.tables, 0);
    // The record is gone, so a second cancel finds nothing to do and reports false.
    EXPECT_FALSE(r.reserve._busy_cancel("x1000000001"));
}

TEST(ReserveAid, opens_the_dialog_from_the_row_or_from_the_item_page) {
    SettleRig r;
    r.rview.rows["x1000000001"] = {"x1000000001", "行のギター", 8000, "", 0};
    r.reserve._reserve_aid("x1000000001");
    ASSERT_EQ(r.rview.dialogs.size(), 1);
    EXPECT_EQ(r.rview.selected, QStringList{"x1000000001"});
    EXPECT_EQ(r.rview.dialogs[0].title, "行のギター");
    EXPECT_EQ(r.rview.dialogs[0].price, 8000);
    // The row already gave the title and price, so no page may be read.
    EXPECT_TRUE(r.reader.urgent.isEmpty());

    r.reader.pages["x1000000002"] = page(END);
    r.reserve._reserve_aid("x1000000002");
    r.reserve._reserve_aid("x1000000003");  // unreadable page: the id as the title
    ASSERT_EQ(r.rview.dialogs.size(), 3);
    EXPECT_EQ(r.rview.dialogs[1].title, "ページの題名");
    // The page does have a price, 12,000, but the dialog opened from it gets 0; a price reaches
    // the dialog from a row.
    EXPECT_EQ(r.rview.dialogs[1].price, 0);
    EXPECT_EQ(r.rview.dialogs[2].title, "x1000000003");
    EXPECT_EQ(r.reader.urgent, QList<bool>({true, true}));
    EXPECT_TRUE(r.logs().contains("商品情報を取得中… x1000000002"));
}

TEST(SnipeSettled, a_terminal_record_is_over_only_when_its_latest_end_is_confirmed_or_long_past) {
    // A fixed moment, so the cases depend on the offsets written in them and not on when the test
    // runs.
    const double end = 1'800'000'000.0;
    const QString end_iso = iso_jst(end);
    const QString later_iso = iso_jst(end + 300);  // the row saw an extension
    // The latest end known to the record or the row decides. It is confirmed by a check made after
    // it, or accepted once 900 seconds have passed. With the row's end 300 seconds later, a record
    // check at end + 10 proves nothing, a row check at end + 301 does, and end + 1200 is exactly
    // 900 seconds past it.
    struct Case {
        const char* name;
        QString rec_end;
        double verified;  // computer clock
        bool has_row;
        QString row_end;
        double row_checked;
        double now;
        bool over;
    } cases[] = {
        {"no end anywhere", "", 0, false, "", 0, end, true},
        {"before the end", end_iso, 0, false, "", 0, end - 1, false},
        {"just after, unconfirmed", end_iso, end - 60, false, "", 0, end + 60, false},
        {"15 minutes after", end_iso, 0, false, "", 0, end + 900, true},
        {"read after the end (clock offset counted)", end_iso, end - 2, false, "", 0, end + 60, true},
        {"row shows a later end", end_iso, end + 10, true, later_iso, 0, end + 60, false},
        {"later end confirmed by the row", end_iso, 0, true, later_iso, end + 301, end + 400, true},
        {"later end long past", end_iso, 0, true, later_iso, 0, end + 1200, true},
        {"row without end, record confirmed", end_iso, end + 1, true, "", end + 5, end + 30, true},
    };
    for (const Case& c : cases) {
        Json j = {{"id", "x1000000001"}, {"status", "予算切れ"}, {"end_iso", c.rec_end.toStdString()}};
        // Zero in the table means never verified, and the field is then left out of the record.
        if (c.verified > 0) j["end_verified_e"] = c.verified;
        auto s = Snipe::from_json(j);
        WatchRowBrief row{"x1000000001", "", 0, c.row_end, c.row_checked};
        // The last argument is the clock offset in seconds. A check at end - 2 on the computer's
        // clock becomes end + 3 and confirms the end; one at end - 60 becomes end - 55 and does
        // not.
        EXPECT_EQ(_snipe_settled(*s, c.now, c.has_row ? &row : nullptr, 5.0), c.over) << c.name;
    }
}
