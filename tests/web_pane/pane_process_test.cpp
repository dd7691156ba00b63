// The real pane process, driven only through its files against a local site.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include "pane_harness.h"
#include "support/local_server.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// The local site of these tests: plain pages, item pages and a page that never finishes loading.
class MiniSite : public LocalServer {
public:
    MiniSite() {
        srv().Get(R"(/jp/auction/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            std::string id = req.matches[1];
            res.set_content("<!doctype html><html><head><meta charset=utf-8><title>item " + id +
                                "</title></head><body><h1>item " + id +
                                "</h1><p>現在 1,200円</p><p style='height:3000px'>.</p></body></html>",
                            "text/html; charset=utf-8");
        });
        srv().Get(R"(/page/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
            std::string n = req.matches[1];
            res.set_content("<!doctype html><html><head><meta charset=utf-8><title>page " + n +
                                "</title></head><body><a target=_blank href='/page/x'>link</a></body></html>",
                            "text/html; charset=utf-8");
        });
        srv().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            while (!stopping() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            res.set_content("<html><body>late</body></html>", "text/html");
        });
        start();
    }
    // The User-Agent and Accept-Language of the latest request ("" before any).
    std::string last_user_agent() const {
        auto a = arrivals();
        return a.empty() ? std::string() : a.back().user_agent;
    }
    std::string last_accept_language() const {
        auto a = arrivals();
        return a.empty() ? std::string() : a.back().accept_language;
    }
};

class PaneProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        endpoints_ = site.write_endpoints(env.root());
        pane = std::make_unique<PaneProcess>(env, QStringList{"TAMARISK_ENDPOINTS=" + endpoints_});
        pane->nav("about:blank");
        ASSERT_TRUE(pane->start());
        ASSERT_TRUE(pane->wait_loaded()) << pane->read("webdiag.txt").toStdString();
    }

    // Waits until the pane reported `url` in weburl.txt.
    bool reported(const QString& url, double timeout = 15) {
        return pane
            ->wait_file(
                "weburl.txt", [&](const QString& t) { return t == url; }, timeout)
            .has_value();
    }

    TempEnv env;
    MiniSite site;
    QString endpoints_;
    std::unique_ptr<PaneProcess> pane;
};

mode_t mode_of(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

}  // namespace

TEST_F(PaneProcessTest, start_up_trail_acknowledgement_once_and_quit) {
    // The start-up trail, in order, and the files that let the host adopt the front window.
    QStringList evs;
    for (const Json& r : pane->diag()) evs << jstr(r, "ev");
    QStringList want{"子:main開始", "子:ブラウザループ開始", "監視ループ開始", "窓が出た(shown)",
                     "JSに答えられる(loaded)"};
    int at = -1;
    for (const QString& w : want) {
        int i = evs.indexOf(w, at + 1);
        EXPECT_GT(i, at) << w.toStdString() << " in " << evs.join(" | ").toStdString();
        at = std::max(at, i);
    }
    EXPECT_EQ(pane->read("webshown.txt"), QString::number(pane->pid()));
    EXPECT_TRUE(pane->read("webwin.txt").startsWith(QString::number(pane->pid()) + " "));

    // A command is acknowledged within a round of the loop and acted on once.
    const double t0 = now_s();
    pane->cmd("ping:pw1");
    auto ack = pane->wait_file(
        "webcmd_ack.txt", [](const QString& t) { return t == "ping:pw1"; }, 5);
    ASSERT_TRUE(ack);
    EXPECT_LT(now_s() - t0, 1.0);
    auto ping = pane->wait_file(
        "webping.txt", [](const QString& t) { return t.contains("pw1"); }, 10);
    ASSERT_TRUE(ping);
    auto v = parse_json(ping->toUtf8());
    ASSERT_TRUE(v);
    EXPECT_TRUE(jbool(*v, "ok")) << ping->toStdString();
    EXPECT_EQ(jstr(*v, "url"), "about:blank");

    pane->write("webcmd_ack.txt", "");
    pane->write("webping.txt", "");
    pane->cmd("ping:pw1");  // the same text again: neither acknowledged nor answered
    QThread::msleep(1200);
    EXPECT_EQ(pane->read("webcmd_ack.txt"), "");
    EXPECT_EQ(pane->read("webping.txt"), "");

    // Files are private to the user.
    EXPECT_EQ(mode_of(env.data()), 0700u);
    EXPECT_EQ(mode_of(pane->path("webcmd_ack.txt")), 0600u);
    EXPECT_EQ(mode_of(pane->path("webdiag.txt")), 0600u);

    // A quit written before this pane started is ignored and recorded; a fresh one is obeyed.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    pane->cmd(QStringLiteral("quit:%1").arg(now - 600));
    ASSERT_TRUE(pane->wait_file(
        "webcmd_ack.txt", [&](const QString& t) { return t.startsWith("quit:"); }, 5));
    QThread::msleep(800);
    EXPECT_TRUE(pane->running());
    bool stale_logged = false;
    for (const Json& r : pane->diag())
        if (jstr(r, "ev") == "古いquitを無視（起動前の終了指示）") stale_logged = jint(r, "age") >= 590;
    EXPECT_TRUE(stale_logged) << pane->read("webdiag.txt").toStdString();

    pane->cmd(QStringLiteral("quit:%1").arg(now));
    EXPECT_EQ(pane->wait_exit(10), std::optional<int>(0));
    EXPECT_TRUE(pane->diag_has("quitを受けて窓を閉じる"));
    EXPECT_TRUE(pane->diag_has("子:ブラウザループ終了"));
}

