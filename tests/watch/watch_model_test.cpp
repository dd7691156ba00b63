// The watch list against fake time, a fake pane, fake snipe records and a recording window:
// the full read and its merge, the login wait and the retries, the incomplete-read guard, the
// tomb during a read, the cache and the start-up, the automatic refresh, the revival of
// relisted reservations, paging and the thumbnail prefetch.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <QFile>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/process_helpers.h"
#include "support/test_env.h"
#include "watch/scan_run.h"
#include "watch/watch_model.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

// googletest looks up PrintTo in the argument's own namespace, so this overload must sit beside
// QString. The Qt macros keep it there even when Qt is built inside a namespace. With it a failed
// comparison shows the text of the strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// The fixed wall clock at which each rig starts. Expected texts are worked out from it: START + 2
// days appears below as 08/06 12:00.
const double START = jst("2025-08-04T12:00:00");

// aid(1) gives x1000000001, so the small numbers used in the tests map to distinct ids of equal
// length.
QString aid(int n) {
    return QStringLiteral("x%1").arg(1000000000 + n);
}

// A watch-list answer with items n = first … first + count − 1.
Json answer(int first, int count, const char* url = "https://auctions.example/watchlist") {
    // Created as an array explicitly, so a count of 0 yields an empty list and not a null. The
    // rows carry no end time, bids or seller data, which lets the tests see whether such values
    // survive a merge.
    Json items = Json::array();
    for (int n = first; n < first + count; ++n)
        items.push_back(Json{{"id", aid(n).toStdString()},
                             {"title", "item " + std::to_string(n)},
                             {"price", 1000 + n},
                             {"img", "https://img.example/" + std::to_string(n) + ".jpg"},
                             {"rem", "1日"}});
    return Json{{"url", url}, {"title", "ウォッチリスト"}, {"nd", ""}, {"items", items}, {"body", ""}};
}

// Sets access and modification time to whole seconds; a fraction in epoch is cut off. A failed
// ASSERT leaves just this helper, and the calling test runs on with the failure recorded.
void set_mtime(const QString& path, double epoch) {
    timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = time_t(epoch);
    tv[0].tv_usec = tv[1].tv_usec = 0;
    ASSERT_EQ(utimes(path.toLocal8Bit().constData(), tv), 0);
}

// Joins a WatchModel to fakes that the tests can steer. A test makes a request, puts an answer
// file where the pane would, and moves the fake clock so that the model's timers fire. The results
// are then read from the model, the view, the pane's command list and the log. The model is
// declared after the fakes because its constructor takes references to them and the path of env;
// it is also destroyed before them.
struct Rig {
    explicit Rig(bool preview = false)
        : model(WatchConfig{preview, env.data()}, WatchLinks{pane, snipes, ends, demo}) {
        model.set_view(&view);
        model.set_timers(&time);
        WatchHooks& h = model.hooks();
        // Reads the member at each call, so a test can switch the pause on after the model is
        // built.
        h.cooling = [this] { return cooling; };
        h.reload_rules = [] {};
        // Records the ids the model wants to un-watch again and reports success.
        h.retry_unwatch = [this](const QStringList& ids) {
            retried << ids;
            return true;
        };
        // Runs the job inline, so background work is finished when the call that started it
        // returns and no test has to wait for a thread.
        h.worker = [](std::function<void()> fn) { fn(); };
        h.sleep = [](double) {};
        // The log is shared by the whole process. Remembering its length here keeps lines from
        // earlier tests out of the counts below.
        log_start = int(bid_log().lines().size());
    }

    // Writes webwatch.txt as the pane does, its time `written` (default: now).
    void write_answer(const Json& payload, std::optional<double> written = std::nullopt) {
        const QString path = env.file(pane::WEBWATCH);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file holds one line with a number and then the JSON. The number is the same in all
        // answers here; the tests steer freshness through the file's modification time alone.
        f.write("1754000000\n" + dump_compact(payload));
        f.close();
        // Must come after close(), because writing the file stamps it with the real clock, which
        // has nothing to do with the fake one.
        set_mtime(path, written.value_or(time.wall()));
    }
    // A request, its answer written at once, and the first poll.
    void fetch(const Json& payload) {
        // The request goes first, so the answer's time is not earlier than the request's.
        // Advancing by the first poll delay then makes the model pick the file up before fetch()
        // returns.
        model.show_watchlist();
        write_answer(payload);
        time.advance_ms(WATCH_FIRST_POLL_MS);
    }
    QStringList ids() const { return model.row_ids(); }
    QStringList logs() const {
        QStringList out;
        const QStringList& lines = bid_log().lines();
        // Cuts the first 16 characters of each line, so tests match the message alone.
        for (int i = log_start; i < lines.size(); ++i) out << lines[i].mid(16);
        return out;
    }
    // Counts lines that contain the part; two hits within one line count once.
    int logged(const QString& part) const {
        int n = 0;
        for (const QString& l : logs()) n += l.contains(part) ? 1 : 0;
        return n;
    }
    // Counts the read requests sent to the pane, the first one and the retries alike.
    int getwatch_count() const { return int(pane.cmds.filter(QStringLiteral("getwatch:")).size()); }

    TempEnv env;
    FakeTime time{START};
    FakeWatchPane pane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    FakeDemo demo;
    RecordingWatchView view;
    bool cooling = false;
    QStringList retried;
    WatchModel model;
    int log_start = 0;
};

}  // namespace

