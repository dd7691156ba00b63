// The maker's service exchanges against the practice site's service fake, through the real HTTP
// client: what the fake recorded is the reference. Consent gates every report; the
// configuration survives a failing service; notices and the nudge come once; the error report
// groups without messages and goes at most once a day.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QPushButton>

#include "core/bid_log.h"
#include "core/endpoints.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "service/error_summary.h"
#include "service/service_core.h"
#include "support/process_helpers.h"
#include "support/sim_process.h"
#include "support/test_env.h"
#include "ui/health_dialog.h"
#include "ui/service_windows.h"

using namespace tamarisk;
using test::SimJson;
using test::SimProcess;

namespace {

struct RecordingView : ServiceView {
    QStringList notices, urls;
    std::function<void()> answer;  // the open first-use window's answer
    int first_use = 0, nudges = 0;
    void notice(const QString& title, const QString& text) override { notices << title + "|" + text; }
    void first_use_notice(const QString&, std::function<void()> answered) override {
        ++first_use;
        answer = std::move(answered);
    }
    void feedback_nudge(std::function<void()>) override { ++nudges; }
    void open_url(const QString& url) override { urls << url; }
};

struct Rig {
    test::TempEnv env;
    SimProcess sim{{.tls = false}};
    Json ui = Json::object();
    int saves = 0;
    RecordingView view;
    bool started = true;
    std::unique_ptr<ServiceCore> svc;

    Rig() {
        EXPECT_TRUE(sim.ok()) << sim.error().toStdString();
        sim.use_in_this_process();
        reload_endpoints_for_tests();
        bid_log().load();
        restart();
    }
    // A new run of the program over the same files and uistate.
    void restart() {
        svc = std::make_unique<ServiceCore>(ServiceLinks{false, [this] { return started; }});
        svc->attach(ui, [this] { ++saves; }, view);
    }
    void answer_notice() {
        svc->_init_demand_default();
        ASSERT_TRUE(view.answer);
        auto a = std::move(view.answer);
        a();
    }
    bool settle() {
        return test::wait_until([&] { return svc->in_flight() == 0; }, 15000);
    }
    SimJson got(const std::string& what) { return sim.get("/admin/maker/" + what); }
};

size_t size_of(const SimJson& j) { return j.is_array() ? j.size() : 0; }

}  // namespace

// Nothing about the user leaves before the notice was answered; then exactly one record per
// reservation and one result per snipe (the first outcome), and none once the switch is off.
TEST(ServiceConsent, nothing_is_sent_before_the_notice_is_answered_and_then_only_what_the_switch_allows) {
    Rig r;
    r.ui["funnel_stage"] = 2;
    QString mark;
    r.svc->_send_demand("x100", 5000, "snipe");
    r.svc->_send_result(&mark, "x100", 5000, 4200, "落札");
    r.svc->_fetch_config();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(mark, "落札") << "the outcome is marked even when it may not be sent";
    EXPECT_EQ(size_of(r.got("demand")), 0u);
    ASSERT_EQ(size_of(r.got("config_requests")), 1u);
    EXPECT_EQ(r.got("config_requests")[0]["query"], "app=pc");

    // The notice waits for a user who has not started yet, then comes once.
    r.started = false;
    r.svc->_init_demand_default();
    EXPECT_EQ(r.view.first_use, 0);
    r.started = true;
    r.answer_notice();
    EXPECT_EQ(r.view.first_use, 1);
    EXPECT_TRUE(jbool(r.ui, "consent_demand"));
    EXPECT_TRUE(jbool(r.ui, "send_errors"));
    r.svc->_init_demand_default();
    EXPECT_EQ(r.view.first_use, 1);

    QString a, b;
    r.svc->_send_demand(" x101 ", 7000, "snipe");
    r.svc->_send_demand("x102", 8000, "snipe");
    r.svc->_send_result(&a, "x101", 7000, 6500, "要確認");
    r.svc->_send_result(&a, "x101", 7000, 6500, "落札");  // settled again later: reported once
    r.svc->_send_result(&b, "x102", 8000, 0, "予算切れ");
    r.svc->_send_result(&mark, "x100", 5000, 4200, "落札");  // marked before consent: never sent
    r.svc->_fetch_config();
    ASSERT_TRUE(r.settle());
    SimJson d = r.got("demand");
    ASSERT_EQ(size_of(d), 4u) << d.dump();
    std::multiset<std::string> seen;
    for (const auto& rec : d) {
        EXPECT_TRUE(rec["ua_ok"].get<bool>());
        EXPECT_TRUE(rec["unexpected_fields"].empty()) << rec.dump();
        const auto& f = rec["fields"];
        std::string line = f.value("aid", "") + ":" + f.value("price", "") + ":" + f.value("kind", "");
        if (f.value("kind", "") == "result")
            line += ":" + f.value("final", "") + ":" + f.value("won", "") + ":" + f.value("st", "");
        seen.insert(line);
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"x101:7000:snipe", "x102:8000:snipe", "x101:7000:result:6500:-1:要確認",
                                                "x102:8000:result:0:0:予算切れ"}));
    EXPECT_EQ(r.got("config_requests")[1]["query"], "app=pc&st=2");

    // The switch off: nothing more, the configuration request without the stage.
    r.svc->set_consent(Consent::Demand, false);
    QString c;
    r.svc->_send_demand("x103", 1000, "snipe");
    r.svc->_send_result(&c, "x103", 1000, 900, "終了");
    r.svc->_fetch_config();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(c, "終了");
    EXPECT_EQ(size_of(r.got("demand")), 4u);
    EXPECT_EQ(r.got("config_requests")[2]["query"], "app=pc");
}

