// Which account bids: the fingerprint every watch-list read teaches the current slot, the loud
// report of a login that changed inside a slot, the check of a switch, what makes a switch risky,
// and the dialog's guards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/workers.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_time.h"
#include "support/kit/scripted_prompts.h"
#include "support/test_env.h"
#include "ui/account_switch.h"
#include "ui/accounts_dialog.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;

namespace {

QString page_data(const char* user) {
    return QStringLiteral(R"({"props":{"pageProps":{"aucUserId":"%1","items":[]}}})")
        .arg(QLatin1String(user));
}

int logged(const QString& fragment) {
    int n = 0;
    for (const QString& l : bid_log().lines()) n += l.contains(fragment) ? 1 : 0;
    return n;
}

struct Rig {
    test::TempEnv env;
    test::FakeTime time{1'800'000'000.0};
    test::FakeSnipes snipes;
    test::ScriptedPrompts prompts;
    AccountBook book;
    QStringList lamp, notices, calls;
    double launched = 0;
    std::unique_ptr<AccountSwitch> acct;
    QPushButton button;

    Rig() {
        bid_log().load();
        AccountSwitchLinks l{book, snipes, prompts, {}, {}, {}, {}, {}, {}, {}};
        l.pane_launched_at = [this] { return launched; };
        l.restart_pane = [this] { calls << "restart"; };
        l.andon_alert = [this](const QString& m) { lamp << m; };
        l.reset_watch_retries = [this] { calls << "retries"; };
        l.reload_watchlist = [this] { calls << "reload"; };
        l.notice = [this](const QString& t, const QString& x) { notices << t + "/" + x; };
        acct = std::make_unique<AccountSwitch>(std::move(l));
        acct->set_timers(&time);
        acct->attach(nullptr, &button);
    }
    void write_file(const char* json) {
        QFile f(env.file("accounts.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    // The pane wrote its watch-list result after (or, with stale, before) its launch.
    void watch_result(bool stale = false) {
        pane::write_record(acct->watch_result_file(), QStringLiteral("1\n{}"));
        const double written = *file_mtime(acct->watch_result_file());
        launched = stale ? written + 5 : written - 5;
    }
    void read(const char* user, bool stale = false) {
        watch_result(stale);
        acct->_note_account_fp(page_data(user));
    }
    QString fp(const char* slot) { return jstr(book._load_accounts()["slots"][slot], "fp"); }
};

}  // namespace

TEST(AccountFingerprint, first_read_records_silently_a_changed_login_warns_and_a_stale_result_is_ignored) {
    Rig r;
    r.write_file(R"({"current": "main", "slots": {"main": {"label": "メインのアカウント名"}}})");
    r.read("userAAAA0001");
    EXPECT_EQ(r.fp("main"), "userAAAA0001");
    EXPECT_EQ(jstr(r.book._load_accounts()["slots"]["main"], "used"),
              fmt_jst(now_synced_e(), QStringLiteral("yyyy-MM-dd HH:mm")));
    EXPECT_TRUE(r.lamp.isEmpty());
    EXPECT_TRUE(r.notices.isEmpty());
    EXPECT_EQ(logged("ヤフオクID"), 0);
    EXPECT_EQ(r.button.text(), "👤 メインのアカウン");  // the first 8 characters

    // The same login again, and a page without an id: nothing happens.
    r.read("userAAAA0001");
    r.acct->_note_account_fp(QStringLiteral("{}"));
    EXPECT_TRUE(r.lamp.isEmpty());

    // A result written before the pane's latest launch may be the previous profile's.
    r.read("userBBBB0002", true);
    EXPECT_EQ(r.fp("main"), "userAAAA0001");

    // Another login inside the same slot: both warnings and the notice with the live snipes.
    SnipeBrief live, ended;
    live.live = true;
    r.snipes.briefs = {live, live, ended};
    r.read("userBBBB0002");
    EXPECT_EQ(r.fp("main"), "userBBBB0002");
    EXPECT_EQ(logged("⚠ "
                     "右のブラウザのヤフオクIDが変わりました（メインのアカウント名）＝これからの入札はこのID"
                     "で行われます"),
              1);
    EXPECT_EQ(r.lamp, QStringList{"⚠ ヤフオクIDが変わりました"});
    ASSERT_EQ(r.notices.size(), 1);
    EXPECT_TRUE(r.notices[0].startsWith("ヤフオクIDが変わりました/"));
    EXPECT_TRUE(r.notices[0].contains("これからの入札（残っている予約 2件）は、このIDで行われます。"));
}

TEST(AccountFingerprint, a_switch_is_verified_by_the_next_read_or_reported_as_failed) {
    Rig r;
    r.write_file(R"({"current": "main", "slots": {"main": {"fp": "userAAAA0001"}, "id2": {"label": "サブ"},
                     "id3": {"label": "仕入れ", "fp": "userCCCC0003"}}})");

    // Switched, but the pane still shows the previous account within 300 s: failure, nothing recorded.
    ASSERT_TRUE(r.acct->_switch_account("id2"));
    EXPECT_EQ(r.book._current_slot(), "id2");
    EXPECT_EQ(r.calls, (QStringList{"retries", "restart"}));
    EXPECT_EQ(pane::_read(r.acct->watch_result_file()), "");
    EXPECT_EQ(logged("👤 入札に使うヤフオクIDを「サブ」に切り替えます（右ブラウザを作り直します）"), 1);
    EXPECT_EQ(r.button.text(), "👤 サブ");
    r.time.advance(15);
    EXPECT_EQ(r.calls.last(), "reload");
    r.read("userAAAA0001");
    EXPECT_EQ(r.fp("id2"), "");
    EXPECT_EQ(r.lamp, QStringList{"⚠ヤフオクIDの切り替えに失敗"});
    EXPECT_EQ(logged("⚠ヤフオクIDが切り替わっていません（右ブラウザはまだ前のIDのまま）"), 1);
    EXPECT_FALSE(r.acct->_acct_expect());
    // The check is spent: the same read again is learned by the slot as its first (no warning).
    r.read("userAAAA0001");
    EXPECT_EQ(r.fp("id2"), "userAAAA0001");
    EXPECT_EQ(r.lamp.size(), 1);

    // A switch to a slot with its own login, verified by a read with another id.
    ASSERT_TRUE(r.acct->_switch_account("id3"));
    r.read("userCCCC0003");
    EXPECT_EQ(logged("✅入札に使うヤフオクIDを「仕入れ」に切り替えました"), 1);
    EXPECT_EQ(r.lamp.size(), 1);
    EXPECT_TRUE(r.notices.isEmpty());

    // A check older than 300 s lapses silently.
    ASSERT_TRUE(r.acct->_switch_account("main"));
    r.time.advance(301);
    r.read("userAAAA0001");
    EXPECT_EQ(r.lamp.size(), 1);
    EXPECT_EQ(logged("「main」に切り替えました"), 0);
    EXPECT_FALSE(r.acct->_acct_expect());

    // Unknown or current slots do not switch.
    EXPECT_FALSE(r.acct->_switch_account("id9"));
    EXPECT_FALSE(r.acct->_switch_account("main"));
}

TEST(AccountSwitching, a_running_campaign_or_snipes_ending_within_ten_minutes_ask_first) {
    Rig r;
    r.write_file(R"({"current": "main", "slots": {"main": {}, "id2": {}}})");
    auto brief = [](double in_s, bool live) {
        SnipeBrief b;
        b.live = live;
        b.end_iso = iso_jst(now_synced_e() + in_s);
        return b;
    };
    EXPECT_EQ(r.acct->_acct_switch_blockers(), "");
    r.snipes.briefs = {brief(300, true), brief(600, true), brief(601, true), brief(-5, true),
                       brief(100, false)};
    EXPECT_EQ(r.acct->_acct_switch_blockers(), "10分以内に終了する予約が2件あります");
    r.snipes.campaign = true;
    EXPECT_EQ(r.acct->_acct_switch_blockers(), "いま入札中です");

    // No: nothing changes. Yes: it switches.
    r.prompts.confirms = {false, true};
    EXPECT_FALSE(r.acct->_switch_account("id2"));
    EXPECT_EQ(r.book._current_slot(), "main");
    EXPECT_TRUE(r.calls.isEmpty());
    ASSERT_EQ(r.prompts.asked.size(), 1);
    EXPECT_TRUE(r.prompts.asked[0].startsWith("本当に切り替えますか？/いま入札中です。\n\n"));
    EXPECT_TRUE(r.acct->_switch_account("id2"));
    EXPECT_EQ(r.book._current_slot(), "id2");
}

TEST(AccountsDialog, adds_renames_refuses_and_deletes_slots) {
    Rig r;
    r.write_file(R"({"current": "main", "slots": {"main": {"fp": "userAAAA0001", "used": "2026-12-01 10:00"},
                     "id3": {"label": "仕入れ"}}})");
    AccountsDialog d(*r.acct, nullptr);
    auto radio = [&](const char* id) { return d.findChild<QRadioButton*>(QStringLiteral("slot_") + id); };
    auto state = [&](const char* id) { return d.findChild<QLabel*>(QStringLiteral("state_") + id); };
    ASSERT_TRUE(radio("main") && radio("id3"));
    EXPECT_EQ(d.windowTitle(), "入札に使うヤフオクID");
    EXPECT_EQ(radio("main")->text(), "main（いま使用中）");
    EXPECT_TRUE(radio("main")->isChecked());
    EXPECT_EQ(state("main")->text(), "\u3000ログイン確認済み（2026-12-01 10:00）");
    EXPECT_TRUE(state("main")->styleSheet().contains("#15803D"));
    EXPECT_EQ(state("id3")->text(), "\u3000まだログインしていません");
    EXPECT_TRUE(state("id3")->styleSheet().contains("#B45309"));