TEST(WatchFetch, a_full_read_replaces_the_rows_and_keeps_what_item_pages_added) {
    Rig r;
    r.fetch(answer(1, 3));
    ASSERT_EQ(r.ids(), (QStringList{aid(1), aid(2), aid(3)}));
    // The command carries the request time in whole seconds of the fake clock.
    EXPECT_EQ(r.pane.cmds.first(), "getwatch:" + QString::number(qint64(START)));
    EXPECT_TRUE(r.model.logged_in());
    EXPECT_EQ(r.view.status(), "");
    EXPECT_FALSE(r.view.busy);
    // With nothing selected, the first read selects row 0. The same list is checked again at the
    // end to show that the second read did not jump back to the top.
    EXPECT_EQ(r.view.index_selects, QList<int>{0});
    // Stands for what an item page adds. None of these keys occur in answer(), so the next read
    // can keep them only by merging with the old row.
    r.model.update_row(aid(2), [](Json& row) {
        row["end_iso"] = "2025-08-06T21:00:00+09:00";
        row["bids"] = 7;
        row["seller_pct"] = 99.5;
        row["seller_count"] = 300;
    });
    r.view.selected = aid(2);
    r.time.advance(1);  // the end-time pass runs on the next turn of the loop
    EXPECT_EQ(r.ends.passes, 1);

    r.time.advance(60);
    // Items 2, 3 and 4: item 1 has left the list and must go, item 4 is new, and item 2 is in both
    // reads and keeps its added values.
    r.fetch(answer(2, 3));
    EXPECT_EQ(r.ids().size(), 3);
    const Json* row = r.model.row(aid(2));
    ASSERT_TRUE(row);
    EXPECT_EQ(jstr(*row, "end_iso"), "2025-08-06T21:00:00+09:00");
    EXPECT_EQ(jint(*row, "bids"), 7);
    EXPECT_EQ(jnum(*row, "seller_pct"), 99.5);
    EXPECT_FALSE(r.model.row(aid(1)));
    EXPECT_EQ(r.view.selects.last(), aid(2));  // the selection comes back
    EXPECT_EQ(r.view.index_selects, QList<int>{0});
}

TEST(WatchFetch, titles_sellers_and_page_texts_are_kept_byte_for_byte) {
    Rig r;
    // Markup, quotes and an ampersand must come through the answer file, the rows and the cache
    // without being escaped or stripped.
    const std::string title = "Fender </script><script>alert(1)</script> \"Strat\" <b>極上</b> & 'x'";
    Json a = answer(1, 1);
    a["items"][0]["title"] = title;
    a["items"][0]["rem"] = "<i>3日</i>";
    r.fetch(a);
    r.model._save_cache();
    Rig again;
    // A second rig has its own data folder, so the rows it shows can come from the copied cache
    // alone. QFile::copy does not overwrite, which is no obstacle in a new folder.
    QFile::copy(r.env.file(WATCH_CACHE_FILE), again.env.file(WATCH_CACHE_FILE));
    ASSERT_EQ(again.model._load_cached_rows(), 1);
    EXPECT_EQ(jstr(again.model.rows()[0], "title").toStdString(), title);
    EXPECT_EQ(jstr(again.model.rows()[0], "rem"), "<i>3日</i>");
}

// Direction marks stay where the seller put them, and a byte of a title that is not UTF-8 costs
// that character only: the rest of the answer, and every other row, arrive as written.
TEST(WatchFetch, direction_marks_and_bytes_that_are_not_utf8_cost_nothing_else) {
    Rig r;
    const QString rtl = QStringLiteral("\u202Eratsx\u202C Fender \u200F\u2067ギター\u2069 \u061C");
    Json a = answer(1, 3);
    a["items"][0]["title"] = rtl.toStdString();
    // A placeholder that is replaced once the JSON is serialised, so that the raw bytes reach the
    // file exactly as given.
    a["items"][1]["title"] = "@@BROKEN@@";
    QByteArray payload = dump_compact(a);
    // The title's closing quote follows the cut character directly. A decoder that swallowed it as
    // the missing third byte would break the JSON and lose all three rows.
    payload.replace("@@BROKEN@@", "Gibson \xff\xfe Les Paul \xe3\x81");  // a stray byte and a cut character
    r.model.show_watchlist();
    const QString path = r.env.file(pane::WEBWATCH);
    // Written by hand because write_answer() takes a Json value and serialises it itself, which
    // leaves no place for raw bytes.
    ASSERT_TRUE(write_file_atomic(path, "1754000000\n" + payload));
    set_mtime(path, r.time.wall());
    r.time.advance_ms(WATCH_FIRST_POLL_MS);
    ASSERT_EQ(r.ids(), (QStringList{aid(1), aid(2), aid(3)})) << r.view.status().toStdString();
    EXPECT_EQ(jstr(*r.model.row(aid(1)), "title"), rtl);
    const QString broken = jstr(*r.model.row(aid(2)), "title");
    // The bad bytes become the replacement character U+FFFD, while the readable text on both sides
    // stays.
    EXPECT_TRUE(broken.startsWith(QStringLiteral("Gibson \uFFFD"))) << broken.toStdString();
    EXPECT_TRUE(broken.contains(QStringLiteral(" Les Paul "))) << broken.toStdString();
    EXPECT_EQ(jstr(*r.model.row(aid(3)), "title"), "item 3");
    r.model._save_cache();
    Rig again;
    QFile::copy(r.env.file(WATCH_CACHE_FILE), again.env.file(WATCH_CACHE_FILE));
    ASSERT_EQ(again.model._load_cached_rows(), 3);
    EXPECT_EQ(jstr(*again.model.row(aid(1)), "title"), rtl);
    // The replaced title is valid text by now, so the trip through the cache must not change it a
    // second time.
    EXPECT_EQ(jstr(*again.model.row(aid(2)), "title"), broken);
}

TEST(WatchFetch, an_answer_written_five_seconds_before_the_request_is_ignored_one_second_before_accepted) {
    // The two ages lie on either side of the tolerance for files older than the request. At 5 s
    // the file counts as left over from before and no rows appear; at 1 s both rows are taken.
    for (double before : {5.0, 1.0}) {
        Rig r;
        r.model.show_watchlist();
        // The file is written after the request here, but its time is set before it. This shows
        // that the modification time decides and not the order of events.
        r.write_answer(answer(1, 2), START - before);
        r.time.advance_ms(WATCH_FIRST_POLL_MS);
        EXPECT_EQ(r.ids().size(), before < 2 ? 2 : 0) << before;
    }
}

