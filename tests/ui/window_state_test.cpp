// The window's memory of its arrangement: column widths and visibility, the title column that
// takes the remaining width, and the divider between the list and the browser pane.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSplitter>
#include <QWidget>

#include "support/kit/fake_time.h"
#include "support/test_env.h"
#include "ui/window_state.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// The order is the order of the columns in the table. Without the title the widths add up to 646
// px, the number that the fitting tests subtract.
const QList<QPair<QString, int>> DEFAULTS = {
    {"#0", 106},    {"snipe", 88},  {"price", 132}, {"bids", 44},
    {"remain", 92}, {"title", 300}, {"memo", 120},  {"seller", 64},
};

// The table as the column memory sees it.
class FakeHost : public ColumnHost {
public:
    // Starts with the default widths, so a column that the memory leaves alone keeps its value
    // from the list above.
    FakeHost() {
        for (const auto& [key, w] : DEFAULTS) {
            keys.append(key);
            widths[key] = w;
        }
    }
    QStringList column_keys() const override { return keys; }
    // The menu texts come from these headings, so the tests find menu entries by them. An unknown
    // key gives an empty text.
    QString column_heading(const QString& key) const override {
        static const QHash<QString, QString> heads = {
            {"#0", "画像"},   {"snipe", "スナイプ予約"},  {"price", "現在価格"},
            {"bids", "入札"}, {"remain", "残り時間"},     {"title", "タイトル"},
            {"memo", "メモ"}, {"seller", "出品者(評価)"},
        };
        return heads.value(key);
    }
    int column_width(const QString& key) const override { return widths.value(key); }
    // Keeps whatever it is given. The width 0 stands for a hidden column, as in the real view.
    void set_column_width(const QString& key, int w) override { widths[key] = w; }
    int table_width() const override { return width; }
    void set_row_height(int px) override { row_height = px; }
    void set_status(const QString& text) override { status = text; }

    QStringList keys;
    QHash<QString, int> widths;
    int width = 1200;
    int row_height = 96;
    QString status;
};

