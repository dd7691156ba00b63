// Deleting from the left list against fake time, a fake site behind a fake pane (the watch list
// it lists, the removal it answers as the pane does: clicked, no_checkbox, or nothing) and a
// recording window: removing reservations, bulk un-watch and its queue, the retries of deletes
// that did not take, and the tomb giving way when the user watches an item again.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <QFile>
#include <deque>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "site/scout_logs.h"
#include "snipe/snipe_states.h"
#include "support/kit/fake_pane.h"
#include "support/kit/fake_time.h"
#include "support/kit/fake_watch.h"
#include "support/test_env.h"
#include "watch/deletion.h"
#include "watch/watch_model.h"
#include "web_pane/protocol/pane_files.h"

using namespace tamarisk;
using namespace tamarisk::test;

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

const double START = jst("2025-08-04T12:00:00");

QString aid(int n) {
    return QStringLiteral("x%1").arg(1000000000 + n);
}

enum class Answer { Clicked, NoCheckbox, Silent };

// The site's watch list as the pane reads it: a getwatch: is answered at once with what the
// site lists now.
struct SiteWatchPane : FakeWatchPane {
    QString data;
    QStringList* listed = nullptr;
    bool _web_cmd(const QString& cmd) override {
        FakeWatchPane::_web_cmd(cmd);
        if (!cmd.startsWith(QLatin1String("getwatch:"))) return true;
        Json items = Json::array();
        for (const QString& id : *listed)
            items.push_back(
                Json{{"id", id.toStdString()}, {"title", "item " + id.toStdString()}, {"price", 1500}});
        const Json payload{{"url", "https://auctions.example/watchlist"},
                           {"title", "ウォッチリスト"},
                           {"nd", ""},
                           {"items", items}};
        pane::write_record(data + "/" + pane::WEBWATCH, "1\n" + dump_compact(payload));
        return true;
    }
};

struct RecordingScout : ScoutLogs {
    QList<Json> removed;
    void _log_removed_for_scout(const Json& items) override { removed << items; }
    void _log_added_for_scout(const Json&) override {}
    void _instant_learn_added(const Json&) override {}
    void _log_sniped_for_scout(const QString&, const QString&, int64_t, int64_t, int) override {}
};

struct RecordingDeletionView : DeletionView {
    QStringList selection;
    std::function<int(const QString&)> position;
    std::deque<bool> answers;  // none left = no
    QStringList asked;         // "title/text"
    QStringList infos;         // "title/text"
    QStringList statuses;
    QList<int> selects;
    int snipe_cells = 0, tab_counts = 0, group_bars = 0;

    QString status() const { return statuses.isEmpty() ? QString() : statuses.last(); }
    QStringList selected_ids() override { return selection; }
    int table_index(const QString& id) override { return position ? position(id) : -1; }
    void select_index(int idx) override { selects << idx; }
    bool confirm(const QString& title, const QString& text) override {
        asked << title + "/" + text;
        if (answers.empty()) return false;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void info(const QString& title, const QString& text) override { infos << title + "/" + text; }
    void set_status(const QString& text) override { statuses << text; }
    void refresh_snipe_status() override { ++snipe_cells; }
    void update_tab_counts() override { ++tab_counts; }
    void refresh_group_bar() override { ++group_bars; }
};

struct Rig {
    Rig()
        : model(WatchConfig{false, env.data()}, WatchLinks{wpane, snipes, ends, demo}),
          pane(env.data()),
          del(DeletionConfig{},
              DeletionLinks{model, snipes, pane, scout, view, [this](const QString& id) { stopped << id; },
                            [this] { return fire_near; }, [this] { return cooling; }}) {
        model.set_view(&wview);
        model.set_timers(&time);
        model.hooks().cooling = [] { return false; };
        model.hooks().reload_rules = [] {};
        model.hooks().worker = [](std::function<void()> fn) { fn(); };
        model.hooks().sleep = [](double) {};
        del.set_timers(&time);
        wpane.data = env.data();
        wpane.listed = &listed;
        view.position = [this](const QString& id) { return int(model.row_ids().indexOf(id)); };
        pane.responder = [this](const pane::PaneCommand& c) -> std::optional<Json> {
            if (c.verb == pane::Verb::DelWatch && pane.cmd_ok) answer_delete(c.token, c.aids);
            return std::nullopt;
        };
        log_start = int(bid_log().lines().size());
    }