TEST(WatchFetch, polls_forty_times_a_second_then_retries_twelve_times_and_gives_up) {
    Rig r;
    r.model.show_watchlist();
    // One poll short of the limit: the first poll and 39 more have found nothing, and the status
    // still speaks of the first attempt.
    r.time.advance_ms(WATCH_FIRST_POLL_MS + 39 * WATCH_POLL_MS);
    EXPECT_EQ(r.view.status(), "ヤフオクのウォッチリストを取得中…");
    r.time.advance_ms(WATCH_POLL_MS);  // the 40th empty poll after the first
    EXPECT_EQ(r.view.status(), "ウォッチリスト再取得中…");
    EXPECT_EQ(r.model.retry_count(), 1);
    // Each retry waits 2.5 s, then its own 41.5 s.
    r.time.advance(13 * 45.0);
    // The first request and twelve retries.
    EXPECT_EQ(r.getwatch_count(), 13);
    EXPECT_EQ(
        r.view.status(),
        "ウォッチリストを取得できませんでした。右のブラウザでヤフオクにログイン済みか確認してください。");
    // No timer is left, so giving up really ends the chain.
    EXPECT_EQ(r.time.pending(), 0u);
}

TEST(WatchFetch, a_newer_request_abandons_the_older_chain) {
    Rig r;
    r.model.show_watchlist();
    r.time.advance(1);
    r.model.show_watchlist();
    const QString second = r.model.token();
    r.write_answer(answer(1, 2));
    // The first request's poll is due at 1.5 s and the second's at 2.5 s. The clock now stands at
    // 1.6 s, so the old chain has had its chance at a file that is fresh enough and must have left
    // it alone.
    r.time.advance_ms(600);  // the first chain's poll: not its token any more
    EXPECT_TRUE(r.ids().isEmpty());
    // At 2.6 s the second request's own poll has run and takes the same file.
    r.time.advance_ms(1000);
    EXPECT_EQ(r.ids().size(), 2);
    EXPECT_EQ(r.model.token(), second);
}

TEST(WatchFetch, an_empty_list_that_is_not_the_login_page_is_retried_then_explained) {
    Rig r;
    // Dated a day ahead, the file passes the freshness check of the first request and of each
    // retry, so it need not be written again.
    r.write_answer(answer(1, 0), START + 86400);  // fresh for every request below
    r.model.show_watchlist();
    r.time.advance_ms(WATCH_FIRST_POLL_MS);
    EXPECT_EQ(r.view.status(), "ウォッチリスト再取得中…");
    // An answer is found at each first poll, so a retry takes 2.5 s of waiting plus 1.5 s to its
    // poll, which is 4 s and not the 44 s of a retry without an answer.
    r.time.advance(FETCH_RETRIES * 4.0);
    EXPECT_EQ(r.getwatch_count(), 1 + FETCH_RETRIES);
    EXPECT_TRUE(r.view.status().startsWith("ログインできました。"));
    // The guide is shown once, at the end of the chain, and not at each retry.
    EXPECT_EQ(r.view.guides, 1);
    EXPECT_EQ(r.time.pending(), 0u);
}

TEST(WatchFetch, the_login_page_keeps_the_rows_shows_the_message_and_retries_eight_times_four_seconds_apart) {
    Rig r;
    r.fetch(answer(1, 3));
    r.model.show_watchlist();
    r.write_answer(answer(1, 0, "https://login.example/config/login?.src=auc"));
    r.time.advance_ms(WATCH_FIRST_POLL_MS);
    // An empty list from the login page says nothing about the watch list, so the three rows must
    // stay.
    EXPECT_EQ(r.ids().size(), 3);
    EXPECT_FALSE(r.model.logged_in());
    EXPECT_EQ(r.view.status(), "ヤフオク未ログインです。右のブラウザでログイン後、自動で再取得します。");
    // The login page keeps answering (its file is fresh for every request below).
    r.write_answer(answer(1, 0, "https://login.example/config/login?.src=auc"), START + 86400);
    std::vector<double> at;
    // Samples 100 s in steps of half a second, well past the 8 × 5.5 = 44 s that the retries need.
    // The intervals are multiples of 0.5, so each request falls on a sample and the gaps can be
    // compared exactly.
    for (int i = 0; i < 200; ++i) {
        const int n = r.getwatch_count();
        r.time.advance(0.5);
        if (r.getwatch_count() > n) at.push_back(r.time.wall());
    }
    ASSERT_EQ(int(at.size()), LOGIN_RETRIES);
    // Each retry: 4 s after the login page was seen, which is 1.5 s after its request.
    for (size_t i = 1; i < at.size(); ++i) EXPECT_DOUBLE_EQ(at[i] - at[i - 1], 5.5);
    EXPECT_EQ(r.ids().size(), 3);
    EXPECT_FALSE(r.model.auto_running());
    EXPECT_EQ(r.time.pending(), 0u);
}

TEST(WatchFetch, refusals_before_the_request) {
    {
        Rig r;
        // While the site is paused the request is refused before a command reaches the pane, and
        // the status says why.
        r.cooling = true;
        r.model.show_watchlist();
        EXPECT_EQ(r.view.status(),
                  "🛑 ヤフオク一時停止中（ブロック検知）… "
                  "時間が来たら自動再開します");
        EXPECT_TRUE(r.pane.cmds.isEmpty());
    }
    {
        Rig r;
        // Without a pane there is nobody to fetch the list, so the user gets a message box instead
        // of a status line. The fake records its title and text joined by a bar.
        r.pane.with_pane = false;
        r.model.show_watchlist();
        ASSERT_EQ(r.view.infos.size(), 1);
        EXPECT_TRUE(
            r.view.infos[0].startsWith("ウォッチリスト|右の埋め込みブラウザが使えない状態です。\n\n"));
        EXPECT_TRUE(r.pane.cmds.isEmpty());
    }
    {
        // Preview mode cuts off the cache as well as the pane: nothing is written to it, and
        // loading it yields no rows.
        Rig r(true);
        r.model.show_watchlist();
        EXPECT_EQ(
            r.view.status(),
            "🧪 プレビュー中はヤフオクから取得しません（表示確認用モード）");
        EXPECT_TRUE(r.pane.cmds.isEmpty());
        r.model._save_cache();
        EXPECT_FALSE(QFile::exists(r.env.file(WATCH_CACHE_FILE)));
        EXPECT_EQ(r.model._load_cached_rows(), 0);
    }
}

