/*
 * Checks the parts of sniping that need no running engine: what a status means, how a record is
 * shown, and how records are loaded, mended and saved. The view tests build a Snipe from JSON and
 * compare the text, colour or amount derived from it. The store and normalise tests that touch the
 * disk use snipes.json inside a TempEnv, which stands before the SnipeStore that reads it. Where
 * it matters what reached the disk, a second store loads the file, since the first would only show
 * its own memory.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include "core/clock.h"
#include "core/json_store.h"
#include "snipe/snipe_states.h"
#include "snipe/snipe_store.h"
#include "snipe/snipe_view.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

// Lets a case name just the fields it is about: an id is filled in when absent, and one given by
// the case is kept. The dump in the failure message shows which record was refused.
Snipe rec(const Json& j) {
    Json full = j;
    if (!full.contains("id")) full["id"] = "x1000000001";
    auto s = Snipe::from_json(full);
    EXPECT_TRUE(s) << full.dump();
    return *s;
}

}  // namespace

// An empty label means the status adds no text of its own, which holds for 予約 and for a status the
// table of labels does not know. In these rows a sure loss is always terminal too, but not the
// reverse: 落札 is a win, and 読取不可 or 要確認 end the record with the outcome still open.
TEST(SnipeStates, labels_colours_and_the_terminal_set) {
    struct Case {
        const char* status;
        const char* label;
        const char* colour;  // "" = default style
        bool terminal;
        bool sure_loss;
    } cases[] = {
        {"予約", "", "", false, false},
        {"監視入札中", "入札中", "#0560B6", false, false},
        {"最高額(監視)", "最高額", "#15803D", false, false},
        {"全力入札済", "全力済", "#B45309", false, false},
        {"延長→待機", "待機", "#B45309", false, false},
        {"抜かれた→待機", "抜かれた？", "#DC2626", false, false},
        {"入札失敗", "失敗", "#DC2626", false, false},
        {"延長せず停止", "停止", "#6B7280", false, false},
        {"落札", "落札", "#15803D", true, false},
        {"終了", "終了", "#6B7280", true, true},
        {"予算切れ", "予算切れ", "#DC2626", true, true},
        {"読取不可", "要確認", "#DC2626", true, false},
        {"確認画面で停止", "停止", "#DC2626", true, false},
        {"発動(手動)", "通知のみ", "#B45309", true, false},
        {"入札拒否", "拒否", "#DC2626", true, true},
        {"入札不成立", "不成立", "#DC2626", true, true},
        {"グループ見送り", "見送り", "#6B7280", true, true},
        {"要確認", "落札？", "#DC2626", true, false},
        {"未知の状態", "", "", false, false},
    };
    int terminal = 0;
    for (const auto& c : cases) {
        QString st = QString::fromUtf8(c.status);
        EXPECT_EQ(status_label(st), QString::fromUtf8(c.label)) << c.status;
        // A status without its own colour gives no value; that is folded into "" so the table can
        // hold both kinds in one column.
        EXPECT_EQ(status_colour(st).value_or(""), QString::fromUtf8(c.colour)) << c.status;
        EXPECT_EQ(is_terminal_status(st), c.terminal) << c.status;
        EXPECT_EQ(is_sure_loss_status(st), c.sure_loss) << c.status;
        terminal += c.terminal;
    }
    // Ties the table to the constant: the rows above hold ten terminal statuses. Raising the
    // constant for a new status without adding its row here fails the test.
    EXPECT_EQ(terminal, SNIPE_TERMINAL_COUNT);
}

// The cases fix an order of precedence. A price above the budget replaces both label and budget,
// whatever the status: 32,000 against 30,000 gives ＋2,000超. Below that, a 最高額(監視) record turns to
// 抜かれた？ once the price exceeds its final_price. Both comparisons are strict, so an equal price
// changes nothing, and a budget of 0 or one that is not a number never counts as exceeded.
TEST(SnipeView, snipe_cell_text_and_colour) {
    struct Case {
        const char* name;
        Json rec;
        // The live price, if there is one. Without it the record's own cur_price is compared, as
        // in the case where 42,000 beats a final_price of 41,000.
        std::optional<int64_t> price;
        const char* text;
        const char* colour;
    } cases[] = {
        {"over budget, whatever the status",
         {{"status", "落札"}, {"amount", 30000}},
         32000,
         "＋2,000超",
         "#DC2626"},
        {"price equal to budget",
         {{"status", "監視入札中"}, {"amount", 30000}},
         30000,
         "入札中\n¥30,000",
         "#0560B6"},
        {"reserved has no label", {{"status", "予約"}, {"amount", 30000}}, std::nullopt, "¥30,000", ""},
        {"looks outbid",
         {{"status", "最高額(監視)"}, {"amount", 50000}, {"final_price", 41000}},
         41500,
         "抜かれた？\n¥50,000",
         "#DC2626"},
        {"outbid from cur_price",
         {{"status", "最高額(監視)"}, {"amount", 50000}, {"final_price", 41000}, {"cur_price", 42000}},
         std::nullopt,
         "抜かれた？\n¥50,000",
         "#DC2626"},
        {"still highest",
         {{"status", "最高額(監視)"}, {"amount", 50000}, {"final_price", 41000}},
         41000,
         "最高額\n¥50,000",
         "#15803D"},
        {"zero budget never over", {{"status", "予約"}, {"amount", 0}}, 5000, "¥0", ""},
        {"unreadable numbers",
         {{"status", "最高額(監視)"}, {"amount", "many"}, {"final_price", "?"}},
         100,
         "最高額\n¥0",
         "#15803D"},
    };
    for (const auto& c : cases) {
        Snipe s = rec(c.rec);
        EXPECT_EQ(_snipe_text(&s, c.price), QString::fromUtf8(c.text)) << c.name;
        EXPECT_EQ(_snipe_cell_fg(&s, c.price).value_or(""), QString::fromUtf8(c.colour)) << c.name;
    }
    // A row without a snipe gives an empty cell and no colour, even when a price is known.
    EXPECT_EQ(_snipe_text(nullptr, 100), "");
    EXPECT_FALSE(_snipe_cell_fg(nullptr, 100));
}

// The saving is the budget less the final price, 30,000 − 25,000 = 5,000. It counts only for 落札
// with a final price, and a tax mark of 別 or 税抜 gives 0 because that price is not what is paid in
// the end. A missing mark is taken as tax included, and a price above the budget gives 0, not a
// negative saving.
TEST(SnipeView, saved_yen_only_for_tax_inclusive_wins) {
    struct Case {
        Json rec;
        int64_t saved;
    } cases[] = {
        {{{"status", "落札"}, {"amount", 30000}, {"final_price", 25000}, {"final_tax", "込"}}, 5000},
        {{{"status", "落札"}, {"amount", 30000}, {"final_price", 25000}, {"final_tax", "別"}}, 0},
        {{{"status", "落札"}, {"amount", 30000}, {"final_price", 25000}, {"final_tax", "税抜"}}, 0},
        {{{"status", "落札"}, {"amount", 30000}, {"final_price", 25000}}, 5000},
        {{{"status", "落札"}, {"amount", 30000}, {"final_price", 31000}}, 0},
        {{{"status", "落札"}, {"amount", 30000}}, 0},
        {{{"status", "終了"}, {"amount", 30000}, {"final_price", 25000}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(_saved_yen(rec(c.rec)), c.saved) << c.rec.dump();
}

TEST(SnipeView, loss_reasons) {
    // Longer than the 40 characters that are quoted from the site's message, so the rejection case
    // also proves the cut.
    const QString long_msg = QString(50, QChar(0x3042));  // 50 × あ
    struct Case {
        Json rec;
        QString reason;
    } cases[] = {
        {{{"status", "終了"}}, "競り負け ── 相手が予算の上"},
        {{{"status", "グループ見送り"}, {"group", "SG候補"}},
         "入札せず見送り ── 同じグループで先に落札、または前の品の勝ち負け待ち（グループ「SG候補」）"},
        {{{"status", "グループ見送り"}},
         "入札せず見送り ── 同じグループで先に落札、または前の品の勝ち負け待ち"},
        {{{"status", "入札拒否"}, {"reject_msg", long_msg.toStdString()}},
         "出品者が入札を拒否 ── この出品者からは買えない（ヤフオクの表示：" + long_msg.left(40) + "）"},
        {{{"status", "入札不成立"}}, "入札が受け付けられず ── 出品者の入札制限（ブラックリスト等）の可能性"},
        {{{"status", "監視入札中"}}, "監視入札中"},
    };
    // A status with no reason of its own comes back unchanged, and the group name is added only
    // when the record has one.
    for (const auto& c : cases) EXPECT_EQ(_loss_reason(rec(c.rec)), c.reason) << c.rec.dump();
}

// "absent" must stay absent: no reader or writer may turn an unknown no_extend into false.
// Fields this version does not know survive too, and so does a record whose id is unusable.
// The tick reads the parsed end and the terminal flag kept with the record; every way the
// record's end or status changes must keep them in step with the text.
TEST(SnipeRecord, parsed_end_and_terminal_flag_follow_every_change) {
    auto s = Snipe::from_json({{"id", "x1000000001"}, {"end_iso", "2025-08-04T22:00:00+09:00"}, {"status", "落札"}});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->end_e(), parse_iso("2025-08-04T22:00:00+09:00"));
    EXPECT_TRUE(s->is_terminal());
    s->set_end_iso("2025-08-04T22:05:00+09:00");
    EXPECT_EQ(s->end_e(), parse_iso("2025-08-04T22:05:00+09:00"));
    // Text that cannot be parsed must clear the parsed end. Keeping 22:05 from the line before
    // would let the tick act on a time the record no longer states.
    s->set_end_iso("not a time");
    EXPECT_FALSE(s->end_e());
    // Set to a valid time again first, so that the erase has a parsed end to clear.
    s->set_end_iso("2025-08-04T22:05:00+09:00");
    s->erase("end_iso");
    EXPECT_FALSE(s->end_e());
    // The flag has to fall as well as rise: a record that was 落札 becomes live again with 予約.
    s->set_status("予約");
    EXPECT_FALSE(s->is_terminal());
    s->erase("status");
    EXPECT_FALSE(s->is_terminal());
    EXPECT_FALSE(Snipe::make("x1000000002")->end_e());
}

TEST(SnipeStore, load_and_save_keep_absent_fields_and_unknown_records) {
    test::TempEnv env;
    const QByteArray file = R"json([
 {"id": "X1000000001", "status": "予約", "amount": 30000, "lead": 60, "future_field": {"a": 1}},
 {"id": "x1000000002", "status": "監視入札中", "no_extend": false, "fired_at": "2025-08-08T21:59:30+09:00"},
 {"id": "x1000000003", "status": "延長せず停止", "no_extend": true},
 {"id": "../etc", "status": "予約"},
 {"id": "x1000000002", "status": "最高額(監視)", "no_extend": false}
])json";
    write_file_atomic(env.file("snipes.json"), file);
    SnipeStore store;
    store.load();
    // Five entries become three records: x1000000002 appears twice and the later one wins, while
    // ../etc is no usable id and is set aside instead of dropped.
    ASSERT_EQ(store.records().size(), 3u);
    EXPECT_EQ(store.set_aside().size(), 1u);
    Snipe* a = store.find("x1000000001");
    ASSERT_TRUE(a);
    // no_extend has three states, and the three records cover them: absent, false and true.
    EXPECT_FALSE(a->no_extend().has_value());
    EXPECT_FALSE(a->fired_at());
    // Lookup ignores the case of the id, just as loading turned X1000000001 into lower case.
    EXPECT_EQ(store.find("X1000000002")->no_extend(), false);
    EXPECT_EQ(store.find("x1000000002")->status(), "最高額(監視)");  // the later entry
    EXPECT_EQ(store.find("x1000000003")->no_extend(), true);
    // 延長せず停止 is not a terminal status, so it counts as live along with the other two.
    EXPECT_EQ(store.live_count(), 3);

    ASSERT_TRUE(store.save());
    SnipeStore again;
    again.load();
    const Json& j = again.find("x1000000001")->json();
    EXPECT_FALSE(j.contains("no_extend"));
    EXPECT_EQ(j["id"], "x1000000001");
    EXPECT_EQ(j["future_field"]["a"], 1);
    EXPECT_EQ(again.set_aside().size(), 1u);

    Snipe* c = again.find("x1000000003");
    // Setting no value removes the key. Writing null or false instead would lose the difference
    // between unknown and known.
    c->set_no_extend(std::nullopt);
    EXPECT_FALSE(c->json().contains("no_extend"));
    // An id that is too short is refused, while spaces around a good one are trimmed and its
    // letters lowered.
    EXPECT_FALSE(Snipe::make("x12"));
    EXPECT_EQ(Snipe::make(" B1234567890 ")->id(), "b1234567890");
}

TEST(SnipeStore, put_remove_and_live_counts_for_other_processes) {
    test::TempEnv env;
    SnipeStore store;
    store.load();
    for (const char* id : {"x1000000001", "x1000000002", "x1000000003"}) {
        Snipe s = *Snipe::make(id);
        s.set_status("予約");
        store.put(s);
    }
    Snipe re = *Snipe::make("x1000000001");
    re.set_status("落札");
    // Replaces the record that has the same id and moves it behind the others, so the order
    // becomes 2, 3, 1 with no duplicate.
    store.put_at_end(re);
    QStringList order;
    for (const Snipe& s : store.records()) order << s.id();
    EXPECT_EQ(order, QStringList({"x1000000002", "x1000000003", "x1000000001"}));
    EXPECT_TRUE(store.remove("x1000000003"));
    EXPECT_FALSE(store.remove("x1000000003"));
    ASSERT_TRUE(store.save());
    // After the removal x1000000002 is 予約 and x1000000001 is 落札, so one live record is left. The
    // published count and a count made straight from the file must agree.
    EXPECT_EQ(store.live_count_published(), 1);
    EXPECT_EQ(count_live_in_file(store.path()), 1);
    write_file_atomic(env.file("other.json"), "not json");
    EXPECT_FALSE(count_live_in_file(env.file("other.json")));
}

// With now at noon on 1 August, an end nine days ahead is cleared as false while one exactly seven
// days ahead is kept. A lead under 30 is raised to 30 only on records still waiting to fire.
TEST(SnipeNormalize, false_end_times_and_short_leads_are_mended_at_start) {
    test::TempEnv env;
    const double now = *parse_iso("2025-08-01T12:00:00+09:00");
    write_file_atomic(env.file("snipes.json"), R"([
 {"id":"x1000000001","title":"九日先の品","status":"予約","lead":60,"end_iso":"2025-08-10T12:00:00+09:00"},
 {"id":"x1000000002","title":"七日先","status":"予約","lead":60,"end_iso":"2025-08-08T12:00:00+09:00"},
 {"id":"x1000000003","title":"","status":"予約","lead":20},
 {"id":"x1000000004","title":"発動済み","status":"監視入札中","lead":20,"fired_at":"2025-08-01T11:00:00+09:00"},
 {"id":"x1000000005","title":"終わった","status":"終了","lead":10},
 {"id":"x1000000006","title":"勝ち","status":"落札","lead":60}
])");
    SnipeStore store;
    store.load();
    QStringList logged, won;
    // The first hook collects log lines, the second the records found as 落札.
    NormalizeHooks hooks{[&](const QString& m) { logged << m; }, [&](const Snipe& s) { won << s.id(); }};
    EXPECT_TRUE(_normalize_snipes(store, now, hooks));

    EXPECT_EQ(store.find("x1000000001")->end_iso(), "");
    EXPECT_EQ(store.find("x1000000002")->end_iso(), "2025-08-08T12:00:00+09:00");
    EXPECT_EQ(store.find("x1000000003")->lead(), 30);
    EXPECT_EQ(store.find("x1000000004")->lead(), 20);  // fired: kept
    EXPECT_EQ(store.find("x1000000005")->lead(), 10);  // terminal: kept
    // One line per kind of repair, with the count and the titles. The record with an empty title
    // is listed by its id.
    EXPECT_EQ(logged,
              QStringList({
                  "🩺予約の健全化：終了時刻が異常な1件をリセット（生きていれば再取得／終わってい"
                  "れ"
                  "ば手動確認を）: 九日先の品",
                  "🩺発動を終了30秒前へ引き上げ（間に合わない設定の是正）1件: "
                  "x1000000003",
              }));
    EXPECT_EQ(won, QStringList({"x1000000006"}));

    // The test never calls save() itself, so finding 30 here proves that normalising wrote the
    // file.
    SnipeStore saved;
    saved.load();
    EXPECT_EQ(saved.find("x1000000003")->lead(), 30);

    logged.clear();
    // A second pass over mended records finds nothing to do: it returns false and logs nothing.
    EXPECT_FALSE(_normalize_snipes(saved, now, hooks));
    EXPECT_TRUE(logged.isEmpty());
}

// A damaged record without a usable lead would fire at its end, which is too late to bid.
TEST(SnipeNormalize, a_missing_zero_or_negative_lead_is_raised_like_a_short_one) {
    test::TempEnv env;
    const double now = *parse_iso("2025-08-01T12:00:00+09:00");
    write_file_atomic(env.file("snipes.json"), R"([
 {"id":"x1000000001","title":"なし","status":"予約"},
 {"id":"x1000000002","title":"零","status":"予約","lead":0},
 {"id":"x1000000003","title":"負","status":"予約","lead":-5},
 {"id":"x1000000004","title":"文字","status":"予約","lead":"abc"}
])");
    SnipeStore store;
    store.load();
    QStringList logged;
    NormalizeHooks hooks{[&](const QString& m) { logged << m; }, [](const Snipe&) {}};
    EXPECT_TRUE(_normalize_snipes(store, now, hooks));
    for (const char* id : {"x1000000001", "x1000000002", "x1000000003", "x1000000004"})
        EXPECT_EQ(store.find(id)->lead(), 30) << id;
    // The four records share one line with a count of 4, and a lead that is text is treated like a
    // missing one.
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(
        "🩺発動を終了30秒前へ引き上げ（間に合わない設定の是正）4件: "));
}

TEST(SnipeNormalize, log_lists_at_most_six_titles_cut_to_eighteen_characters) {
    test::TempEnv env;
    SnipeStore store;
    for (int i = 0; i < 8; ++i) {
        Snipe s = *Snipe::make(QStringLiteral("x10000000%1").arg(i, 2, 10, QChar('0')));
        // 21 characters with the digit, so a cut at 18 also removes the digit and leaves 18 × ギ
        // for each title.
        s.set_title(QString(20, QChar(0x30AE)) + QString::number(i));  // 20 × ギ
        s.set_status("予約");
        s.set_lead(5);
        store.put(s);
    }
    QStringList logged;
    // The records have no end time, so 0 serves as the clock, and none is 落札, so the second hook
    // has nothing to report.
    _normalize_snipes(store, 0, {[&](const QString& m) { logged << m; }, nullptr});
    ASSERT_EQ(logged.size(), 1);
    // Takes what follows the first ": ", which is the list of titles. Six are listed, but the
    // count before it still says eight.
    QString list = logged[0].section(": ", 1);
    QStringList titles = list.split("、");
    EXPECT_EQ(titles.size(), 6);
    EXPECT_EQ(titles[0], QString(18, QChar(0x30AE)));
    EXPECT_TRUE(logged[0].contains("8件"));
}
