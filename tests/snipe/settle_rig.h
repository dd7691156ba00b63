#pragma once
// The snipe engine with the real groups, paid tracker, settlement and reservation, and
// recorders in place of the window, the pane, the maker's service, timers and item-page reads.
#include <QHash>
#include <QSet>
#include <QStringList>
#include <functional>
#include <utility>
#include <vector>

#include "core/bid_log.h"
#include "core/forward.h"
#include "snipe/groups.h"
#include "snipe/paid_tracker.h"
#include "snipe/reservation.h"
#include "snipe/settlement.h"
#include "snipe/snipe_engine.h"
#include "support/test_env.h"

namespace tamarisk::test {

struct RecPane : PanePort {
    QStringList alerts, warns;
    bool arm = true;
    QStringList cmds;
    void _andon_alert(const QString& m, const QString& = {}) override { alerts << m; }
    void _andon_warn(const QString& m) override { warns << m; }
    bool _firing_arm_alive() override { return arm; }
    bool web_mode() override { return true; }
    bool _web_cmd(const QString& c) override {
        cmds << c;
        return true;
    }
};

struct RecView : SnipeView {
    int bells = 0, tables = 0, counts = 0, snipe_cells = 0;
    QStringList notices;
    void ring_bell() override { ++bells; }
    void _notice(const QString& title, const QString& text) override { notices << title + "\n" + text; }
    void refresh_table() override { ++tables; }
    void _update_tab_counts() override { ++counts; }
    void _refresh_snipe_status() override { ++snipe_cells; }
    void set_status(const QString&) override {}
    void _mog_cheer() override {}
};

struct RecService : ServicePort {
    QStringList results;  // "aid:outcome", only those actually sent
    QStringList demands;  // "aid:price:kind"
    QList<int> funnel;
    void _send_result(QString* dr, const QString& aid, int64_t, int64_t, const QString& outcome) override {
        if (!dr->isEmpty()) return;
        *dr = outcome;
        results << aid + ":" + outcome;
    }
    void _send_demand(const QString& aid, int64_t price, const QString& kind, const Json&) override {
        demands << QStringLiteral("%1:%2:%3").arg(aid).arg(price).arg(kind);
    }
    void _funnel_mark(int stage) override { funnel << stage; }
};

struct RecAccounts : AccountPort {
    QString _current_slot() override { return QStringLiteral("main"); }
    QString _slot_label(const QString& slot = {}) override {
        const QString s = slot.isEmpty() ? _current_slot() : slot;
        return s == QLatin1String("main") ? QStringLiteral("メイン") : s;
    }
};

// Timers that run only when the test says so, in the order they were set.
struct QueueTimers : Timers {
    std::vector<std::pair<int, std::function<void()>>> q;
    void after(int ms, std::function<void()> fn) override { q.emplace_back(ms, std::move(fn)); }
    // Runs the timers due now (those set while running wait for the next call).
    int run() {
        auto due = std::move(q);
        q.clear();
        for (auto& [ms, fn] : due) fn();
        return int(due.size());
    }
};

struct FakeReader : ItemReader {
    QHash<QString, ItemDetail> pages;
    QList<bool> urgent;
    bool hold = false;
    std::vector<std::function<void()>> held;
    void read_detail(const QString& aid, bool u, std::function<void(ItemDetail)> done) override {
        urgent << u;
        ItemDetail d = pages.value(aid);
        if (hold)
            held.push_back([done, d] { done(d); });
        else
            done(d);
    }
    void release() {
        auto h = std::move(held);
        held.clear();
        for (auto& fn : h) fn();
    }
};

struct RecReserveView : ReserveView {
    QHash<QString, WatchRowBrief> rows;
    QStringList boxes, selected;
    QList<ReserveSeed> dialogs;
    int reserved_view = 0, group_bar = 0, guide = 0;
    std::optional<WatchRowBrief> watch_row(const QString& aid) override {
        auto it = rows.constFind(aid);
        if (it == rows.constEnd()) return std::nullopt;
        return *it;
    }
    void info_box(const QString& t, const QString& text) override { boxes << t + "\n" + text; }
    void show_reserved_view() override { ++reserved_view; }
    void refresh_group_bar() override { ++group_bar; }
    void refresh_guide() override { ++guide; }
    void select_row(const QString& aid) override { selected << aid; }
    void open_reserve_dialog(const ReserveSeed& s) override { dialogs << s; }
};

class SettleRig {
public:
    SettleRig()
        : engine(SnipeEngineConfig{false, env.data()}),
          groups(engine.store(), env.data()),
          tracker(env.file("paid_tracker.json")),
          settlement(groups, tracker),
          reserve(engine, groups) {
        reset_ports_for_tests();
        set_service_port(&service);
        set_account_port(&accounts);
        engine.set_pane(&pane);
        engine.set_view(&view);
        engine.set_settlement(&settlement);
        engine.set_timers(&timers);
        engine.set_record_won([this](const Snipe& s) { tracker._record_won(s, &pane); });
        reserve.set_view(&rview);
        reserve.set_reader(&reader);
        reserve.set_timers(&timers);
    }
    ~SettleRig() { reset_ports_for_tests(); }

    // Adds a record from JSON (id defaults to a fresh one).
    Snipe& add(Json j) {
        if (!j.contains("id"))
            j["id"] =
                QStringLiteral("x%1").arg(1000000001 + int(engine.store().records().size())).toStdString();
        auto s = Snipe::from_json(j);
        EXPECT_TRUE(s) << j.dump();
        return engine.store().put(*s);
    }
    Snipe* find(const QString& aid) { return engine.store().find(aid); }

    // The bid log's messages (without the time stamps) since the rig was built.
    QStringList logs() const {
        QStringList out;
        const QStringList& lines = bid_log().lines();
        for (int i = log_start_; i < lines.size(); ++i) out << lines[i].mid(16);
        return out;
    }
    bool logged(const QString& part) const {
        for (const QString& l : logs())
            if (l.contains(part)) return true;
        return false;
    }

    TempEnv env;
    SnipeEngine engine;
    GroupBook groups;
    PaidTracker tracker;
    GroupSettlement settlement;
    Reservation reserve;
    RecPane pane;
    RecView view;
    RecService service;
    RecAccounts accounts;
    QueueTimers timers;
    FakeReader reader;
    RecReserveView rview;

private:
    int log_start_ = int(bid_log().lines().size());
};

}  // namespace tamarisk::test