// A column memory over a fake table, its menu and fake timers, built as the window builds it.
struct Columns {
    // The widths are restored before the menu is built, and both steps happen in the constructor,
    // so a test starts from a finished table. The memory holds references to the host, the map and
    // the timers; it is declared last and therefore destroyed first.
    explicit Columns(Json stored = Json::object()) : ui(std::move(stored)) {
        mem = std::make_unique<ColumnMemory>(
            host, ui, [this] { ++saves; }, &timers);
        mem->restore_widths(DEFAULTS);
        mem->build_menu(&menu);
    }
    // Finds a menu entry by its complete text and gives null when there is none.
    QAction* item(const QString& text) {
        for (QAction* a : menu.actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    FakeClock clock;
    FakeTimers timers{clock};
    Json ui;
    FakeHost host;
    QMenu menu;
    int saves = 0;
    std::unique_ptr<ColumnMemory> mem;
};

}  // namespace

// --- Widths at the build --------------------------------------------------------------------------

TEST(ColumnWidths, stored_widths_count_only_with_version_8) {
    // Each value is a trap of its own except the price: the image width 90 is below its default of
    // 106, the memo is text and the seller is 0. So with version 8 only the price of 150 gets
    // through.
    const Json stored = {{"#0", 90}, {"price", 150}, {"memo", "wide"}, {"seller", 0}};
    struct Case {
        const char* name;
        Json ui;
        int image, price, memo, seller, bids;
    } cases[] = {
        {"version 8", {{"colfit_ver", 8}, {"main_cols", stored}}, 106, 150, 120, 64, 44},
        {"version 7", {{"colfit_ver", 7}, {"main_cols", stored}}, 106, 132, 120, 64, 44},
        {"no version", {{"main_cols", stored}}, 106, 132, 120, 64, 44},
        {"wide image kept", {{"colfit_ver", 8}, {"main_cols", {{"#0", 150}}}}, 150, 132, 120, 64, 44},
        {"main_cols not a map", {{"colfit_ver", 8}, {"main_cols", 5}}, 106, 132, 120, 64, 44},
    };
    // The cases are not const because reading the widths also writes the version into the map. It
    // becomes 8 even where the stored widths were ignored, so widths saved later are accepted at
    // the next start.
    for (Case& c : cases) {
        const auto w = widths_at_build(c.ui, DEFAULTS);
        EXPECT_EQ(w.value("#0"), c.image) << c.name;
        EXPECT_EQ(w.value("price"), c.price) << c.name;
        EXPECT_EQ(w.value("memo"), c.memo) << c.name;      // not a number: default
        EXPECT_EQ(w.value("seller"), c.seller) << c.name;  // 0 would hide a shown column: default
        EXPECT_EQ(w.value("bids"), c.bids) << c.name;      // absent: default
        EXPECT_EQ(c.ui.value("colfit_ver", 0), 8) << c.name;
    }
}

// --- The scouting tool's folder -----------------------------------------------------------------

TEST(ScoutToolDir, only_an_absolute_existing_folder_counts) {
    // Every other kind of value gives an empty text, not an error: a relative path, a missing
    // folder, a plain file, a number, or a stored value that is no map.
    TempEnv env;
    const QString dir = env.root() + "/scout";
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile file(env.root() + "/a_file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const struct {
        const char* name;
        Json ui;
        QString want;
    } cases[] = {
        {"absent", Json::object(), ""},
        {"a folder", {{"scout_tool_dir", dir.toStdString()}}, dir},
        {"a folder, cleaned", {{"scout_tool_dir", (" " + dir + "/x/../").toStdString()}}, dir},
        {"relative", {{"scout_tool_dir", "scout"}}, ""},
        {"missing", {{"scout_tool_dir", (dir + "/gone").toStdString()}}, ""},
        {"a file", {{"scout_tool_dir", file.fileName().toStdString()}}, ""},
        {"not text", {{"scout_tool_dir", 5}}, ""},
        {"not a map", Json::array(), ""},
    };
    // In the cleaned case the surrounding space and "/x/.." are removed from the text. The folder
    // x doesn't exist, so the path is tidied by its words and not by walking the disk.
    for (const auto& c : cases) EXPECT_EQ(scout_tool_dir(c.ui), c.want) << c.name;
}

// --- The column menu ---------------------------------------------------------------------------

TEST(ColumnMenu, lists_every_column_and_the_title_item_cannot_be_unchecked) {
    // The stored map claims that the title is hidden. That is ignored, because the title is the
    // column that takes up the remaining width.
    Columns c(Json{{"col_vis", {{"title", false}, {"bids", false}}}});
    QStringList texts;
    for (QAction* a : c.menu.actions()) texts << (a->isSeparator() ? "—" : a->text());
    EXPECT_EQ(texts,
              (QStringList{"画像", "スナイプ予約", "現在価格", "入札", "残り時間", "タイトル（いつも表示）",
                           "メモ", "出品者(評価)", "—", "すべて表示に戻す", "列の幅をおまかせで並べ直す"}));

    QAction* title = c.item("タイトル（いつも表示）");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->isChecked());
    EXPECT_FALSE(title->isEnabled());
    // The call is refused even when it doesn't come from the menu, so the rule doesn't rest on the
    // disabled entry alone.
    c.mem->apply_colvis("title", false);
    EXPECT_TRUE(c.mem->shown("title"));
    EXPECT_EQ(c.host.widths["title"], 300);

    // An unchecked column is hidden at the build without a save.
    EXPECT_FALSE(c.item("入札")->isChecked());
    EXPECT_EQ(c.host.widths["bids"], 0);
    // Applying the stored visibility is no change by the user, so building the table must not
    // write the file.
    EXPECT_EQ(c.saves, 0);
}

TEST(ColumnMenu, hiding_the_image_gives_short_rows_and_showing_it_brings_back_its_width) {
    Columns c(Json{{"colfit_ver", 8}, {"main_cols", {{"#0", 140}}}});
    ASSERT_EQ(c.host.widths["#0"], 140);

    // Hiding sets the view's width to 0 but keeps 140 in the map; without that the second toggle
    // would have no width to go back to. The rows shrink from 96 to 58 px because no picture needs
    // the height.
    c.item("画像")->toggle();
    EXPECT_EQ(c.host.widths["#0"], 0);
    EXPECT_EQ(c.host.row_height, 58);
    EXPECT_EQ(c.ui["col_vis"]["#0"], false);
    EXPECT_EQ(c.ui["main_cols"]["#0"], 140);
    EXPECT_EQ(c.saves, 1);

    c.item("画像")->toggle();
    EXPECT_EQ(c.host.widths["#0"], 140);
    EXPECT_EQ(c.host.row_height, 96);
    EXPECT_EQ(c.saves, 2);
}

