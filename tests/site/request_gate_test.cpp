#include <gtest/gtest.h>

#include <QFile>
#include <atomic>
#include <thread>

#include "core/json_store.h"
#include "core/paths.h"
#include "site/item_page.h"
#include "site/request_gate.h"
#include "support/local_server.h"
#include "support/test_env.h"

using namespace tamarisk;
using test::LocalServer;

namespace {

// A clock the test moves by hand; sleeping advances it, so no test waits for real.
struct FakeTime {
    double t = 1'750'000'000.0;
    std::vector<double> sleeps;
    bool ui = false;
    RequestGateOptions options(const QString& file = {}) {
        RequestGateOptions o;
        o.now = [this] { return t; };
        o.sleep = [this](double s) {
            sleeps.push_back(s);
            t += s;
        };
        o.on_ui_thread = [this] { return ui; };
        o.cooldown_file = file;
        return o;
    }
};

void serve_ok(LocalServer& server) {
    server.srv().Get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>ok</html>", "text/html");
    });
}

}  // namespace

// Two workers ask 1 s after a pass: the first passes 2 s later, the second 3 s after that,
// as the server sees the arrivals.
TEST(RequestGate, worker_passes_are_three_seconds_apart_at_the_server) {
    test::TempEnv env;
    LocalServer server;
    serve_ok(server);
    server.start();
    reset_yahoo_gate_for_tests();

    std::thread([&] { _http_get(server.url("/first")); }).join();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<std::thread> workers;
    for (const char* p : {"/a", "/b"}) workers.emplace_back([&, p] { _http_get(server.url(p)); });
    for (auto& w : workers) w.join();

    auto a = server.arrivals();
    ASSERT_EQ(a.size(), 3u);
    EXPECT_NEAR(a[1].t - a[0].t, 3.0, 0.25);
    EXPECT_GE(a[1].t - a[0].t, 2.95);
    EXPECT_NEAR(a[2].t - a[1].t, 3.0, 0.25);
    EXPECT_GE(a[2].t - a[1].t, 2.95);
    for (const auto& x : a) {
        EXPECT_EQ(x.user_agent, std::string(UA));
        EXPECT_EQ(x.accept_language, "ja,en;q=0.9");
    }
}

