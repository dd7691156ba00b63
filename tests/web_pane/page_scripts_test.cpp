// The pane's page scripts in a real QtWebEngine window against the practice site's pages: what
// each script reads or presses, judged by the page itself and by the site's record.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QCoreApplication>
#include <QNetworkCookie>
#include <QThread>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <atomic>
#include <optional>
#include <thread>

#include "core/clock.h"
#include "support/sim_process.h"
#include "web_pane/bid_rules.h"
#include "web_pane/item_state.h"
#include "web_pane/page_scripts.h"
#include "web_pane/web_window.h"

using namespace tamarisk;
using namespace tamarisk::pane;
using namespace tamarisk::test;

namespace {

// Runs fn on a worker thread (the window facade refuses the GUI thread) while the GUI thread
// keeps the engine's events flowing.
template <class F>
auto off_gui(F fn) -> decltype(fn()) {
    std::optional<decltype(fn())> out;
    std::atomic<bool> done{false};
    std::thread t([&] {
        out = fn();
        done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    t.join();
    return *out;
}

// A load the engine leaves unfinished (seen once in a full run on a busy machine) is asked for
// once more: these tests are about the scripts on the page, not about loading it.
bool load_and_wait(WebWin& w, const QString& url) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        w.load(url);
        for (int i = 0; i < 300; ++i) {
            if (w.loaded()) return true;
            QThread::msleep(50);
        }
    }
    return false;
}

QString run(WebWin& w, const QString& name, const Json& args = Json::object()) {
    WebResult r = w.eval(script_call(name, args));
    if (!r.ok) return "error:" + r.err;
    return r.text();
}

Json args_aid(const std::string& aid) {
    Json a = Json::object();
    a["aid"] = aid;
    return a;
}

class PageScripts : public ::testing::Test {
protected:
    static SimJson scenario() {
        SimJson auctions = SimJson::array();
        auto add = [&](const std::string& id, int64_t start, SimJson extra) {
            SimJson a = {{"id", id}, {"title", "練習 " + id}, {"start_price", start}, {"ends_in_s", 900}};
            for (auto& [k, v] : extra.items()) a[k] = v;
            auctions.push_back(a);
        };
        add("x1000000101", 10000, SimJson::object());
        add("x1000000102", 10000,
            {{"page", {{"bid_label", ""}}}, {"bids", {{{"bidder", "alice"}, {"max", 10000}}}}});
        add("x1000000103", 10000, {{"page", {{"bid_label", "値段を上げて入札"}}}});
        add("x1000000104", 10000, {{"page", {{"bid_label", "今すぐ入札"}}}});
        for (const char* src : {"value", "min", "placeholder", "text", "none"})
            add(std::string("x100000011") + std::to_string(auctions.size() - 4), 12500,
                {{"page", {{"min_source", src}}}});
        add("x1000000120", 11000,
            {{"tax_display", "store_incl"}, {"seller", {{"id", "store1"}, {"is_store", true}}}});
        add("x1000000121", 11000,
            {{"tax_display", "store_taxamount"}, {"seller", {{"id", "store2"}, {"is_store", true}}}});
        add("x1000000122", 11000, {{"ext_render", "table"}, {"auto_ext", false}});
        add("x1000000123", 11000, {{"ext_render", "body"}});
        add("x1000000124", 11000, {{"ext_render", "nd"}, {"auto_ext", false}});
        add("x1000000125", 11000, {{"ext_render", "none"}});
        add("x1000000126", 3000, {{"ends_in_s", -60}, {"bids", {{{"bidder", "alice"}, {"max", 3000}}}}});
        add("x1000000127", 3000, {{"page", {{"description_past_sale", true}}}});
        add("x1000000128", 3000, {{"early_end", {{"in_s", -5}}}});
        add("x1000000129", 3000,
            {{"ends_in_s", -60},
             {"page", {{"ambiguous_end", true}}},
             {"bids", {{{"bidder", "alice"}, {"max", 3000}}}}});
        add("x1000000130", 3000, {{"page", {{"seller_masked", true}}}});
        add("x1000000131", 3000, {{"ends_in_s", -60}, {"bids", {{{"bidder", "rival_a"}, {"max", 3000}}}}});
        for (const char* fb : {"doui", "nyusatsu", "soushin"})
            add(std::string("x10000001") + std::to_string(40 + auctions.size() - 21), 5000,
                {{"page", {{"final_button", fb}, {"newsletter", true}, {"consent_box", true}}}});
        return {{"accounts", {{{"id", "alice"}, {"rating", 100}}}}, {"auctions", auctions}};
    }