TEST(WatchGuard, a_read_below_seventy_percent_is_held_once_and_applied_when_the_next_read_agrees) {
    Rig r;
    r.fetch(answer(1, 40));
    // An entry that is in none of the lists. Its miss count shows which reads the tomb was allowed
    // to learn from.
    r.model.tomb().bury({aid(99)}, START);
    r.model.tomb()._save_tomb();
    const Json tomb_before = r.model.tomb()._tomb();
    const int tables = r.view.tables;

    r.time.advance(60);
    // 20 of 40 is 50 %, below the limit. Rows, tomb and table must stay as they are, and a single
    // log line tells of it.
    r.fetch(answer(1, 20));
    EXPECT_EQ(r.ids().size(), 40);
    EXPECT_EQ(r.logged("⚠取得が不完全（20/40件）＝表示は据え置き（次の全取得を待つ）"), 1);
    EXPECT_EQ(r.model.tomb()._tomb(), tomb_before);
    EXPECT_EQ(r.view.tables, tables);
    EXPECT_FALSE(r.view.busy);
    EXPECT_EQ(r.time.pending(), 0u);  // no retry

    // A different smaller list is refused again; the same one twice in a row is the real list.
    r.fetch(answer(1, 19));
    EXPECT_EQ(r.ids().size(), 40);
    EXPECT_EQ(r.logged("⚠取得が不完全（19/40件）"), 1);
    r.fetch(answer(1, 19));
    EXPECT_EQ(r.ids().size(), 19);
    // The accepted list becomes the new measure for later reads.
    EXPECT_EQ(r.model.reference_count(), 19);
    // One miss, although three short reads have come in since the burial: the two refused ones
    // were not counted.
    EXPECT_EQ(jint(r.model.tomb()._tomb()[aid(99).toStdString()], "miss"), 1);
    // 70 % and more is applied at once.
    r.fetch(answer(1, 40));
    // 28 of 40 is exactly 70 %, which shows that the limit itself still passes.
    r.fetch(answer(1, 28));
    EXPECT_EQ(r.ids().size(), 28);
}

TEST(WatchGuard, rows_from_a_scan_or_below_thirty_are_no_reference) {
    Rig r;
    // 200 scan rows against a read of 10 would be 5 % and be refused if scan rows counted as a
    // reference. They carry a category, which watch-list answers do not.
    Json scan = Json::array();
    for (int n = 1; n <= 200; ++n)
        scan.push_back(Json{{"id", aid(n).toStdString()}, {"title", "scan"}, {"category", "preset"}});
    r.model.replace_rows_from_scan(scan);
    r.fetch(answer(500, 10));
    EXPECT_EQ(r.ids().size(), 10);

    // A cache of scan rows is no reference either.
    Rig c;
    _save_json(c.env.file(WATCH_CACHE_FILE), Json{{"rows", scan}});
    c.model._load_cached_rows();
    c.fetch(answer(500, 10));
    EXPECT_EQ(c.ids().size(), 10);

    // 5 of 29 is about 17 %, yet it is applied at once, because a list of fewer than thirty is too
    // short to judge by percentage.
    Rig small;
    small.fetch(answer(1, 29));
    small.fetch(answer(1, 5));
    EXPECT_EQ(small.ids().size(), 5);
}

// Deleted on the left as the bulk un-watch does it: buried, the row gone.
void delete_on_left(Rig& r, const QString& id) {
    // The burial comes before the row is removed, so there is no moment at which the item is in
    // neither place. The explicit save writes TOMB_FILE, which the tests look at.
    r.model.tomb().bury({id}, time_source().wall());
    r.model.tomb()._save_tomb();
    r.model.remove_rows({id});
}

TEST(WatchTomb, a_buried_item_does_not_come_back_is_deleted_again_after_the_grace_and_ends_after_two_misses) {
    Rig r;
    r.fetch(answer(1, 3));
    delete_on_left(r, aid(2));
    EXPECT_EQ(r.ids(), (QStringList{aid(1), aid(3)}));
    EXPECT_TRUE(QFile::exists(r.env.file(TOMB_FILE)));

    r.time.advance(60);
    // The site still lists the deleted item. It stays hidden and its entry notes the time it was
    // seen, but the deletion may still be on its way, so it is not repeated yet.
    r.fetch(answer(1, 3));
    EXPECT_EQ(r.ids(), (QStringList{aid(1), aid(3)}));
    EXPECT_TRUE(r.retried.isEmpty());  // within the grace
    EXPECT_EQ(jnum(r.model.tomb()._tomb()[aid(2).toStdString()], "seen"), r.time.wall());

    // Past the grace and still listed: the deletion did not take hold, so the id goes to
    // retry_unwatch and the row stays hidden.
    r.time.advance(TOMB_FAIL_SEC);
    r.fetch(answer(1, 3));
    EXPECT_EQ(r.retried, QStringList{aid(2)});
    EXPECT_FALSE(r.model.row(aid(2)));

    // Two reads in a row without item 2 end its entry, in memory and in the file. Item 3 is
    // missing too, but two rows are too few for the guard to object.
    r.fetch(answer(1, 1));
    r.fetch(answer(1, 1));  // the guard: fewer than 30 held, applied
    EXPECT_FALSE(r.model.tomb().contains(aid(2)));
    EXPECT_FALSE(_load_json(r.env.file(TOMB_FILE), Json::object()).contains(aid(2).toStdString()));
}

TEST(WatchTomb, an_item_listed_again_after_a_complete_read_without_it_is_shown_and_not_deleted_again) {
    Rig r;
    r.fetch(answer(1, 40));
    delete_on_left(r, aid(2));
    Json without = answer(1, 40);
    // Index 1 is item 2, since the items start at 1. The read of 39 matches the 39 rows still
    // held, so it is complete and counts as a miss.
    without["items"].erase(1);
    r.time.advance(60);
    r.fetch(without);  // the site let it go
    EXPECT_EQ(jint(r.model.tomb()._tomb()[aid(2).toStdString()], "miss"), 1);

    // A read the incomplete-read guard refuses changes nothing, even when it lists the item.
    r.time.advance(TOMB_FAIL_SEC);
    // 2 of 39 is about 5 %, so the guard refuses the read. It lists item 2 after a miss, which in
    // a complete read would bring the row back.
    Json partial = answer(1, 2);
    r.fetch(partial);
    EXPECT_EQ(r.ids().size(), 39);
    EXPECT_TRUE(r.model.tomb().contains(aid(2)));

    // The user watched it again: shown, its entry gone, never deleted again.
    r.fetch(answer(1, 40));
    EXPECT_TRUE(r.model.row(aid(2)));
    EXPECT_FALSE(r.model.tomb().contains(aid(2)));
    EXPECT_FALSE(_load_json(r.env.file(TOMB_FILE), Json::object()).contains(aid(2).toStdString()));
    EXPECT_TRUE(r.retried.isEmpty());
    EXPECT_EQ(r.logged("↩解除済みの1件がヤフオクで再びウォッチされていたので、一覧に戻しました"), 1);
}

