// Scan reading against the practice site's search pages (page data and the older markup), the
// accessory filter, drops, and the scouting tool's learning logs: whole lines, the size guard,
// the tool's own additions, the market check's median.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "core/bid_log.h"
#include "core/endpoints.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "site/request_gate.h"
#include "site/scout_logs.h"
#include "site/search_scan.h"
#include "support/process_helpers.h"
#include "support/sim_process.h"
#include "support/test_env.h"

using namespace tamarisk;
using test::SimJson;
using test::SimProcess;

namespace {

// One practice site per test. The environment is declared first, so it exists before the site
// starts and outlives it. The endpoints are reloaded after the process has been pointed at the
// site, so that they name its addresses. The get hook captures this, so a Sim must stay where it
// was built.
struct Sim {
    test::TempEnv env;
    SimProcess sim;
    QStringList asked;  // every page address read
    PageReading io;
    explicit Sim(bool tls = false) : sim(test::SimOptions{.tls = tls}) {
        EXPECT_TRUE(sim.ok()) << sim.error().toStdString();
        sim.use_in_this_process();
        reload_endpoints_for_tests();
        RequestGateOptions no_spacing;
        // With a zero interval the gate does not space the page reads, which would otherwise
        // dominate the running time.
        no_spacing.min_interval = 0.0;
        reset_yahoo_gate_for_tests(no_spacing);
        // The address is noted before the read, so a read that fails is counted too.
        io.get = [this](const QString& url) {
            asked << url;
            return _http_get(url);
        };
        // Pauses asked for between pages return at once.
        io.pause = [](double) {};
    }
    // The auction ends two hours from now and so stays open for the whole test. A refused creation
    // is reported with the site's answer, but the test goes on.
    void add(const std::string& id, const std::string& title, int64_t price) {
        SimJson a = sim.create_auction(
            {{"id", id}, {"title", title}, {"start_price", price}, {"ends_in_s", 7200}, {"category", "2084019042"}});
        EXPECT_FALSE(a.contains("error")) << a.dump();
    }
    void knobs(const SimJson& site) { sim.post("/admin/knobs", {{"site", site}}); }
};

// Keeps the order of the items, so comparing two results also compares their order.
QStringList ids(const std::vector<ListingItem>& items) {
    QStringList out;
    for (const auto& it : items) out << it.id;
    return out;
}

// A missing file reads like an empty one, which lets a test check that nothing was logged.
// Skipping empty parts removes the piece after the last newline.
QStringList lines_of(const QString& file) {
    auto bytes = read_file(data_path(file));
    if (!bytes) return {};
    return QString::fromUtf8(*bytes).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

// Pages are read until one adds nothing; the older markup gives the same items; a site that
// ignores the page number stops after the second page.
TEST(ScanRead, pages_until_one_adds_nothing_in_both_markups) {
    Sim s(true);  // photos on https
    // Five items at two per page make pages of 2, 2 and 1. The fourth page is empty and ends the
    // reading.
    for (int i = 0; i < 5; ++i) s.add("y10000000" + std::to_string(i + 10), "YAMAHA SGV 練習" + std::to_string(i), 10000 + i * 1000);
    const QString url = s.sim.main_origin() + "/search/search?p=SGV+%E7%B7%B4%E7%BF%92&n=2&auccat=2084019042";
    FetchResult nd = fetch_url(url, 30, s.io);
    EXPECT_EQ(ids(nd.items).size(), 5) << nd.error.toStdString();
    ASSERT_EQ(s.asked.size(), 4) << s.asked.join("\n").toStdString();  // b = 1, 3, 5, 7 (empty)
    EXPECT_TRUE(s.asked[1].contains("b=3"));
    EXPECT_TRUE(s.asked[0].contains("p=SGV%20")) << "a blank of the form stays a blank";
    EXPECT_EQ(nd.items[0].title, "YAMAHA SGV 練習0");
    EXPECT_EQ(nd.items[0].price, 10000);

    s.knobs({{"search_legacy", true}});
    FetchResult old = fetch_url(url, 30, s.io);
    // Ids must agree in order as well, because the loop below compares the two results position by
    // position.
    EXPECT_EQ(ids(old.items), ids(nd.items));
    for (size_t i = 0; i < old.items.size(); ++i) {
        EXPECT_EQ(old.items[i].title, nd.items[i].title);
        EXPECT_EQ(old.items[i].price, nd.items[i].price);
        EXPECT_TRUE(old.items[i].img.startsWith("https://")) << old.items[i].img.toStdString();
    }

    s.knobs({{"search_legacy", false}, {"search_ignore_b", true}});
    s.asked.clear();
    FetchResult same = fetch_url(url, 30, s.io);
    // Page two repeats the two items of page one. Items already seen add nothing, so the reading
    // stops there instead of running on with duplicates.
    EXPECT_EQ(same.items.size(), 2u);
    EXPECT_EQ(s.asked.size(), 2);

    // Page size and start from the address; a built search carries the keys in their order.
    s.asked.clear();
    // Each of these two fetches makes one read, so asked[0] belongs to the first address and
    // asked[1] to the second. A page size that is not a number falls back to 100, and a missing
    // start to 1.
    fetch_url(s.sim.main_origin() + "/search/search?p=x&n=50&b=51", 2, s.io);
    fetch_url(s.sim.main_origin() + "/search/search?p=x&n=abc", 1, s.io);
    ASSERT_EQ(s.asked.size(), 2);
    EXPECT_TRUE(s.asked[0].contains("n=50&b=51"));
    EXPECT_TRUE(s.asked[1].contains("n=100&b=1"));
    // The whole address is compared, so the order of the keys counts, as does the blank written as
    // %20.
    EXPECT_EQ(search_url("SG2000 SG-7", 200000, 100, "2084019042"),
              s.sim.main_origin() + "/search/search?p=SG2000%20SG-7&n=100&s1=cbids&o1=a&mode=1&max=200000&auccat=2084019042");
    EXPECT_EQ(fetch_name(s.sim.main_origin() + "/search/search?p=SGV", s.io), "「SGV」の検索結果 & 相場 - Yahoo!オークション");
}

// BASS is dropped in either case and in full-width letters, while cloth is dropped in small
// letters and kept in capitals. ベース is dropped unless the title names Atelier Z, in Latin or
// Japanese spelling. トレモロ followed by 用 or 黒 is dropped, but トレモロアーム, a guitar sold with its arm,
// is kept.
TEST(ScanRead, the_filter_drops_accessories_and_basses_but_keeps_atelier_z) {
    struct {
        const char* title;
        bool dropped;
    } cases[] = {
        {"YAMAHA SG2000 ハードケース付き", true}, {"FERNANDES ZO-3 本体", false},
        {"Atelier Z ベース M#245", false},       {"アトリエZ ベース", false},
        {"Fender Jazz BASS", true},              {"fender jazz bass", true},
        {"トレモロ用 スプリング", true},         {"トレモロ黒 ユニット", true},
        {"トレモロアーム付き ストラト", false},  {"CLOTH 付き", false},
        {"cloth 付き", true},                    {"ＢＡＳＳ 白", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_excluded_title(u(c.title)), c.dropped) << c.title;
    EXPECT_EQ(builtin_presets().size(), 12u);
}

TEST(ScanRead, drops_become_site_addresses_only) {
    test::TempEnv env;
    // The endpoints are set and reloaded before site is read, because the addresses below are
    // built from it. Nothing in this test needs an answer from the network.
    test::use_unreachable_endpoints(env.root());
    reload_endpoints_for_tests();
    const QString site = endpoints().auction_main;
    QFile bm(env.root() + "/ギター検索.url");
    ASSERT_TRUE(bm.open(QIODevice::WriteOnly));
    bm.write(("[InternetShortcut]\r\nURL=" + site + "/search/search?p=SGV\r\n").toUtf8());
    // Closing writes the buffered text out; parse_drop opens the file by its path and would
    // otherwise find it empty.
    bm.close();
    // A dropped file arrives as a path in braces. Its name without the extension becomes the
    // search name, and the address comes from the URL line inside.
    auto d = parse_drop("{" + bm.fileName() + "}");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "ギター検索");
    EXPECT_EQ(d->url, site + "/search/search?p=SGV");

    // For dropped text the line before the address gives the name, and the trailing blank is not
    // part of the address.
    d = parse_drop("YAMAHA の検索\n" + site + "/search/search?p=%E3%83%A4%E3%83%9E%E3%83%8F+SG&auccat=1 ");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, "YAMAHA の検索");
    EXPECT_FALSE(parse_drop("no address here"));

    // Search and item addresses of the configured site pass. Another host, another scheme, or a
    // user and password in front of the right host is refused.
    struct {
        QString url;
        bool ok;
    } cases[] = {
        {site + "/search/search?p=x", true},
        {endpoints().auction_item + "/jp/auction/x1000000001", true},
        {"https://evil.example/search/search?p=x", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {QString(site).replace("://", "://user:pw@") + "/search/search", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_scannable_url(c.url), c.ok) << c.url.toStdString();

    // A seller id is cut to ten characters. Search words are decoded, with + as a blank, a
    // category number is used when there are no words, and any other page gets the plain URL検索.
    EXPECT_EQ(name_from_url(site + "/seller/guitar_yard_shop_tokyo"), "セラー:guitar_yar");
    EXPECT_EQ(name_from_url(site + "/search/search?p=%E3%83%A4%E3%83%9E%E3%83%8F+SG"), "検索:ヤマハ SG");
    EXPECT_EQ(name_from_url(site + "/search/search?auccat=2084019042"), "カテゴリ:2084019042");
    EXPECT_EQ(name_from_url(site + "/top"), "URL検索");
}

// (held list, new list) → hand-added lines; the size guard keeps the snapshot; the tool's own
// additions never count; more than eight new items are not logged but the snapshot moves.
TEST(ScoutLogs, hand_added_items_by_the_snapshot_with_its_guard) {
    Sim s;
    s.knobs({{"closed_items", SimJson::array({{{"title", "FERNANDES ZO-3"}, {"price", 10000}},
                                              {{"title", "FERNANDES ZO-3"}, {"price", 40000}},
                                              {{"title", "FERNANDES ZO-3"}, {"price", 20000}},
                                              {{"title", "FERNANDES ZO-3"}, {"price", 30000}}})}});
    // The first field switches preview off. The callback answers whether an id was sniped, here a2
    // alone, and s.io sends the page reads of the market check to the practice site.
    ScoutLogBook book({false, [](const QString& id) { return id == "a2"; }, {}, s.io});
    // The upper bound is left out: rows(0, 120) gives a0 to a119.
    auto rows = [](int from, int to) {
        Json r = Json::array();
        for (int i = from; i < to; ++i)
            r.push_back({{"id", "a" + std::to_string(i)}, {"title", "FERNANDES ZO-3 " + std::to_string(i)}, {"price", 5000}});
        return r;
    };
    book._log_added_for_scout(rows(0, 120));  // first read: the snapshot only
    EXPECT_TRUE(lines_of("added_watch.jsonl").isEmpty());
    EXPECT_EQ(_load_json(data_path("watch_prev.json"), Json()).size(), 120u);

    // Had the snapshot shrunk to 100 here, the read of 123 below would show 23 new items, more
    // than the limit of eight, and the hand-added ones would go unlogged.
    book._log_added_for_scout(rows(0, 100));  // 20 fewer: not trusted, snapshot kept
    EXPECT_EQ(_load_json(data_path("watch_prev.json"), Json()).size(), 120u);

    // Must be on disk before the next call, or a121 would be logged as added by hand.
    _save_json(data_path("watchlist_task_added.json"), Json{{"added", {"a121"}}});
    book._log_added_for_scout(rows(0, 123));  // a120, a122 by hand; a121 by the tool
    QStringList added = lines_of("added_watch.jsonl");
    ASSERT_EQ(added.size(), 2);
    EXPECT_EQ(jstr(*parse_json(added[0].toUtf8()), "id"), "a120");
    EXPECT_EQ(jstr(*parse_json(added[1].toUtf8()), "src"), "manual_add");

    // a123 to a131 are nine items, one more than is still logged.
    book._log_added_for_scout(rows(0, 132));  // nine new: not logged, the snapshot moves on
    EXPECT_EQ(lines_of("added_watch.jsonl").size(), 2);
    EXPECT_EQ(_load_json(data_path("watch_prev.json"), Json()).size(), 132u);

    // The market check of the two hand-added items against the closed search.
    ASSERT_TRUE(test::wait_until([] { return lines_of("added_karte.jsonl").size() == 2; }, 10000));
    Json k = *parse_json(lines_of("added_karte.jsonl")[0].toUtf8());
    // Sorted, the closed prices are 10000, 20000, 30000 and 40000; with an even count the upper of
    // the middle two is taken, 30000. The predicted sale is 1.2 times that, 36000. The margin of
    // 6000 is the difference between these two, not the distance to the listing's own price of
    // 5000.
    EXPECT_EQ(jint(k, "median_recent"), 30000);
    EXPECT_EQ(jint(k, "n_recent"), 4);
    EXPECT_EQ(jint(k, "pred_sell"), 36000);
    EXPECT_EQ(jint(k, "margin_pred"), 6000);
    EXPECT_EQ(jstr(k, "src"), "instant_learn");

    // was_sniped follows the callback, so it is true for a2 and false for a3. model_has_code comes
    // from the title, where SG2000 is a code.
    book._log_removed_for_scout(Json::array({{{"id", "a2"}, {"title", "YAMAHA SG2000 1978年"}, {"price", 1}},
                                             {{"id", "a3"}, {"title", "謎のギター"}, {"price", 2}}}));
    QStringList removed = lines_of("removed_watch.jsonl");
    ASSERT_EQ(removed.size(), 2);
    EXPECT_TRUE(jbool(*parse_json(removed[0].toUtf8()), "was_sniped"));
    EXPECT_TRUE(jbool(*parse_json(removed[0].toUtf8()), "model_has_code"));
    EXPECT_FALSE(jbool(*parse_json(removed[1].toUtf8()), "was_sniped"));
}

// A crash in the middle of a line leaves, after the next append, only whole lines.
TEST(ScoutLogs, a_torn_line_never_spoils_the_file) {
    test::TempEnv env;
    ScoutLogBook book({false, {}, {}, {}});
    book._log_sniped_for_scout("x1", "ギター", 10000, 8000, 30);
    // Simulates the crash: the line stops inside a string and has no newline, so a plain append
    // would glue the next record to it.
    append_file(data_path("sniped_watch.jsonl"), QByteArray("{\"id\":\"x2\",\"title\":\"途中"));
    book._log_sniped_for_scout("x3", "ギター", 12000, 9000, 60);
    QStringList lines = lines_of("sniped_watch.jsonl");
    // Two lines and not three: the fragment is removed, not closed off with a newline.
    ASSERT_EQ(lines.size(), 2);
    for (const QString& l : lines) EXPECT_TRUE(parse_json(l.toUtf8()).has_value()) << l.toStdString();
    EXPECT_EQ(jstr(*parse_json(lines[1].toUtf8()), "id"), "x3");
    EXPECT_EQ(jint(*parse_json(lines[1].toUtf8()), "lead"), 60);

    auto item = [](int64_t price) {
        ListingItem it;
        it.price = price;
        return it;
    };
    // An item without a price is left out. Of 10000 and 20000 the upper is taken, whereas counting
    // the zero would give 10000.
    EXPECT_EQ(market_check("q", {item(10000), item(0), item(20000)}).median, 20000);
    // An empty result predicts 0.
    EXPECT_EQ(market_check("q", {}).pred_sell, 0);

    // Preview writes nothing.
    ScoutLogBook preview({true, {}, {}, {}});
    // The file keeps its two lines, so x4 was not written.
    preview._log_sniped_for_scout("x4", "ギター", 1, 1, 30);
    EXPECT_EQ(lines_of("sniped_watch.jsonl").size(), 2);
}
