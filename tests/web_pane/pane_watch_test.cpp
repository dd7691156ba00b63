// The watch-list jobs of the real pane against the practice site: the full read and the quick
// read must give exactly the items the site's account watches, with their titles and prices;
// the removal and the live un-watch detection are judged by the site's own record of the
// account's watch list.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <map>

#include "sim_pane.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

constexpr int64_t FIRST = 1800000001;

std::string gen_id(int position) {
    return "x" + std::to_string(FIRST + position - 1);
}

struct Listing {
    std::string title;
    int64_t price = 0;
};

// The site's own view: every auction's title and price, and the ids the user watches.
std::map<std::string, Listing> listings(const SimPane& p) {
    std::map<std::string, Listing> out;
    for (const auto& a : p.sim.get("/admin/auctions"))
        out[a.value("id", std::string())] = {a.value("title", std::string()), a.value("price", int64_t(0))};
    return out;
}

QSet<QString> watched(const SimPane& p) {
    const SimJson list = p.sim.watchlist(p.user);
    QSet<QString> out;
    for (const auto& id : list["watch"]) out.insert(QString::fromStdString(id));
    return out;
}

std::vector<std::string> sorted(const QSet<QString>& ids) {
    std::vector<std::string> out;
    for (const QString& id : ids) out.push_back(id.toStdString());
    std::sort(out.begin(), out.end());
    return out;
}

// A getwatch: answer: nullopt when none came, an empty Json when the read failed.
std::optional<Json> getwatch(SimPane& p, double timeout_s = 120) {
    static int64_t last = 0;
    QStringList tokens;
    auto send = [&] {
        last = std::max<int64_t>(last + 1, QDateTime::currentSecsSinceEpoch());
        tokens << QString::number(last);
        p.pane->cmd("getwatch:" + tokens.back());
    };
    send();
    const double end = now_s() + timeout_s;
    bool resent = false;
    const double first_wait = now_s() + 45;
    while (now_s() < end) {
        // A quick read holding the fetch window drops the command; the main process resends.
        if (!resent && now_s() > first_wait) {
            send();
            resent = true;
        }
        auto text = p.pane->wait_file(
            "webwatch.txt",
            [&](const QString& t) {
                for (const QString& tok : tokens)
                    if (t.startsWith(tok + "\n") || t == tok) return true;
                return false;
            },
            1.0);
        if (!text) continue;
        const QString body = text->section('\n', 1);
        if (body.trimmed().isEmpty()) return Json();
        auto v = parse_json(body.toUtf8());
        return v ? *v : Json();
    }
    return std::nullopt;
}

// The read holds exactly the watched ids, each once, with the site's title and price.
void expect_exactly_watched(const SimPane& p, const Json& read, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(read.is_object()) << read.dump();
    const auto site = listings(p);
    QSet<QString> got;
    for (const Json& it : read["items"]) {
        const std::string id = it.value("id", std::string());
        EXPECT_FALSE(got.contains(QString::fromStdString(id))) << "twice: " << id;
        got.insert(QString::fromStdString(id));
        auto s = site.find(id);
        if (s == site.end()) {
            ADD_FAILURE() << "not a listing: " << id;
            continue;
        }
        const QString want = QString::fromStdString(s->second.title).simplified();
        EXPECT_EQ(QString::fromStdString(it.value("title", std::string())), want) << id;
        EXPECT_EQ(it.value("price", int64_t(-1)), s->second.price) << id;
        EXPECT_FALSE(it.value("rem", std::string()).empty()) << id;
        EXPECT_NE(it.value("img", std::string()).find("/thumb/" + id), std::string::npos) << id;
    }
    const QSet<QString> want = watched(p);
    EXPECT_EQ(got.size(), want.size());
    for (const QString& id : want - got) ADD_FAILURE() << "missing " << id.toStdString();
    for (const QString& id : got - want) ADD_FAILURE() << "not watched " << id.toStdString();
}

SimJson special(const std::string& id, const std::string& title, int64_t start, double ends_in_s,
                SimJson extra = SimJson::object()) {
    SimJson a = {{"id", id},
                 {"title", title},
                 {"start_price", start},
                 {"ends_in_s", ends_in_s},
                 {"watched_by", {"alice"}}};
    for (auto& [k, v] : extra.items()) a[k] = v;
    return a;
}