TEST(WatchTomb, lapsed_entries_are_dropped_and_saved_at_the_next_read) {
    Rig r;
    // Entries can also be plain numbers, here the time at which the entry lapses: item 1 after 10
    // s, item 2 long after the end of the test.
    _save_json(r.env.file(TOMB_FILE),
               Json{{aid(1).toStdString(), START + 10}, {aid(2).toStdString(), START + 99999}});
    EXPECT_TRUE(r.model.tomb().contains(aid(1)));
    r.time.advance(60);
    r.fetch(answer(1, 2));
    // After 60 s item 1 has lapsed and is shown again, while item 2 stays hidden. The file loses
    // the lapsed entry at this read.
    EXPECT_EQ(r.ids(), QStringList{aid(1)});
    EXPECT_FALSE(_load_json(r.env.file(TOMB_FILE), Json::object()).contains(aid(1).toStdString()));
}

TEST(WatchCacheStart, recent_cached_rows_are_shown_and_no_read_runs_at_start) {
    // The age of the cache file decides: 120 s is within three minutes and spares the read at
    // start, 600 s is not and leads to one request.
    struct Case {
        double age;
        bool fetch;
        const char* status;
    } cases[] = {
        {120, false, "直近の一覧を表示中（2分前に取得済み・3分以内so起動巡回はスキップ）"},
        {600, true, "前回の一覧を表示中（10分前のもの）… 最新を取り直しています"},
    };
    for (const Case& c : cases) {
        Rig r;
        // Of five entries two are usable. The bare string and the row without an id are skipped,
        // and item 3 is left out because it is buried below.
        Json rows = Json::array({Json{{"id", aid(1).toStdString()}, {"title", "a"}}, Json("junk"),
                                 Json{{"id", aid(2).toStdString()}, {"title", "b"}}, Json{{"title", "no id"}},
                                 Json{{"id", aid(3).toStdString()}, {"title", "buried"}}});
        // Covers both shapes of the cache: the older case is an object with "rows", the recent one
        // a bare array.
        _save_json(r.env.file(WATCH_CACHE_FILE), c.age > 300 ? Json{{"rows", rows}} : rows);
        set_mtime(r.env.file(WATCH_CACHE_FILE), START - c.age);
        r.model.tomb().bury({aid(3)}, START);
        EXPECT_EQ(r.model._load_cached_rows(), 2) << c.age;
        EXPECT_EQ(r.view.status(), QString::fromUtf8(c.status));
        EXPECT_EQ(r.view.images, 1);
        r.model._startup_watchlist();
        // Long enough for the delayed start-up request to go out, if there is one.
        r.time.advance(5);
        EXPECT_EQ(r.getwatch_count(), c.fetch ? 1 : 0) << c.age;
        if (!c.fetch) {
            EXPECT_EQ(r.view.status(), "直近のウォッチリストを表示中（3分以内に取得済み・起動巡回スキップ）");
        }
    }
}

TEST(WatchCacheStart, an_unreadable_cache_falls_back_to_its_backup) {
    Rig r;
    _save_json(r.env.file(WATCH_CACHE_FILE), Json{{"rows", Json::array({Json{{"id", "old"}}})}});
    // The second save turns the first file into the backup, which is why two saves are needed
    // before the damage.
    _save_json(r.env.file(WATCH_CACHE_FILE), Json{{"rows", Json::array({Json{{"id", "new"}}})}});
    QFile f(r.env.file(WATCH_CACHE_FILE));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // JSON cut off in the middle, as an interrupted write would leave it. The row "old" can then
    // come from the backup alone.
    f.write("{\"rows\": [");
    f.close();
    EXPECT_EQ(r.model._load_cached_rows(), 1);
    EXPECT_EQ(r.ids(), QStringList{"old"});
}

TEST(WatchCacheStart, waits_for_the_pane_window_up_to_twenty_attempts) {
    Rig r;
    r.pane.in_place = false;
    r.model._startup_watchlist();
    // Attempts are 0.8 s apart, the first at once. At 14.5 s nineteen have run; the twentieth is
    // due at 19 × 0.8 = 15.2 s.
    r.time.advance(18 * 0.8 + 0.1);
    EXPECT_EQ(r.getwatch_count(), 0);
    // The clock reaches 15.7 s, past the request at 15.2 + 0.3 = 15.5 s, although the pane is
    // still not in place.
    r.time.advance(1.2);  // the 20th attempt goes ahead, 300 ms later the request
    EXPECT_EQ(r.getwatch_count(), 1);
}