// Two columns come back, yet one save is expected: the changes are applied together and stored at
// the end.
TEST(ColumnMenu, show_all_checks_every_column_and_saves_once) {
    Columns c(Json{{"col_vis", {{"memo", false}, {"#0", false}}}});
    ASSERT_EQ(c.host.row_height, 58);
    c.item("すべて表示に戻す")->trigger();
    EXPECT_EQ(c.host.widths["memo"], 120);
    EXPECT_EQ(c.host.widths["#0"], 106);
    EXPECT_EQ(c.host.row_height, 96);
    EXPECT_TRUE(c.item("メモ")->isChecked());
    EXPECT_EQ(c.saves, 1);
}

// A hidden column takes part in the reset only in the map: its stored 250 becomes 120 while its
// width in the view stays 0. It therefore comes back with 120 when it is shown again.
TEST(ColumnMenu, reset_widths_keeps_hidden_columns_hidden_with_their_default) {
    Columns c(Json{{"colfit_ver", 8},
                   {"main_cols", {{"memo", 250}, {"price", 200}, {"title", 500}}},
                   {"col_vis", {{"memo", false}}}});
    ASSERT_EQ(c.host.widths["price"], 200);
    c.item("列の幅をおまかせで並べ直す")->trigger();
    EXPECT_EQ(c.host.widths["price"], 132);
    EXPECT_EQ(c.host.widths["memo"], 0);
    EXPECT_EQ(c.ui["main_cols"]["memo"], 120);
    EXPECT_EQ(c.host.status,
              "列の幅を、おまかせの幅に並べ直しました（見出しの境目をつかめば1つずつ変えられます）");
    EXPECT_EQ(c.saves, 1);
    // The title is fitted, not reset: 1200 − (106+88+132+44+92+64) − 8.
    EXPECT_EQ(c.host.widths["title"], 666);

    c.item("メモ")->toggle();
    EXPECT_EQ(c.host.widths["memo"], 120);
}

// What one save leaves in uistate.json brings the same table back at the next start.
TEST(ColumnMenu, saved_state_rebuilds_the_same_table) {
    Json ui;
    {
        Columns c;
        // The view already has the new width when a drag ends, so the fake is changed first and
        // the memory told afterwards.
        c.host.widths["memo"] = 150;  // dragged
        c.mem->col_resized("memo");
        c.item("メモ")->toggle();
        EXPECT_EQ(c.ui["main_cols"]["memo"], 150);
        EXPECT_EQ(c.ui["col_vis"]["memo"], false);
        EXPECT_EQ(c.ui["col_vis"]["title"], true);
        EXPECT_EQ(c.ui["colfit_ver"], 8);
        ui = c.ui;
    }
    Columns again(ui);
    EXPECT_FALSE(again.mem->shown("memo"));
    EXPECT_EQ(again.host.widths["memo"], 0);
    EXPECT_FALSE(again.item("メモ")->isChecked());
    again.item("メモ")->toggle();
    // The dragged width outlives both the hiding and the restart: 150, not the default of 120.
    EXPECT_EQ(again.host.widths["memo"], 150);
}

// --- Fitting the title column -----------------------------------------------------------------

