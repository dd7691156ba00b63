// The watch-list rules that need no browser: the gone-ids diff and the live detection's memory,
// the quick read's page rotation, and how page extracts are typed and merged.
#include <gtest/gtest.h>

#include "web_pane/watch_rules.h"

using namespace tamarisk;
using namespace tamarisk::pane;

namespace {

QStringList ids(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) out << QStringLiteral("x%1").arg(1000000000 + i);
    return out;
}

QStringList without(QStringList l, const QStringList& drop) {
    for (const QString& d : drop) l.removeAll(d);
    return l;
}

}  // namespace

TEST(GoneDiff, reports_only_small_clean_disappearances) {
    struct Case {
        const char* what;
        QStringList prev, now, gone;
    };
    const QStringList ten = ids(1, 10);
    const Case cases[] = {
        {"one of ten gone", ten, without(ten, {ids(4, 4)}), ids(4, 4)},
        {"ten to four: fewer than half, a page still rendering", ten, ids(1, 4), {}},
        {"twenty to eleven: nine gone at once", ids(1, 20), ids(1, 11), {}},
        {"twenty to twelve: eight gone, sorted", ids(1, 20), ids(9, 20), ids(1, 8)},
        {"three to two: fewer than three left", ids(1, 3), ids(1, 2), {}},
        {"four to three", ids(1, 4), ids(2, 4), ids(1, 1)},
        {"previous scan empty", {}, ten, {}},
        {"new scan empty", ten, {}, {}},
        {"nothing gone, one added", ten, ids(1, 11), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(_gone_diff(c.prev, c.now), c.gone) << c.what;
}

TEST(GoneMemory, list_scans_compare_only_the_same_page_within_12_seconds) {
    const QString p1 = "http://main/my/watchlist", p2 = "http://main/my/watchlist?page=2";
    const QStringList ten = ids(1, 10), nine = ids(2, 10);
    GoneMemory m;
    EXPECT_TRUE(m.list_scan(p1, ten, 100).isEmpty());  // nothing to compare with yet
    EXPECT_EQ(m.list_scan(p1, nine, 112), ids(1, 1));
    // Thirteen seconds later: too old to compare.
    EXPECT_TRUE(m.list_scan(p1, ids(3, 10), 125).isEmpty());
    // Another page of the list.
    EXPECT_TRUE(m.list_scan(p2, ids(4, 10), 126).isEmpty());
    // Leaving the list forgets the scan.
    m.forget_list();
    EXPECT_TRUE(m.list_scan(p2, ids(5, 10), 127).isEmpty());
    EXPECT_EQ(m.list_scan(p2, ids(6, 10), 128), ids(5, 5));
}

TEST(GoneMemory, an_item_is_reported_once_when_watching_turns_to_not_watching) {
    GoneMemory m;
    const QString a = "x1000000001", b = "x1000000002";
    // A new item's first state is only remembered, even when it is "not watching".
    EXPECT_FALSE(m.item_state(a, WatchState::NotWatching));
    EXPECT_FALSE(m.item_state(a, WatchState::NotWatching));
    EXPECT_FALSE(m.item_state(a, WatchState::Watching));
    EXPECT_FALSE(m.item_state(a, WatchState::Unknown));  // an unclear reading changes nothing
    EXPECT_TRUE(m.item_state(a, WatchState::NotWatching));
    EXPECT_FALSE(m.item_state(a, WatchState::NotWatching));
    // Another item starts afresh; so does the same item after a page that is not an item page.
    EXPECT_FALSE(m.item_state(b, WatchState::Watching));
    m.forget_item();
    EXPECT_FALSE(m.item_state(b, WatchState::NotWatching));
    EXPECT_EQ(watch_state_of("watching"), WatchState::Watching);
    EXPECT_EQ(watch_state_of("notwatching"), WatchState::NotWatching);
    EXPECT_EQ(watch_state_of(""), WatchState::Unknown);
}

TEST(QuickRot, rotates_over_the_known_pages_and_narrows_on_an_empty_one) {
    QuickRot r;
    EXPECT_TRUE(r.has_further());
    EXPECT_EQ(r.k, 2);
    r.widen(3);
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(r.k);
        r.visited(true);
    }
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 2, 3}));
    // Page 3 turned out empty: the rotation stays on page 2.
    ASSERT_EQ(r.k, 2);
    r.visited(true);
    ASSERT_EQ(r.k, 3);
    r.visited(false);
    EXPECT_EQ(r.max, 2);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(r.k, 2);
        r.visited(true);
    }
    // An empty page 2: no further page until a full read widens the rotation again.
    r.visited(false);
    EXPECT_EQ(r.max, 1);
    EXPECT_FALSE(r.has_further());
    r.widen(1);
    EXPECT_EQ(r.max, 2);
    // A rotation beyond a narrower list starts over at page 2.
    r.widen(6);
    r.k = 6;
    r.widen(4);
    EXPECT_EQ(r.k, 2);
}

TEST(PageExtract, fields_are_typed_and_pages_merge_by_id) {
    const QString text =
        QString::fromUtf8(R"({"url":"http://m/my/watchlist","title":"ウォッチリスト","nd":"{}",
      "items":[{"id":"x1000000001","title":"A \"</script>\" <b>","price":19505,"img":"i","rem":"2日5時間"},
               {"id":"../x","title":"bad id","price":1},
               {"id":"x1000000002","title":"big","price":1e21,"img":5},
               {"id":"x1000000003","title":"neg","price":-3,"rem":null},
               "not an object"],
      "body":"text"})");
    EXPECT_TRUE(_has_items(text));
    EXPECT_EQ(count_items(text), 4);
    EXPECT_FALSE(_has_items(""));
    EXPECT_TRUE(_has_items(R"({"nd":"{\"auctionId\":\"x1\"}","items":[]})"));

    std::optional<Json> ex = parse_extract(text);
    ASSERT_TRUE(ex);
    const Json& items = (*ex)["items"];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], Json::parse(R"({"id":"x1000000001","title":"A \"</script>\" <b>","price":19505,
                                        "img":"i","rem":"2日5時間"})"));
    EXPECT_EQ(items[1]["price"], 0);
    EXPECT_EQ(items[1]["img"], "");
    EXPECT_EQ(items[2]["price"], 0);
    EXPECT_EQ(items[2]["rem"], "");
    EXPECT_FALSE(parse_extract("not json"));
    EXPECT_FALSE(parse_extract("[1]"));

    WatchMerge m;
    EXPECT_EQ(m.add(items), 3);
    Json later = Json::array({Json{{"id", "x1000000002"}, {"price", 700}}, Json{{"id", "x1000000009"}}});
    EXPECT_EQ(m.add(later), 1);
    EXPECT_EQ(m.add(later), 0);
    ASSERT_EQ(m.size(), 4);
    EXPECT_EQ(m.items()[1]["price"], 700);  // replaced in its first place
    EXPECT_EQ(m.items()[3]["id"], "x1000000009");
}