// The cache takes only the service's own object and keeps it through every kind of failure and
// across a restart; the extra bid-button labels are the first 20 non-blank ones.
TEST(ServiceConfig, the_cache_survives_a_failing_service_and_a_restart) {
    Rig r;
    SimJson words = SimJson::array({" ", "入札する！"});
    for (int i = 0; i < 25; ++i) words.push_back("語" + std::to_string(i));
    r.sim.post("/admin/maker/config", {{"object", {{"cfg_version", 7}, {"notice", ""}, {"bid_words", words}, {"x", 1}}}});
    r.svc->_fetch_config();
    ASSERT_TRUE(r.settle());
    QStringList want{"入札する！"};
    for (int i = 0; i < 19; ++i) want << QStringLiteral("語%1").arg(i);
    EXPECT_EQ(r.svc->bid_words(), want);
    auto cached = _load_json(data_path("config_cache.json"), Json());
    EXPECT_EQ(jint(cached, "x"), 1) << "other keys are kept untouched";

    for (const char* mode : {"500", "not_json", "array", "no_marker"}) {
        r.sim.post("/admin/maker/config", {{"object", {{"cfg_version", 8}, {"bid_words", {"別"}}}}, {"mode", mode}});
        r.svc->_fetch_config();
        ASSERT_TRUE(r.settle());
        EXPECT_EQ(r.svc->bid_words(), want) << mode;
        EXPECT_EQ(jint(_load_json(data_path("config_cache.json"), Json()), "cfg_version"), 7) << mode;
    }
    r.restart();
    EXPECT_EQ(r.svc->bid_words(), want);
}

// A notice is shown once ever; one announcing the version already installed is only noted.
TEST(ServiceConfig, the_server_notice_comes_once_and_not_for_the_installed_version) {
    Rig r;
    auto serve = [&](const std::string& notice) {
        r.sim.post("/admin/maker/config", {{"object", {{"cfg_version", 1}, {"notice", notice}}}});
        r.svc->_fetch_config();
        ASSERT_TRUE(r.settle());
    };
    serve("新しい版 1.0.12 を公開しました");
    EXPECT_TRUE(r.view.notices.isEmpty());
    EXPECT_EQ(jstr(r.ui, "notice_seen"), "新しい版 1.0.12 を公開しました");
    serve("新しい版1.0.13 を公開しました");
    serve("新しい版1.0.13 を公開しました");
    r.restart();
    serve("新しい版1.0.13 を公開しました");
    ASSERT_EQ(r.view.notices.size(), 1);
    EXPECT_EQ(r.view.notices[0], "タマリスクからのお知らせ|新しい版1.0.13 を公開しました");

    struct {
        const char* msg;
        bool installed;
    } cases[] = {{"新しい版 1.0.12", true}, {"新しい版　1.0.11 です", true}, {"新しい版 1.0.12.1", false},
                 {"新しい版 1.1", false},   {"新しい版 2", false},         {"新しい版 0.99999999999999999.1", true}};
    for (const auto& c : cases)
        EXPECT_EQ(ServiceCore::announces_installed_version(u(c.msg), "1.0.12"), c.installed) << c.msg;
}

