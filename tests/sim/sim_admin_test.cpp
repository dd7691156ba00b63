// The practice site over plain HTTP: the bid record tests rely on, the raw item page the
// direct readers parse, blocks, and the service and time fakes.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QDateTime>
#include <QLocale>
#include <QProcess>
#include <QTimeZone>
#include <QUrl>

#include "support/sim_process.h"

namespace tamarisk::test {
namespace {

// Http::get sends this agent, and so do several of the tests' own httplib clients. The service
// fake is expected to report ua_ok for it. Http::post leaves the header out.
const char* const PROGRAM_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
    "Safari/537.36";

// The first auction ends in 200 s with a 300 s window, so a bid placed right after the start
// already falls inside the window. One extension by 300 s leaves about 500 s, which puts later
// bids outside it. The second auction belongs to a store, so its 36540 is shown with tax: 36540 +
// 3654 = 40194.
const char* const SCENARIO = R"({
  "accounts": [{"id": "alice", "aucUserId": "simAlice0001", "watch": ["x1000000001"]}],
  "auctions": [{"id": "x1000000001", "title": "Fender Japan ストラトキャスター", "start_price": 10000,
                "ends_in_s": 200, "ext_window_s": 300, "ext_by_s": 300, "images": 14},
               {"id": "x1000000002", "title": "ストアのギター", "seller": {"id": "shop", "is_store": true},
                "start_price": 36540, "ends_in_s": 3600}]
})";

struct Http {
    httplib::Client cli;
    std::string host;
    // The origin has to carry an explicit port, because QUrl::port() returns -1 without one and
    // that value would end up in both the client and the Host header.
    explicit Http(const QString& origin)
        : cli("127.0.0.1", QUrl(origin).port()),
          host(QUrl(origin).host().toStdString() + ":" + std::to_string(QUrl(origin).port())) {
        // Seconds and microseconds. A read that takes longer ends in an empty Result with no
        // response in it.
        cli.set_read_timeout(20, 0);
    }
    // A request as the browser pane sends it (cookie, Sec-Fetch-Mode) or as a direct read.
    httplib::Result get(const std::string& path, const std::string& cookie = "", bool browser = false,
                        const char* lang = "ja") {
        httplib::Headers h{{"Host", host}, {"User-Agent", PROGRAM_UA}};
        // A null lang leaves the header out altogether, which differs from sending an empty value.
        if (lang) h.emplace("Accept-Language", lang);
        // An empty cookie sends no Cookie header, so the request comes from a logged-out visitor.
        if (!cookie.empty()) h.emplace("Cookie", cookie);
        // The site sorts clients into classes by the request. With the same path and agent, the
        // block test gets 429 without this header and 200 with it.
        if (browser) h.emplace("Sec-Fetch-Mode", "navigate");
        return cli.Get(path.c_str(), h);
    }
    // Acts as a script on the item page would, so bids sent through here are recorded with client
    // "browser". The body goes out unchanged and must already be form-encoded.
    httplib::Result post(const std::string& path, const std::string& body, const std::string& cookie) {
        httplib::Headers h{{"Host", host}, {"Cookie", cookie}, {"Sec-Fetch-Mode", "cors"}};
        return cli.Post(path.c_str(), h, body, "application/x-www-form-urlencoded");
    }
};

// Turns an HTTP Date header into epoch milliseconds, or -1 when the text is missing or does not
// parse. The C locale keeps the day and month names English on any machine. "Mon, 04 Aug 2025
// 13:00:00 GMT" gives 1754312400000.
int64_t date_ms(const std::string& http_date) {
    QDateTime t =
        QLocale::c().toDateTime(QString::fromStdString(http_date), "ddd, dd MMM yyyy HH:mm:ss 'GMT'");
    // GMT is only quoted text in the pattern, so the parse yields those digits as local time.
    // Setting UTC keeps the digits and moves the instant; without it the result would be off by
    // the machine's own offset.
    t.setTimeZone(QTimeZone::utc());
    return t.isValid() ? t.toMSecsSinceEpoch() : -1;
}

