// Item-page refresh of the watch rows against a fake clock, fake site reads and the real snipe
// engine's records.
#include <gtest/gtest.h>

#include <QFile>
#include <QHash>
#include <QSet>
#include <cmath>
#include <optional>

#include "core/clock.h"
#include "snipe/engine_harness.h"
#include "watch/item_refresh.h"

// Readable failure messages.
void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// Ends and read times in this file are built as offsets from this instant, because Rig starts the
// campaign's fake clock at T0. A row end of T0 + 100 therefore has 100 s left at the first call.
const double T0 = jst("2025-08-04T22:00:00");

// Seconds since the start as the tests write them ("0", "0.8", "310").
QString secs(double at) {
    // Rounding to a tenth hides floating-point noise from the fake clock, and the default number
    // format drops trailing zeros: 310.0 prints as "310" and 0.8000001 as "0.8". The expected
    // strings depend on both.
    return QString::number(std::round((at - T0) * 10) / 10);
}

// The large base keeps the ids at one width: aid(1) is "x1000000001" and aid(30) is "x1000000030".
QString aid(int n) {
    return QStringLiteral("x%1").arg(1000000000 + n);
}

// The watch rows and the table, recording what the refresh asked of them.
struct Rows : ItemRefreshRows {
    Json list = Json::array();
    // Unset means the default set: page_ids() gives every row and visible_ids() the first twenty.
    // A test assigns one to narrow what the refresh may see; an assigned empty list stays empty.
    std::optional<QStringList> page, visible;
    // Ids that count as drawn in the table. It starts empty, so a test that wants a row on screen
    // must insert the id itself.
    QSet<QString> table;
    QString view = QStringLiteral("すべて");
    int tables = 0, time_cells = 0, saves = 0;
    QStringList forgotten;
    QHash<QString, QImage> thumbs;

    // Appends a row with no remaining-time text and no end, then lets fields override any of those
    // defaults or add keys. The returned reference points into the list, so use it before the next
    // add(), which can move the elements.
    Json& add(const QString& id, const Json& fields = Json::object()) {
        Json r = {{"id", id.toStdString()}, {"title", "品"}, {"price", 1000}, {"rem", ""}, {"end_iso", ""}};
        for (auto it = fields.begin(); it != fields.end(); ++it) r[it.key()] = it.value();
        list.push_back(r);
        return list.back();
    }
    // Gives a pointer into the list, so changes the refresh makes through it are what the tests
    // later read back. An unknown id gives nullptr.
    Json* row(const QString& id) override {
        for (auto& r : list)
            if (jstr(r, "id") == id) return &r;
        return nullptr;
    }
    QStringList row_ids() override {
        QStringList ids;
        for (const auto& r : list) ids << jstr(r, "id");
        return ids;
    }
    QStringList page_ids() override { return page.value_or(row_ids()); }
    QStringList visible_ids() override { return visible.value_or(row_ids().mid(0, 20)); }
    bool in_table(const QString& id) override { return table.contains(id); }
    QString current_view() override { return view; }
    void refresh_table() override { ++tables; }
    void _refresh_time_cells() override { ++time_cells; }
    void _save_cache() override { ++saves; }
    void forget_ended(const QString& id) override { forgotten << id; }
    // Answers from the pictures _apply_image stored, so once a picture has been applied the row
    // counts as having one. The fill test relies on this to expect a single picture read.
    bool has_thumb(const QString& id) override { return thumbs.contains(id); }
    void _apply_image(const QString& id, const QImage& img) override { thumbs[id] = img; }
};

// Item-page reads for the fill, with the time of each.
struct TimedReader : FakeReader {
    explicit TimedReader(FakeClock& c) : clock(c) {}
    void read_detail(const QString& id, bool u, std::function<void(ItemDetail)> done) override {
        // Logged before the base class answers, so a read that fails or finds an empty page still
        // appears with the moment it was asked for.
        reads << secs(clock.wall()) + " " + id;
        FakeReader::read_detail(id, u, std::move(done));
    }
    FakeClock& clock;
    QStringList reads;  // "seconds-from-start id"
};

