// The practice site's pages in a real QtWebEngine: the elements, labels and visible texts the
// pane's scripts rely on, the bid dialog and its layers, the watch list with deletion and live
// updates, the question page, the login page and the block page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "support/sim_process.h"

namespace tamarisk::test {
namespace {

// Label as the pane's scripts compare it: rendered text (else text content), no whitespace.
const char* const PRELUDE = R"JS(
var L = function (e) { return ((e.innerText || e.textContent || '') + '').replace(/\s+/g, ''); };
var byLabel = function (sel, label) {
  return Array.prototype.filter.call(document.querySelectorAll(sel), function (e) { return L(e) === label; });
};
var body = function () { return (document.body.innerText || '').replace(/\s+/g, ' ').slice(0, 6000); };
var nativeSet = function (el, v) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
  el.dispatchEvent(new Event('input', {bubbles: true}));
  el.dispatchEvent(new Event('change', {bubbles: true}));
};
)JS";

// Wraps one profile, view and page for a test. The engine works asynchronously, so the methods run
// the event loop until a callback arrives or a time limit passes, which lets the tests read as
// plain sequences. A QApplication must exist before an object is made.
class Browser {
public:
    Browser() {
        // Chromium refuses to start as root with its sandbox on. The variable has to be set before
        // the engine starts, hence before the profile and page are made.
        if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        profile_ = new QWebEngineProfile();  // off the record: cookies live in memory only
        view_ = new QWebEngineView();
        // The view is the page's parent and deletes it, so the class never deletes page_ itself.
        page_ = new QWebEnginePage(profile_, view_);
        view_->setPage(page_);
        view_->resize(980, 1400);
        // The view has a size and is shown so that the page gets a real layout. innerText and
        // getBoundingClientRect, which the scripts use, depend on it.
        view_->show();
    }
    // The order matters: deleting the view takes the page with it, and a page must be gone before
    // the profile it uses.
    ~Browser() {
        delete view_;
        delete profile_;
    }

    // Puts a session made by the sim straight into the cookie store, so no login page is visited.
    // Call it before the first load, or that page is fetched logged out.
    void login(const SimProcess& sim, const std::string& account) {
        SimJson s = sim.session(account);
        QNetworkCookie c(QByteArray::fromStdString(s["name"]), QByteArray::fromStdString(s["value"]));
        // The leading dot makes this a domain cookie, which also goes to hosts below that domain
        // and not just to the one host.
        c.setDomain("." + QString::fromStdString(s["domain"]));
        c.setPath("/");
        profile_->cookieStore()->setCookie(c, QUrl(sim.main_origin()));
        // setCookie returns before the cookie is stored, so the event loop gets a moment to finish
        // the work.
        settle(300);
    }

    // Returns true only when the page reports a successful finish. On a timeout ok is still false,
    // so a page that hangs and one that fails look the same to the caller. The signal is connected
    // before the load starts, so it cannot be missed.
    bool load(const QString& url, int timeout_ms = 20000) {
        bool done = false, ok = false;
        auto conn = QObject::connect(page_, &QWebEnginePage::loadFinished, [&](bool r) {
            done = true;
            ok = r;
        });
        page_->load(QUrl(url));
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
        // The handler writes to locals of this call, so it must be gone before they are. A later
        // load would otherwise call it with dead references.
        QObject::disconnect(conn);
        return ok;
    }

    // Each script gets the helpers of PRELUDE in front, so L, byLabel, body and nativeSet are
    // defined on any page. The result is the value of the script's last expression, or an invalid
    // QVariant when no answer comes in time.
    QVariant eval(const QString& js, int timeout_ms = 10000) {
        QVariant out;
        bool done = false;
        page_->runJavaScript(QString(PRELUDE) + js, [&](const QVariant& v) {
            out = v;
            done = true;
        });
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < timeout_ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return out;
    }
    // The function wrapper lets a snippet use return and keeps its variables local, and the object
    // crosses over as JSON text. A script that throws gives an empty object, whose values read as
    // 0, false or an empty string.
    QJsonObject eval_obj(const QString& js) {
        return QJsonDocument::fromJson(eval("JSON.stringify((function(){" + js + "})())").toString().toUtf8())
            .object();
    }
    // Asks again about every 100 ms until the condition holds. The double negation turns an
    // element or a count into a plain bool, and a condition that throws, such as one run on a
    // half-loaded page, counts as not yet true.
    bool wait_js(const QString& condition, int timeout_ms = 10000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeout_ms) {
            if (eval("!!(" + condition + ")").toBool()) return true;
            settle(100);
        }
        return false;
    }
    // Waits while still handling events. A plain sleep would also stop page loads, script
    // callbacks and cookie work, which are delivered through this loop.
    void settle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    QString url() const { return page_->url().toString(); }
    QString title() const { return page_->title(); }