// Records that differ only by an identifier are one group; no message text leaves; a day's
// report goes once; newer records go the next day.
TEST(ServiceErrors, the_report_groups_without_messages_and_goes_once_a_day) {
    Rig r;
    r.answer_notice();
    const QString log = QStringLiteral(
        "\n===== [2099-01-01T10:00:00+09:00] quiet:_fetch_item:x1234567890 =====\n"
        "std::runtime_error: 秘密のタイトル /home/me/path\n"
        "\n===== [2099-01-01T10:00:01+09:00] quiet:_fetch_item:x2234567890 =====\n"
        "std::runtime_error: 別のタイトル\n"
        "\n===== [2099-01-01T10:00:02+09:00] 起動 =====\nstart\n"
        "\n===== [2099-01-01T10:00:03+09:00] callback =====\n"
        "Traceback (most recent call last):\n  File \"/src/app/app.cpp\", line 10, in App::build\n"
        "  File \"/src/snipe/firing.cpp\", line 20, in SnipeEngine::_fire_snipe\n"
        "std::out_of_range: vector 秘密\n"
        "\n===== [2099-01-01T10:00:04+09:00] メインが固まっていました 12秒 =====\nx\n");
    ASSERT_TRUE(write_file_atomic(data_path("errors.log"), log.toUtf8()));
    for (int i = 0; i < 3; ++i) {
        r.svc->_err_report_tick();
        ASSERT_TRUE(r.settle());
    }
    SimJson reps = r.got("errreports");
    ASSERT_EQ(size_of(reps), 1u) << reps.dump();
    const SimJson& body = reps[0]["body"];
    EXPECT_TRUE(reps[0]["content_type_ok"].get<bool>());
    EXPECT_TRUE(reps[0]["shape_ok"].get<bool>());
    EXPECT_EQ(body["app"], "pc");
    EXPECT_EQ(body["v"], "1.0.12");
    EXPECT_EQ(body["owner"], 0);
    SimJson want = SimJson::array({
        {{"tag", "quiet:_fetch_item"}, {"type", "std::runtime_error"}, {"where", ""}, {"n", 2}},
        {{"tag", "callback"}, {"type", "std::out_of_range"}, {"where", "firing.cpp:SnipeEngine::_fire_snipe"}, {"n", 1}},
        {{"tag", "hang"}, {"type", "x"}, {"where", ""}, {"n", 1}},
    });
    EXPECT_EQ(body["items"], want);
    EXPECT_EQ(reps[0]["body"].dump().find("秘密"), std::string::npos);
    EXPECT_EQ(jstr(r.ui, "err_sent_until"), "2099-01-01T10:00:04+09:00");

    // The next day: only what is newer than the last report.
    r.ui["err_sent_day"] = "2000-01-01";
    append_file(data_path("errors.log"),
                QByteArray("\n===== [2099-01-02T09:00:00+09:00] thread =====\nstd::bad_alloc: x\n"));
    r.svc->_err_report_tick();
    ASSERT_TRUE(r.settle());
    reps = r.got("errreports");
    ASSERT_EQ(size_of(reps), 2u);
    EXPECT_EQ(reps[1]["body"]["items"],
              SimJson::array({{{"tag", "thread"}, {"type", "std::bad_alloc"}, {"where", ""}, {"n", 1}}}));

    // The switch off: nothing at all.
    r.ui["err_sent_day"] = "2000-01-01";
    r.svc->set_consent(Consent::Errors, false);
    r.svc->_err_report_tick();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(size_of(r.got("errreports")), 2u);
}