    void SetUp() override {
        if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        SimOptions o;
        o.scenario_json = scenario().dump();
        o.tls = false;
        sim = std::make_unique<SimProcess>(o);
        ASSERT_TRUE(sim->ok()) << sim->error().toStdString();
        profile = new QWebEngineProfile();
        SimJson s = sim->session("alice");
        QNetworkCookie ck(QByteArray::fromStdString(s.value("name", std::string())),
                          QByteArray::fromStdString(s.value("value", std::string())));
        ck.setDomain(QString::fromStdString(s.value("domain", std::string())));
        ck.setPath("/");
        profile->cookieStore()->setCookie(ck, QUrl(sim->item_origin()));
        win = new WebWin("test", profile, QRect(-4000, -4000, 420, 600), false, "about:blank");
        win->show_offscreen();
    }

    void TearDown() override {
        delete win;
        delete profile;
    }

    QString item(const std::string& aid) const { return sim->item_url(QString::fromStdString(aid)); }

    // Loads the item page and runs fn on a worker thread.
    template <class F>
    auto on_item(const std::string& aid, F fn) {
        return off_gui([&] {
            EXPECT_TRUE(load_and_wait(*win, item(aid))) << aid;
            return fn(*win);
        });
    }

    SimJson events(const std::string& aid, const std::string& kind) const {
        SimJson out = SimJson::array();
        for (const auto& e : sim->bids("aid=" + aid))
            if (e.value("kind", std::string()) == kind) out.push_back(e);
        return out;
    }

    std::unique_ptr<SimProcess> sim;
    QWebEngineProfile* profile = nullptr;
    WebWin* win = nullptr;
};

}  // namespace

TEST_F(PageScripts, bid_button_cases_and_help_links_never_pressed) {
    struct Case {
        std::string aid;
        QStringList extra;
        QString answer;
    } cases[] = {
        {"x1000000101", {}, "opened:入札する"},
        // Only help links, a history button and a cancel button: nothing is pressed.
        {"x1000000102", {}, "no_bid_btn"},
        {"x1000000103", {}, "opened2:値段を上げて入札"},
        {"x1000000104", {"今すぐ入札"}, "opened:今すぐ入札"},
    };
    for (const Case& c : cases) {
        QString ans = on_item(c.aid, [&](WebWin& w) {
            return run(w, "bid_open", bid_open_args(c.extra, QString::fromStdString(c.aid)));
        });
        EXPECT_EQ(ans, c.answer) << c.aid;
    }
    SimJson v = sim->violations();
    EXPECT_TRUE(v.is_array() && v.empty()) << v.dump();
    // On another item's page the opening script refuses to act.
    QString other = on_item("x1000000101",
                            [](WebWin& w) { return run(w, "bid_open", bid_open_args({}, "x1000000103")); });
    EXPECT_EQ(other, "wrong_page");
}

// Extra bid labels reach the page only as the script's JSON argument: labels made to break out
// of a string or a script element are compared as text, run nothing and press nothing of theirs.
TEST_F(PageScripts, bid_words_with_script_reach_the_page_only_as_text) {
    const QStringList hostile = {"入札');window.__pwned=1;('", "入札\"+(window.__pwned=2)+\"",
                                 "入札</script><script>window.__pwned=3</script>",
                                 "入札\u2028window.__pwned=4"};
    const QString call = script_call("bid_open", bid_open_args(hostile, "x1000000101"));
    // The script is the built-in source applied to one JSON literal that reads back as given.
    const QString src = page_script("bid_open");
    ASSERT_TRUE(call.startsWith("(" + src + ")("));
    const auto arg = parse_json(call.mid(src.size() + 3).chopped(1).toUtf8());
    ASSERT_TRUE(arg) << call.right(300).toStdString();
    EXPECT_EQ((*arg)["allow"].back(), to_json(hostile.back()));
    const QStringList got = on_item("x1000000101", [&](WebWin& w) {
        const QString opened = run(w, "bid_open", bid_open_args(hostile, "x1000000101"));
        return QStringList{opened, w.eval("String(window.__pwned)").text()};
    });
    EXPECT_EQ(got, (QStringList{"opened:入札する", "undefined"}));
}

TEST_F(PageScripts, minimum_is_read_from_the_form_only) {
    const char* aids[] = {"x1000000110", "x1000000111", "x1000000112", "x1000000113", "x1000000114"};
    const char* want[] = {"12500", "12500", "12500", "12500", "0"};  // "none": the shipping note is not read
    for (int i = 0; i < 5; ++i) {
        QString min = on_item(aids[i], [&](WebWin& w) {
            run(w, "bid_open", bid_open_args({}, aids[i]));
            for (int k = 0; k < 40; ++k) {
                QString m = run(w, "minread");
                if (m != "0") return m;
                QThread::msleep(50);
            }
            return QString("0");
        });
        EXPECT_EQ(min, want[i]) << aids[i];
    }
}