private:
    QWebEngineProfile* profile_;
    QWebEngineView* view_;
    QWebEnginePage* page_;
};

// The pane's raw reading of an item page, in short: visible text, the named bid button, the
// 自動延長 cell and the page data.
const char* const READ_ITEM = R"JS(
var ext = '';
var heads = document.querySelectorAll('th, dt');
for (var i = 0; i < heads.length; i++) {
  if (L(heads[i]) === '自動延長') { var n = heads[i].nextElementSibling; ext = n ? L(n) : ''; break; }
}
var named = ['入札する', 'もう一度入札する', '再入札する', '再入札', '入札・購入する', '値段を上げて入札'];
var bidbtn = Array.prototype.some.call(document.querySelectorAll('button, a, [role=button]'),
  function (e) { return named.indexOf(L(e)) >= 0; });
var nd = document.getElementById('__NEXT_DATA__');
return {body: body(), bidbtn: bidbtn, ext: ext, nd: nd ? nd.textContent : ''};
)JS";

// Holds one auction per page state. Past bids are seeded with ago_s and a negative ends_in_s gives
// an auction that is already over, so no row has to wait for anything to happen.
TEST(SimPages, item_page_states_show_the_texts_the_pane_reads) {
    SimProcess sim({.scenario_json = R"({
      "accounts": [{"id": "alice"}],
      "auctions": [
        {"id": "x1000000001", "title": "走行中", "start_price": 10000, "ends_in_s": 3600},
        {"id": "x1000000002", "title": "最高額", "start_price": 10000, "ends_in_s": 3600,
         "bids": [{"bidder": "alice", "max": 15000}]},
        {"id": "x1000000003", "title": "抜かれた", "start_price": 10000, "ends_in_s": 3600,
         "bids": [{"bidder": "alice", "max": 12000, "ago_s": 900}, {"bidder": "rival", "max": 20000, "ago_s": 600}]},
        {"id": "x1000000004", "title": "拒否", "start_price": 10000, "ends_in_s": 3600,
         "restrictions": {"blacklist": ["alice"]}},
        {"id": "x1000000005", "title": "落札", "start_price": 10000, "ends_in_s": -60,
         "bids": [{"bidder": "alice", "max": 15000, "ago_s": 900}]},
        {"id": "x1000000006", "title": "落札できず", "start_price": 10000, "ends_in_s": -60,
         "bids": [{"bidder": "alice", "max": 12000, "ago_s": 900}, {"bidder": "rival", "max": 20000, "ago_s": 600}]},
        {"id": "x1000000007", "title": "あいまい", "start_price": 10000, "ends_in_s": -60, "page": {"ambiguous_end": true},
         "bids": [{"bidder": "alice", "max": 15000, "ago_s": 900}]},
        {"id": "x1000000008", "title": "ストア", "start_price": 36540, "ends_in_s": 3600,
         "seller": {"id": "shop", "is_store": true}},
        {"id": "x1000000009", "title": "本文で延長", "start_price": 10000, "ends_in_s": 3600, "ext_render": "body",
         "page": {"description_past_sale": true}}
      ]})"});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    Browser b;
    b.login(sim, "alice");
    // present and absent are looked up in the page's visible text, and ext is the cell beside the
    // 自動延長 heading. In the third row alice's 12000 lost to a maximum of 20000, so the price shows
    // 12000 + 500 = 12,500円. The last row has an empty ext because its page states the extension
    // only in the body text.
    struct Case {
        const char* aid;
        std::vector<const char*> present;
        std::vector<const char*> absent;
        bool bidbtn;
        const char* ext;
    } cases[] = {
        {"x1000000001", {"現在 10,000円（税 0円）"}, {"あなたが最高額入札者", "終了しました"}, true, "あり"},
        {"x1000000002", {"あなたが現在の最高額入札者です"}, {}, true, "あり"},
        {"x1000000003",
         {"現在 12,500円", "あなたは最高額入札者ではありません"},
         {"あなたが最高額入札者"},
         true,
         "あり"},
        {"x1000000004", {"この出品者はあなたの入札を許可していません"}, {}, true, "あり"},
        {"x1000000005", {"このオークションは終了しました", "あなたが落札しました"}, {}, false, "あり"},
        {"x1000000006",
         {"このオークションは終了しました", "あなたは落札できませんでした"},
         {"あなたが最高額入札者"},
         false,
         "あり"},
        {"x1000000007",
         {"このオークションは終了しました", "あなたが最高額入札者です"},
         {"落札しました", "落札できません"},
         false,
         "あり"},
        {"x1000000008", {"現在 40,194円（税込）"}, {}, true, "あり"},
        {"x1000000009", {"自動延長：あり", "前回出品時は落札されました"}, {}, true, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(b.load(sim.item_url(c.aid))) << c.aid;
        QJsonObject r = b.eval_obj(READ_ITEM);
        QString body = r["body"].toString();
        // body() turns each run of whitespace into one space and keeps 6000 characters. An
        // expected text can therefore span a line break, but has to stand near the top of the
        // page.
        for (const char* t : c.present) EXPECT_TRUE(body.contains(QString::fromUtf8(t))) << c.aid << " " << t;
        for (const char* t : c.absent) EXPECT_FALSE(body.contains(QString::fromUtf8(t))) << c.aid << " " << t;
        // The button is gone on the three ended auctions, but stays on the one whose seller
        // refuses alice. There only the text tells that she cannot bid.
        EXPECT_EQ(r["bidbtn"].toBool(), c.bidbtn) << c.aid;
        EXPECT_EQ(r["ext"].toString(), QString::fromUtf8(c.ext)) << c.aid;
        QString nd = r["nd"].toString();
        // The data has to start at the very first character, with no line break or space before
        // the brace.
        EXPECT_TRUE(nd.startsWith("{\"props\":")) << c.aid;
        EXPECT_TRUE(nd.contains("\"taxinPrice\":")) << c.aid;
        EXPECT_TRUE(nd.contains(QString("\"auctionId\":\"%1\"").arg(c.aid))) << c.aid;
    }
}

// Goes through the dialog twice, first with a plain value assignment that is cancelled after the
// confirm step, then with the input's own setter up to the submitted bid. The sim's record tells
// what the site received each time.
TEST(SimPages, bid_dialog_layers_open_at_the_end_of_the_page_and_the_site_records_the_bid) {
    SimProcess sim({.scenario_json = R"({
      "accounts": [{"id": "alice"}],
      "auctions": [{"id": "x1000000001", "title": "入札テスト", "start_price": 10000, "ends_in_s": 3600}]})"});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    Browser b;
    b.login(sim, "alice");
    ASSERT_TRUE(b.load(sim.item_url("x1000000001")));
    // The dialog is built by script after the click, so the lambda waits for its price field and
    // reports whether it came.
    auto open_dialog = [&] {
        b.eval("byLabel('button, a, [role=button]', '入札する')[0].click()");
        return b.wait_js("document.getElementById('inputPrice')");
    };
    ASSERT_TRUE(open_dialog());
    // Checks that the dialog is the last child of body, that it names the minimum, and that the
    // shipping note is not inside it. L strips whitespace, so the minimum is compared without
    // spaces.
    QJsonObject d = b.eval_obj(R"(
      var input = document.getElementById('inputPrice');
      var dlg = input.closest('[role=dialog]');
      return {value: input.value, last: document.body.lastElementChild === dlg, min: L(dlg).indexOf('10,000円以上') >= 0,
              note_outside: !dlg.contains(document.querySelector('.ShippingNote'))};)");
    EXPECT_EQ(d["value"].toString(), "10000");
    EXPECT_TRUE(d["last"].toBool());
    EXPECT_TRUE(d["min"].toBool());
    EXPECT_TRUE(d["note_outside"].toBool());

    // A controlled input ignores a plain value assignment: the pre-filled minimum is confirmed.
    b.eval(
        "var i = document.getElementById('inputPrice'); i.value = '15000';"
        "i.dispatchEvent(new Event('input', {bubbles: true})); byLabel('button', '確認する')[0].click();");
    ASSERT_TRUE(b.wait_js("byLabel('button', '入札を確定する').length"));
    // The confirm record keeps both values: amount is what the dialog acted on, typed the text
    // left in the field, as a string.
    SimJson conf = sim.bids("kind=confirm");
    ASSERT_EQ(conf.size(), 1u);
    EXPECT_EQ(conf[0]["amount"], 10000);
    EXPECT_EQ(conf[0]["typed"], "15000");
    // The second round must start from a closed dialog, so the test waits until no dialog is left.
    b.eval("byLabel('button', 'キャンセル')[0].click()");
    ASSERT_TRUE(b.wait_js("!document.querySelector('[role=dialog]')"));

    // Through the input's own setter the amount is taken, confirmed and submitted.
    ASSERT_TRUE(open_dialog());
    // nativeSet goes through the setter on the input prototype and then sends input and change
    // events, which is how the page learns of the new amount.
    b.eval(
        "nativeSet(document.getElementById('inputPrice'), '12000'); byLabel('button', "
        "'確認する')[0].click();");
    ASSERT_TRUE(b.wait_js("byLabel('button', '入札を確定する').length"));
    // The confirm step takes the place of the price step: its button is in the last element of
    // body and the price field no longer exists.
    EXPECT_TRUE(b.eval("document.body.lastElementChild.contains(byLabel('button', '入札を確定する')[0]) && "
                       "!document.getElementById('inputPrice')")
                    .toBool());
    b.eval("byLabel('button', '入札を確定する')[0].click()");
    // The result layer is the last thing on the page, far below the first 6000 characters.
    ASSERT_TRUE(b.wait_js(
        "document.body.innerText.indexOf('入札を受け付けました。あなたが現在の最高額入札者です') >= 0"));
    // Two confirms but one bid, which shows that the cancelled round sent nothing.
    SimJson bids = sim.bids("kind=bid");
    ASSERT_EQ(bids.size(), 1u);
    // The record holds the maximum that was entered; the price itself stays at the start price for
    // a single bidder.
    EXPECT_EQ(bids[0]["amount"], 12000);
    EXPECT_TRUE(bids[0]["accepted"].get<bool>());
    EXPECT_EQ(bids[0]["client"], "browser");
    EXPECT_EQ(sim.auction("x1000000001")["top"], "alice");

    // After a reload the page says so, and no help link or history button was ever pressed.
    ASSERT_TRUE(b.load(sim.item_url("x1000000001")));
    EXPECT_TRUE(b.eval("body().indexOf('あなたが現在の最高額入札者です') >= 0").toBool());
    EXPECT_TRUE(sim.violations().empty()) << sim.violations().dump();
}

// Uses 60 generated auctions watched by alice, enough for two pages, plus one she does not watch,
// which turns up as a related item.
TEST(SimPages, watch_list_pages_delete_with_confirmation_and_update_live) {
    SimProcess sim({.scenario_json = R"({
      "accounts": [{"id": "alice", "aucUserId": "simAlice0001"}],
      "generate": {"count": 60, "watched_by": ["alice"], "fields": {"seller": {"id": "seller1"}}},
      "auctions": [{"id": "x1000000099", "title": "関連の出品 ギター", "ends_in_s": 600}]})"});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    Browser b;
    b.login(sim, "alice");
    ASSERT_TRUE(b.load(sim.watchlist_url()));
    EXPECT_FALSE(b.url().contains("login"));
    EXPECT_FALSE(b.title().contains(QString::fromUtf8("ログイン")));
    // Run on both pages. It counts the check boxes inside list items and the 次へ links that are not
    // disabled, and takes the user id out of the page data, where it must be 8 to 64 letters,
    // digits, underscores or hyphens.
    const char* read_page = R"JS(
      var boxes = document.querySelectorAll('li input[type=checkbox]').length;
      var next = Array.prototype.filter.call(document.querySelectorAll('a, button'), function (e) {
        return !e.disabled && !/disabled/i.test(e.className) && L(e) === '次へ'; });
      var nd = document.getElementById('__NEXT_DATA__').textContent;
      var m = nd.match(/"aucUserId"\s*:\s*"([A-Za-z0-9_-]{8,64})"/);
      return {boxes: boxes, next: next.length, user: m ? m[1] : ''};)JS";
    QJsonObject p1 = b.eval_obj(read_page);
    // A page holds 50 items, so the 60 watched ones split into 50 and 10, and only the first page
    // has a usable next link.
    EXPECT_EQ(p1["boxes"].toInt(), 50);
    EXPECT_EQ(p1["next"].toInt(), 1);
    EXPECT_EQ(p1["user"].toString(), "simAlice0001");
    // A related item has no check box in its box or the three levels above it, and sits below
    // the related-items heading.
    QJsonObject rel = b.eval_obj(R"JS(
      var a = document.querySelector('a[href$="/jp/auction/x1000000099"]');
      var e = a.closest('li'), boxed = false;
      for (var i = 0; i < 4 && e; i++, e = e.parentElement) boxed = boxed || !!e.querySelector('input[type=checkbox]');
      var h = Array.prototype.filter.call(document.querySelectorAll('h1, h2, h3, h4'),
        function (x) { return L(x) === 'ウォッチリストの関連商品'; })[0];
      return {boxed: boxed, below: !!h && a.getBoundingClientRect().top > h.getBoundingClientRect().top};)JS");
    EXPECT_FALSE(rel["boxed"].toBool());
    EXPECT_TRUE(rel["below"].toBool());
    b.eval("document.querySelector('a[rel=next]').click()");
    // The address can change before the new page is complete, so both are awaited. Reading on the
    // address alone could count too few boxes.
    ASSERT_TRUE(b.wait_js("location.search === '?page=2' && document.readyState === 'complete'"));
    QJsonObject p2 = b.eval_obj(read_page);
    EXPECT_EQ(p2["boxes"].toInt(), 10);
    EXPECT_EQ(p2["next"].toInt(), 0);

    // Tick two items, press the bulk button, confirm in the page.
    ASSERT_TRUE(b.load(sim.watchlist_url()));
    b.eval(
        "['x1800000001', 'x1800000002'].forEach(function (id) {"
        "  document.querySelector('li[data-aid=' + id + '] input[type=checkbox]').click(); });"
        "byLabel('a, button', '選択した項目を削除')[0].click();");
    // The confirmation is an element of the page, so a script can press it like any other button.
    ASSERT_TRUE(b.wait_js("byLabel('button, a', '削除する').length"));
    b.eval("byLabel('button, a', '削除する')[0].click()");
    ASSERT_TRUE(b.wait_js("!document.querySelector('li[data-aid=x1800000001]')"));
    SimJson watch = sim.watchlist("alice")["watch"];
    // 60 watched items less the two ticked ones. The sim's own list is read, so this shows that
    // the deletion reached the site and did not just hide the rows.
    EXPECT_EQ(watch.size(), 58u);
    EXPECT_EQ(std::count(watch.begin(), watch.end(), "x1800000001"), 0);

    // Removed elsewhere: the open list re-renders in place, same address.
    QString before = b.url();
    // The first list holds ids to add and stays empty; the second holds the ids to remove.
    sim.watch("alice", SimJson::array(), SimJson::array({"x1800000003"}));
    EXPECT_TRUE(b.wait_js("!document.querySelector('a[href$=\"/jp/auction/x1800000003\"]')", 15000));
    EXPECT_EQ(b.url(), before);

    // The item page's watch button flips in place too.
    ASSERT_TRUE(b.load(sim.item_url("x1800000004")));
    // This item was not touched by the removals above, so the button starts out offering to remove
    // it.
    EXPECT_TRUE(
        b.eval(
             "document.getElementById('watchButton').getAttribute('aria-label') === 'ウォッチリストから削除'")
            .toBool());
    sim.watch("alice", SimJson::array(), SimJson::array({"x1800000004"}));
    // No reload happens here; the label must change through the page's live update, which gets up
    // to 15 s.
    EXPECT_TRUE(b.wait_js(
        "document.getElementById('watchButton').getAttribute('aria-label') === 'ウォッチリストに追加'",
        15000));
}