const char HOSTILE[] = "</script><script>window.__pwned=1</script> \"引用\" 'single' <b>太字</b> &amp; ＆";

SimJson read_scenario() {
    SimJson auctions = SimJson::array();
    // Page 1: a title that advertises a 1-yen start (read with the title left in, "現在1円" would
    // be the price), and an item the user leads (its badge link comes before the title link).
    auctions.push_back(
        special("x1700000001", "【1円スタート】現在1円 ギブソン レスポール 売り切り", 19505, 1800));
    auctions.push_back(special("x1700000002", "フェンダー ストラト 最高額テスト", 5000, 1900,
                               {{"bids", {{{"bidder", "alice"}, {"max", 8000}}}}}));
    // Page 2: outbid (badge 入札中), and a title of odd spacing.
    auctions.push_back(
        special("x1700000003", "ヤマハ　FG-180   赤ラベル  入札中テスト", 5000, 40000,
                {{"bids", {{{"bidder", "alice"}, {"max", 6000}}, {{"bidder", "rival"}, {"max", 9000}}}}}));
    // Page 3: a title made to break out of markup, and one of symbols.
    auctions.push_back(special("x1700000004", HOSTILE, 3000, 70000));
    auctions.push_back(special("x1700000005", "＊＊＊＊＊ 🎸💯 美品", 3000, 70100));
    // Not watched: the related-items section links to these.
    for (int i = 1; i <= 4; ++i)
        auctions.push_back({{"id", "x160000000" + std::to_string(i)},
                            {"title", "関連 おすすめ エレキギター " + std::to_string(i)},
                            {"start_price", 2000},
                            {"ends_in_s", 5000}});
    return {{"accounts", {{{"id", "alice"}, {"rating", 100}}}},
            {"auctions", auctions},
            {"generate",
             {{"count", 115}, {"first_number", FIRST}, {"watched_by", {"alice"}}, {"ends_in_s_from", 3600}}},
            {"watch_knobs", {{"more_link", true}}}};
}

}  // namespace

TEST(PaneWatchRead, quick_and_full_reads_give_exactly_the_watched_items_on_every_page_layout) {
    SimPane p(read_scenario());
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    ASSERT_EQ(watched(p).size(), 120);

    // The quick read comes by itself 45 s after the pane's loop started: page 1 and page 2.
    auto quick = p.pane->wait_file(
        "webquick.txt", [](const QString& t) { return !t.isEmpty(); }, 90);
    ASSERT_TRUE(quick) << "no quick read";
    std::optional<Json> q = parse_json(quick->toUtf8());
    ASSERT_TRUE(q && q->is_object()) << quick->toStdString();
    EXPECT_EQ((*q).value("reason", std::string()), "ok") << q->dump();
    EXPECT_NEAR((*q).value("ts", 0.0), double(QDateTime::currentSecsSinceEpoch()), 30);
    EXPECT_EQ((*q)["page"]["items"].size(), 50u);
    EXPECT_NE((*q)["page"].value("nd", std::string()).find("watchList"), std::string::npos);
    EXPECT_EQ((*q)["page2"]["items"].size(), 50u);
    EXPECT_EQ((*q)["page"]["items"][0].value("price", 0), 19505);

    // Badges before titles, a 1-yen title, hostile titles, related items below the list and a
    // "もっと見る" link past the last page.
    std::optional<Json> r = getwatch(p);
    ASSERT_TRUE(r) << "no answer";
    expect_exactly_watched(p, *r, "default layout");
    EXPECT_NE(r->value("nd", std::string()).find("\"page\":1"), std::string::npos);
    EXPECT_NE(r->value("url", std::string()).find("/my/watchlist?page=3"), std::string::npos) << r->dump();
    EXPECT_EQ(r->value("body", std::string("?")), "");

    // Related items inside the list's own part of the page (their check-box test passes), cut
    // off by an h3 heading; a heading near the top of the page is no cut line.
    p.sim.set_knobs({{"more_link", false},
                     {"related_nested", true},
                     {"early_heading", true},
                     {"related_heading", "関連商品"},
                     {"related_heading_tag", "h3"}});
    r = getwatch(p);
    ASSERT_TRUE(r) << "no answer";
    expect_exactly_watched(p, *r, "nested related items");

    // No check boxes at all: every item above the cut line counts.
    p.sim.set_knobs({{"hide_checkboxes", true}, {"related_nested", false}, {"early_heading", false}});
    r = getwatch(p);
    ASSERT_TRUE(r) << "no answer";
    expect_exactly_watched(p, *r, "loose list");

    // The block page ends the read: reported in webblocked.txt, answered as a failed read.
    QFile::remove(p.pane->path(pane::WEBBLOCKED));
    p.sim.block("page200", "browser", "^/my/watchlist");
    r = getwatch(p);
    p.sim.unblock();
    ASSERT_TRUE(r) << "no answer";
    EXPECT_TRUE(r->is_null()) << r->dump();
    EXPECT_GT(p.pane->read(pane::WEBBLOCKED).toDouble(), 1e9);
}