// An urgent read queues only behind the worker already holding the gate; the ordinary
// workers waiting for it step aside and pass afterwards, still one interval apart.
TEST(RequestGate, urgent_read_passes_before_waiting_ordinary_reads) {
    test::TempEnv env;
    LocalServer server;
    serve_ok(server);
    server.start();
    server.use_as_site(env);
    RequestGateOptions opt;
    opt.min_interval = 1.0;
    reset_yahoo_gate_for_tests(opt);

    std::thread([&] { _http_get(server.url("/prime")); }).join();
    std::vector<std::thread> workers;
    for (const char* p : {"/o1", "/o2", "/o3"}) {
        workers.emplace_back([&, p] { _http_get(server.url(p)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    workers.emplace_back([&] {
        HttpRequest r;
        r.url = server.url("/urgent");
        if (_yahoo_ok(true, true)) http_request(r);
    });
    for (auto& w : workers) w.join();

    auto a = server.arrivals();
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].path, "/prime");
    EXPECT_EQ(a[2].path, "/urgent");  // behind the one worker that already held the gate
    for (size_t i = 1; i < a.size(); ++i) EXPECT_GE(a[i].t - a[i - 1].t, 0.95) << a[i].path;
    EXPECT_EQ(yahoo_gate().urgent_waiters(), 0);
}

// The UI thread never sleeps: within the interval it is refused at once, and the refusal
// does not move the last pass that the next worker is measured from.
TEST(RequestGate, ui_thread_is_refused_instead_of_waiting) {
    test::TempEnv env;
    FakeTime ft;
    RequestGate gate(ft.options(env.file("cool.txt")));

    ASSERT_TRUE(gate.ok());  // a worker pass at t0
    const double t0 = ft.t;
    ft.t += 1.5;
    ft.ui = true;
    EXPECT_FALSE(gate.ok(true, true));
    EXPECT_TRUE(ft.sleeps.empty());
    EXPECT_EQ(gate.last_pass(), t0);

    ft.ui = false;
    ASSERT_TRUE(gate.ok());
    ASSERT_EQ(ft.sleeps.size(), 1u);
    EXPECT_DOUBLE_EQ(ft.sleeps[0], 1.5);
    EXPECT_DOUBLE_EQ(gate.last_pass(), t0 + 3.0);

    ft.t += 3.0;
    ft.ui = true;
    EXPECT_TRUE(gate.ok());       // a full interval later the UI thread passes
    EXPECT_TRUE(gate.ok(false));  // images skip the spacing
}

// A read queued behind the gate while another read meets a block stays home: going out it
// would meet the block again and double the cool-down.
TEST(RequestGate, queued_reads_stay_home_when_a_block_is_seen_meanwhile) {
    test::TempEnv env;
    FakeTime ft;
    RequestGateOptions opt = ft.options(env.file("cool.txt"));
    RequestGate* gate_ptr = nullptr;
    opt.sleep = [&](double s) {
        ft.t += s;
        gate_ptr->start_cooldown();  // the read that passed before met a block page
    };
    RequestGate gate(opt);
    gate_ptr = &gate;
    ASSERT_TRUE(gate.ok());
    const double until = ft.t + 3.0 + YAHOO_COOL_BASE_S;
    EXPECT_FALSE(gate.ok());
    EXPECT_DOUBLE_EQ(gate.cool_until(), until);  // one block, one 30-minute cool-down
}

TEST(RequestGate, cool_downs_escalate_within_a_day_and_cap_at_two_hours) {
    test::TempEnv env;
    FakeTime ft;
    RequestGate gate(ft.options(env.file("cool.txt")));
    struct Step {
        double advance;  // seconds after the previous block
        double length;   // expected cool-down
    } steps[] = {{0, 1800}, {600, 3600}, {600, 7200}, {600, 7200}, {86400.0 + 1, 1800}, {60, 3600}};
    for (const auto& s : steps) {
        ft.t += s.advance;
        gate.start_cooldown();
        EXPECT_DOUBLE_EQ(gate.cool_until() - ft.t, s.length) << "after " << s.advance;
        EXPECT_TRUE(gate.cooling());
        EXPECT_FALSE(gate.ok(false));
    }
    ft.t = gate.cool_until();
    EXPECT_FALSE(gate.cooling());
    EXPECT_TRUE(gate.ok(false));
}

TEST(RequestGate, cool_down_survives_a_restart_but_its_escalation_does_not) {
    test::TempEnv env;
    FakeTime ft;
    const QString file = shared_path(YAHOO_COOLDOWN_FILE);
    {
        RequestGate gate(ft.options(file));
        gate.start_cooldown();
        gate.start_cooldown();  // 60 min now
    }
    auto text = read_file(file);
    ASSERT_TRUE(text);
    EXPECT_FALSE(text->endsWith('\n'));
    EXPECT_DOUBLE_EQ(text->toDouble(), ft.t + 3600);

    ft.t += 600;  // restart 10 minutes in
    RequestGate after(ft.options(file));
    EXPECT_TRUE(after.cooling());
    EXPECT_DOUBLE_EQ(after.cool_until() - ft.t, 3000);
    after.start_cooldown();
    EXPECT_DOUBLE_EQ(after.cool_until() - ft.t, 1800);  // a first block again
}

TEST(RequestGate, gate_is_open_at_start_for_past_or_unreadable_files) {
    test::TempEnv env;
    FakeTime ft;
    const QString file = env.file("cool.txt");
    struct Case {
        const char* name;
        QByteArray content;  // empty: no file
        bool cooling;
    } cases[] = {
        {"future", QByteArray::number(ft.t + 100, 'f', 7), true},
        {"past", QByteArray::number(ft.t - 1, 'f', 7), false},
        {"not a number", "soon", false},
        {"infinity", "inf", false},
        {"missing", "", false},
    };
    for (const auto& c : cases) {
        QFile::remove(file);
        if (!c.content.isEmpty()) write_file_atomic(file, c.content);
        RequestGate gate(ft.options(file));
        EXPECT_EQ(gate.cooling(), c.cooling) << c.name;
    }
}

TEST(RequestGate, minutes_left_on_the_status_line) {
    test::TempEnv env;
    FakeTime ft;
    RequestGate gate(ft.options(env.file("cool.txt")));
    gate.start_cooldown(59);
    EXPECT_EQ(gate.minutes_left(), 1);
    gate.start_cooldown(61);
    EXPECT_EQ(gate.minutes_left(), 2);
    EXPECT_EQ(
        yahoo_cool_status_text(gate.minutes_left()),
        "🛑 ヤフオク取得を一時停止中（ブロック検知）… あと約2分で自動再開");
    ft.t += 61;
    EXPECT_EQ(gate.minutes_left(), 0);
}

// 403, 429 and 503 start the cool-down (and the caller still sees the failure), the block
// page does too; 404 does not. The cool-down outlives a restart and stops all reads.
TEST(RequestGate, block_answers_start_a_cool_down_that_survives_a_restart) {
    struct Case {
        int status;
        const char* body;
        bool cools;
    } cases[] = {
        {403, "", true},
        {429, "", true},
        {503, "", true},
        {404, "", false},
        {500, "", false},
        {200, "<h1>ページは現在表示できません</h1>", true},
        {200, "<h1>普通のページ</h1>", false},
    };
    for (const auto& c : cases) {
        test::TempEnv env;
        LocalServer server;
        server.srv().Get("/p", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "text/html; charset=utf-8");
        });
        server.start();
        reset_yahoo_gate_for_tests();

        SiteText got;
        std::thread([&] { got = _http_get(server.url("/p")); }).join();
        EXPECT_EQ(yahoo_cooling(), c.cools) << c.status << c.body;
        EXPECT_EQ(got.err.failed(), c.status >= 400) << c.status;
        if (c.status >= 400) {
            EXPECT_EQ(got.err.status, c.status);
        }
        if (c.cools) {
            EXPECT_TRUE(got.text.isEmpty());
        }

        reset_yahoo_gate_for_tests();  // a restart
        EXPECT_EQ(yahoo_cooling(), c.cools) << c.status << c.body;
        if (c.cools) {
            size_t before = server.count();
            std::thread([&] { got = _http_get(server.url("/p")); }).join();
            EXPECT_EQ(server.count(), before);  // refused without touching the network
            EXPECT_FALSE(got.err.failed());
        }
    }
}