TEST(TitleFit, title_takes_the_rest_and_memo_then_seller_give_width_down_to_60) {
    // Columns other than title, memo and seller: 106+88+132+44+92 = 462 px.
    struct Case {
        const char* name;
        int table, memo, seller, title;
        // The result names only columns whose width changes, so an empty map means that the table
        // is left alone.
        QHash<QString, int> want;  // only the changed columns
    } cases[] = {
        {"memo alone gives what it can", 700, 98, 0, 300, {{"memo", 60}, {"title", 200}}},
        {"nothing left to give", 700, 60, 38, 300, {{"title", 200}}},
        {"both squeezed to 60", 700, 70, 90, 300, {{"memo", 60}, {"seller", 60}, {"title", 200}}},
        {"wide table", 1200, 120, 64, 300, {{"title", 1200 - 646 - 8}}},
        {"change within 4 px", 1200, 120, 64, 550, {}},
        {"too narrow to fit", 60, 120, 64, 300, {}},
        {"hidden memo gives nothing", 700, 0, 98, 300, {{"seller", 60}, {"title", 200}}},
    };
    // The target is the table less the other columns less 8. With 98 px of memo that is 700 − 560
    // − 8 = 132, under the title's minimum of 200. The memo gives 38 px, which still makes only
    // 170, so the title is set to 200. A title of 550 against a target of 546 is left alone, since
    // 4 px aren't worth a change.
    for (const Case& c : cases) {
        QHash<QString, int> widths = {{"#0", 106},  {"snipe", 88},  {"price", 132},
                                      {"bids", 44}, {"remain", 92}, {"title", c.title}};
        // A memo of 0 stays in the map as a hidden column, while a seller of 0 leaves the key out,
        // so both forms of a missing column are covered.
        if (c.memo >= 0) widths["memo"] = c.memo;
        if (c.seller > 0) widths["seller"] = c.seller;
        EXPECT_EQ(fit_title(widths, c.table), c.want) << c.name;
    }
}

// The title would get 700 − 560 − 8 = 132 and lacks 68 px to reach 200. The memo gives 60 and the
// seller 4, both ending at 60. The columns then take 496 + 200 = 696 px, which still fits into the
// table.
TEST(TitleFit, the_example_table_of_700_px_with_others_summing_to_560) {
    Columns c;
    c.host.widths = {{"#0", 106},    {"snipe", 88},  {"price", 90}, {"bids", 44},
                     {"remain", 48}, {"title", 300}, {"memo", 120}, {"seller", 64}};  // others: 560
    c.host.width = 700;
    c.mem->autofit_title();
    EXPECT_EQ(c.host.widths["memo"], 60);
    EXPECT_EQ(c.host.widths["seller"], 60);
    EXPECT_EQ(c.host.widths["title"], 200);
}

TEST(TitleFit, a_resize_fits_once_after_the_last_of_several) {
    Columns c;
    c.timers.advance(1);  // the fits of the build
    c.host.width = 1000;
    // Each request starts the wait again. At the check below 400 ms have passed since this one but
    // only 200 since the second, so a fit that wasn't cancelled would have changed the title
    // already.
    c.mem->schedule_fit();
    c.timers.advance_ms(200);
    c.host.width = 900;
    c.mem->schedule_fit();
    c.timers.advance_ms(200);
    EXPECT_EQ(c.host.widths["title"], 300);  // the first was cancelled, the second not due yet
    c.timers.advance_ms(60);
    // The fit uses the width at the time it runs, 900, and not the 1000 of the first request. 246
    // is above the minimum, so no other column has to give way.
    EXPECT_EQ(c.host.widths["title"], 900 - 646 - 8);
}

// --- The divider ----------------------------------------------------------------------------------