// Answers inside the call with a small red picture and logs every address asked for, so a repeated
// download would show up as a second entry.
struct FakeThumbs : ThumbReader {
    QStringList urls;
    void read_thumb(const QString& url, std::function<void(std::optional<QImage>)> done) override {
        urls << url;
        QImage img(2, 2, QImage::Format_RGB32);
        img.fill(Qt::red);
        done(img);
    }
};

// A read that succeeded: an end time and no error. Tests of failures start from this and set err,
// or use a bare EndBids for an empty result.
EndBids end_read(double end_e, int64_t bids = 0, int64_t price = 0) {
    EndBids r;
    r.end_iso = iso_jst(end_e);
    r.bids = bids;
    r.price = price;
    return r;
}

// Joins one ItemRefresh to the fakes and to the campaign's engine. Timers, site, reader and thumbs
// are all set before a test makes its first call.
struct Rig {
    explicit Rig(bool preview = false) : c(T0), reader(c.clock) {
        refresh = std::make_unique<ItemRefresh>(preview, rows, *c.engine);
        refresh->set_timers(&c.timers);
        refresh->set_site(&c.site);
        refresh->set_reader(&reader);
        refresh->set_thumbs(&thumbs);
    }
    // The refresh was given references and pointers to the other members, so it is destroyed while
    // they still exist.
    ~Rig() { refresh.reset(); }

    // Adds a snipe record ending end_in seconds after T0. Keys in more override the defaults.
    // Using the number of an existing row gives both the same id, which is how a test puts a row
    // and a snipe on one auction.
    QString snipe(int n, const char* status, double end_in, const Json& more = Json::object()) {
        Json f = {{"id", aid(n).toStdString()}, {"status", status}, {"end_iso", iso(T0 + end_in)}};
        for (auto it = more.begin(); it != more.end(); ++it) f[it.key()] = it.value();
        return c.add(f);
    }
    // End reads as "seconds-from-start id", "!" marking the priority lane.
    QStringList end_reads() const {
        QStringList out;
        for (const auto& r : c.site.reads) out << secs(r.at) + " " + r.aid + (r.urgent ? "!" : "");
        return out;
    }
    // Reads the engine's store from disk rather than from memory, so it shows what was really
    // saved. A file that cannot be opened or parsed, or an id that is not in it, gives a null
    // value.
    Json snipe_file_record(const QString& id) const {
        QFile f(c.engine->store().path());
        if (!f.open(QIODevice::ReadOnly)) return {};
        auto arr = parse_json(f.readAll());
        if (arr && arr->is_array())
            for (const auto& r : *arr)
                if (jstr(r, "id") == id) return r;
        return {};
    }

    // Must stay the first member: members are built in declaration order, and both the reader and
    // the refresh take parts of it in the constructor.
    Campaign c;
    Rows rows;
    TimedReader reader;
    FakeThumbs thumbs;
    std::unique_ptr<ItemRefresh> refresh;
};

}  // namespace

// The texts for ending soon and ending today give 0 and so sort first. Days and hours add up: 1
// day 5 hours is 1440 + 300 = 1740. An empty text and the one for an ended auction have no
// estimate and give REM_UNKNOWN.
TEST(ItemRefresh, remaining_time_text_orders_by_estimated_minutes) {
    const struct {
        const char* rem;
        int64_t minutes;
    } cases[] = {
        {"1日5時間", 1740}, {"まもなく終了", 0}, {"本日終了", 0},   {"57分", 57},
        {"3日", 4320},      {"6時間", 360},      {"", REM_UNKNOWN}, {"終了", REM_UNKNOWN},
    };
    for (const auto& k : cases) EXPECT_EQ(rem_minutes(QString::fromUtf8(k.rem)), k.minutes) << k.rem;
}