// Each auction puts the question page into a different state: open, refused, ended, login needed,
// and one with an unknown reason.
TEST(SimPages, question_page_shows_each_state) {
    SimProcess sim({.scenario_json = R"({
      "accounts": [{"id": "alice"}],
      "auctions": [{"id": "x1000000001", "ends_in_s": 3600},
                   {"id": "x1000000002", "ends_in_s": 3600, "restrictions": {"blacklist": ["alice"]}},
                   {"id": "x1000000003", "ends_in_s": -60},
                   {"id": "x1000000004", "ends_in_s": 3600, "qanda_state": "login"},
                   {"id": "x1000000005", "ends_in_s": 3600, "qanda_state": "unknown"}]})"});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    Browser b;
    b.login(sim, "alice");
    // A page without a text area that contains one of these words counts as refusing the user. The
    // ended, login and unknown pages must therefore avoid them all.
    const QStringList blocked_words = {
        "ブラックリスト",     "制限",          "拒否", "許可いません", "許可されていません", "受け付けません",
        "受け付けていません", "質問できません"};
    struct Case {
        const char* aid;
        int textareas;
        const char* text;
        bool blocked_words;
    } cases[] = {{"x1000000001", 1, "出品者に質問する", false},
                 {"x1000000002", 0, "あなたからの質問を受け付けていません", true},
                 {"x1000000003", 0, "このオークションは終了しました", false},
                 {"x1000000004", 0, "質問するには ログインしてください", false},
                 {"x1000000005", 0, "質問の受付は停止中", false}};
    for (const auto& c : cases) {
        ASSERT_TRUE(b.load(sim.qanda_url(c.aid))) << c.aid;
        QJsonObject r = b.eval_obj(
            "return {ta: document.querySelectorAll('textarea').length, body: body().slice(0, 3000)};");
        QString body = r["body"].toString();
        EXPECT_EQ(r["ta"].toInt(), c.textareas) << c.aid;
        EXPECT_TRUE(body.contains(QString::fromUtf8(c.text))) << c.aid;
        // Guards against a nearly blank page that shows the expected sentence and little else.
        EXPECT_GT(body.size(), 200) << c.aid;
        // The words matter only where the question field is missing. With a field on the page, a
        // word such as 制限 could stand in ordinary text and mean nothing.
        if (c.textareas == 0) {
            bool any = false;
            for (const auto& w : blocked_words) any = any || body.contains(w);
            EXPECT_EQ(any, c.blocked_words) << c.aid;
        }
    }
}