TEST(SashRules, fraction_is_stored_only_well_inside_the_pane) {
    struct Case {
        int pos, width;
        std::optional<double> want;
    } cases[] = {
        {30, 1000, std::nullopt},  {50, 1000, std::nullopt}, {51, 1000, 0.051},    {949, 1000, 0.949},
        {950, 1000, std::nullopt}, {1234, 3000, 0.4113},     {0, 1, std::nullopt}, {5, 0, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(sash_fraction(c.pos, c.width), c.want) << c.pos << "/" << c.width;
}

// The old form is a list whose first entry is the position in pixels, so 400 in a pane of 1000 px
// is 0.4, and it needs a real width. A stored fraction settles the matter even when it is out of
// range: 1.5 gives nothing and the pixels aren't tried.
TEST(SashRules, stored_fraction_prefers_the_fraction_and_reads_the_old_pixel_form) {
    struct Case {
        const char* name;
        Json ui;
        int width;
        std::optional<double> want;
    } cases[] = {
        {"fraction", {{"main_sash_frac", 0.3}, {"main_sash", Json::array({800})}}, 1000, 0.3},
        {"pixels", {{"main_sash", Json::array({400, 10})}}, 1000, 0.4},
        {"pixels without width", {{"main_sash", Json::array({400})}}, 1, std::nullopt},
        {"fraction out of range",
         {{"main_sash_frac", 1.5}, {"main_sash", Json::array({400})}},
         1000,
         std::nullopt},
        {"empty list", {{"main_sash", Json::array()}}, 1000, std::nullopt},
        {"nothing", Json::object(), 1000, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(stored_sash_fraction(c.ui, c.width), c.want) << c.name;
}

namespace {

// A real splitter with a list and a browser pane, its memory and fake timers.
struct Divider {
    // With a width of 1 the splitter stays hidden and unplaced, the state of a pane that has no
    // layout yet. Otherwise it starts at 500 px, the default that the tests tell apart from a
    // restored position. The memory is made last, so this first placement isn't taken for a move.
    explicit Divider(Json stored, int width = 1000) : ui(std::move(stored)) {
        split.addWidget(new QWidget);
        split.addWidget(new QWidget);
        split.resize(width, 600);
        if (width > 1) {
            split.show();
            move_to(500);
        }
        sash = std::make_unique<SashMemory>(
            &split, ui, [this] { ++saves; }, &time);
    }
    // The handle's width is taken off the second part, so the sizes add up to the splitter's width
    // and Qt has no reason to shift the first one.
    void move_to(int pos) { split.setSizes({pos, split.width() - split.handleWidth() - pos}); }
    int pos() const { return split.sizes()[0]; }

    // Serves as clock and timers at once, so the moments of restoring can be reached exactly and
    // without waiting.
    FakeTime time{1'754'312'400.0};
    Json ui;
    QSplitter split;
    int saves = 0;
    std::unique_ptr<SashMemory> sash;
};

}  // namespace

// The stored position is applied several times because the window may lay out the pane again while
// it starts. Each round moves the divider to 600 and looks half a millisecond before and after the
// moment, where it must jump back to 0.3 × 1000 = 300.
TEST(Sash, restore_applies_the_stored_position_at_each_moment_then_counts_as_restored) {
    Divider d(Json{{"main_sash_frac", 0.3}});
    const double start = d.time.wall();
    d.sash->start();
    for (int i = 0; i < SASH_REAPPLY_COUNT; ++i) {
        const double moment = start + SASH_REAPPLY_MS[i] / 1000.0;
        d.move_to(600);  // the pane is laid out again meanwhile
        d.time.run_until(moment - 0.0005);
        EXPECT_EQ(d.pos(), 600) << "before " << SASH_REAPPLY_MS[i];
        EXPECT_FALSE(d.sash->restored());
        d.time.run_until(moment + 0.0005);
        EXPECT_EQ(d.pos(), 300) << "at " << SASH_REAPPLY_MS[i];
    }
    // It counts as restored only after the last moment, and no timer is left behind.
    EXPECT_TRUE(d.sash->restored());
    EXPECT_EQ(d.time.pending(), 0u);
    EXPECT_EQ(d.saves, 0);
}

// Storing during the start would replace the user's 0.3 with the default 0.5. The loop looks at 1
// to 6 s, all before the last moment, and neither the autosave nor the closing may change the
// stored value.
TEST(Sash, before_it_is_restored_the_autosave_never_writes_the_default_position) {
    Divider d(Json{{"main_sash_frac", 0.3}});
    d.sash->start();
    for (int s = 0; s < 6; ++s) {
        d.time.advance(1);
        d.move_to(500);  // the window laid the pane out again at its default
        d.sash->autosave();
        // A copy is handed to the closing, so a wrong value written there would show without
        // disturbing the later rounds.
        Json closing = d.ui;
        d.sash->save_into(closing);
        EXPECT_EQ(closing["main_sash_frac"], 0.3) << s;
    }
    EXPECT_EQ(d.ui["main_sash_frac"], 0.3);
    EXPECT_EQ(d.saves, 0);

    d.time.advance(1.5);  // past the last moment, 7 s
    ASSERT_TRUE(d.sash->restored());
    EXPECT_EQ(d.pos(), 300);
    d.sash->autosave();
    // The divider is back at 300, which is the stored 0.3, so there is nothing to write.
    EXPECT_EQ(d.saves, 0);  // unchanged
}

TEST(Sash, after_it_is_restored_the_autosave_stores_moves_beyond_the_tolerance) {
    Divider d(Json{{"main_sash", Json::array({400})}});
    d.sash->start();
    d.time.advance(8);
    ASSERT_TRUE(d.sash->restored());
    EXPECT_EQ(d.pos(), 400);  // the old pixel form

    struct Step {
        int pos;
        std::optional<double> stored;  // nullopt: nothing stored yet
        int saves;
    } steps[] = {
        {400, std::nullopt, 1},                 // first autosave stores where the old form put it
        {402, 0.4, 1},                          // 0.002: not worth a save
        {650, 0.65, 2},         {30, 0.65, 2},  // 3 %: not stored
        {651, 0.65, 2},
    };
    // The steps build on each other: each position is compared with the last stored fraction. From
    // 0.4, 402 px is only 0.002 away and is skipped, while 650 px is stored. 30 px lies outside
    // the allowed range, and 651 px differs from 0.65 by only 0.001.
    for (const Step& s : steps) {
        d.move_to(s.pos);
        d.sash->autosave();
        EXPECT_EQ(d.saves, s.saves) << s.pos;
        // A step without a value checks only the number of saves; the next step then confirms that
        // 0.4 was stored.
        if (s.stored) {
            EXPECT_DOUBLE_EQ(d.ui.value("main_sash_frac", 0.0), *s.stored) << s.pos;
        }
    }
    EXPECT_EQ(d.ui["main_sash"], Json::array({400}));  // the old form is never written
    Json closing;
    d.sash->save_into(closing);
    // The closing knows no tolerance: the 0.651 that the autosave skipped is written, and the old
    // pixel form isn't carried along.
    EXPECT_EQ(closing, Json({{"main_sash_frac", 0.651}}));  // closing stores where it is
}

TEST(Sash, a_pane_without_width_is_retried_every_200_ms_at_most_30_times) {
    {
        Divider d(Json{{"main_sash_frac", 0.3}}, 1);
        d.sash->start();
        // The first try comes at 250 ms and finds a width of 1, so the retries start here.
        d.time.advance_ms(250);
        for (int i = 0; i < 30; ++i) {
            ASSERT_EQ(d.time.pending_delays(), std::vector<int>{200}) << i;
            EXPECT_FALSE(d.sash->restored());
            d.time.advance_ms(200);
        }
        EXPECT_EQ(d.time.pending(), 0u);
        // After 30 retries, about 6.25 s after the start, it gives up and still counts as
        // restored; otherwise later moves by the user would never be stored.
        EXPECT_TRUE(d.sash->restored());
    }
    {  // the width arrives at the third try: the moments follow from there
        Divider d(Json{{"main_sash", Json::array({300})}}, 1);
        d.sash->start();
        // The tries at 250, 450 and 650 ms have failed by now. The one at 850 ms finds 1000 px and
        // places the divider. The next moment keeps its distance of 900 − 250 = 650 ms from that
        // try, so it falls at 1500 ms and not at 900.
        d.time.advance_ms(250 + 2 * 200);
        d.split.resize(1000, 600);
        d.split.show();
        d.time.advance_ms(200);
        EXPECT_EQ(d.pos(), 300);
        EXPECT_EQ(d.time.pending_delays(), std::vector<int>{900 - 250});
    }
}

// start() isn't called here, so a release is stored without waiting for a restore. The position is
// read after the delay: 30 of 1000 px is 3 % and is dropped without a save, while 250 px is still
// unsaved at 79 ms and stored as 0.25 at 80.
TEST(Sash, release_stores_the_position_80_ms_later_but_not_at_3_percent) {
    Divider d(Json::object());
    d.move_to(30);
    d.sash->on_release();
    d.time.advance_ms(80);
    EXPECT_FALSE(d.ui.contains("main_sash_frac"));
    EXPECT_EQ(d.saves, 0);

    d.move_to(250);
    d.sash->on_release();
    d.time.advance_ms(79);
    EXPECT_EQ(d.saves, 0);
    d.time.advance_ms(1);
    EXPECT_EQ(d.ui["main_sash_frac"], 0.25);
    EXPECT_EQ(d.saves, 1);
}