TEST_F(PageScripts, fill_and_submit_act_only_on_the_burst_item_and_type_through_the_page_state) {
    // Another item's page is shown when the amount is about to be typed: nothing is typed.
    QString wrong = on_item("x1000000101", [](WebWin& w) {
        run(w, "bid_open", bid_open_args({}, "x1000000101"));
        QThread::msleep(500);
        Json a = args_aid("x1000000103");
        a["amount"] = "10000";
        return run(w, "bid_fill", a) + "|" + run(w, "bid_final", args_aid("x1000000103"));
    });
    EXPECT_EQ(wrong, "wrong_page|wrong_page");
    EXPECT_TRUE(events("x1000000101", "confirm").empty());

    // The final-button variants: the amount typed is the amount confirmed and submitted, the
    // newsletter box is unticked and the consent box left alone. With an unknown final label
    // nothing in the layer qualifies, and the page's own 入札する behind it is never pressed.
    struct Case {
        std::string aid;
        QString final;
        bool bid;
    } cases[] = {{"x1000000140", "submitted", true},
                 {"x1000000141", "submitted", true},
                 {"x1000000142", "no_final_btn", false}};
    for (const Case& c : cases) {
        QString ans = on_item(c.aid, [&](WebWin& w) {
            run(w, "bid_open", bid_open_args({}, QString::fromStdString(c.aid)));
            QThread::msleep(400);
            Json a = args_aid(c.aid);
            a["amount"] = "5300";
            QString fill = run(w, "bid_fill", a);
            QString fin;
            for (int k = 0; k < 8; ++k) {
                QThread::msleep(400);
                fin = run(w, "bid_final", args_aid(c.aid));
                if (fin == "submitted") break;
            }
            QThread::msleep(800);
            return fill + "|" + fin;
        });
        EXPECT_EQ(ans, "confirmed|" + c.final) << c.aid;
        SimJson bids = events(c.aid, "bid");
        if (!c.bid) {
            EXPECT_TRUE(bids.empty()) << c.aid;
            continue;
        }
        ASSERT_EQ(bids.size(), 1u) << c.aid;
        EXPECT_EQ(bids[0].value("amount", 0), 5300);
        EXPECT_EQ(bids[0].value("newsletter", std::string()), "0");
        EXPECT_EQ(bids[0].value("agree", std::string()), "1");
    }
}

TEST_F(PageScripts, item_state_from_live_pages) {
    struct Case {
        std::string aid;
        QString tax;
        std::optional<bool> auto_ext;
        bool ended;
        std::optional<bool> won;
        bool highest;
        QString seller;
    } cases[] = {
        {"x1000000101", "0", true, false, std::nullopt, false, "x1000000101"},
        {"x1000000120", "込", true, false, std::nullopt, false, ""},
        {"x1000000121", "別", true, false, std::nullopt, false, ""},
        {"x1000000122", "0", false, false, std::nullopt, false, ""},
        {"x1000000123", "0", true, false, std::nullopt, false, ""},
        {"x1000000124", "0", false, false, std::nullopt, false, ""},
        {"x1000000125", "0", std::nullopt, false, std::nullopt, false, ""},
        {"x1000000126", "0", true, true, true, false, ""},
        {"x1000000127", "0", true, false, std::nullopt, false, ""},
        {"x1000000128", "0", true, false, std::nullopt, false, ""},
        {"x1000000129", "0", true, true, std::nullopt, true, ""},
        {"x1000000130", "0", true, false, std::nullopt, false, "*"},
        // Someone else won; the page names the winner only masked, which is no verdict.
        {"x1000000131", "0", true, true, std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        ItemState st = on_item(c.aid, [](WebWin& w) { return _read_state(w); });
        SimJson truth = sim->auction(c.aid);
        EXPECT_EQ(st.tax, c.tax) << c.aid;
        EXPECT_EQ(st.auto_ext, c.auto_ext) << c.aid;
        EXPECT_EQ(st.ended, c.ended) << c.aid;
        EXPECT_EQ(st.won, c.won) << c.aid;
        EXPECT_EQ(st.highest, c.highest) << c.aid;
        EXPECT_FALSE(st.end.isEmpty()) << c.aid;
        EXPECT_GT(st.price, 0) << c.aid;
        EXPECT_EQ(st.seller.isEmpty(), c.seller == "*") << c.aid;
    }
}