TEST(WatchAuto, runs_only_when_idle_and_in_place_and_frees_a_stuck_flag_after_fifteen_minutes) {
    Rig r;
    r.model._auto_refresh_watchlist();  // never touched: idle
    EXPECT_TRUE(r.model.auto_running());
    EXPECT_EQ(r.view.status(), "🔄 自動更新中…");
    // An automatic read runs quietly: the status changes, but the window is not marked busy.
    EXPECT_FALSE(r.view.busy);
    const std::vector<int> delays = r.time.pending_delays();
    ASSERT_EQ(delays.size(), 2u);  // the first poll and the next run
    // The next run is spread at random over a range, so the test checks its bounds and not one
    // value.
    EXPECT_GE(delays[1], AUTO_BASE_MS);
    EXPECT_LT(delays[1], AUTO_BASE_MS + AUTO_SPREAD_MS);

    // A read that runs its course (here: no answer, every retry) clears the flag itself: the
    // run that found it still busy tries again 30 s later and starts the next read, and the
    // safety valve stays quiet.
    r.time.advance(13 * 45.0);
    EXPECT_EQ(r.getwatch_count(), 1 + FETCH_RETRIES + 1);
    EXPECT_TRUE(r.model.auto_running());
    EXPECT_EQ(r.logged("安全弁"), 0);

    Rig busy;
    // A touch ten seconds ago counts as in use. No read starts, and the one timer left is the
    // short retry.
    busy.pane.interact = START - 10;
    busy.model._auto_refresh_watchlist();
    EXPECT_FALSE(busy.model.auto_running());
    EXPECT_EQ(busy.time.pending_delays(), std::vector<int>{AUTO_BUSY_RETRY_MS});
    busy.model._reload_watchlist();  // a manual refresh counts as a touch
    EXPECT_EQ(busy.pane.interact, START);

    Rig stuck;
    stuck.cooling = true;  // the read is refused: the chain never ends by itself
    stuck.model._auto_refresh_watchlist();
    EXPECT_TRUE(stuck.model.auto_running());
    // The second run comes 7 to 9 minutes after the first. At 420 + 121 = 541 s it has taken place
    // whatever the spread, and the flag must still be set.
    stuck.time.advance(AUTO_BASE_MS / 1000.0 + 121);
    EXPECT_TRUE(stuck.model.auto_running());  // second run: 7–9 minutes are not 15
    // Now 1141 s, about 19 minutes after the flag was set, so the fifteen-minute valve has acted,
    // and it did so once.
    stuck.time.advance(600);
    EXPECT_EQ(stuck.logged("🔄 自動更新が詰まっていたので立て直しました（15分の安全弁）"), 1);
}

TEST(WatchRevive, a_relisted_reservation_is_revived_a_won_one_is_only_logged) {
    Rig r;
    // Two days ahead, far beyond the stored end of one hour ago: the same id with such an end is a
    // new listing.
    const std::string later = iso(START + 2 * 86400);
    r.snipes.add({{"id", aid(1).toStdString()},
                  {"status", "終了"},
                  {"amount", 12000},
                  {"title", "再出品のギター"},
                  {"end_iso", iso(START - 3600)},
                  {"fired", true}});
    // A won auction must not be bid on again by itself, so status and final price stay; the
    // relisting is just logged.
    r.snipes.add({{"id", aid(2).toStdString()},
                  {"status", "落札"},
                  {"amount", 30000},
                  {"title", "won"},
                  {"end_iso", iso(START - 3600)},
                  {"final_price", 25000}});
    // The outcome of this one is unknown and may be a win, so it is handled like the won one.
    r.snipes.add({{"id", aid(3).toStdString()},
                  {"status", "要確認"},
                  {"amount", 5000},
                  {"title", "unknown"},
                  {"end_iso", iso(START - 3600)}});
    r.snipes.add({{"id", aid(4).toStdString()},
                  {"status", "予算切れ"},
                  {"amount", 5000},
                  {"title", "ext"},
                  {"end_iso", iso(START - 600)}});
    Json a = answer(1, 4);
    std::string nd = "{\"props\":[";
    for (int n = 1; n <= 4; ++n) {
        // Item 4 moves from ten minutes ago to twenty minutes ahead. Such a short shift is an
        // extension of the same auction: the end is updated, the status stays.
        const std::string end = n == 4 ? iso(START + 1200) : later;
        nd += (n > 1 ? "," : "") + std::string("{\"auctionId\":\"") + aid(n).toStdString() +
              "\",\"title\":\"t\",\"endTime\":\"" + end + "\"}";
    }
    // The end times reach the model through this embedded JSON text, not through the item rows.
    a["nd"] = nd + "]}";
    r.fetch(a);

    const Snipe* s1 = r.snipes.find(aid(1));
    EXPECT_EQ(s1->status(), "予約");
    EXPECT_EQ(s1->amount(), 12000);
    EXPECT_EQ(s1->end_iso().toStdString(), later);
    // Only the revived record is handed on as a fresh reservation.
    EXPECT_EQ(r.snipes.fresh, QStringList{aid(1)});
    EXPECT_EQ(r.logged("🔁再出品を検知→予約を復活 再出品のギター 予算¥12,000（終了 08/06 12:00）"), 1);
    EXPECT_EQ(r.snipes.find(aid(2))->status(), "落札");
    EXPECT_EQ(r.snipes.find(aid(2))->final_price(), 25000);
    EXPECT_EQ(r.snipes.find(aid(3))->status(), "要確認");
    EXPECT_EQ(r.logged("「落札」の記録なので予約は復活させません"), 1);
    EXPECT_EQ(r.logged("「要確認」の記録なので予約は復活させません"), 1);
    EXPECT_EQ(r.snipes.find(aid(4))->status(), "予算切れ");
    EXPECT_EQ(r.snipes.find(aid(4))->end_iso().toStdString(), iso(START + 1200));
    // Records 1 and 4 both changed, yet the read saves them together in one go.
    EXPECT_EQ(r.snipes.saves, 1);
    EXPECT_GE(r.view.snipe_status, 1);

    // The same relistings are read again. The count stays at two, one line each for items 2 and 3
    // from the first read.
    r.fetch(a);  // told once
    EXPECT_EQ(r.logged("の記録なので予約は復活させません"), 2);
}

TEST(WatchPaging, turns_pages_clamps_on_the_last_and_resets_on_a_view_change) {
    Rig r;
    Json rows = Json::array();
    // 450 rows at 200 a page make pages of 200, 200 and 50.
    for (int n = 1; n <= 450; ++n)
        rows.push_back(Json{{"id", aid(n).toStdString()}, {"img", "u" + std::to_string(n)}});
    r.model.replace_rows_from_scan(rows);
    EXPECT_EQ(r.model.page_ids().size(), 200);
    r.model._page_prev();  // nothing on the first page
    EXPECT_EQ(r.model.page(), 0);
    r.model._page_next();
    r.model._page_next();
    EXPECT_EQ(r.model.page(), 2);
    EXPECT_EQ(r.model.page_ids().size(), 50);
    EXPECT_EQ(r.view.pager.label, "401〜450 / 全450件（3/3ページ）");
    // Already on the last page: the page number stays at 2 and its first row is still 200 + 200 +
    // 1 = 401.
    r.model._page_next();
    EXPECT_EQ(r.model.page(), 2);
    EXPECT_EQ(r.model.page_ids().first(), aid(401));
    r.time.advance(1);
    // Three passes match the new rows and the two turns that moved; the turns refused at either
    // end add none.
    EXPECT_EQ(r.ends.passes, 3);
    r.model.set_view_name(QString::fromUtf8(VIEW_RESERVED));
    EXPECT_EQ(r.model.page(), 0);
    EXPECT_EQ(r.view.pager.label, "");
}

