#pragma once
// The browser pane and its surroundings as tests replace them. FakePane stands for the pane
// host as the engine, settlement, the tracker and App use it: it records commands and answers
// them through the real result files. The rest stand for the pane host's own contacts: a pane
// process whose life the test decides, a display with windows, the main window's lamp and
// status, the snipes and the watch rows.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/json.h"
#include "pane_host/host_seams.h"
#include "pane_host/pane_commander.h"
#include "pane_host/pane_proc.h"
#include "watch/watch_list.h"
#include "web_pane/protocol/pane_command.h"

namespace tamarisk::test {

class FakePane : public PaneCommander, public PaneControl {
public:
    // Results are written into `data` (the data folder of the engine under test).
    explicit FakePane(QString data) : data_(std::move(data)) {}

    // PaneCommander
    bool web_mode() override { return with_pane; }
    bool _web_cmd(const QString& cmd) override;
    bool _result_still_due(const QString& cmd, int retries, double since_s) override;
    bool _firing_arm_alive() override { return with_pane && arm_alive; }
    void _prewarm_check(const QString& aid) override;
    void _revive_web_pane() override { ++revives; }
    void _restart_web_pane() override { ++restarts; }
    void _alert_fire_no_arm(const SnipeBrief& s) override { no_arm << s.aid; }
    void _andon_alert(const QString& msg, const QString& = {}) override { alerts << msg; }
    void _andon_warn(const QString& msg) override { warns << msg; }
    bool _andon_clear(const QString& cause) override {
        cleared << cause;
        return false;
    }
    void _andon_dom_ok() override { ++dom_ok; }
    void _andon_dom_fail(const QString& what) override { dom_fail << what; }

    // PaneControl
    void _sweep_orphans() override { calls << QStringLiteral("sweep"); }
    void start_pane() override { calls << QStringLiteral("start"); }
    void _poll_gone() override {}
    void _quick_poll() override {}
    bool pane_started() override { return started; }
    void quit_pane_for_close() override {
        calls << QStringLiteral("quit");
        if (on_quit) on_quit();
    }

    // Writes a result as the pane does: webbid_<token>.txt and webbid.txt.
    void answer(const QString& token, const Json& result);
    void answer_raw(const QString& token, const QString& text);