TEST(RequestGate, fetch_endbids_on_the_block_page_starts_the_cool_down) {
    test::TempEnv env;
    LocalServer server;
    QByteArray block = test::fixture_bytes("block_page.html");
    server.srv().Get("/jp/auction/x1236602843", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(block.toStdString(), "text/html; charset=utf-8");
    });
    server.start();
    server.use_as_site(env);
    reset_yahoo_gate_for_tests();
    EndBids e;
    std::thread([&] { e = fetch_endbids("x1236602843", true); }).join();
    EXPECT_TRUE(e.end_iso.isEmpty());
    EXPECT_FALSE(e.err.failed());
    EXPECT_TRUE(yahoo_cooling());
}

TEST(RequestGate, block_page_and_login_url_tests) {
    test::TempEnv env;
    EXPECT_FALSE(_yahoo_is_block_page(""));
    EXPECT_FALSE(_yahoo_is_block_page(QString()));
    EXPECT_TRUE(_yahoo_is_block_page("<p>ページは現在表示できません</p>"));
    struct Case {
        const char* url;
        bool login;
    } cases[] = {
        {"https://LOGIN.yahoo.co.jp/config/login?.src=auc", true},
        {"https://example.jp/config/login", true},
        {"https://auctions.yahoo.co.jp/my/watchlist", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(_is_yahoo_login_url(c.url), c.login) << c.url;
}