    // The pane works on the removal for a few seconds, then answers as `answer` says; a site
    // that is `stubborn` goes on listing the items whatever the pane clicked.
    void answer_delete(const QString& token, const QStringList& ids) {
        if (answer == Answer::Silent) return;
        time.after(4000, [this, token, ids] {
            QString text = QStringLiteral("no_checkbox");
            if (answer == Answer::Clicked) {
                text = QStringLiteral("clicked:%1").arg(ids.size());
                if (!stubborn)
                    for (const QString& id : ids) listed.removeAll(id);
            }
            pane::write_record(env.file(pane::WEBDEL), token + "\n" + text);
        });
    }

    // A full read of what the site lists now.
    void read_list() {
        model._reload_watchlist();
        time.advance_ms(WATCH_FIRST_POLL_MS);
    }
    void list(int first, int count) {
        for (int n = first; n < first + count; ++n) listed << aid(n);
    }
    QStringList deletes() const {
        QStringList out;
        for (const auto& c : pane.commands)
            if (c.what.startsWith(QLatin1String("delwatch:"))) out << c.what;
        return out;
    }
    // The ids of the i-th delete command.
    QStringList deleted(int i) const { return deletes().value(i).section(':', 2).split(','); }
    int reads() const { return int(wpane.cmds.filter(QStringLiteral("getwatch:")).size()); }
    Snipe& snipe(int n, const char* status, bool fired = false) {
        Json j{{"id", aid(n).toStdString()},
               {"title", "予約した品 " + std::to_string(n) + " とても長いタイトルの続き"},
               {"amount", 5000},
               {"status", status},
               {"end_iso", "2025-08-05T21:00:00+09:00"}};
        if (fired) j["fired_at"] = "2025-08-04T11:59:00+09:00";
        return snipes.add(j);
    }
    bool has_snipe(int n) { return snipes.find(aid(n)) != nullptr; }
    QStringList logs() const {
        QStringList out;
        const QStringList& lines = bid_log().lines();
        for (int i = log_start; i < lines.size(); ++i) out << lines[i].mid(16);
        return out;
    }
    int logged(const QString& part) const {
        int n = 0;
        for (const QString& l : logs()) n += l.contains(part) ? 1 : 0;
        return n;
    }
    // Bulk un-watch of these rows, answering yes to every question.
    void unwatch(const QStringList& ids) {
        view.selection = ids;
        view.answers = {true, true};
        del._bulk_unwatch();
    }

    TempEnv env;
    FakeTime time{START};
    SiteWatchPane wpane;
    FakeWatchSnipes snipes;
    FakeEndReads ends;
    FakeDemo demo;
    RecordingWatchView wview;
    WatchModel model;
    FakePane pane;
    RecordingScout scout;
    RecordingDeletionView view;
    QStringList listed;
    QStringList stopped;
    Answer answer = Answer::Clicked;
    bool stubborn = false;
    bool fire_near = false;
    bool cooling = false;
    Deletion del;
    int log_start = 0;
};

}  // namespace

// --- Bulk un-watch ------------------------------------------------------------------------

