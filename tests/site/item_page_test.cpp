/*
 * Checks how auction pages and item pictures are read, at two levels: pure readers get HTML, JSON
 * or image bytes directly, and fetchers get them over HTTP from a local server. The page-fetching
 * tests start the server, make it the site with use_as_site and reset the request gate before the
 * first fetch. That gate is shared by page and image requests and keeps its state between calls,
 * so the order of fetches, resets and cool-downs matters. The server's request count then shows
 * whether a refused call stayed off the network.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>

#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "site/item_images.h"
#include "site/item_page.h"
#include "support/local_server.h"
#include "support/test_env.h"

using namespace tamarisk;
using test::fixture_bytes;
using test::LocalServer;

namespace {

QString fixture(const char* name) {
    return QString::fromUtf8(fixture_bytes(QString::fromUtf8(name)));
}

}  // namespace

// The saved pages in every state a reader meets: the record fetch_detail and fetch_endbids build.
TEST(ItemPage, reads_saved_pages_of_each_state) {
    test::TempEnv env;
    // One row per saved page. Both readers run on the same text and must agree on the price, so a
    // change to one that shifts its choice of source shows up here.
    struct Case {
        const char* file;
        const char* title;
        const char* end_iso;
        int64_t bids;
        int64_t price;
        double pct;
        int64_t count;
        // nullopt means the page gives no separate figure, which is not the same as zero. In the
        // running page 6658 good less 38 bad gives the count of 6620, so the count is a net score
        // and can be lower than good; 6658 of 6696 ratings is the 99.4 percent.
        std::optional<int64_t> good;
        int images;
    } cases[] = {
        // campaign end stands first in the page data; the item's own end follows its start
        {"item_running.html", "YAMAHA SG2000 1980年製 ハードケース付き", "2025-08-08T22:13:00+09:00", 12,
         128000, 99.4, 6620, 6658, 3},
        // store: the visible, tax-inclusive price wins over the price without tax
        {"item_store_tax.html", "Fernandes ZO-3 ぞうさん 新品 保証付", "2025-08-09T21:00:00+09:00", 3, 40194,
         100.0, 15230, std::nullopt, 3},
        // ended: no visible price; the only source is a "price" written as a string
        {"item_ended.html", "Greco EG-500 1978", "2025-07-27T21:34:00+09:00", 1, 1200, 98.0, 310,
         std::nullopt, 3},
    };
    for (const Case& c : cases) {
        QString html = fixture(c.file);
        // An unreadable fixture stops the test here instead of failing on each field below.
        ASSERT_FALSE(html.isEmpty()) << c.file;
        ItemDetail d = parse_item_page(html);
        EXPECT_EQ(d.title, QString::fromUtf8(c.title)) << c.file;
        EXPECT_EQ(d.end_iso, QString::fromUtf8(c.end_iso)) << c.file;
        EXPECT_EQ(d.bids, c.bids) << c.file;
        EXPECT_EQ(d.price, c.price) << c.file;
        EXPECT_EQ(d.images.size(), c.images) << c.file;  // a repeated photograph counts once
        EXPECT_FALSE(d.desc.isEmpty()) << c.file;        // content before property
        EndBids e = parse_endbids(html);
        // Has to be an ASSERT, because the lines below dereference the optional.
        ASSERT_TRUE(e.seller) << c.file;
        EXPECT_DOUBLE_EQ(e.seller->pct, c.pct) << c.file;
        EXPECT_EQ(e.seller->count, c.count) << c.file;
        EXPECT_EQ(e.seller->good, c.good) << c.file;
        EXPECT_EQ(e.price, c.price) << c.file;
    }
}

// In the first row the campaign's 2025-09-30 stands first, yet the endTime right behind a
// startTime wins, with loose spacing around colons and commas allowed. In the third row the
// padding carries the second endTime beyond the reach of the campaign key, so that one is taken
// and the campaign's own is still skipped.
TEST(ItemPage, end_time_follows_the_start_time_not_a_campaign) {
    struct Case {
        const char* html;
        const char* expected;
    } cases[] = {
        {R"({"campaign":{"endTime":"2025-09-30T23:59:59+09:00"},"startTime" : "2025-08-01T20:00:00+09:00" , )"
         R"("endTime": "2025-08-08T22:00:00+09:00"})",
         "2025-08-08T22:00:00+09:00"},
        // no start/end pair: an endTime within 150 characters after a campaign key is skipped
        {R"({"summerCampaign":{"id":1,"endTime":"2025-09-30T23:59:59+09:00"}})", ""},
        {R"({"summerCampaign":{"endTime":"2025-09-30T23:59:59+09:00"},"x":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx)"
         R"(xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx)"
         R"(xxxxxxxxxxxxxxxx","endTime":"2025-08-08T22:00:00+09:00"})",
         "2025-08-08T22:00:00+09:00"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_real_end_time(QString::fromUtf8(c.html)), QString::fromUtf8(c.expected)) << c.html;
}

// Zero stands for not found. Both bounds are inclusive: a price of 1,000,000,000 and 100,000 bids
// are read, one more of either gives 0. The 23-digit numbers do not fit in int64_t and must give
// 0, not a wrapped value. A visible price marked 税別 (without tax) is passed over, so 36,540 loses
// to the taxinPrice of 40194.
TEST(ItemPage, prices_and_bid_counts_out_of_range_read_as_not_found) {
    struct Case {
        const char* html;
        int64_t price;
        int64_t bids;
    } cases[] = {
        {R"(現在 40,194 円 "price":36540,"taxinPrice":40194)", 40194, 0},
        {R"("price":36540,"taxinPrice" : "40194")", 40194, 0},
        {R"(現在 36,540円（税別） "price":36540,"taxinPrice":40194)", 40194, 0},
        {R"("price":"1200")", 1200, 0},
        {R"("currentPrice": 5000, "bids": 100000)", 5000, 100000},
        {R"("price":1000000001,"bids":100001)", 0, 0},
        {R"("price":99999999999999999999999,"bids":99999999999999999999999)", 0, 0},
        {R"(現在 1,000,000,000 円)", 1000000000, 0},
        {"no data", 0, 0},
    };
    for (const auto& c : cases) {
        QString html = QString::fromUtf8(c.html);
        EXPECT_EQ(parse_price(html), c.price) << c.html;
        EXPECT_EQ(parse_bids(html), c.bids) << c.html;
    }
}

// Ids come back in lower case, so B1099887766 and b1099887766 name the same item. Bare text has to
// be an id as a whole once outer spaces are trimmed: 1234476744 followed by anything else yields
// nothing, while inside an address the id may be followed by a query.
TEST(ItemPage, auction_ids_from_urls_and_text) {
    struct Case {
        const char* text;
        const char* id;
    } cases[] = {
        {"https://page.auctions.yahoo.co.jp/jp/auction/x1236602843?sc_i=shp", "x1236602843"},
        {"https://auctions.yahoo.co.jp/jp/auction/1234476744", "1234476744"},
        {"https://example.jp/show?aID=B1099887766&x=1", "b1099887766"},
        {"x1234567", ""},
        {"  1234476744  ", "1234476744"},
        {"1234476744; rm -rf /", ""},
        {"/auction/12345678901234", ""},  // more than 12 digits is no id (cut, it would name another)
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_auction_id(QString::fromUtf8(c.text)), QString::fromUtf8(c.id)) << c.text;
}

// A value of the wrong shape is refused whole: one is too short, the other contains spaces, and
// neither is trimmed or cut into something that would look like an account.
TEST(ItemPage, account_id_is_never_guessed) {
    EXPECT_EQ(extract_auc_user_id(R"({"aucUserId" : "Ab3_kk-9z0Q"})"), "Ab3_kk-9z0Q");
    EXPECT_EQ(extract_auc_user_id(R"({"aucUserId":"short"})"), "");
    EXPECT_EQ(extract_auc_user_id(R"({"aucUserId":"has space in it"})"), "");
    EXPECT_EQ(extract_auc_user_id(QString::fromUtf8(fixture_bytes("item_running.html"))), "Ab3_kk-9z0Q");
}

TEST(ItemPage, page_data_yields_nested_items_outer_first_without_repeats) {
    const char* json = R"({"props":{"items":[
        {"auctionId":"x1000000001","title":"  Outer \n item ","price":"12000","imageUrl":"https://img/a.jpg?w=1",
         "endTime":"2025-08-08T22:00:00+09:00","bidCount":3,
         "seller":{"displayName":"***","goodRating":" 98.0% "},
         "related":{"auctionId":"x1000000002","title":"Inner","price":99999999999}},
        {"auctionId":"x1000000001","title":"repeat"},
        {"auctionId":"bad id","title":"skipped"},
        {"auctionId":"X1000000003","title":"Third","seller":{"displayName":"shop","goodRating":"99.4%"}},
        {"auctionId":"1000000004","title":"No seller","bidCount":100001}
    ]}})";
    auto items = parse_next_json(QString::fromUtf8(json));
    // Six objects carry an auctionId; the repeat of x1000000001 and the malformed id drop out,
    // leaving four. The nested item comes right after the one that contains it, before its later
    // siblings.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].id, "x1000000001");
    // Runs of white space, line breaks included, shrink to one space and the ends are trimmed.
    EXPECT_EQ(items[0].title, "Outer item");
    EXPECT_EQ(items[0].price, 12000);
    // The query part of the picture address is cut off.
    EXPECT_EQ(items[0].img, "https://img/a.jpg");
    EXPECT_EQ(items[0].bids, 3);
    EXPECT_EQ(items[0].seller, "98.0%");  // a masked name leaves the rating alone
    EXPECT_EQ(items[1].id, "x1000000002");
    EXPECT_EQ(items[1].price, 0);  // above MAX_PRICE
    EXPECT_EQ(items[2].id, "x1000000003");
    EXPECT_EQ(items[2].seller, "shop 99.4%");
    EXPECT_EQ(items[3].seller, "");
    // 100001 is one above the highest accepted bid count, so it reads as 0.
    EXPECT_EQ(items[3].bids, 0);

    EXPECT_TRUE(parse_next_json("{not json").empty());
    // The same JSON inside its script element, with line breaks around it, must give the same four
    // items.
    QString page = QStringLiteral("<html><script id=\"__NEXT_DATA__\" type=\"application/json\">\n") +
                   QString::fromUtf8(json) + "\n</script></html>";
    EXPECT_EQ(parse_next_data(page).size(), 4u);
    EXPECT_TRUE(parse_next_data("<html></html>").empty());
}

TEST(ItemPage, deeply_nested_page_data_does_not_exhaust_the_stack) {
    // The brackets balance, so depth is the only difficulty: a reader that called itself once per
    // level would need 200,000 nested calls. No level holds an item, so an empty result is right
    // however far the reader gets.
    QString deep = QString(200000, '[') + QString(200000, ']');
    EXPECT_TRUE(parse_next_json(deep).empty());
}

// A page far larger than any item page is refused by the reader (the client's 8 MB limit); a
// large one under it, and page data nested ten thousand deep, are read for what they say, with
// no crash and no fact taken from the padding.
TEST(ItemPage, a_ten_megabyte_page_and_page_data_ten_thousand_deep_are_read_safely) {
    test::TempEnv env;
    const QByteArray page = fixture_bytes("item_running.html");
    const int body_end = page.lastIndexOf("</body>");
    ASSERT_GT(body_end, 0);
    // Returns a padded copy and leaves page as it was. The filler goes before the closing body tag
    // and repeats a false price, time left and bid count, so a reader that picks up the wrong
    // match betrays itself with 999,999. A filler line is 58 bytes in UTF-8, so the last one
    // overshoots by at most 57, within the 64 spare bytes reserved.
    auto padded = [&](qint64 bytes) {
        QByteArray filler;
        filler.reserve(bytes + 64);
        while (filler.size() < bytes) filler += "<p>現在 999,999円 残り時間 1分 入札 9999件</p>\n";
        return QByteArray(page).insert(body_end, filler);
    };
    QByteArray deep = page;
    const int nd_open = deep.indexOf("<script id=\"__NEXT_DATA__\"");
    const int nd_start = deep.indexOf('>', nd_open) + 1;
    const int nd_end = deep.indexOf("</script>", nd_start);
    // If the script element is not closed, nd_end is -1 and the test stops before editing. Below,
    // the closing brackets go in first because that leaves nd_start valid; inserting the opening
    // ones first would move nd_end by 10,000.
    ASSERT_GT(nd_end, nd_start);
    // The page's own data, wrapped ten thousand levels deep.
    deep.insert(nd_end, QByteArray(10000, ']')).insert(nd_start, QByteArray(10000, '['));
    const QByteArray big = padded(10 * 1024 * 1024), large = padded(6 * 1024 * 1024);

    LocalServer server;
    // The handler captures this pointer by reference and follows it on each request, so one route
    // can serve all three pages. It is changed only between fetches, which return after their
    // answer is in.
    const QByteArray* served = &big;
    server.srv().Get("/jp/auction/x1236602843", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(served->toStdString(), "text/html; charset=utf-8");
    });
    server.start();
    server.use_as_site(env, false);

    const struct {
        const char* what;
        const QByteArray* page;
        // False for the page over the client's limit, where both fetchers must fail and give no
        // price.
        bool read;
    } cases[] = {{"10 MB", &big, false}, {"6 MB", &large, true}, {"page data 10,000 deep", &deep, true}};
    for (const auto& c : cases) {
        served = c.page;
        // Reset before either fetch, so that neither a cool-down nor the spacing left by the
        // previous request can affect this one.
        reset_yahoo_gate_for_tests();
        const ItemDetail d = fetch_detail("x1236602843", true);
        reset_yahoo_gate_for_tests();
        const EndBids e = fetch_endbids("x1236602843", true);
        if (!c.read) {
            EXPECT_EQ(d.err.error, "too_large") << c.what;
            EXPECT_FALSE(d.price) << c.what;
            EXPECT_TRUE(e.err.failed()) << c.what;
            EXPECT_EQ(e.price, 0) << c.what;
            continue;
        }
        EXPECT_FALSE(d.err.failed()) << c.what << ": " << d.err.error.toStdString();
        EXPECT_EQ(d.title, "YAMAHA SG2000 1980年製 ハードケース付き") << c.what;
        EXPECT_EQ(d.price, 128000) << c.what;
        EXPECT_FALSE(e.err.failed()) << c.what << ": " << e.err.error.toStdString();
        EXPECT_FALSE(e.end_iso.isEmpty()) << c.what;
    }
    // The pure readers on the whole 10 MB text: the facts of the page, none of the padding.
    const QString text = QString::fromUtf8(big);
    // The size limit belongs to the fetch; called directly, the readers take the full text.
    EXPECT_EQ(parse_item_page(text).price, 128000);
    EXPECT_NE(parse_endbids(text).price, 999999);
    // Extra array levels around the data must neither hide items nor add any.
    EXPECT_EQ(parse_next_data(QString::fromUtf8(deep)).size(),
              parse_next_data(QString::fromUtf8(page)).size());
}

// One sample a day; the oldest go so that three remain.
TEST(ItemPage, fixtures_keep_three_healthy_pages_one_a_day) {
    test::TempEnv env;
    QString html = fixture("item_running.html");
    // A shorter page would be refused as unhealthy, and the checks below would then fail for the
    // wrong reason.
    ASSERT_GE(html.size(), FIXTURE_MIN_CHARS);
    QDir().mkpath(fixture_dir());
    // Names begin with the date as yyyyMMdd, so sorting by name sorts by age. Three old files plus
    // today's make four, and 20200101 is the one to go.
    for (const char* old : {"20200101_auction.html", "20200102_auction.html", "20200103_auction.html"})
        write_file_atomic(fixture_dir() + "/" + old, "old");
    _save_fixture(html);
    QStringList names = QDir(fixture_dir()).entryList(QDir::Files, QDir::Name);
    QString today = fmt_jst(now_synced_e(), "yyyyMMdd") + "_auction.html";
    EXPECT_EQ(names, QStringList({"20200102_auction.html", "20200103_auction.html", today}));

    _save_fixture(html + "<!-- second read today -->");
    // The first healthy page of a day stays; the later one, with its added comment, does not
    // replace it.
    EXPECT_EQ(read_file(fixture_dir() + "/" + today), html.toUtf8());

    // not healthy: short, a block page, no price
    QDir(fixture_dir()).removeRecursively();
    _save_fixture(html.left(1000));
    _save_fixture(html + "ページは現在表示できません");
    QString no_price = html;
    // The price has to go from both the visible text and the page data, since either alone would
    // still make the page healthy.
    no_price.replace("現在 128,000 円", "").replace("\"price\":128000,\"taxinPrice\":128000,", "");
    _save_fixture(no_price);
    // A missing folder and an empty one both count as nothing saved.
    EXPECT_FALSE(QDir(fixture_dir()).exists() && !QDir(fixture_dir()).entryList(QDir::Files).isEmpty());
}

// Against a served page: the request carries the browser UA and "ja", and the reader builds
// the record from it; invalid ids and preview never reach the network.
TEST(ItemPage, fetch_detail_reads_the_served_item_page) {
    test::TempEnv env;
    LocalServer server;
    QByteArray page = fixture_bytes("item_running.html");
    server.srv().Get("/jp/auction/x1236602843", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page.toStdString(), "text/html; charset=utf-8");
    });
    server.start();
    server.use_as_site(env, false);
    reset_yahoo_gate_for_tests();

    // The route exists only for the lower-case id, so success with X1236602843 shows that the id
    // is normalised before the address is built.
    ItemDetail d = fetch_detail("X1236602843", true);
    EXPECT_FALSE(d.err.failed()) << d.err.error.toStdString();
    EXPECT_EQ(d.title, "YAMAHA SG2000 1980年製 ハードケース付き");
    EXPECT_EQ(d.price, 128000);
    EXPECT_EQ(d.images.size(), 3);
    // One fetch makes exactly one request. This is an ASSERT because the next line takes the first
    // arrival.
    ASSERT_EQ(server.count(), 1u);
    auto a = server.arrivals()[0];
    EXPECT_EQ(a.user_agent, std::string(UA));
    EXPECT_EQ(a.accept_language, "ja");

    ItemDetail bad = fetch_detail("../../etc/passwd");
    EXPECT_EQ(bad.err.error, "bad_id");
    EXPECT_FALSE(bad.price);

    set_run_mode(RunMode::Preview);
    // A preview read returns a record with neither price nor error, so a caller can tell it from a
    // failed fetch.
    ItemDetail pv = fetch_detail("x1236602843");
    EXPECT_FALSE(pv.price);
    EXPECT_FALSE(pv.err.failed());
    EXPECT_FALSE(fetch_thumb(server.url("/x.png")));
    // Still the one request from the first fetch: the bad id and both preview calls added none.
    EXPECT_EQ(server.count(), 1u);
    // A missing log becomes empty text, so the checks below fail normally instead of the test
    // reading an absent value.
    QString refused = QString::fromUtf8(read_file(shared_path("preview_blocked.log")).value_or(""));
    EXPECT_TRUE(refused.contains(" fetch_detail\n")) << refused.toStdString();
    EXPECT_TRUE(refused.contains(" fetch_thumb\n")) << refused.toStdString();
}

TEST(ItemPage, fetch_endbids_failures_reach_the_caller_and_save_a_sample) {
    test::TempEnv env;
    LocalServer server;
    QByteArray page = fixture_bytes("item_running.html");
    server.srv().Get("/jp/auction/x1236602843", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(page.toStdString(), "text/html; charset=utf-8");
    });
    server.srv().Get("/jp/auction/x1000000404",
                     [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // An ended item that leads to its relisting: the relisting's end must not become this one's.
    server.srv().Get("/jp/auction/x1000000301", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/jp/auction/x1236602843");
    });
    server.start();
    server.use_as_site(env, false);
    // With no minimum interval the fetches can follow one another on a single gate. The gate is
    // not reset between them, so yahoo_cooling() below reports the state that the 404 left behind.
    RequestGateOptions no_spacing;
    no_spacing.min_interval = 0.0;
    reset_yahoo_gate_for_tests(no_spacing);

    EndBids e = fetch_endbids("x1236602843");
    EXPECT_EQ(e.end_iso, "2025-08-08T22:13:00+09:00");
    EXPECT_EQ(e.bids, 12);
    EXPECT_EQ(e.price, 128000);
    ASSERT_TRUE(e.seller);
    EXPECT_EQ(e.seller->bad, 38);
    // The successful read also stored its page as today's sample.
    EXPECT_EQ(QDir(fixture_dir()).entryList(QDir::Files).size(), 1);

    EndBids missing = fetch_endbids("x1000000404");
    EXPECT_TRUE(missing.err.failed());
    EXPECT_EQ(missing.err.status, 404);
    // A 404 concerns one item, so it must not hold back requests for others.
    EXPECT_FALSE(yahoo_cooling());

    EndBids other = fetch_endbids("x1000000301");
    // The relisting's page is complete and readable, yet it belongs to another id, so the whole
    // answer is refused and no end time or price is taken from it.
    EXPECT_EQ(other.err.error, "other_item");
    EXPECT_TRUE(other.end_iso.isEmpty());
    EXPECT_EQ(other.price, 0);
    EXPECT_EQ(fetch_detail("x1000000301").err.error, "other_item");
}

namespace {

// Encodes a plain red picture of the given size in memory; the buffer must be open for writing
// before save() can use it.
QByteArray png(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::red);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// A valid PNG header that declares a picture far larger than its bytes.
QByteArray png_claiming(int w, int h) {
    // In a PNG the 8-byte signature, the chunk length and the chunk type come first, which puts
    // the width at byte 16 and the height at byte 20.
    QByteArray b = png(1, 1);
    auto put32 = [&](int at, quint32 v) {
        // PNG numbers are big-endian, so the shifts run 24, 16, 8, 0: 60000 is written as 00 00 EA
        // 60.
        for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, quint32(w));
    put32(20, quint32(h));
    return b;
}

}  // namespace

// The longer side is brought down to 94 and the other follows: 300x150 becomes 94x47. 50x40
// already fits and 94x94 fits exactly, so both keep their size.
TEST(ItemImages, thumbnails_fit_the_box_and_are_never_enlarged) {
    struct Case {
        int w, h;
        QSize expected;
    } cases[] = {{300, 150, {94, 47}}, {150, 300, {47, 94}}, {50, 40, {50, 40}}, {94, 94, {94, 94}}};
    for (const auto& c : cases) {
        auto img = decode_image_to_box(png(c.w, c.h), THUMB);
        ASSERT_TRUE(img) << c.w << "x" << c.h;
        EXPECT_EQ(img->size(), c.expected) << c.w << "x" << c.h;
    }
    auto wide = decode_image_to_width(png(401, 300), 200);
    ASSERT_TRUE(wide);
    // 300 * 200 / 401 is 149.6.
    EXPECT_EQ(wide->size(), QSize(200, 149));  // height rounded down
    EXPECT_FALSE(decode_image_to_box("not an image", THUMB));
    // At four bytes a pixel this picture would take about 14 GB, so it has to be refused from its
    // declared size, before memory is set aside for it.
    EXPECT_FALSE(decode_image_to_box(png_claiming(60000, 60000), THUMB));
}

TEST(ItemImages, image_reads_refuse_other_schemes_large_bodies_and_the_cool_down) {
    test::TempEnv env;
    LocalServer server;
    QByteArray small = png(300, 200);
    server.srv().Get("/img/a.png", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(small.toStdString(), "image/png");
    });
    server.srv().Get("/img/huge.png", [&](const httplib::Request&, httplib::Response& res) {
        // One byte over the limit, the smallest body that must be refused.
        res.set_content(std::string(size_t(IMAGE_MAX_BYTES) + 1, 'x'), "image/png");
    });
    server.start();
    reset_yahoo_gate_for_tests();

    auto thumb = fetch_thumb(server.url("/img/a.png"));
    ASSERT_TRUE(thumb);
    // 200 * 94 / 300 is 62.7 and gives 63: fitting to the box rounds to the nearest pixel, whereas
    // decode_image_to_width rounds down.
    EXPECT_EQ(thumb->size(), QSize(94, 63));
    auto big = fetch_image(server.url("/img/a.png"), 150);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), 150);
    EXPECT_FALSE(fetch_thumb(server.url("/img/huge.png")));
    EXPECT_FALSE(fetch_thumb("data:image/png;base64,AAAA"));
    EXPECT_FALSE(fetch_thumb("file:///etc/passwd"));
    EXPECT_FALSE(fetch_image("ftp://127.0.0.1/x.png", 100));
    // The count is taken before the cool-down starts. The address fetched next worked earlier in
    // this test, so a failure with an unchanged count can only come from the gate, not from the
    // server or the picture.
    size_t before = server.count();
    _yahoo_start_cooldown();
    EXPECT_FALSE(fetch_thumb(server.url("/img/a.png")));
    EXPECT_EQ(server.count(), before);
}