// The browser starts without a session, so the watch list leads to the login page, which then
// moves on without any input from the test.
TEST(SimPages, login_page_logs_in_by_itself_after_showing_its_address) {
    SimProcess sim({.scenario_json = R"({"accounts": [{"id": "alice"}]})"});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    // Arranged before the page is opened. The 1500 ms delay leaves time to read the login page's
    // address and title before it moves on.
    sim.login_next("alice", 1500);
    Browser b;
    ASSERT_TRUE(b.load(sim.watchlist_url()));
    EXPECT_TRUE(b.url().contains("/config/login")) << b.url().toStdString();
    EXPECT_TRUE(b.title().contains(QString::fromUtf8("ログイン")));
    // Waits for the path and for the complete document, since the text check below needs the
    // finished watch list and not just its address.
    ASSERT_TRUE(
        b.wait_js("location.pathname === '/my/watchlist' && document.readyState === 'complete'", 15000));
    EXPECT_FALSE(b.url().contains("login"));
    EXPECT_TRUE(b.eval("body().indexOf('ウォッチリスト') >= 0").toBool());
}

// No account is needed: the block goes by client class, and a real engine counts as a browser even
// when logged out.
TEST(SimPages, block_page_text_is_visible_to_the_browser) {
    SimProcess sim({.scenario_json = R"({"auctions": [{"id": "x1000000001", "ends_in_s": 3600}]})"});
    ASSERT_TRUE(sim.ok()) << sim.error().toStdString();
    sim.block("page200", "browser");
    Browser b;
    // The load is expected to succeed, because this block comes as an ordinary page. A caller that
    // trusted the load result alone would not notice it, so the visible text is what counts.
    ASSERT_TRUE(b.load(sim.item_url("x1000000001")));
    EXPECT_TRUE(b.eval("body().indexOf('ページは現在表示できません') >= 0").toBool());
}

}  // namespace
}  // namespace tamarisk::test
