// The preview's demo data: the sixty rows and seven reservations as values, and their load
// into the watch model (order, pictures, status line, reservations held, nothing saved).
#include <gtest/gtest.h>

#include <QDir>
#include <cmath>

#include "core/clock.h"
#include "core/paths.h"
#include "snipe/snipe_states.h"
#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/test_env.h"
#include "watch/preview_demo.h"
#include "watch/watch_model.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

const double NOW = jst("2025-08-04T12:00:00");

// Seconds from NOW to the stored end. A missing or unreadable end gives NaN, which equals nothing,
// so the comparison fails instead of passing by accident.
double end_offset(const Json& j) { return parse_iso(jstr(j, "end_iso")).value_or(NAN) - NOW; }

}  // namespace

// Values are derived from the row number: the price is 2300 + 1234 × i, so row 13 costs 18342, and
// the bids are 3 × i modulo 40, so row 59 has 177 mod 40 = 17.
TEST(PreviewDemo, sixty_rows_follow_their_number) {
    const Json rows = preview_rows(NOW);
    ASSERT_EQ(rows.size(), 60u);
    struct Case {
        int i;
        const char* id;
        int64_t price, bids;
        double end_s;
        double pct;  // NaN: none
        int64_t count;
    };
    const double none = NAN;
    // The samples straddle the points where the cycles restart. Ends repeat every seven rows, so
    // rows 6 and 13 share 22 hours and row 14 is back at 45 s. Seller ratings repeat every six, so
    // row 6 has the rating of row 0 and row 13 that of row 1.
    const Case cases[] = {
        {0, "z100000000", 2300, 0, 45, 98.5, 1523},
        {1, "z100000001", 3534, 3, 180, 95.0, 340},
        {4, "z100000004", 7236, 12, 2 * 86400, none, 3},
        {5, "z100000005", 8470, 15, 10 * 86400, 99.1, 8800},
        {6, "z100000006", 9704, 18, 22 * 3600, 98.5, 1523},
        {13, "z100000013", 18342, 39, 22 * 3600, 95.0, 340},
        {14, "z100000014", 19576, 2, 45, 88.0, 55},  // bids wrap at 40
        {59, "z100000059", 75106, 17, 5 * 3600, 99.1, 8800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.i);
        const Json& r = rows[size_t(c.i)];
        EXPECT_EQ(jstr(r, "id"), QString::fromLatin1(c.id));
        EXPECT_EQ(jint(r, "price"), c.price);
        EXPECT_EQ(jint(r, "bids"), c.bids);
        EXPECT_DOUBLE_EQ(end_offset(r), c.end_s);
        // The number in the title counts from one, while ids and indexes count from zero.
        EXPECT_TRUE(jstr(r, "title").endsWith(QStringLiteral(" 【%1】").arg(c.i + 1)));
        if (std::isnan(c.pct))
            EXPECT_TRUE(r["seller_pct"].is_null());
        else
            EXPECT_DOUBLE_EQ(jnum(r, "seller_pct"), c.pct);
        EXPECT_EQ(jint(r, "seller_count"), c.count);
        for (const char* empty : {"seller", "img", "model", "judge"}) EXPECT_EQ(jstr(r, empty), "") << empty;
        EXPECT_EQ(jint(r, "ceiling"), 0);
        EXPECT_EQ(jint(r, "profit"), 0);
    }
    // Ten titles in turn: the eleventh row repeats the first's text with its own number.
    EXPECT_EQ(jstr(rows[10], "title").chopped(5), jstr(rows[0], "title").chopped(4));
    // The suffix is a space, two brackets and the number: four characters for rows 1 to 9 and five
    // from row 10 on. That is why the eleventh row above is chopped by one more.
    EXPECT_NE(jstr(rows[1], "title").chopped(4), jstr(rows[0], "title").chopped(4));
}

TEST(PreviewDemo, seven_reservations_show_every_kind_of_state) {
    const Json rows = preview_rows(NOW);
    // The reservations are derived from the rows passed in, so both must be made for the same
    // moment or their ends would not fit together.
    const std::vector<Snipe> snipes = preview_snipes(rows, NOW);
    ASSERT_EQ(snipes.size(), 7u);
    struct Case {
        const char* id;
        int64_t amount;
        const char* status;
        double end_s;
        int64_t lead;
        bool in_list;
        bool terminal;
    };
    // The first four reuse ids of listed rows and the last three have ids no row has, so they show
    // up only through the reservation itself. Negative ends lie in the past.
    const Case cases[] = {
        {"z100000000", 6666, status::BIDDING, 45, 15, true, false},
        {"z100000001", 158000, status::HIGHEST, 180, 15, true, false},
        {"z100000002", 42000, status::FULL_BID, 40 * 60, 10, true, false},
        {"z100000003", 9000, status::OVER_BUDGET, 3 * 86400, 15, true, true},
        {"z900000001", 0, status::ENDED, -3 * 3600, 15, false, true},
        {"z900000002", 0, status::UNREADABLE, -5 * 3600, 15, false, true},
        {"z900000003", 120000, status::WON, -8 * 3600, 15, false, true},
    };
    QStringList row_ids;
    for (const Json& r : rows) row_ids << jstr(r, "id");
    for (size_t k = 0; k < 7; ++k) {
        const Case& c = cases[k];
        const Snipe& s = snipes[k];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(s.id(), QString::fromLatin1(c.id));
        // An amount of 0 in the table means the amount is not checked for that reservation; it
        // does not claim the amount is zero.
        if (c.amount) {
            EXPECT_EQ(s.amount(), c.amount);
        }
        EXPECT_EQ(s.status(), QString::fromUtf8(c.status));
        EXPECT_DOUBLE_EQ(s.end_e().value_or(NAN) - NOW, c.end_s);
        EXPECT_EQ(s.lead(), c.lead);
        EXPECT_EQ(row_ids.contains(s.id()), c.in_list);
        // Terminal follows from the status and not from the clock: the over-budget reservation is
        // terminal although its end is still three days away.
        EXPECT_EQ(s.is_terminal(), c.terminal);
        EXPECT_FALSE(s.title().isEmpty());
        EXPECT_FALSE(s.fired());
    }
    EXPECT_EQ(snipes[0].title(), jstr(rows[0], "title"));
}