    struct Timed {
        QString what;
        double at;  // time_source().wall() when it happened
    };
    QList<Timed> commands;
    QList<Timed> prewarms;
    QList<pane::PaneCommand> parsed;
    // Called for each command; a result it gives is written at once.
    std::function<std::optional<Json>(const pane::PaneCommand&)> responder;
    // The host's rule for waiting past the plain window (default: the plain window only).
    std::function<bool(const QString& cmd, int retries, double since_s)> still_due;
    bool with_pane = true;
    bool cmd_ok = true;  // the command file could be written
    bool arm_alive = true;
    bool started = true;
    std::function<void()> on_quit;
    int revives = 0, restarts = 0, dom_ok = 0;
    QStringList no_arm, alerts, warns, cleared, dom_fail, calls;

private:
    QString data_;
};

struct FakeProc : PaneProc {
    qint64 pid_;
    bool running_ = true;
    int code_ = 0;
    int terms = 0, kills = 0;
    // Called while the host waits for the end (the close): may end the process.
    std::function<void(FakeProc&)> on_wait;
    explicit FakeProc(qint64 pid) : pid_(pid) {}
    qint64 pid() const override { return pid_; }
    bool running() const override { return running_; }
    int exit_code() const override { return code_; }
    void terminate() override { ++terms; }
    void kill() override {
        ++kills;
        end(9);
    }
    void stop(int) override { ++terms; }
    bool wait_finished(int) override {
        if (on_wait) on_wait(*this);
        return !running_;
    }
    void end(int code) {
        running_ = false;
        code_ = code;
    }
};

struct FakeProcs : PaneProcFactory {
    QList<std::shared_ptr<FakeProc>> started;
    QList<PaneLaunch> launches;
    bool fail = false;
    qint64 next_pid = 40000;
    std::shared_ptr<PaneProc> start(const PaneLaunch& l, QString* err) override;
    FakeProc& last() { return *started.last(); }
};

// A display where the window of a process can appear, be adopted, vanish or freeze.
struct FakeWindows : PaneWindowHost {
    bool embedding = true;
    std::map<qint64, quint64> windows;  // pid → window id, found by title
    QList<quint64> existing;            // windows that still exist
    QList<quint64> frozen;
    QList<quint64> adopted_ids;
    int releases = 0, moves = 0;
    bool available() const override { return embedding; }
    std::optional<quint64> find(qint64 pid) override;
    bool alive(quint64 w) override { return existing.contains(w); }
    bool hung(quint64 w) override { return frozen.contains(w); }
    bool adopt(quint64 w) override {
        adopted_ids << w;
        return existing.contains(w);
    }
    void release() override { ++releases; }
    void moved() override { ++moves; }
    void show(qint64 pid, quint64 w) {
        windows[pid] = w;
        existing << w;
    }
};

// The main window as the pane host shows things in it.
struct RecordingPaneView : PaneView {
    QStringList titles, statuses, sayings;
    QList<QPair<QString, QString>> notices;
    int bells = 0, reclaims = 0;
    bool is_minimised = false;
    QString lamp_text, lamp_color;
    void show_lamp(const QString& t, const QString& c) override {
        lamp_text = t;
        lamp_color = c;
    }
    void set_alert_title(const QString& m) override { titles << m; }
    void bell() override { ++bells; }
    void mascot_say(const QString& t) override { sayings << t; }
    bool minimised() override { return is_minimised; }
    void reclaim_focus() override { ++reclaims; }
    void set_status(const QString& t) override { statuses << t; }
    void _notice(const QString& title, const QString& text) override { notices << qMakePair(title, text); }
};

struct RecordingBrowser : BrowserOpener {
    QList<QStringList> opened;
    void open_in_chrome(const QStringList& urls) override { opened << urls; }
};

struct FakeSnipes : PaneSnipes {
    QList<SnipeBrief> briefs;
    bool campaign = false;
    QStringList rehearsed;
    QList<SnipeBrief> snipe_briefs() override { return briefs; }
    bool any_campaign_active() override { return campaign; }
    void mark_rehearsed(const QString& aid) override;
};

// Watch rows that record what the pane's reports and the engine did to them.
struct FakeWatch : WatchList {
    QStringList rows;
    QStringList removed;
    QList<Json> updates;
    QStringList urls;
    QStringList calls;  // the start-up operations, by name
    int changed_reply = 0;
    int end_reads = 0;
    void _load_cache() override { calls << QStringLiteral("load cache"); }
    void _first_watch_load() override { calls << QStringLiteral("first load"); }
    void _refresh_visible_ends() override { calls << QStringLiteral("visible ends"); }
    void _refresh_ending_soon() override { calls << QStringLiteral("ending soon"); }
    void _auto_refresh() override { calls << QStringLiteral("auto refresh"); }
    void _load_preview_data() override { calls << QStringLiteral("preview data"); }
    const Json* find_row(const QString&) override { return nullptr; }
    int apply_quick_updates(const Json& u) override {
        updates << u;
        return changed_reply;
    }
    void quick_rows_changed(bool) override {}
    QStringList watch_row_ids() override { return rows; }
    void remove_gone_rows(const QStringList& ids) override { removed << ids; }
    void pane_url_changed(const QString& url) override { urls << url; }
    void _reload_after_login() override { calls << QStringLiteral("reload after login"); }
    void _reload_watchlist_later(int) override { calls << QStringLiteral("reload later"); }
    bool row_still_selected(const QString&) override { return true; }
    bool row_end_unknown(const QString&) override { return false; }
    void _refresh_end_urgent(const QString&) override { ++end_reads; }
};

}  // namespace tamarisk::test