// Takes one bidder through form, confirm and submit, then reads the same events back from the
// sim's record. The order is fixed, since a submit needs the token that its confirm returned.
TEST(SimSite, records_every_confirm_and_bid_with_site_time_and_outcome) {
    SimProcess sim({.scenario_json = SCENARIO, .tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    // Set before the first request, so that every record of this run is on the shifted clock. The
    // 90 s come back as 90000 ms in the checks below.
    sim.set_clock_skew(90);
    Http item(sim.item_origin());
    std::string cookie = sim.session_cookie("alice");
    ASSERT_FALSE(cookie.empty());
    const std::string base = "/jp/auction/x1000000001";

    auto form = SimJson::parse(item.get(base + "/bid/form", cookie, true)->body);
    // With no bid yet the minimum is the start price itself, with no raise added.
    EXPECT_EQ(form["min"], 10000);
    auto conf = SimJson::parse(item.post(base + "/bid/confirm", "amount=10000", cookie)->body);
    ASSERT_TRUE(conf["ok"].get<bool>());
    auto res =
        item.post(base + "/bid", "token=" + conf["token"].get<std::string>() + "&amount=10000", cookie);
    EXPECT_NE(res->body.find("あなたが現在の最高額入札者です"), std::string::npos);
    // The site's Date header runs on site time.
    EXPECT_NEAR(double(date_ms(res->get_header_value("Date")) - QDateTime::currentMSecsSinceEpoch()), 90000.0,
                2500.0);

    // A competitor's higher proxy maximum outbids the next bid at once, and extends the end.
    sim.bid("x1000000001", "rival", 14000);
    // The rival's 14000 against alice's 10000 puts the price at 10500 and the next minimum at
    // 11000, so 12000 is high enough to be accepted. It still loses to 14000, and the price
    // becomes 12000 + 500 = 12500.
    conf = SimJson::parse(item.post(base + "/bid/confirm", "amount=12000", cookie)->body);
    res = item.post(base + "/bid", "token=" + conf["token"].get<std::string>() + "&amount=12000", cookie);
    // Being accepted and leading are separate things: this bid counts as accepted in the record,
    // yet the page tells the bidder she is not on top.
    EXPECT_NE(res->body.find("あなたは最高額入札者ではありません"), std::string::npos);
    // A token is good for one submit only.
    res = item.post(base + "/bid", "token=" + conf["token"].get<std::string>() + "&amount=12000", cookie);
    EXPECT_NE(res->body.find("もう一度入札してください"), std::string::npos);

    // The filter drops the confirms and the rival's bid, which leaves alice's three submits in
    // order: leading, outbid, reused token.
    SimJson bids = sim.bids("aid=x1000000001&kind=bid&bidder=alice");
    ASSERT_EQ(bids.size(), 3u);
    EXPECT_TRUE(bids[0]["accepted"].get<bool>());
    EXPECT_EQ(bids[0]["amount"], 10000);
    EXPECT_EQ(bids[0]["top_after"], "alice");
    EXPECT_EQ(bids[0]["client"], "browser");
    EXPECT_TRUE(bids[1]["accepted"].get<bool>());
    EXPECT_EQ(bids[1]["price_after"], 12500);
    EXPECT_EQ(bids[1]["top_after"], "rival");
    EXPECT_FALSE(bids[2]["accepted"].get<bool>());
    EXPECT_EQ(bids[2]["reason"], "bad_token");
    // Site time to the millisecond, 90 s ahead of the real clock.
    const std::string t = bids[0]["site_time"];
    // Only the length is compared: 29 characters, which leaves room for three millisecond digits
    // and the +09:00 offset.
    EXPECT_EQ(t.size(), std::string("2025-08-04T22:00:00.123+09:00").size()) << t;
    // Both stamps come from the same record, so no travel time enters and 50 ms is enough. The
    // Date header check needs 2500 ms because that header holds whole seconds and is compared with
    // a clock read after the answer.
    EXPECT_NEAR(double(bids[0]["site_ms"].get<int64_t>() - bids[0]["real_ms"].get<int64_t>()), 90000.0, 50.0);
    // Three submits but two confirms, because the last submit reused the second token.
    EXPECT_EQ(sim.bids("kind=confirm&bidder=alice").size(), 2u);
    SimJson st = sim.auction("x1000000001");
    EXPECT_EQ(st["top"], "rival");
    // Only the first bid came within 300 s of the end; the moved end put the others outside.
    EXPECT_EQ(st["extensions"].size(), 1u);
}

// The page is treated as one string, and several checks compare offsets, because the order of
// similar fields matters as much as their presence.
TEST(SimSite, item_page_carries_what_the_direct_readers_parse) {
    // TLS keeps its default here, since the picture at the end is fetched with an SSLClient. The
    // item and main pages are still read over plain HTTP.
    SimProcess sim({.scenario_json = SCENARIO});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    Http item(sim.item_origin());
    auto r = item.get("/jp/auction/x1000000002");
    ASSERT_EQ(r->status, 200);
    const std::string& h = r->body;
    EXPECT_FALSE(r->get_header_value("Date").empty());
    // Counted in UTF-16 units after decoding. A byte count would let a shorter page pass, as a
    // Japanese character takes three bytes in UTF-8.
    EXPECT_GE(QString::fromStdString(h).size(), 20000);
    EXPECT_NE(h.find("<meta property=\"og:title\" content=\"ストアのギター - Yahoo!オークション\">"),
              std::string::npos);
    // Store price: the visible line is tax-inclusive and comes before any other 現在…円.
    size_t price = h.find("現在 40,194円（税込）");
    ASSERT_NE(price, std::string::npos);
    EXPECT_EQ(h.find("現在"), price);
    // The item's own start/end pair follows the campaign's end time; the rating object comes
    // after the item's seller object.
    size_t nd = h.find("<script id=\"__NEXT_DATA__\" type=\"application/json\">");
    ASSERT_NE(nd, std::string::npos);
    // The search starts at the data block, so this is the first end time inside it, the one that
    // does not belong to the item.
    size_t campaign = h.find("\"endTime\"", nd);
    size_t pair = h.find("\"startTime\":\"");
    ASSERT_LT(campaign, pair);
    // The first comma after startTime ends its value, so the ten characters behind it must be the
    // next key. This fails if another field slips between the two times.
    EXPECT_EQ(h.substr(h.find(',', pair) + 1, 10), "\"endTime\":");
    EXPECT_NE(h.find("\"price\":36540,\"quantity\":1,\"taxinPrice\":40194,\"isStore\":true"),
              std::string::npos);
    size_t item_seller = h.find("\"seller\":{\"displayName\":\"shop\"");
    size_t rating = h.find(
        "\"seller\":{\"rating\":{\"goodRating\":\"99.4%\",\"summary\":6620,\"ult\":{\"goodPoint\":6658,");
    ASSERT_NE(rating, std::string::npos);
    // A missing item seller fails here as well, because npos is the largest size_t and cannot be
    // less than a found offset.
    EXPECT_LT(item_seller, rating);
    EXPECT_NE(h.find(sim.image_origin().toStdString() + "/images.auctions.sim/image/x1000000002/1.jpg"),
              std::string::npos);

    // A 404 for an unknown auction, the login redirect for the logged-out watch list.
    EXPECT_EQ(item.get("/jp/auction/x1999999999")->status, 404);
    Http main(sim.main_origin());
    // httplib does not follow redirects unless told to, so the 302 and its Location stay visible.
    auto wl = main.get("/my/watchlist", "", true);
    EXPECT_EQ(wl->status, 302);
    EXPECT_NE(wl->get_header_value("Location").find("/config/login?.src=auc&.done="), std::string::npos);

    // Images are real pictures over https.
    httplib::SSLClient img("127.0.0.1", QUrl(sim.image_origin()).port());
    img.set_ca_cert_path(sim.ca_file().toStdString().c_str());
    img.enable_server_certificate_verification(false);
    auto pic = img.Get("/images.auctions.sim/image/x1000000002/1.jpg",
                       {{"Host", QUrl(sim.image_origin()).host().toStdString()}, {"User-Agent", PROGRAM_UA}});
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->get_header_value("Content-Type"), "image/jpeg");
    // JPEG data starts with these three bytes, so a text or an error page under the same content
    // type would not pass.
    EXPECT_EQ(pic->body.substr(0, 3), "\xff\xd8\xff");
    // The two direct item reads above follow each other without a pause and still leave no
    // violation. The block test switches /admin/ratetrip on before it expects one.
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump();
}

// The direct and browser reads differ only in Sec-Fetch-Mode, so a different status for the same
// path shows that the block looks at the client class.
TEST(SimSite, block_modes_and_faults_hit_only_their_client_class) {
    SimProcess sim({.scenario_json = SCENARIO, .tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    Http item(sim.item_origin());
    // Has to come before the reads, so that their short spacing is recorded.
    sim.post("/admin/ratetrip", {{"on", true}});
    sim.block("429", "direct");
    EXPECT_EQ(item.get("/jp/auction/x1000000001")->status, 429);
    EXPECT_EQ(item.get("/jp/auction/x1000000001", "", true)->status, 200);
    // This block answers with status 200, so only the body text tells it from a normal item page.
    sim.block("page200", "all");
    auto r = item.get("/jp/auction/x1000000001", "", true);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("ページは現在表示できません"), std::string::npos);
    // Without this the block page would also answer 200, and the last read could not show that the
    // fault was used up.
    sim.unblock();
    // With count 1 the first direct read takes the 503 and the next one gets the page again.
    sim.add_fault(
        {{"host", "item"}, {"kind", "status"}, {"status", 503}, {"count", 1}, {"client", "direct"}});
    EXPECT_EQ(item.get("/jp/auction/x1000000001")->status, 503);
    EXPECT_EQ(item.get("/jp/auction/x1000000001")->status, 200);
    // Direct reads closer than 2.9 s apart were recorded as spacing violations.
    bool rate = false;
    for (const auto& v : sim.violations()) rate = rate || v["kind"] == "rate";
    EXPECT_TRUE(rate);
}

TEST(SimSite, time_servers_and_service_fake_answer_and_record) {
    SimProcess sim({.tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    sim.set_time_server("a", {{"skew_s", 90}});
    sim.set_time_server("b", {{"mode", "no_date"}});
    // The list is in letter order: index 0 is the server set up as "a", index 1 the one set up as
    // "b".
    QUrl a(sim.time_servers().at(0)), b(sim.time_servers().at(1));
    httplib::Client ca("127.0.0.1", a.port()), cb("127.0.0.1", b.port());
    auto ra = ca.Head("/", {{"User-Agent", PROGRAM_UA}});
    ASSERT_TRUE(ra);
    // The header drops the fraction of a second, so the difference can read up to 1 s low even
    // before travel time. The 1500 ms allow for both.
    EXPECT_NEAR(double(date_ms(ra->get_header_value("Date")) - QDateTime::currentMSecsSinceEpoch()), 90000.0,
                1500.0);
    auto rb = cb.Head("/");
    ASSERT_TRUE(rb);
    // The server still answers in this mode; the missing header is the only sign, which is why the
    // response itself is asserted first.
    EXPECT_FALSE(rb->has_header("Date"));
    EXPECT_EQ(sim.time_server_log().size(), 2u);

    QUrl svc(sim.service_base());
    httplib::Client maker("127.0.0.1", svc.port());
    auto cfg = maker.Get("/tamarisk/config.php?app=pc&st=2", {{"User-Agent", PROGRAM_UA}});
    EXPECT_TRUE(SimJson::parse(cfg->body).contains("cfg_version"));
    // The user field is sent on purpose as one the service does not expect. The request is still
    // recorded, with that field listed apart.
    maker.Post("/tamarisk/demand.php", {{"User-Agent", PROGRAM_UA}}, "aid=x1&price=5000&kind=snipe&user=me",
               "application/x-www-form-urlencoded");
    SimJson demand = sim.get("/admin/maker/demand");
    ASSERT_EQ(demand.size(), 1u);
    // Form values are stored as text, so the price compares with a string and not with a number.
    EXPECT_EQ(demand[0]["fields"]["price"], "5000");
    EXPECT_EQ(demand[0]["unexpected_fields"], SimJson::array({"user"}));
    EXPECT_TRUE(demand[0]["ua_ok"].get<bool>());
    // Pairing runs in a fixed order. pair_start returns a code and a pc_token, the code binds the
    // phone, the phone's commands wait on the service, and the next push_state with the pc_token
    // brings them back.
    auto pair = SimJson::parse(
        maker.Post("/tamarisk/remote/api.php", "action=pair_start&key=", "application/x-www-form-urlencoded")
            ->body);
    ASSERT_EQ(pair["code"].get<std::string>().size(), 6u);
    sim.post("/admin/maker/phone/bind", {{"code", pair["code"]}});
    // The extra braces make cmds a list holding one object.
    sim.post("/admin/maker/phone/cmds", {{"cmds", {{{"type", "del_snipe"}, {"aid", "x1"}}}}});
    // The state is the form-encoded JSON {"watch":3}. The fake decodes and parses it, so the last
    // check can compare watch with a number.
    auto push = SimJson::parse(maker
                                   .Post("/tamarisk/remote/api.php",
                                         "action=push_state&token=" + pair["pc_token"].get<std::string>() +
                                             "&state=%7B%22watch%22%3A3%7D",
                                         "application/x-www-form-urlencoded")
                                   ->body);
    ASSERT_EQ(push["cmds"].size(), 1u);
    EXPECT_EQ(push["cmds"][0]["type"], "del_snipe");
    EXPECT_EQ(sim.get("/admin/maker/pushes")[0]["state"]["watch"], 3);
}

TEST(SimSite, search_pages_page_filter_and_offer_the_older_markup) {
    SimProcess sim({.scenario_json = R"({
      "generate": {"count": 230, "title": "Fender Japan ストラト", "start_price": 1000, "price_step": 10},
      "auctions": [{"id": "x1000000001", "title": "Fender Japan ソフトケース", "start_price": 500},
                   {"id": "x1000000002", "title": "Gibson SG", "start_price": 900, "seller": {"id": "sg_shop"}}],
      "site_knobs": {"closed_items": [{"title": "Fender A", "price": 10000}, {"title": "Fender B", "price": 20000},
                                      {"title": "Fender C", "price": 30000}, {"title": "Fender D", "price": 40000}]}})"});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    Http main(sim.main_origin());
    // Reads a page as a direct client and returns its search data. A failed request or a page
    // without the data block gives a null value.
    auto page = [&](const std::string& path) {
        auto r = main.get(path, "", false, "ja,en;q=0.9");
        std::string h = r ? r->body : "";
        size_t s = h.find("<script id=\"__NEXT_DATA__\" type=\"application/json\">");
        if (s == std::string::npos) return SimJson();
        // Moves past the end of the opening tag, so that the text up to the closing tag is pure
        // JSON.
        s = h.find('>', s) + 1;
        return SimJson::parse(h.substr(s, h.find("</script>", s) - s))["props"]["pageProps"]["search"];
    };
    // Words are all required; pages are b..b+n-1 of the result sorted by price.
    const std::string q = "/search/search?p=" + std::string("Fender%20Japan") + "&n=100&s1=cbids&o1=a&mode=1";
    // With 231 results and 100 per page, b=1 gives a full page, b=201 the last 31, and b=301 lies
    // past the end and gives an empty list.
    SimJson p1 = page(q + "&b=1"), p3 = page(q + "&b=201"), p4 = page(q + "&b=301");
    // The 230 generated titles and the soft case contain both words; the Gibson contains neither.
    EXPECT_EQ(p1["totalCount"], 231);
    ASSERT_EQ(p1["items"].size(), 100u);
    EXPECT_EQ(p1["items"][0]["auctionId"], "x1000000001");  // the cheapest first
    EXPECT_EQ(p3["items"].size(), 31u);
    EXPECT_TRUE(p4["items"].empty());
    EXPECT_EQ(page(q + "&max=1500&b=1")["totalCount"], 52);  // 500, then 1000..1500
    EXPECT_EQ(page("/seller/sg_shop?n=100&b=1")["items"].size(), 1u);
    SimJson closed = page("/closedsearch/closedsearch?p=Fender&n=50");
    ASSERT_EQ(closed["items"].size(), 4u);
    EXPECT_EQ(closed["items"][2]["price"], 30000);

    // Switched on only after the reads through page(), which depend on the data block that the
    // older markup does not have.
    sim.set_knobs(SimJson::object(), {{"search_legacy", true}});
    auto legacy = main.get("/search/search?p=Gibson&n=100&b=1", "", false, "ja,en;q=0.9");
    EXPECT_EQ(legacy->body.find("__NEXT_DATA__"), std::string::npos);
    EXPECT_NE(legacy->body.find("<li class=\"Product\"><a href=\"" +
                                sim.item_url("x1000000002").toStdString() + "\"><img src=\"https://auc-img."),
              std::string::npos);
    EXPECT_NE(legacy->body.find("<a class=\"Product__titleLink\""), std::string::npos);
    EXPECT_NE(legacy->body.find("<span class=\"Product__priceValue\">900円</span>"), std::string::npos);
    // The raw HTML is compared, so the ampersand in the title appears escaped.
    EXPECT_NE(legacy->body.find("<title>「Gibson」の検索結果 &amp; 相場 - Yahoo!オークション</title>"),
              std::string::npos);
}

// The watch list size and the soon and contested counts are lower bounds, so the demo may grow
// without breaking this test. The store count is exact.
TEST(SimSite, demo_scenario_fills_the_demo_watch_list) {
    SimProcess sim({.scenario_file = "demo", .tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    SimJson watch = sim.watchlist("demo")["watch"];
    EXPECT_GE(watch.size(), 5u);
    int soon = 0, stores = 0, contested = 0;
    for (const auto& id : watch) {
        SimJson a = sim.auction(id.get<std::string>());
        // The comparison adds 0 or 1, so soon counts the auctions with less than 600 s left.
        soon += a["seconds_left"].get<double>() < 600;
        stores += a["seller"]["is_store"].get<bool>();
        contested += !a["bots"].empty();
    }
    EXPECT_GE(soon, 2);
    EXPECT_EQ(stores, 1);
    EXPECT_GE(contested, 1);
}

// The shell tool makes one admin call: the answer is printed as JSON and the exit code tells
// success, a refused call and bad use apart.
TEST(SimCtl, one_admin_call_from_a_shell) {
    SimProcess sim({.scenario_json = SCENARIO, .tls = false});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    struct Run {
        int code;
        SimJson out;
    };
    // Runs the tool against this sim through its endpoints file and waits up to 20 s for it to
    // finish.
    auto simctl = [&](QStringList args, const QByteArray& input = {}) {
        QProcess p;
        p.start(TAMARISK_SIMCTL_EXE, QStringList{"--endpoints", sim.endpoints_file()} + args);
        p.write(input);
        // Closing the channel gives the tool an end of input; without it a body read from "-"
        // would keep waiting for more.
        p.closeWriteChannel();
        p.waitForFinished(20000);
        // Parsing without exceptions turns output that is not JSON into a discarded value, so a
        // case that only looks at the exit code does not throw here.
        return Run{p.exitCode(), SimJson::parse(p.readAllStandardOutput().toStdString(), nullptr, false)};
    };
    // The method works in lower case and the path without its /admin prefix; the PATCH call below
    // uses the full form of both.
    Run got = simctl({"get", "auctions/x1000000001"});
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out["title"], "Fender Japan ストラトキャスター");
    EXPECT_EQ(simctl({"PATCH", "/admin/auctions/x1000000001", R"({"title": "改題"})"}).code, 0);
    EXPECT_EQ(sim.auction("x1000000001")["title"], "改題");
    // A dash in place of the body makes the tool read the JSON from standard input.
    EXPECT_EQ(simctl({"POST", "auctions/x1000000001/bid", "-"}, R"({"bidder": "rival", "max": 12000})").code,
              0);
    EXPECT_EQ(sim.auction("x1000000001")["top"], "rival");

    EXPECT_EQ(simctl({"GET", "auctions/x1999999999"}).code, 1);
    // Bad use returns 2, apart from the 1 of a refused call: a missing path, the method PUT, a
    // body that is not JSON, and an --admin address given on top of --endpoints.
    for (const QStringList& bad :
         {QStringList{"GET"}, QStringList{"PUT", "time"}, QStringList{"POST", "clock", "{not json"},
          QStringList{"--admin", "http://example.com:80", "GET", "time"}})
        EXPECT_EQ(simctl(bad).code, 2) << bad.join(' ').toStdString();
}

}  // namespace
}  // namespace tamarisk::test