// The nudge: never on the day of installation, once later for a user without a reservation,
// never for one who registered a snipe. The funnel only rises.
TEST(ServiceFeedback, the_nudge_comes_once_after_the_install_day_and_the_funnel_only_rises) {
    Rig r;
    const QString today = r.svc->install_date();
    EXPECT_EQ(jstr(_load_json(data_path("install.json"), Json()), "date"), today);
    r.svc->_feedback_nudge();
    EXPECT_EQ(r.view.nudges, 0);

    _save_json(data_path("install.json"), Json{{"date", "2026-01-01"}});
    r.ui["funnel_stage"] = 2;
    r.svc->_feedback_nudge();
    EXPECT_EQ(r.view.nudges, 0);
    r.ui["funnel_stage"] = 1;
    r.svc->_feedback_nudge();
    r.svc->_feedback_nudge();
    EXPECT_EQ(r.view.nudges, 1);
    EXPECT_TRUE(jbool(r.ui, "feedback_nudged"));

    r.svc->_funnel_mark(3);
    r.svc->_funnel_mark(2);
    EXPECT_EQ(r.svc->_funnel_stage(), 3);
    r.ui["funnel_stage"] = 9;
    EXPECT_EQ(r.svc->_funnel_stage(), 3);

    // The feedback page names the stage only once the user agreed to such records.
    r.svc->_open_feedback();
    r.answer_notice();
    r.svc->_open_feedback();
    ASSERT_EQ(r.view.urls.size(), 2);
    EXPECT_TRUE(r.view.urls[0].endsWith("/feedback/?v=1.0.12")) << r.view.urls[0].toStdString();
    EXPECT_TRUE(r.view.urls[1].endsWith("/feedback/?v=1.0.12&st=3")) << r.view.urls[1].toStdString();
}

// The windows: the first-use notice answers once however it is closed; the consent boxes of
// the self-check window save at once.
TEST(ServiceWindows, the_first_use_window_answers_once_and_the_switches_save_at_once) {
    test::TempEnv env;
    int answers = 0;
    QDialog* w = show_first_use_notice(nullptr, "🩺 調子", [&] { ++answers; });
    ASSERT_TRUE(w);
    w->findChild<QPushButton*>("ok")->click();
    test::wait_until([] { return false; }, 50);
    EXPECT_EQ(answers, 1);
    QDialog* w2 = show_first_use_notice(nullptr, "🩺 調子", [&] { ++answers; });
    w2->close();  // the title bar's close: an answer too
    test::wait_until([] { return false; }, 50);
    EXPECT_EQ(answers, 2);
    QDialog* w3 = show_first_use_notice(nullptr, "🩺 調子", [&] { ++answers; });
    delete w3;  // taken down with the program: no answer
    EXPECT_EQ(answers, 2);

    Json ui = Json::object();
    int saves = 0;
    RecordingView view;
    ServiceCore svc(ServiceLinks{false, [] { return true; }});
    svc.attach(ui, [&] { ++saves; }, view);
    HealthDialogLinks links{{}, {}, [&](Consent c) { return svc.consent(c); },
                            [&](Consent c, bool on) { svc.set_consent(c, on); }, [&] { svc.open_terms(); }};
    auto* d = show_health_dialog(nullptr, ParsedHealth{}, links);
    ASSERT_TRUE(d->consent_box(Consent::Demand));
    EXPECT_TRUE(d->consent_box(Consent::Errors)->isChecked());
    d->consent_box(Consent::Errors)->setChecked(false);
    EXPECT_FALSE(jbool(ui, "send_errors", true));
    EXPECT_EQ(saves, 1);
    d->findChild<QPushButton*>("terms_link")->click();
    ASSERT_EQ(view.urls.size(), 1);
    EXPECT_TRUE(view.urls[0].endsWith("/terms.html"));
    d->close();
}