TEST(WatchPrefetch,
     reads_the_next_pages_thumbnails_once_skips_ones_cached_meanwhile_and_stops_for_a_newer_load) {
    Rig r;
    Json rows = Json::array();
    // Five rows beyond the first page, so the prefetch has the thumbnails 201 to 205 to consider.
    for (int n = 1; n <= 205; ++n)
        rows.push_back(Json{{"id", aid(n).toStdString()}, {"img", "u" + std::to_string(n)}});
    r.model.replace_rows_from_scan(rows);
    QStringList read;
    // Runs inside the prefetch loop, because the rig's worker is inline. That lets it change the
    // model between two reads at an exact point.
    r.model.hooks().fetch_thumb = [&](const QString& url) -> std::optional<QImage> {
        read << url;
        // The item-page reader brings the next one meanwhile: it is not read again.
        if (read.size() == 1) r.model.set_thumb(aid(202), QImage(4, 4, QImage::Format_RGB32));
        // During the third read, u204, a newer load begins, so the loop stops and u205 is not
        // read.
        if (read.size() == 3) r.model.begin_thumb_load();
        return QImage(4, 4, QImage::Format_RGB32);
    };
    r.model._prefetch_next_page();
    r.model._prefetch_next_page();  // repeated turns: one prefetch
    r.time.advance_ms(PREFETCH_DELAY_MS);
    EXPECT_EQ(read, (QStringList{"u201", "u203", "u204"}));
    // Delivers the results still waiting in the event loop.
    QCoreApplication::processEvents();
    // 201, 203 and 204 were read and 202 was set from outside; the picture read while the newer
    // load began is kept too.
    EXPECT_EQ(r.model.thumbs().size(), 4);

    read.clear();
    // During a pause of the site the prefetch is skipped altogether, although 205 has no thumbnail
    // yet.
    r.cooling = true;
    r.model._prefetch_next_page();
    r.time.advance(1);
    EXPECT_TRUE(read.isEmpty());
}

TEST(WatchPaneReports, quick_updates_change_rows_in_place_and_gone_rows_go_to_the_tomb) {
    Rig r;
    // A list that was read is kept at once, and so is a removal seen in the pane.
    auto cached_ids = [&] {
        QStringList ids;
        const Json doc = _load_json(r.env.file(WATCH_CACHE_FILE), Json::object());
        for (const Json& row : doc.value("rows", Json::array())) ids << jstr(row, "id");
        return ids;
    };
    r.fetch(answer(1, 3));
    EXPECT_EQ(cached_ids(), (QStringList{aid(1), aid(2), aid(3)}));
    Json up = Json::object();
    up[aid(1).toStdString()] = Json{{"price", 5555}, {"rem", "5分"}};
    // An id that is not in the list: it is not counted and must not create a row.
    up["x1999999999"] = Json{{"price", 1}};
    EXPECT_EQ(r.model.apply_quick_updates(up), 1);
    EXPECT_EQ(jint(*r.model.row(aid(1)), "price"), 5555);
    EXPECT_EQ(r.ids().size(), 3);
    r.model.quick_rows_changed(true);
    EXPECT_TRUE(QFile::exists(r.env.file(WATCH_CACHE_FILE)));
    EXPECT_EQ(r.view.time_cells, 1);

    // Unlike a quick update this removes the row, rewrites the cache and buries the id, so a late
    // answer that still lists the item cannot bring it back.
    r.model.remove_gone_rows({aid(3)});
    EXPECT_EQ(r.ids(), (QStringList{aid(1), aid(2)}));
    EXPECT_EQ(cached_ids(), (QStringList{aid(1), aid(2)}));
    EXPECT_TRUE(r.model.tomb().contains(aid(3)));
    EXPECT_GE(r.view.tab_counts, 1);

    r.view.selected = aid(1);
    EXPECT_TRUE(r.model.row_still_selected(aid(1)));
    EXPECT_FALSE(r.model.row_still_selected(aid(3)));
    // The answer carried no end time and nothing has added one since.
    EXPECT_TRUE(r.model.row_end_unknown(aid(1)));
    r.model._reload_after_login();
    r.time.advance(1.5);
    // The first fetch and the reload after login.
    EXPECT_EQ(r.getwatch_count(), 2);
}

