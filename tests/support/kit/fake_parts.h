/*
 * Overrides here mostly store their arguments as text or raise a counter for the test to check
 * afterwards, while queries return what the test put in the fields beforehand. Two types also
 * decide when an answer arrives: FakeSite puts it on the fake timers, so these have to run before
 * the callback fires, and FakeReader calls back inside the call or keeps the callback until
 * release(). Overrides with an empty body leave no trace, so a test cannot tell whether they were
 * called.
 */
#pragma once
// The rest of the program as the snipe engine, settlement, reservation and App see it, each
// replaced by a recorder: the window, the maker's service, the accounts, the scouting logs,
// reads of the auction site, supervision and the health watch.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "accounts/accounts.h"
#include "service/maker_service.h"
#include "site/scout_logs.h"
#include "snipe/engine_seams.h"
#include "snipe/reservation.h"
#include "supervise/supervisor.h"
#include "support/kit/fake_time.h"

namespace tamarisk::test {

// The main window as the engine sees it: counts what was refreshed.
class RecordingSnipeView : public SnipeView {
public:
    bool minimised() override { return is_minimised; }
    void ring_bell() override { ++bells; }
    void set_status(const QString& t) override { statuses << t; }
    void refresh_table() override { ++tables; }
    void _notice(const QString& title, const QString& text) override { notices << title + "\n" + text; }
    void _mog_cheer() override { ++cheers; }
    void _update_tab_counts() override { ++tab_counts; }
    void _refresh_snipe_status() override { ++snipe_columns; }
    void _refresh_time_cells() override { ++time_cells; }
    void _update_war_panel() override {}
    void _autosave_sash() override {}
    void refresh_snipe_cell(const QString&) override {}
    void update_watch_row(const QString& aid, const QString& end, int64_t bids) override {
        // The id and end are filled in together and the count after them: a1, 22:00 and 3 bids
        // give "a1 22:00 3". An empty end leaves two spaces in a row.
        rows << QStringLiteral("%1 %2 %3").arg(aid, end).arg(bids);
    }
    QString row_seller(const QString&) override { return seller; }

    bool is_minimised = false;
    int bells = 0, tables = 0, cheers = 0, tab_counts = 0, snipe_columns = 0, time_cells = 0;
    QStringList statuses, notices, rows;
    QString seller;
};

// The main window as the reservation sees it.
struct RecordingReserveView : ReserveView {
    QHash<QString, WatchRowBrief> rows;
    QStringList boxes, selected;
    QList<ReserveSeed> dialogs;
    int reserved_view = 0, group_bar = 0, guide = 0;
    // Hands out a copy, so changes the caller makes to it do not reach rows. An id that is not in
    // rows gives nullopt.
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

class FakeService : public MakerService {
public:
    void _send_result(QString* demand_result, const QString& aid, int64_t, int64_t,
                      const QString& outcome) override {
        // The caller's string doubles as the mark that a result was sent, so it must outlive the
        // call and start empty. With it empty, outcome "won" for a1 stores "won" there and records
        // "a1:won"; a later "lost" with the same string returns here and records nothing. An empty
        // outcome would leave the mark unset, and the next call would record again.
        if (!demand_result->isEmpty()) return;
        *demand_result = outcome;
        results << aid + ":" + outcome;
    }
    void _send_demand(const QString& aid, int64_t price, const QString& kind, const Json&) override {
        // Repeats are kept here, unlike in results: two equal calls give two equal entries.
        demands << QStringLiteral("%1:%2:%3").arg(aid).arg(price).arg(kind);
    }
    void _funnel_mark(int stage) override { funnel << stage; }
    void _config_tick() override { calls << QStringLiteral("config"); }
    void _init_demand_default() override {}
    void _feedback_nudge() override {}
    void _err_report_tick() override {}
    void _remote_tick() override {}
    void _install_date() override { calls << QStringLiteral("install date"); }
    QStringList bid_words() override { return words; }