// Loaded into a preview model: the reservations join what is held (the demo's own ids
// replaced, others kept), the rows are sorted and drawn with twelve coloured squares, the
// status line says it is demo data, and nothing reaches the folder.
TEST(PreviewDemo, loads_into_the_model_sorted_with_pictures_and_saves_nothing) {
    TempEnv env;
    FakeTime time{NOW};
    FakeWatchPane pane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    RecordingWatchView view;
    // Has the id of a demo reservation but an amount of 1, so the later check for 158000 shows
    // that the record was replaced and not kept.
    snipes.add(Json{{"id", "z100000001"}, {"status", "予約"}, {"amount", 1}});
    // An id the demo does not use. It has to survive the load.
    snipes.add(Json{{"id", "x1234567890"}, {"status", "予約"}});
    PreviewDemo demo(snipes);
    // The true turns preview on, and the temporary folder lets the test see any file that gets
    // written. The demo is passed in here and joined to the model afterwards, because each needs
    // the other; the join must come before the load.
    WatchModel model(WatchConfig{true, env.data()}, WatchLinks{pane, snipes, ends, demo});
    model.set_view(&view);
    model.set_timers(&time);
    demo.join(model);

    model._load_preview_data();

    ASSERT_EQ(model.rows().size(), 60u);
    // Soonest end first: the rows 45 s away (0, 7, 14 …) lead, then those 3 min away.
    EXPECT_EQ(jstr(model.rows()[0], "id"), "z100000000");
    // Equal ends keep the order of their numbers, so row 7 follows row 0.
    EXPECT_EQ(jstr(model.rows()[1], "id"), "z100000007");
    // Nine rows, 0 to 56 in steps of seven, end in 45 s. Index 9 is therefore the first of those
    // ending in 3 minutes.
    EXPECT_EQ(jstr(model.rows()[9], "id"), "z100000001");
    EXPECT_EQ(jstr(model.rows()[59], "id").left(2), "z1");
    EXPECT_DOUBLE_EQ(end_offset(model.rows()[59]), 10 * 86400);
    EXPECT_EQ(view.status(), QStringLiteral("🧪 プレビュー（ダミーデータ・ヤフオク非接続）"));
    // Only a minimum, so the load may redraw more than once without failing the test.
    EXPECT_GE(view.tables, 1);
    EXPECT_GE(view.snipe_status, 1);
    EXPECT_EQ(model.page_ids().size(), 60);

    ASSERT_EQ(model.thumbs().size(), 12);
    const char* colours[] = {"#c94f4f", "#4f7fc9", "#4fc98a", "#c9b64f", "#9a4fc9", "#c97f4f"};
    // The six colours repeat for rows 6 to 11. Checking opposite corners of the 94-pixel square
    // shows that the fill reaches the edges.
    for (int i = 0; i < 12; ++i) {
        const QImage img = model.thumbs().value(QStringLiteral("z%1").arg(100000000 + i));
        ASSERT_FALSE(img.isNull()) << i;
        EXPECT_EQ(img.size(), QSize(94, 94));
        EXPECT_EQ(img.pixelColor(0, 0), QColor(colours[i % 6])) << i;
        EXPECT_EQ(img.pixelColor(93, 93), QColor(colours[i % 6])) << i;
    }
    // The thirteenth row is the first without a picture.
    EXPECT_FALSE(model.thumbs().contains("z100000012"));

    QStringList held;
    for (const Snipe& s : snipes.recs) held << s.id();
    // Order matters: the foreign record stays in front and the seven demo records are appended.
    // z100000001 was held first and now stands third, so its old record was removed and not
    // updated in place.
    EXPECT_EQ(held, (QStringList{"x1234567890", "z100000000", "z100000001", "z100000002", "z100000003",
                                 "z900000001", "z900000002", "z900000003"}));
    EXPECT_EQ(snipes.find("z100000001")->amount(), 158000);
    EXPECT_EQ(snipes.saves, 0);
    EXPECT_TRUE(pane.cmds.isEmpty());
    // Hidden files are included so that a file whose name starts with a dot would also be noticed.
    EXPECT_TRUE(QDir(env.data()).entryList(QDir::Files | QDir::Hidden).isEmpty());

    // Loading again (a second start of the timer) still leaves one record per id.
    model._load_preview_data();
    // The one foreign record plus the demo's seven. Appending without first removing the demo's
    // ids would give fifteen.
    EXPECT_EQ(snipes.recs.size(), 8u);
    EXPECT_EQ(model.rows().size(), 60u);
}