TEST(PaneWatchRemoval, live_un_watch_is_reported_and_a_removal_over_two_pages_clears_only_the_asked_ids) {
    SimPane p({{"accounts", {{{"id", "alice"}, {"rating", 100}}}},
               {"auctions",
                {{{"id", "x1600000001"},
                  {"title", "関連 おすすめ ベース"},
                  {"start_price", 2000},
                  {"ends_in_s", 5000}}}},
               {"generate", {{"count", 120}, {"first_number", FIRST}, {"watched_by", {"alice"}}}},
               {"watch_knobs", {{"related_nested", true}}}});
    ASSERT_TRUE(p.ready()) << p.error().toStdString();
    auto gone_ids = [&](const std::string& expect) {
        auto t = p.pane->wait_file(
            "webgone.txt", [&](const QString& s) { return s.contains(QString::fromStdString(expect)); }, 20);
        if (!t) return Json();
        auto v = parse_json(t->toUtf8());
        return v ? (*v)["ids"] : Json();
    };

    // The user removes an item while the front window shows the watch list.
    p.pane->nav(p.sim.watchlist_url());
    ASSERT_TRUE(p.pane->wait_file(
        "weburl.txt", [](const QString& t) { return t.contains("/my/watchlist"); }, 30));
    QThread::msleep(9000);  // two scans of the full page
    p.sim.watch("alice", SimJson::array(), {gen_id(3)});
    EXPECT_EQ(gone_ids(gen_id(3)), Json::array({gen_id(3)}));

    // … and un-watches an item on its own page.
    p.pane->nav(p.sim.item_url(QString::fromStdString(gen_id(5))));
    ASSERT_TRUE(p.pane->wait_file(
        "weburl.txt", [](const QString& t) { return t.contains("/jp/auction/"); }, 30));
    QThread::msleep(6000);  // its watch state is read once
    p.sim.watch("alice", SimJson::array(), {gen_id(5)});
    EXPECT_EQ(gone_ids(gen_id(5)), Json::array({gen_id(5)}));
    p.pane->nav("about:blank");

    auto delwatch = [&](const QStringList& ids) {
        const QString tok = QString::number(QDateTime::currentMSecsSinceEpoch());
        p.pane->write(pane::WEBDEL, "");
        p.pane->cmd("delwatch:" + tok + ":" + ids.join(','));
        auto t = p.pane->wait_file(
            "webdel.txt", [&](const QString& s) { return s.startsWith(tok + "\n"); }, 240);
        return t ? t->section('\n', 1) : QString("(timeout)");
    };

    // A related item is not on the user's list: the check box of another row is never ticked.
    EXPECT_EQ(delwatch({"x1600000001"}), "no_checkbox");
    EXPECT_EQ(watched(p).size(), 118);

    // Sixty items, all beyond page 1 and spread over pages 2 and 3.
    QStringList asked;
    for (int i = 61; i <= 120; ++i) asked << QString::fromStdString(gen_id(i));
    EXPECT_EQ(delwatch(asked), "clicked:60");
    QSet<QString> want;
    for (int i = 1; i <= 60; ++i)
        if (i != 3 && i != 5) want.insert(QString::fromStdString(gen_id(i)));
    EXPECT_EQ(sorted(watched(p)), sorted(want));
}