TEST(BulkUnwatch, rows_leave_at_once_and_the_pane_answer_decides_what_follows) {
    struct Case {
        Answer answer;
        double wait_s;  // from the command to the answer being read
        const char* status;
        const char* log;
        int reload_ms;
    } cases[] = {
        {Answer::Clicked, 4.5, "✅ 2件をウォッチ解除しました。実際の状態を確認中…",
         "🗑️ 2件をヤフオクのウォッチリストから解除しました", DELETE_RELOAD_MS},
        {Answer::NoCheckbox, 4.5, "⚠ウォッチ解除に失敗しました（2件）。後で自動的にやり直します",
         "⚠ウォッチ解除 失敗（no_checkbox）＝2件はヤフオク側に残っています", DELETE_RELOAD_MS},
        {Answer::Silent, 1.5 + DELETE_POLLS, "⚠ウォッチ解除の応答なし。本物の状態を取り直します…",
         "⚠ウォッチ解除 応答なし＝一覧には戻さず", DELETE_RELOAD_AFTER_SILENCE_MS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Rig r;
        r.answer = c.answer;
        r.list(1, 5);
        r.read_list();
        r.snipe(2, status::RESERVED);
        r.snipe(3, status::WON);
        const QStringList rows_before = r.model.row_ids();
        r.unwatch({aid(3), aid(2)});

        ASSERT_EQ(r.view.asked.size(), 1);
        EXPECT_TRUE(r.view.asked[0].startsWith("まとめてウォッチ解除/選択した2件を、"));
        EXPECT_TRUE(r.view.asked[0].contains("\nそのうち2件はスナイプ予約も消えます。\n"));
        // At once: rows hidden by the tomb, reservations gone except the won one, the scouting
        // log told, the row at the first removed position selected, one command sent.
        EXPECT_EQ(r.model.row_ids(), (QStringList{aid(1), aid(4), aid(5)}));
        EXPECT_TRUE(r.model.tomb().contains(aid(2)) && r.model.tomb().contains(aid(3)));
        EXPECT_TRUE(_load_json(r.env.file(TOMB_FILE), Json::object()).contains(aid(2).toStdString()));
        EXPECT_FALSE(r.has_snipe(2));
        EXPECT_TRUE(r.has_snipe(3));
        ASSERT_EQ(r.scout.removed.size(), 1);
        EXPECT_EQ(r.scout.removed[0].size(), 2u);
        EXPECT_EQ(jint(r.scout.removed[0][0], "price"), 1500);
        const int first = int(std::min(rows_before.indexOf(aid(2)), rows_before.indexOf(aid(3))));
        EXPECT_EQ(r.view.selects, QList<int>{first});
        EXPECT_EQ(
            r.logged(
                "🗑️ 2件を左リストから即除外（ヤフオク側も解除を実行中…）"),
            1);
        ASSERT_EQ(r.deletes().size(), 1);
        EXPECT_EQ(r.deleted(0), (QStringList{aid(3), aid(2)}));
        EXPECT_EQ(r.view.status(), "ウォッチ解除を実行中…（2件）");
        const int reads = r.reads();

        r.time.advance(c.wait_s - 0.01);
        EXPECT_NE(r.view.status(), QString::fromUtf8(c.status));
        r.time.advance(0.02);
        EXPECT_EQ(r.view.status(), QString::fromUtf8(c.status));
        EXPECT_EQ(r.logged(QString::fromUtf8(c.log)), 1);
        EXPECT_TRUE(r.del.token().isEmpty());
        EXPECT_EQ(r.reads(), reads);
        r.time.advance_ms(c.reload_ms);
        EXPECT_EQ(r.reads(), reads + 1);  // the real state is read again
        r.time.advance_ms(WATCH_FIRST_POLL_MS);
        // Whatever the site says now, the deleted rows stay off the list.
        EXPECT_EQ(r.model.row_ids(), (QStringList{aid(1), aid(4), aid(5)}));
        EXPECT_EQ(r.deletes().size(), 1);
    }
}

TEST(BulkUnwatch, refusals_and_a_no_change_nothing) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> set;
        const char* info;  // "" = a question was asked instead
    } cases[] = {
        {"preview", nullptr, "ウォッチ解除/プレビュー中は解除できません（表示確認用モード）。"},
        {"cooling", [](Rig& r) { r.cooling = true; },
         "ウォッチ解除/"
         "ヤフオクのブロックを検知して一時停止中です。\n自動再開後にもう一度お試しください（左下に残り時間）"
         "。"},
        {"no selection", [](Rig& r) { r.view.selection.clear(); },
         "ウォッチ解除/一覧で商品を選んでから実行してください。"},
        {"no pane", [](Rig& r) { r.pane.with_pane = false; },
         "ウォッチ解除/右の埋め込みブラウザが使えない状態です。"},
        {"answered no", [](Rig& r) { r.view.answers = {false}; }, ""},
        {"busy answered no",
         [](Rig& r) {
             r.snipe(2, status::BIDDING, true);
             r.view.answers = {true, false};
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.list(1, 3);
        r.read_list();
        r.view.selection = {aid(2)};
        std::optional<Deletion> preview;
        if (c.set) {
            c.set(r);
            r.del._bulk_unwatch();
        } else {
            preview.emplace(DeletionConfig{true}, DeletionLinks{r.model, r.snipes, r.pane, r.scout, r.view,
                                                                nullptr, nullptr, nullptr});
            preview->_bulk_unwatch();
        }
        if (*c.info) {
            ASSERT_EQ(r.view.infos.size(), 1);
            EXPECT_TRUE(r.view.infos[0].startsWith(QString::fromUtf8(c.info)));
            EXPECT_TRUE(r.view.asked.isEmpty());
        } else {
            EXPECT_FALSE(r.view.asked.isEmpty());
        }
        EXPECT_EQ(r.model.row_ids().size(), 3);
        EXPECT_FALSE(r.model.tomb().contains(aid(2)));
        EXPECT_TRUE(r.deletes().isEmpty());
        EXPECT_TRUE(r.stopped.isEmpty());
    }
}

TEST(BulkUnwatch, a_busy_snipe_is_asked_about_and_stopped_before_its_item_goes) {
    Rig r;
    r.list(1, 3);
    r.read_list();
    r.snipe(2, status::BIDDING, true);
    r.snipe(3, status::RESERVED);
    r.unwatch({aid(2), aid(3)});
    ASSERT_EQ(r.view.asked.size(), 2);
    EXPECT_TRUE(r.view.asked[1].startsWith("入札の最中の予約があります/選んだ品のうち1件は入札の最中です。"));
    EXPECT_EQ(r.stopped, QStringList{aid(2)});
    EXPECT_FALSE(r.has_snipe(2) || r.has_snipe(3));
    EXPECT_EQ(r.model.row_ids(), QStringList{aid(1)});
}

TEST(BulkUnwatch, ids_arriving_while_a_delete_is_in_flight_wait_and_go_out_together) {
    Rig r;
    r.list(1, 6);
    r.read_list();
    r.unwatch({aid(1)});
    r.time.advance(1);
    r.unwatch({aid(2), aid(3)});
    r.unwatch({aid(4)});
    EXPECT_EQ(r.deletes().size(), 1);
    EXPECT_EQ(r.view.status(), "ウォッチ解除を実行中…（あと3件が待ち）");
    EXPECT_EQ(r.model.row_ids(), (QStringList{aid(5), aid(6)}));

    r.time.advance(3.6);  // the first is answered
    EXPECT_EQ(r.view.status(), "✅ 1件をウォッチ解除しました。実際の状態を確認中…");
    EXPECT_EQ(r.deletes().size(), 1);
    r.time.advance_ms(DELETE_NEXT_FLUSH_MS);
    ASSERT_EQ(r.deletes().size(), 2);
    EXPECT_EQ(r.deleted(1), (QStringList{aid(2), aid(3), aid(4)}));
    EXPECT_TRUE(r.del.queued().isEmpty());
    // Queued ids went first; the list is read only after the last answer.
    const int reads = r.reads();
    r.time.advance(8);
    EXPECT_EQ(r.reads(), reads + 1);
    EXPECT_EQ(r.listed, (QStringList{aid(5), aid(6)}));
}

TEST(BulkUnwatch, a_command_that_cannot_be_written_leaves_the_rows_hidden_for_the_retry) {
    Rig r;
    r.list(1, 3);
    r.read_list();
    r.pane.cmd_ok = false;
    r.unwatch({aid(2)});
    EXPECT_TRUE(r.del.token().isEmpty());
    EXPECT_TRUE(r.model.tomb().contains(aid(2)));
    EXPECT_FALSE(r.model.row(aid(2)));
    // Nothing blocks the next delete.
    r.pane.cmd_ok = true;
    r.unwatch({aid(3)});
    EXPECT_EQ(r.deletes().size(), 2);
    EXPECT_EQ(r.deleted(1), QStringList{aid(3)});
}

// --- Retries ------------------------------------------------------------------------------

TEST(UnwatchRetry, a_still_listed_item_is_deleted_again_after_the_grace_then_five_minutes_apart) {
    Rig r;
    r.answer = Answer::NoCheckbox;
    r.list(1, 3);
    r.read_list();
    r.unwatch({aid(2)});
    r.time.advance(60);
    r.read_list();  // within the grace: no retry, still hidden
    EXPECT_EQ(r.deletes().size(), 1);
    EXPECT_FALSE(r.model.row(aid(2)));

    // Reads every minute from the deletion's tenth minute: retries at 10, 15 and 20 minutes.
    QList<int> retried_at;
    for (int minute = 10; minute <= 21; ++minute) {
        r.time.run_until(START + minute * 60);
        const auto before = r.deletes().size();
        r.read_list();
        if (r.deletes().size() > before) retried_at << minute;
        EXPECT_FALSE(r.model.row(aid(2))) << minute;
    }
    EXPECT_EQ(retried_at, (QList<int>{10, 15, 20}));
    EXPECT_EQ(
        r.logged(
            "↻ヤフオク側にまだ残っている1件のウォッチ解除を自動でやり直します（一覧には戻しません・1回目）"),
        1);
    EXPECT_EQ(r.logged("・3回目）"), 1);
    // The lamp turns amber from the third retry in a row.
    ASSERT_EQ(r.pane.warns.size(), 1);
    EXPECT_EQ(r.pane.warns[0],
              "⚠ウォッチ解除が3回続けて効いていません（1件）→ 右ブラウザのウォッチリストで手動解除を");
    EXPECT_EQ(r.del.retry_number(), 3);
}

TEST(UnwatchRetry, is_refused_near_a_firing_and_while_a_delete_is_in_flight_and_resets_on_success) {
    Rig r;
    r.answer = Answer::Silent;
    r.list(1, 3);
    r.read_list();
    r.unwatch({aid(2)});
    r.time.advance(10);
    EXPECT_FALSE(r.del._retry_unwatch({aid(2)}));  // the first delete was sent less than 160 s ago
    r.time.advance(DELETE_IN_FLIGHT_S);
    r.fire_near = true;
    EXPECT_FALSE(r.del._retry_unwatch({aid(2)}));
    EXPECT_EQ(r.del.retry_number(), 0);
    r.fire_near = false;
    EXPECT_TRUE(r.del._retry_unwatch({aid(2)}));
    EXPECT_FALSE(r.del._retry_unwatch({}));
    EXPECT_EQ(r.del.retry_number(), 1);

    r.answer = Answer::Clicked;
    r.time.advance(DELETE_POLLS + 10);
    r.del._enqueue_unwatch({aid(3)});
    r.time.advance(5);
    EXPECT_EQ(r.del.retry_number(), 0);
}

// --- The tomb gives way to the user -------------------------------------------------------

TEST(UnwatchTomb, an_item_the_site_let_go_and_the_user_watched_again_comes_back_and_stays) {
    Rig r;
    r.list(1, 3);
    r.read_list();
    r.unwatch({aid(2)});
    r.time.advance(10);  // answered, read again: the site no longer lists it
    ASSERT_EQ(r.listed, (QStringList{aid(1), aid(3)}));
    EXPECT_EQ(jint(r.model.tomb()._tomb()[aid(2).toStdString()], "miss"), 1);

    // The user watches it again on the site; well past the grace the next read shows it.
    r.listed << aid(2);
    r.time.advance(TOMB_FAIL_SEC + UNWATCH_RETRY_SEC);
    r.read_list();
    EXPECT_TRUE(r.model.row(aid(2)));
    EXPECT_FALSE(r.model.tomb().contains(aid(2)));
    EXPECT_FALSE(_load_json(r.env.file(TOMB_FILE), Json::object()).contains(aid(2).toStdString()));
    EXPECT_EQ(r.deletes().size(), 1);  // not deleted again
    r.time.advance(3600);
    r.read_list();
    EXPECT_TRUE(r.model.row(aid(2)));
    EXPECT_EQ(r.deletes().size(), 1);
}

// The site's own report of an un-watch (the pane's gone-item poll) already says the item is
// absent: watched again before any complete read, it shows and is not deleted again.
TEST(UnwatchTomb, an_item_the_site_reported_gone_and_the_user_watched_again_shows_and_is_not_deleted) {
    Rig r;
    r.list(1, 3);
    r.read_list();
    r.listed.removeAll(aid(2));
    r.model.remove_gone_rows({aid(2)});
    EXPECT_FALSE(r.model.row(aid(2)));
    EXPECT_EQ(jint(r.model.tomb()._tomb()[aid(2).toStdString()], "miss"), 1);

    r.listed << aid(2);  // watched again on the site
    r.time.advance(TOMB_FAIL_SEC + UNWATCH_RETRY_SEC);
    r.read_list();
    EXPECT_TRUE(r.model.row(aid(2)));
    EXPECT_FALSE(r.model.tomb().contains(aid(2)));
    r.time.advance(3600);
    r.read_list();
    EXPECT_TRUE(r.model.row(aid(2)));
    EXPECT_TRUE(r.deletes().isEmpty());

    // Still gone at the next complete read: the entry ends as after a deletion.
    r.listed.removeAll(aid(3));
    r.model.remove_gone_rows({aid(3)});
    r.read_list();
    EXPECT_FALSE(r.model.row(aid(3)));
    EXPECT_FALSE(r.model.tomb().contains(aid(3)));
}

// At start-up the cached list hides only what the tomb still hides: an item the site let go and
// the user watched again comes back from the cache too.
TEST(UnwatchTomb, the_cached_list_at_start_hides_only_what_the_tomb_hides) {
    Rig r;
    Json rows = Json::array();
    for (int n = 1; n <= 3; ++n)
        rows.push_back(Json{{"id", aid(n).toStdString()}, {"title", "item"}, {"price", 1500}});
    ASSERT_TRUE(_save_json(r.env.file(WATCH_CACHE_FILE), Json{{"rows", rows}}));
    const double exp = time_source().wall() + TOMB_HOURS * 3600.0;
    ASSERT_TRUE(_save_json(r.env.file(TOMB_FILE), Json{{aid(1).toStdString(), {{"exp", exp}, {"miss", 0}}},
                                                       {aid(2).toStdString(), {{"exp", exp}, {"miss", 1}}}}));
    r.model._load_cached_rows();
    EXPECT_EQ(r.model.row_ids(), (QStringList{aid(2), aid(3)}));
}

// --- Removing reservations ----------------------------------------------------------------

TEST(DelSnipe, removes_the_selected_reservations_after_asking) {
    struct Case {
        const char* name;
        std::deque<bool> answers;
        QStringList asked_titles;
        QStringList left;  // snipe ids left, of 1 (busy), 2 and 3 (plain)
        const char* status;
    } cases[] = {
        {"plain yes", {true}, {"スナイプ予約を解除"}, {aid(1)}, ""},
        {"plain no", {false}, {"スナイプ予約を解除"}, {aid(1), aid(2), aid(3)}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.snipe(1, status::BIDDING, true);
        r.snipe(2, status::RESERVED);
        r.snipe(3, status::WON, true);  // fired, but settled: not busy
        r.view.selection = {aid(2), aid(3), aid(4)};
        r.view.answers = c.answers;
        r.del._del_snipe();
        QStringList titles;
        for (const QString& a : r.view.asked) titles << a.section('/', 0, 0);
        EXPECT_EQ(titles, c.asked_titles);
        EXPECT_EQ(
            r.view.asked[0],
            "スナイプ予約を解除/選んだ2件の予約を解除しますか？\n（ヤフオクのウォッチリストはそのままです）");
        QStringList left;
        for (const Snipe& s : r.snipes.recs) left << s.id();
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(r.snipes.saves, c.answers.front() ? 1 : 0);
        EXPECT_EQ(r.logged("スナイプ予約を解除しました"), c.answers.front() ? 1 : 0);
        EXPECT_TRUE(r.stopped.isEmpty());
    }

    Rig none;
    none.snipe(1, status::RESERVED);
    none.view.selection = {aid(2)};
    none.del._del_snipe();
    EXPECT_TRUE(none.view.asked.isEmpty());
    EXPECT_EQ(none.view.status(), "選んだ品には予約がありません");
}

TEST(DelSnipe, a_busy_snipe_is_asked_about_first_and_a_no_still_offers_the_others) {
    struct Case {
        std::deque<bool> answers;
        QStringList left;
        QStringList stopped;
    } cases[] = {
        {{false, true}, {aid(1)}, {}},
        {{true, false}, {aid(2)}, {aid(1)}},
        {{true, true}, {}, {aid(1)}},
    };
    for (const Case& c : cases) {
        Rig r;
        r.snipe(1, status::BIDDING, true);
        r.snipe(2, status::RESERVED);
        r.view.selection = {aid(1), aid(2)};
        r.view.answers = c.answers;
        r.del._del_snipe();
        ASSERT_EQ(r.view.asked.size(), 2);
        EXPECT_TRUE(r.view.asked[0].startsWith("入札の最中の予約を解除/1件は入札の最中です。"));
        EXPECT_TRUE(r.view.asked[0].endsWith("\n\n解除しますか？"));
        EXPECT_EQ(r.view.asked[1].section('/', 1),
                  "選んだ1件の予約を解除しますか？\n（ヤフオクのウォッチリストはそのままです）");
        QStringList left;
        for (const Snipe& s : r.snipes.recs) left << s.id();
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(r.stopped, c.stopped);
        if (!c.stopped.isEmpty()) {
            EXPECT_EQ(r.logged("✋予約した品 1 とても長いタイトルの "
                               "入札の最中の予約を解除しました（これ以上入札しません）"),
                      1);
            EXPECT_EQ(r.view.group_bars, c.answers[1] ? 1 : 0);  // the busy one's refresh waits a turn
            r.time.advance(0);
            EXPECT_EQ(r.view.group_bars, c.answers[1] ? 2 : 1);
        }
    }

    // Only busy ones selected and answered yes: no second question, no "nothing selected".
    Rig r;
    r.snipe(1, status::BIDDING, true);
    r.view.selection = {aid(1)};
    r.view.answers = {true};
    r.del._del_snipe();
    EXPECT_EQ(r.view.asked.size(), 1);
    EXPECT_TRUE(r.view.statuses.isEmpty());
    EXPECT_TRUE(r.snipes.recs.empty());
}