// What is dropped on the window from outside reaches nothing but the site: other schemes,
// other hosts, a bookmark file pointing elsewhere or too large to be one are refused or
// ignored; the name a page gives itself is kept as it stands.
TEST(WatchScan, drops_from_outside_reach_only_the_site) {
    Rig r;
    // Keeps the test off the real network; the addresses compared below come from the same
    // endpoints.
    use_unreachable_endpoints(r.env.root());
    const QString site = endpoints().auction_main;
    auto bookmark = [&](const QString& name, const QByteArray& body) {
        const QString path = r.env.root() + "/" + name;
        write_file_atomic(path, body);
        return path;
    };
    // The URL line would be accepted by itself. The ten megabytes after it are the reason this
    // file is ignored.
    const QString big =
        bookmark("大きい.url", "[InternetShortcut]\r\nURL=" + site.toUtf8() + "/search/search?p=x\r\n" +
                                   QByteArray(10 * 1024 * 1024, 'A'));
    const QString to_file = bookmark("ファイル.url", "[InternetShortcut]\r\nURL=file:///etc/passwd\r\n");
    const QString to_js = bookmark("js.url", "[InternetShortcut]\r\nURL=javascript:alert(1)\r\n");
    // Ignored leaves no trace, Refused shows a message box, and Scanned adds a preset and runs a
    // scan. None but the last may read a page.
    enum Outcome { Ignored, Refused, Scanned };
    const struct {
        QString data;
        Outcome outcome;
    } cases[] = {
        {"file:///etc/passwd", Ignored},
        {"javascript:alert(document.cookie)", Ignored},
        {"data:text/html,<script>alert(1)</script>", Ignored},
        {"https://evil.example/search/search?p=SG", Refused},
        {"{" + to_file + "}", Refused},
        {to_js, Refused},
        {big, Ignored},
        {"</script><b>SG</b> \u202Eの検索\n" + site + "/search/search?p=SG", Scanned},
    };
    for (const auto& c : cases) {
        // Declared before the runner, which is destroyed first, so the callback's reference stays
        // valid while a scan can still use it.
        QStringList reads;
        PageReading io;
        io.get = [&](const QString& url) {
            reads << url;
            return SiteText{};
        };
        io.pause = [](double) {};
        ScanRunner scan(ScanLinks{false, r.model, {}, io});
        scan.set_view(&r.view);
        // Each case compares with its own starting count and so does not depend on how many
        // presets a new runner begins with.
        const size_t presets = scan.presets().size();
        r.view.infos.clear();
        scan._on_drop(c.data);
        // A scan runs on after _on_drop returns, so this waits for the new preset and for the end
        // of the run. For the other outcomes the condition holds at once.
        wait_until(
            [&] { return c.outcome != Scanned || (scan.presets().size() > presets && !scan.running()); },
            10000);
        const std::string what = c.data.left(60).toStdString();
        EXPECT_EQ(!r.view.infos.isEmpty(), c.outcome == Refused) << what;
        for (const QString& url : reads)
            EXPECT_TRUE(url.startsWith(site)) << what << " read " << url.toStdString();
        if (c.outcome != Scanned) {
            EXPECT_TRUE(reads.isEmpty()) << what;
            EXPECT_EQ(scan.presets().size(), presets) << what;
            continue;
        }
        // The first line of the dropped text becomes the name, with markup and direction mark
        // intact, and the second line the URL.
        EXPECT_EQ(scan.presets().back().name, "</script><b>SG</b> \u202Eの検索");
        EXPECT_EQ(scan.presets().back().url, site + "/search/search?p=SG");
        // The name must be the same in the saved file, not just in memory.
        const Json saved = _load_json(r.env.file("presets.json"), Json::array());
        EXPECT_EQ(jstr(saved.back(), "name"), "</script><b>SG</b> \u202Eの検索");
    }
}

// A scan's results replace the rows, are marked as such, and go at the next watch-list read,
// also when they come back from the cache after a restart (however fresh the cache is).
TEST(WatchScan, scan_rows_are_shown_as_such_until_the_watch_list_is_read_again) {
    Rig r;
    r.fetch(answer(1, 40));
    ASSERT_EQ(r.ids().size(), 40);
    QList<bool> modes;
    // Records each change of mode in order, so a signal sent twice would show as an extra entry.
    QObject::connect(&r.model, &WatchModel::scan_mode_changed, [&](bool on, const QString&) { modes << on; });

    // Two presets; the first fails, the second finds two guitars and a case (dropped).
    auto page = [](const QStringList& titles) {
        QString h = "<ul>";
        for (int i = 0; i < titles.size(); ++i)
            h += QStringLiteral("<li class=\"Product\"><a class=\"Product__titleLink\" href=\"/jp/auction/s10000000%1\">%2</a>"
                                "<span class=\"Product__priceValue\">%3円</span></li>")
                     .arg(i)
                     .arg(titles[i])
                     .arg(10000 * (i + 1));
        return h + "</ul>";
    };
    int reads = 0;
    PageReading io;
    io.get = [&](const QString& url) {
        ++reads;
        SiteText t;
        // The first preset fails here, and the second must still be read. Only the address ending
        // in b=1 has products; later pages are empty, which gives the scan its end.
        if (url.contains("p=broken")) t.err.error = "timeout";
        else if (url.endsWith("b=1")) t.text = page({"YAMAHA SG2000", "FERNANDES ZO-3", "SG ハードケース"});
        else t.text = page({});
        return t;
    };
    io.pause = [](double) {};
    ScanRunner scan(ScanLinks{false, r.model, {}, io});
    scan.set_view(&r.view);
    scan._start_scan({Preset{"壊れた", "", "broken", 0, ""}, Preset{"ヤマハ", "2084019042", "SG", 0, ""}});
    ASSERT_TRUE(wait_until([&] { return !scan.running(); }, 10000));
    // The scan replaced all 40 rows. The third title, a hard case, was dropped, which leaves two
    // ids.
    EXPECT_EQ(r.ids(), (QStringList{"s100000000", "s100000001"})) << r.ids().join(",").toStdString();
    EXPECT_TRUE(r.model.showing_scan());
    EXPECT_EQ(modes, QList<bool>{true});
    // Rows carry the name of the preset that found them.
    EXPECT_EQ(jstr(*r.model.row("s100000000"), "category"), "ヤマハ");
    EXPECT_TRUE(r.view.status().startsWith("完了: 2件")) << r.view.status().toStdString();

    // A restart shows them again as a scan and reads the watch list although the cache is new.
    WatchModel again(WatchConfig{false, r.env.data()}, WatchLinks{r.pane, r.snipes, r.ends, r.demo});
    RecordingWatchView view2;
    again.set_view(&view2);
    again.set_timers(&r.time);
    again.hooks().cooling = [] { return false; };
    again._load_cached_rows();
    EXPECT_TRUE(again.showing_scan());
    const int asked = r.getwatch_count();
    again._startup_watchlist();
    // Ten milliseconds past the start-up delay, so the request has gone out if there is one.
    r.time.advance_ms(STARTUP_FETCH_DELAY_MS + 10);
    EXPECT_GT(r.getwatch_count(), asked) << "cached scan rows never stand for the watch list";

    // The next read puts the watch list back, whatever its size.
    r.fetch(answer(1, 5));
    EXPECT_EQ(r.ids().size(), 5);
    EXPECT_FALSE(r.model.showing_scan());
    EXPECT_EQ(modes, (QList<bool>{true, false}));
}