TEST_F(PaneProcessTest, navigation_is_followed_once_and_never_across_a_bid_command) {
    const QString a = site.url("/page/a");
    pane->nav(a);
    ASSERT_TRUE(reported(a));
    EXPECT_EQ(site.hits("/page/a"), 1);
    // The site sees an ordinary Japanese browser.
    EXPECT_EQ(site.last_user_agent().find("QtWebEngine"), std::string::npos) << site.last_user_agent();
    EXPECT_NE(site.last_user_agent().find("Chrome/"), std::string::npos);
    EXPECT_EQ(site.last_accept_language().rfind("ja", 0), 0u) << site.last_accept_language();

    // The same address written again is not acted on, even after the user moved on in the pane.
    pane->cmd("scroll:100:1");
    pane->nav(a);
    QThread::msleep(1200);
    EXPECT_EQ(site.hits("/page/a"), 1);

    // Only blank pages and web addresses are followed.
    pane->nav("file:///etc/passwd");
    QThread::msleep(1000);
    pane->nav("javascript:location.href='" + site.url("/page/js") + "'");
    QThread::msleep(1000);
    pane->nav("data:text/html,<script>location.href='" + site.url("/page/data") + "'</script>");
    QThread::msleep(1000);
    EXPECT_EQ(pane->read("weburl.txt"), a);
    EXPECT_EQ(site.hits("/page/data"), 0);
    EXPECT_EQ(site.hits("/page/js"), 0);

    // A row selection written just before a burst command is dropped when the command is taken.
    pane->nav(site.url("/page/late"));
    pane->cmd("sting:1723456789012-x1000000001:x1000000001:1000:0:1");
    ASSERT_TRUE(pane->wait_file(
        "webcmd_ack.txt", [](const QString& t) { return t.startsWith("sting:"); }, 5));
    QThread::msleep(1500);
    EXPECT_EQ(site.hits("/page/late"), 0);
}

// Commands whose id or token is not valid are acknowledged and do nothing: no page is loaded,
// no result file is written under any name, and the pane goes on answering.
TEST_F(PaneProcessTest, commands_with_hostile_ids_or_tokens_are_acknowledged_and_do_nothing) {
    const QString a = site.url("/page/a");
    pane->nav(a);
    ASSERT_TRUE(reported(a));
    const size_t before = site.arrivals().size();
    const QStringList hostile = {
        "sting:1-x1000000001:x1000000001/../../page/a:9000:1:30",
        "sting:../../../evil:x1000000001:9000:1:30",
        "bid:1-x1000000001:<script>x()</script>:9000:1",
        "endcheck:1-x1000000001:x1000000001'+alert(1)+'",
        "endcheck:1-x1000000001:1234567890123456789012345678901234567890",
        "delwatch:d1:../x,x10000 00001",
        "getwatch:a/b",
        "ping:../webcmd",
    };
    for (const QString& c : hostile) {
        pane->cmd(c);
        ASSERT_TRUE(pane->wait_file(
            "webcmd_ack.txt", [&](const QString& t) { return t == c; }, 5))
            << c.toStdString();
    }
    QThread::msleep(1500);
    EXPECT_EQ(site.arrivals().size(), before);
    EXPECT_EQ(pane->read("weburl.txt"), a);
    const QStringList names = QDir(env.data()).entryList(QDir::Files);
    for (const QString& n : names)
        EXPECT_FALSE(n.startsWith("webbid") || n.startsWith("webq_") || n.contains("evil"))
            << n.toStdString();
    EXPECT_EQ(pane->read("webwatch.txt"), "");
    EXPECT_FALSE(QFile::exists(env.root() + "/evil") || QFile::exists(env.base() + "/evil"));
    pane->cmd("ping:pw9");
    EXPECT_TRUE(pane->wait_file(
        "webping.txt", [](const QString& t) { return t.contains("pw9"); }, 10));
}

TEST_F(PaneProcessTest, ping_on_a_page_that_never_finishes_fails_as_not_ready_within_about_20s) {
    pane->nav(site.url("/slow"));
    for (int i = 0; i < 200 && site.hits("/slow") == 0; ++i) QThread::msleep(50);
    ASSERT_EQ(site.hits("/slow"), 1);
    const double t0 = now_s();
    pane->cmd("ping:pw2");
    ASSERT_TRUE(pane->wait_file(
        "webcmd_ack.txt", [](const QString& t) { return t == "ping:pw2"; }, 1.0));
    auto ping = pane->wait_file(
        "webping.txt", [](const QString& t) { return t.contains("pw2"); }, 30);
    ASSERT_TRUE(ping);
    const double took = now_s() - t0;
    auto v = parse_json(ping->toUtf8());
    ASSERT_TRUE(v);
    EXPECT_FALSE(jbool(*v, "ok", true));
    EXPECT_EQ(jstr(*v, "err"), "Main window failed to start");
    EXPECT_GT(took, 18.0);
    EXPECT_LT(took, 25.0);
    // The loop kept taking commands meanwhile.
    pane->cmd("reload:5");
    EXPECT_TRUE(pane->wait_file(
        "webcmd_ack.txt", [](const QString& t) { return t == "reload:5"; }, 1.0));
}

TEST(PaneProcessStart, ends_with_code_5_when_the_browser_engine_is_missing) {
    TempEnv env;
    // The help box was shown recently, so it stays closed in this run.
    pane::write_record(env.file("netfx_help_shown.txt"), QString("1"));
    PaneProcess pane(env, {"QTWEBENGINEPROCESS_PATH=/nonexistent/QtWebEngineProcess"});
    ASSERT_TRUE(pane.start());
    EXPECT_EQ(pane.wait_exit(30), std::optional<int>(5));
    EXPECT_TRUE(pane.diag_has("子:ブラウザループ失敗"));
}