    QStringList results;  // "aid:outcome", only those actually sent
    QStringList demands;  // "aid:price:kind"
    QList<int> funnel;
    QStringList calls, words;
};

class FakeAccounts : public Accounts {
public:
    QString _current_slot() override { return current; }
    QString _slot_label(const QString& slot = {}) override {
        // An empty slot means the current one. A slot without an entry in labels is returned
        // unchanged, so "main" gives its label and "sub" gives "sub" until the test adds one.
        const QString s = slot.isEmpty() ? current : slot;
        return labels.value(s, s);
    }
    QString current = QStringLiteral("main");
    QHash<QString, QString> labels{{QStringLiteral("main"), QStringLiteral("メイン")}};
};

struct FakeScoutLogs : ScoutLogs {
    QStringList sniped;  // "aid:amount:lead"
    void _log_removed_for_scout(const Json&) override {}
    void _log_added_for_scout(const Json&) override {}
    void _instant_learn_added(const Json&) override {}
    void _log_sniped_for_scout(const QString& aid, const QString&, int64_t amount, int64_t,
                               int lead) override {
        // Only three of the five arguments are kept: a1 with amount 1200 and lead 5 gives
        // "a1:1200:5".
        sniped << QStringLiteral("%1:%2:%3").arg(aid).arg(amount).arg(lead);
    }
};

// Reads of the auction site answered on the fake timers, like a worker handing back its result.
class FakeSite : public SiteAccess {
public:
    // Both are held by reference and must outlive this object. The clock should be the one the
    // timers run on, or the times in reads will not match the delivery of the answers; a FakeTime
    // can be passed for both.
    explicit FakeSite(FakeTimers& timers, FakeClock& clock) : timers_(timers), clock_(clock) {}
    void read_endbids(const QString& aid, bool urgent, std::function<void(EndBids)> done) override;
    // The minutes do not run down with the clock: a cooldown lasts until the test sets
    // cool_minutes back to 0. read_endbids does not look at it, so a read made while cooling is
    // still recorded and answered.
    bool cooling() override { return cool_minutes > 0; }
    int cool_minutes_left() override { return cool_minutes; }
    void start_cooldown() override {
        // A second start sets 30 again rather than adding to what is left, while the counter goes
        // up each time.
        cool_minutes = 30;
        ++cooldowns_started;
    }

    struct Read {
        QString aid;
        bool urgent;
        // Wall time of the request, not of the answer's delivery.
        double at;
    };
    QList<Read> reads;
    // What a read finds; the default finds nothing.
    std::function<EndBids(const QString& aid)> answer;
    int cool_minutes = 0;
    int cooldowns_started = 0;

private:
    FakeTimers& timers_;
    FakeClock& clock_;
};

// Item-page reads for the reservation: answered at once, or held until release().
struct FakeReader : ItemReader {
    QHash<QString, ItemDetail> pages;
    QList<bool> urgent;
    bool hold = false;
    std::vector<std::function<void()>> held;
    void read_detail(const QString& aid, bool u, std::function<void(ItemDetail)> done) override {
        urgent << u;
        // The page is looked up at the time of the call, so a change to pages while the read is
        // held does not alter its answer. An unknown id gives a default ItemDetail.
        ItemDetail d = pages.value(aid);
        if (hold)
            held.push_back([done, d] { done(d); });
        else
            done(d);
    }
    void release() {
        // The list is moved out before the loop because a callback may call read_detail again.
        // With hold still true, that read goes into the fresh held list and waits for the next
        // release() instead of growing the vector being walked.
        auto h = std::move(held);
        held.clear();
        for (auto& fn : h) fn();
    }
};

struct FakeSupervision : Supervision {
    QStringList calls;
    void start_guardian() override { calls << QStringLiteral("guardian"); }
    void _guard_tick() override { calls << QStringLiteral("guard tick"); }
    void start_hang_watch() override { calls << QStringLiteral("hang watch"); }
};

struct FakeHealth : HealthWatch {
    QStringList calls;
    std::function<void()> on_release;
    void _keep_awake_tick() override { calls << QStringLiteral("keep awake"); }
    void release_keep_awake() override {
        calls << QStringLiteral("release keep-awake");
        // The hook runs after the call is recorded, so it already finds the release in calls.
        if (on_release) on_release();
    }
    void _health_loop() override { calls << QStringLiteral("health"); }
};

}  // namespace tamarisk::test