    // Added: id2 first, then id4; a blank name adds nothing.
    r.prompts.answers = {QStringLiteral("  サブ  "), QStringLiteral(" "), QStringLiteral("予備")};
    d.add_slot();
    EXPECT_EQ(d.selected(), "id2");
    EXPECT_EQ(r.book._slot_label("id2"), "サブ");
    EXPECT_TRUE(r.prompts.infos.last().startsWith("追加しました/「サブ」を追加しました。"));
    d.add_slot();
    d.add_slot();
    EXPECT_EQ(r.book._slot_label("id4"), "予備");
    EXPECT_TRUE(radio("id4")->isChecked());

    // Up to six: the seventh is refused.
    r.prompts.answers = {QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7")};
    d.add_slot();
    d.add_slot();
    const int asked = r.prompts.asked.size();
    d.add_slot();
    EXPECT_EQ(r.prompts.asked.size(), asked);
    EXPECT_EQ(r.prompts.warns.last(), "上限/IDは6つまでです。");
    EXPECT_EQ(r.book._load_accounts()["slots"].size(), 6u);

    // Renamed with the label pre-filled; the button follows for the current slot.
    d.select("main");
    r.prompts.answers = {QStringLiteral("  メイン  ")};
    d.rename_selected();
    EXPECT_EQ(r.prompts.prefilled.last(), "main");
    EXPECT_EQ(r.book._slot_label("main"), "メイン");
    EXPECT_EQ(r.button.text(), "👤 メイン");

    // The main and the current slot are kept; another goes with its profile folder after a yes.
    d.delete_selected();
    EXPECT_EQ(r.prompts.warns.last(), "消せません/最初のIDは消せません。");
    ASSERT_TRUE(r.acct->_switch_account("id3"));
    d.select("id3");
    d.delete_selected();
    EXPECT_EQ(r.prompts.warns.last(),
              "消せません/いま使用中のIDは消せません。先に別のIDへ切り替えてください。");
    const QString profile = r.book.account_profile_dir("id2");
    ASSERT_TRUE(QDir().mkpath(profile + "/Default"));
    d.select("id2");
    r.prompts.confirms = {false, true};
    d.delete_selected();
    EXPECT_TRUE(r.book._load_accounts()["slots"].contains("id2"));
    d.delete_selected();
    EXPECT_TRUE(
        r.prompts.asked.last().startsWith("このIDを消しますか？/「サブ」をこのアプリの一覧から消します。"));
    EXPECT_FALSE(r.book._load_accounts()["slots"].contains("id2"));
    ASSERT_TRUE(wait_for_workers(10000));  // the folder goes on a worker
    EXPECT_FALSE(QDir(profile).exists());
    EXPECT_EQ(d.selected(), "id3");
    EXPECT_EQ(radio("id2"), nullptr);

    // A profile folder still there (its deletion refused or unfinished) keeps its id from a new slot.
    ASSERT_TRUE(QDir().mkpath(profile + "/Default"));
    r.prompts.answers = {QStringLiteral("新しい")};
    d.add_slot();
    EXPECT_EQ(d.selected(), "id7");
    EXPECT_FALSE(r.book._load_accounts()["slots"].contains("id2"));
}