// The near-end refresh runs every 15 s from the start; each case is one auction's state and the
// end reads made over the run ("!" = priority lane).
TEST(ItemRefresh, near_end_schedule_by_row_and_snipe_state) {
    // NaN is unequal even to itself, so the loop below has to test for it with std::isnan and
    // never with ==.
    const double NONE = NAN;
    const struct {
        const char* what;
        double row_end;     // seconds from the start; NONE = no row
        const char* snipe;  // status, nullptr = no snipe
        double snipe_end;
        bool read_confirms;    // a read finds the same end time
        double checked_after;  // row end_checked_e this long after its end; NONE = absent
        double run_for;
        // Reads fall on the 15 s grid, so an interval shows up rounded to the next run: 25 s gives
        // 0, 30, 60, 90 and 70 s gives 75, 150, 225. The row 3700 s away has 3610 s left at 90 and
        // 3595 s at 105, so its first read is at 105.
        const char* reads;
    } cases[] = {
        {"row 100 s left: every 25 s", 100, nullptr, 0, false, NONE, 100,
         "0 x1000000001|30 x1000000001|60 x1000000001|90 x1000000001"},
        {"row 500 s left: every 70 s", 500, nullptr, 0, false, NONE, 240,
         "0 x1000000001|75 x1000000001|150 x1000000001|225 x1000000001"},
        {"row 2000 s left: every 300 s", 2000, nullptr, 0, false, NONE, 310, "0 x1000000001|300 x1000000001"},
        {"row beyond an hour: first read once within it", 3700, nullptr, 0, false, NONE, 110,
         "105 x1000000001"},
        {"row ended 2 min ago: every 20 s, not after 180 s", -120, nullptr, 0, false, NONE, 300,
         "0 x1000000001|30 x1000000001"},
        {"row ended 2 min ago: a read confirms the end", -120, nullptr, 0, true, NONE, 300, "0 x1000000001"},
        {"row ended, already checked after its end", -120, nullptr, 0, false, 5, 300, ""},
        {"live snipe: priority lane", NONE, "予約", 100, false, NONE, 100,
         "0 x1000000001!|30 x1000000001!|60 x1000000001!|90 x1000000001!"},
        {"ended snipe: left to the engine", -60, "予約", -60, false, NONE, 120, ""},
        {"terminal snipe: its row is read on the normal lane", 100, "落札", 100, false, NONE, 40,
         "0 x1000000001|30 x1000000001"},
        {"the snipe's end wins over the row's", 100, "予約", 4000, false, NONE, 60, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        const QString id = aid(1);
        // The end that a confirming read will report: the row's own, or the snipe's when the case
        // has no row.
        double end = T0 + (std::isnan(k.row_end) ? k.snipe_end : k.row_end);
        if (!std::isnan(k.row_end)) {
            Json& r = rig.rows.add(id, {{"end_iso", iso(T0 + k.row_end)}});
            // A check stamped 5 s after the end already proves the auction is over, so that case
            // expects no reads at all.
            if (!std::isnan(k.checked_after)) r["end_checked_e"] = T0 + k.row_end + k.checked_after;
        }
        if (k.snipe) rig.snipe(1, k.snipe, k.snipe_end);
        // The answer repeats the known end. For a row that ended 120 s ago the read at 0 settles
        // it, and the read at 30 seen in the unconfirmed case disappears. The end is captured by
        // value because the site keeps the function.
        if (k.read_confirms) rig.c.site.answer = [end](const QString&) { return end_read(end); };
        // Called once per case. The later reads come from the refresh arming its own timer, which
        // run_for then drives.
        rig.refresh->_refresh_endsoon();
        rig.c.run_for(k.run_for);
        EXPECT_EQ(rig.end_reads().join('|'), QString::fromUtf8(k.reads));
        // A mark left behind would keep the auction counted as being read, so the run must end
        // with none.
        EXPECT_EQ(rig.refresh->in_flight_count(), 0);
    }
}

TEST(ItemRefresh, near_end_takes_six_soonest_snipes_always_rows_while_three_are_in_flight) {
    Rig rig;
    // Rows end at 100, 200 … 800 s, and the two snipes at 50 and 350 s fall between them. The
    // choice of six therefore has to merge rows and snipes by end time.
    for (int i = 1; i <= 8; ++i) rig.rows.add(aid(i), {{"end_iso", iso(T0 + 100 * i)}});
    rig.snipe(20, "予約", 50);
    rig.snipe(21, "予約", 350);
    // Two single reads already running leave room for one row.
    rig.refresh->_fetch_one_end(aid(30), false);
    // No fake time passes between these calls and the pass, so both single reads are still in
    // flight when it starts. The row ending at 100 s takes the third place, while both snipes are
    // read regardless of the limit.
    rig.refresh->_fetch_one_end(aid(31), true);
    rig.refresh->_refresh_endsoon();
    // Soonest six: snipe 50, rows 100, 200, 300, snipe 350, row 400.
    EXPECT_EQ(rig.end_reads().join('|'),
              "0 x1000000030|0 x1000000031!|0 x1000000020!|0 x1000000001|0 x1000000021!");

    // Rows not read this time were not marked read: they come next.
    rig.c.site.reads.clear();
    // One more run. The row at 100 s and both snipes were read 15 s ago and are not due, so the
    // three places go to the rows at 200, 300 and 400 s.
    rig.c.run_for(15);
    EXPECT_EQ(rig.end_reads().join('|'), "15 x1000000002|15 x1000000003|15 x1000000004");
}

TEST(ItemRefresh, visible_rows_ending_within_half_an_hour_two_a_run_each_once_a_minute) {
    Rig rig;
    rig.rows.add(aid(1), {{"end_iso", iso(T0 + 600)}});
    rig.rows.add(aid(2), {{"end_iso", iso(T0 + 2000)}});  // beyond 30 minutes
    rig.rows.add(aid(3), {{"end_iso", iso(T0 - 10)}});    // ended
    rig.rows.add(aid(4), {{"end_iso", iso(T0 + 300)}});
    rig.rows.add(aid(5), {{"end_iso", iso(T0 + 100)}});
    rig.rows.add(aid(6), {{"end_iso", iso(T0 + 200)}});  // not visible
    // The order matters: within a run, rows are taken in visible order and not by end time. Rows 1
    // and 4 go first although row 5 ends sooner.
    rig.rows.visible = QStringList{aid(1), aid(2), aid(3), aid(4), aid(5)};
    rig.refresh->_refresh_visible();
    // Row 5 gets its turn in the next run, at 10 s. Rows 1 and 4 are due again at 60 s and row 5
    // at 70 s, while row 2 still has 1925 s left when the test stops, above the 1800 s limit.
    rig.c.run_for(75);
    EXPECT_EQ(rig.end_reads().join('|'),
              "0 x1000000001|0 x1000000004|10 x1000000005|60 x1000000001|60 x1000000004|70 x1000000005");
}

TEST(ItemRefresh, end_time_pass_reads_thirty_rows_soonest_first_and_fills_them) {
    Rig rig;
    rig.rows.add(aid(0), {{"end_iso", iso(T0 + 900)}, {"rem", "5分"}});  // has its end: not read
    rig.rows.add(aid(1), {{"rem", ""}});
    rig.rows.add(aid(2), {{"rem", "1日5時間"}});
    for (int i = 3; i <= 32; ++i)
        rig.rows.add(aid(i), {{"rem", QStringLiteral("%1分").arg(100 - i).toStdString()}});
    // Overrides the 95 minutes given by the loop. The text now counts as 0 minutes, so row 5 moves
    // to the front. The other loop rows run from 97 minutes for row 3 down to 68 for row 32, so
    // higher numbers come first.
    rig.rows.row(aid(5))->operator[]("rem") = "まもなく終了";
    // Every read finds the same end, bids and price, and row 32 alone also gets a seller rating,
    // to show that the rating reaches the row as well.
    rig.c.site.answer = [](const QString& id) {
        EndBids r = end_read(T0 + 3600, 4, 12000);
        if (id == aid(32)) r.seller = SellerRating{99.4, 6620, {}, {}};
        return r;
    };
    // A row with a single end read running is left to that read.
    rig.refresh->_fetch_one_end(aid(31), false);
    rig.refresh->_load_times();
    // Long enough for the whole pass: 29 reads spaced 0.8 s apart take about 22.4 s.
    rig.c.run_for(60);

    QStringList ids;
    for (const auto& r : rig.c.site.reads) ids << r.aid;
    // Row 31 leads because its single read was started before the pass. It still uses one of the
    // thirty places, so the pass itself makes 29 reads.
    QStringList want{aid(31), aid(5), aid(32)};
    for (int i = 30; i >= 6; --i) want << aid(i);
    want << aid(4) << aid(3);  // 30 targets in all; 1日5時間 and the empty text miss the cut
    EXPECT_EQ(ids, want);
    // These two reads are rows 32 and 30. Row 31 would sit between them, and skipping it costs no
    // extra 0.8 s.
    EXPECT_NEAR(rig.c.site.reads[3].at - rig.c.site.reads[2].at, 0.8, 1e-6);

    const Json& r = *rig.rows.row(aid(32));
    EXPECT_EQ(jstr(r, "end_iso"), iso_jst(T0 + 3600));
    EXPECT_EQ(jint(r, "bids"), 4);
    EXPECT_EQ(jint(r, "price"), 12000);
    EXPECT_DOUBLE_EQ(jnum(r, "seller_pct"), 99.4);
    EXPECT_EQ(jint(r, "seller_count"), 6620);
    EXPECT_TRUE(jstr(*rig.rows.row(aid(2)), "end_iso").isEmpty());
    // One save covers the whole pass instead of one per row filled.
    EXPECT_EQ(rig.rows.saves, 1);
    // 29 reads of the pass: after the 5th, 10th, ... 25th, and once at the end.
    EXPECT_EQ(rig.rows.time_cells, 5 + 1);
}

// The second pass starts at 1 s, when rows 1 and 2 already have their ends, so it begins with row
// 3. Had the first pass kept running, a read at 1.6 s would appear as well.
TEST(ItemRefresh, a_newer_end_time_pass_stops_the_older_one) {
    Rig rig;
    for (int i = 1; i <= 5; ++i) rig.rows.add(aid(i), {{"rem", QStringLiteral("%1分").arg(i).toStdString()}});
    rig.c.site.answer = [](const QString&) { return end_read(T0 + 3600); };
    rig.refresh->_load_times();
    rig.c.run_for(1.0);  // two reads made
    rig.refresh->_load_times();
    rig.c.run_for(10);
    EXPECT_EQ(rig.end_reads().join('|'),
              "0 x1000000001|0.8 x1000000002|1 x1000000003|1.8 x1000000004|2.6 x1000000005");
    EXPECT_EQ(rig.rows.saves, 2);  // each pass saves what it read
}

// Covers two kinds of failure on two paths: an empty result for a single read, and an error result
// for the end-time pass.
TEST(ItemRefresh, failed_reads_leave_rows_as_they_were) {
    Rig rig;
    rig.rows.add(aid(1), {{"end_iso", iso(T0 + 300)}, {"bids", 5}, {"price", 1000}});
    rig.rows.add(aid(2), {{"rem", "5分"}});
    // Copies, not references, so the comparison after the reads would reveal a change to any
    // field.
    const Json before1 = *rig.rows.row(aid(1)), before2 = *rig.rows.row(aid(2));
    // A refusal during the cool-down is an empty result; a transport failure carries an error.
    rig.c.site.answer = [](const QString& id) {
        if (id == aid(1)) return EndBids{};
        // The failed result still carries a plausible end, bids and price. A refresh that looked
        // at the values without checking the error would write them into the row.
        EndBids r = end_read(T0 + 999, 7, 5000);
        r.err.error = QStringLiteral("timeout");
        return r;
    };
    rig.refresh->_fetch_one_end(aid(1), false);
    rig.refresh->_load_times();
    rig.c.run_for(5);
    EXPECT_EQ(*rig.rows.row(aid(1)), before1);
    EXPECT_EQ(*rig.rows.row(aid(2)), before2);
    // The mark must be cleared on failure too, or the auction could not be read again.
    EXPECT_FALSE(rig.refresh->in_flight(aid(1)));
    // One read per row: row 1 already has an end, so the pass leaves it alone and takes row 2.
    EXPECT_EQ(rig.c.site.reads.size(), 2);
}

TEST(ItemRefresh, an_extension_found_by_a_single_read_reaches_row_snipe_and_file) {
    const struct {
        const char* what;
        const char* status;
        bool campaign_active;
        double recorded, found_end;  // seconds from the start
        const char* view;
        // Concerns the snipe record and its file. The row takes the found end in all the cases,
        // even when the snipe keeps the recorded one.
        bool snipe_takes_it;
        bool verified;
        bool forgotten;
        // Each case updates the screen in just one way: the two result views rebuild the table,
        // because a new end can change which rows belong there, and the view of all rows redraws
        // its time cells.
        int tables, time_cells;
    } cases[] = {
        {"live snipe, 4 min later", "予約", false, 60, 300, "すべて", true, true, true, 0, 1},
        {"live snipe while its campaign runs", "監視入札中", true, 60, 300, "すべて", false, false, true, 0,
         1},
        {"closed snipe, 4 min later", "終了", false, 60, 300, "終了", true, false, true, 1, 0},
        {"closed snipe, relisted 2 days later", "終了", false, 60, 60 + 2 * 86400, "落札", false, false, true,
         1, 0},
        {"same end, already past", "予約", false, -30, -30, "すべて", false, true, false, 0, 1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Rig rig;
        const QString id = aid(1);
        const double recorded = k.recorded;
        rig.rows.add(id, {{"end_iso", iso(T0 + recorded)}, {"bids", 2}});
        rig.rows.table.insert(id);
        rig.rows.view = QString::fromUtf8(k.view);
        rig.snipe(1, k.status, recorded);
        // Puts the recorded end on disk before the read, so the cases where the snipe must not
        // change have a saved value to compare with.
        rig.c.engine->save_snipes();
        // A running campaign owns its end time. The same 4-minute extension that a waiting snipe
        // accepts is kept out of the record here.
        if (k.campaign_active) rig.c.engine->_camp(id).active = true;
        rig.c.site.answer = [&](const QString&) { return end_read(T0 + k.found_end, 9, 15000); };

        rig.refresh->_fetch_one_end(id, true);
        rig.refresh->_fetch_one_end(id, true);  // already running: no second read
        rig.c.run_for(1);

        ASSERT_EQ(rig.c.site.reads.size(), 1);
        EXPECT_TRUE(rig.c.site.reads[0].urgent);
        const Json& row = *rig.rows.row(id);
        EXPECT_EQ(jstr(row, "end_iso"), iso_jst(T0 + k.found_end));
        EXPECT_EQ(jint(row, "bids"), 9);
        EXPECT_EQ(jint(row, "price"), 15000);
        // The stamp is the time of the read, T0, and not the moment one second later when the test
        // looks.
        EXPECT_DOUBLE_EQ(jnum(row, "end_checked_e"), T0);
        const QString snipe_end = iso_jst(T0 + (k.snipe_takes_it ? k.found_end : recorded));
        EXPECT_EQ(rig.c.get(id)->end_iso(), snipe_end);
        EXPECT_EQ(jstr(rig.snipe_file_record(id), "end_iso"), snipe_end);
        EXPECT_EQ(rig.c.get(id)->end_verified_e(), k.verified ? T0 : 0.0);  // the computer clock
        EXPECT_EQ(rig.rows.forgotten.contains(id), k.forgotten);
        EXPECT_EQ(rig.rows.tables, k.tables);
        EXPECT_EQ(rig.rows.time_cells, k.time_cells);
    }
}

// Runs the fill every 10 s and checks how often each snipe is really read. Snipe 1 ends in 20
// minutes and is due every 60 s; snipe 2 ends in 2 days and is due every 300 s.
TEST(ItemRefresh, snipe_only_fill_once_a_minute_near_the_end_else_every_five_minutes) {
    Rig rig;
    // A title equal to the id stands for a title not yet known, as the empty one of snipe 2 does.
    // Both are expected to be replaced from the page.
    rig.snipe(1, "予約", 20 * 60, {{"title", aid(1).toStdString()}});
    rig.snipe(2, "予約", 2 * 86400, {{"title", ""}});
    rig.snipe(3, "終了", 600);  // closed: never
    rig.snipe(4, "予約", 600);  // has a watch row: never
    rig.rows.add(aid(4));
    ItemDetail a;
    a.title = QStringLiteral("ギター");
    a.price = 5000;
    a.bids = 3;
    a.images =
        QStringList{QStringLiteral("https://img.example/a.jpg"), QStringLiteral("https://img.example/b.jpg")};
    ItemDetail b;
    b.title = QStringLiteral("ベース");
    b.price = 8000;
    rig.reader.pages[aid(1)] = a;
    rig.reader.pages[aid(2)] = b;

    // As after every table build: often.
    std::function<void()> every10 = [&] {
        rig.refresh->_fill_snipe_only();
        rig.c.timers.after(10'000, every10);
    };
    every10();
    rig.c.run_for(615);

    QStringList want;
    // Snipe 2 is first read at 3.5 s, after the gap that follows snipe 1. It is due again at 303.5
    // s, which the call at 300 s misses, so its reads come at 310 and 610 s.
    for (int t = 0; t <= 600; t += 60) {
        want << QStringLiteral("%1 %2").arg(t).arg(aid(1));
        if (t == 0) want << QStringLiteral("3.5 %1").arg(aid(2));
        if (t == 300 || t == 600) want << QStringLiteral("%1 %2").arg(t + 10).arg(aid(2));
    }
    EXPECT_EQ(rig.reader.reads, want);

    const Snipe* s1 = rig.c.get(aid(1));
    EXPECT_EQ(s1->title(), "ギター");
    EXPECT_EQ(s1->cur_price(), 5000);
    EXPECT_EQ(s1->cur_bids(), 3);
    // The first of the page's two pictures becomes the snipe's picture, and it is also the one
    // downloaded.
    EXPECT_EQ(s1->img(), "https://img.example/a.jpg");
    EXPECT_EQ(rig.c.get(aid(2))->title(), "ベース");
    EXPECT_EQ(jstr(rig.snipe_file_record(aid(2)), "title"), "ベース");
    EXPECT_EQ(rig.thumbs.urls, QStringList{"https://img.example/a.jpg"});  // cached after the first
    EXPECT_TRUE(rig.rows.has_thumb(aid(1)));
    EXPECT_EQ(rig.rows.tables, 1);  // only the first run changed anything
    EXPECT_FALSE(rig.refresh->fill_running());
}

// Snipe 3 is read at 3.5 s, the same moment as the failed snipe 2, because a failure does not use
// up the gap between reads. At 61 s the empty page is due again, while the failed and the filled
// snipes are not.
TEST(ItemRefresh, snipe_only_fill_retries_an_empty_page_after_a_minute_and_skips_a_failure_at_once) {
    Rig rig;
    rig.snipe(1, "予約", 2 * 86400);  // the page shows nothing
    rig.snipe(2, "予約", 2 * 86400);  // the read fails
    rig.snipe(3, "予約", 2 * 86400);
    ItemDetail failed;
    failed.err.error = QStringLiteral("timeout");
    rig.reader.pages[aid(2)] = failed;
    rig.reader.pages[aid(3)].title = QStringLiteral("アンプ");

    rig.refresh->_fill_snipe_only();
    rig.c.run_for(20);
    rig.refresh->_fill_snipe_only();  // a minute has not passed: nothing
    rig.c.run_for(41);
    rig.refresh->_fill_snipe_only();
    rig.c.run_for(10);
    EXPECT_EQ(rig.reader.reads.join('|'), "0 x1000000001|3.5 x1000000002|3.5 x1000000003|61 x1000000001");
}

TEST(ItemRefresh, preview_reads_nothing) {
    Rig rig(true);
    // Each entry gives some of the calls below work they would do outside preview: a row near its
    // end, a row without an end, and a live snipe without a row.
    rig.rows.add(aid(1), {{"end_iso", iso(T0 + 100)}});
    rig.rows.add(aid(2), {{"rem", "5分"}});
    rig.snipe(3, "予約", 100);
    rig.refresh->_load_times();
    rig.refresh->_refresh_visible();
    rig.refresh->_refresh_endsoon();
    rig.refresh->_fetch_one_end(aid(1), true);
    rig.refresh->_fill_snipe_only();
    rig.c.run_for(120);
    EXPECT_TRUE(rig.c.site.reads.isEmpty());
    EXPECT_TRUE(rig.reader.reads.isEmpty());
    // No timer may stay armed either, as a periodic refresh would otherwise keep waking up in the
    // preview.
    EXPECT_EQ(rig.c.timers.pending(), 0u);
}
