/*
 * Takes the main process from an empty window to an orderly close. build() creates the window,
 * loads the stores, lets the subsystems attach and then works through the timer table; later work
 * arrives through those timers and through signals. _on_close() sets closed_, which silences
 * start-up timers still waiting, then saves the state and takes the parts down one by one. The
 * order in both methods matters, because later steps use what earlier ones set up or still need
 * alive.
 */
#include "app/app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QScreen>
#include <cerrno>
#include <cmath>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/clock_sync.h"
#include "core/errors.h"
#include "core/heartbeat.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/workers.h"
#include "site/request_gate.h"
#include "ui/clock_help_dialog.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/ui_state.h"

namespace tamarisk {

namespace {
// Unscoped, so the values convert to the plain int `when` of TimerRow; the header needs no
// knowledge of this enum.
enum When { ALWAYS, NOT_IN_PREVIEW, ONLY_IN_PREVIEW };
}  // namespace

// Existing stamps are kept and elements that are not objects are skipped. With three records, one
// of them stamped, the other two get the same now_iso and the result is true; a second run changes
// nothing and returns false.
bool fill_added_at(Json& records, const QString& now_iso) {
    bool changed = false;
    if (!records.is_array()) return false;
    for (Json& r : records) {
        if (!r.is_object() || jhas(r, "added_at")) continue;
        r["added_at"] = to_json(now_iso);
        changed = true;
    }
    return changed;
}

// The start-up timers: delay after construction, what runs, in which modes. Each operation
// reschedules itself afterwards.
const App::TimerRow App::TIMERS[] = {
    {0, "scheduler tick", ALWAYS, [](App& a) { a.s_.snipes._tick(); }},
    {100, "load cached watch rows", NOT_IN_PREVIEW, [](App& a) { a.s_.watch._load_cache(); }},
    {300, "clock synchronisation", ALWAYS, [](App& a) { a.clock_->_sync_clock(); }},
    {400, "demo data", ONLY_IN_PREVIEW, [](App& a) { a.s_.watch._load_preview_data(); }},
    {800, "sweep orphan browser panes", NOT_IN_PREVIEW, [](App& a) { a.s_.pane._sweep_orphans(); }},
    {1500, "report snipes missed while not running", NOT_IN_PREVIEW,
     [](App& a) { a.s_.snipes._check_missed_snipes(); }},
    {1500, "server configuration", ALWAYS, [](App& a) { a.s_.service._config_tick(); }},
    {2500, "delete old result files", ALWAYS, [](App& a) { a.s_.snipes._purge_old_result_files(); }},
    {2500, "first watch-list load", NOT_IN_PREVIEW, [](App& a) { a.s_.watch._first_watch_load(); }},
    {3000, "save snipes after the added_at migration", ALWAYS,
     [](App& a) {
         // Writes only when load_stores stamped a record. What goes out is the store's content at
         // this moment, so changes made in the first three seconds are included.
         if (a.added_at_migrated_) a.save_snipes();
     }},
    {3000, "clock label", ALWAYS, [](App& a) { a.clock_->_clock_label_tick(); }},
    {4000, "poll items gone from the watch list", ALWAYS, [](App& a) { a.s_.pane._poll_gone(); }},
    {4000, "anonymous-data notice", ALWAYS, [](App& a) { a.s_.service._init_demand_default(); }},
    {5000, "keep-awake guard", NOT_IN_PREVIEW, [](App& a) { a.s_.health._keep_awake_tick(); }},
    {6000, "health loop", ALWAYS, [](App& a) { a.s_.health._health_loop(); }},
    {6000, "quick poll of the watch list's first page", ALWAYS, [](App& a) { a.s_.pane._quick_poll(); }},
    {8000, "end times of the visible rows", ALWAYS, [](App& a) { a.s_.watch._refresh_visible_ends(); }},
    {20000, "items that end soon", ALWAYS, [](App& a) { a.s_.watch._refresh_ending_soon(); }},
    {30000, "remote-control tick", ALWAYS, [](App& a) { a.s_.service._remote_tick(); }},
    {60000, "guardian liveness", NOT_IN_PREVIEW, [](App& a) { a.s_.supervise._guard_tick(); }},
    {90000, "feedback nudge", ALWAYS, [](App& a) { a.s_.service._feedback_nudge(); }},
    {120000, "error report", ALWAYS, [](App& a) { a.s_.service._err_report_tick(); }},
    {600000, "automatic watch-list refresh", ALWAYS, [](App& a) { a.s_.watch._auto_refresh(); }},
};
// Taken from the array itself, so a new row needs no second edit.
const int App::TIMER_COUNT = int(sizeof(App::TIMERS) / sizeof(App::TIMERS[0]));

// own_timers_ is declared before timers_ in the class and is therefore built first; timers_ may
// bind to it. When the caller passes its own timers, own_timers_ stays null and the caller's
// object must outlive App.
App::App(bool preview, Services services, Timers* timers, QObject* parent)
    : QObject(parent),
      preview_(preview),
      s_(std::move(services)),
      own_timers_(timers ? nullptr : std::make_unique<QtTimers>(this)),
      timers_(timers ? *timers : *own_timers_),
      log_(bid_log()) {
    // Owned through the Qt parent, yet _on_close deletes it earlier and sets the pointer to null.
    clock_ = new ClockSync(log_, this);
    // The clock skips the auction site as a time source while its request gate cools down.
    clock_->set_cooling([] { return yahoo_cooling(); });
    connect(clock_, &ClockSync::clock_label_changed, this, [this](const QString& text, const QString& color) {
        // win_ is a QPointer: null until build() and again once the window is deleted, so a late
        // signal finds nothing to update.
        if (win_) win_->set_clock_label(text, color);
    });
    connect(&log_, &BidLog::status_changed, this, [this](const QString& text) {
        if (win_) win_->set_status(text);
    });
}

App::~App() = default;

// Call once, after construction. The stores are filled before the subsystems attach, and
// normalising the snipes precedes the first scheduler tick in start_timers.
void App::build() {
    // Identity, icon.
    win_ = new MainWindow();
    // The window only asks to be closed; _on_close decides and may refuse when snipes are live.
    connect(win_, &MainWindow::close_requested, this, [this] { run_callback([this] { _on_close(true); }); });
    QString icon = QCoreApplication::applicationDirPath() + "/mog.ico";
    if (QFile::exists(icon)) win_->setWindowIcon(QIcon(icon));

    // uistate.json and its migrations.
    ui_ = _load_json(data_path("uistate.json"), Json::object());
    // Must come before initial_geometry, which reads the migrated keys.
    migrate_uistate(ui_);

    // Geometry, then maximised except in preview.
    QScreen* screen = QGuiApplication::primaryScreen();
    InitialGeometry g = initial_geometry(ui_, screen ? screen->geometry().height() : 0);
    // A stored geometry sets position and size. Otherwise only the size is set and the window
    // system chooses the place.
    if (g.from_store)
        win_->setGeometry(g.rect);
    else
        win_->resize(g.rect.size());

    // The stores.
    load_stores();

    // Widgets: the clock label is wired here; the table comes with its own subsystem.
    connect(win_->clock_label(), &ClickLabel::left_clicked, this,
            [this] { run_callback([this] { clock_->_measure_clock(true); }); });
    connect(win_->clock_label(), &ClickLabel::right_clicked, this, [this] {
        run_callback([this] {
            _show_clock_help(
                win_, synced_clock().snapshot().offset, [this] { clock_->_measure_clock(true); },
                [this](const QString& m) { log_.log(m); });
        });
    });
    clock_->_update_clock_label();
    if (s_.attach) {
        WindowContext ctx{*win_, *clock_, ui_,
                          [this] {
                              // In preview a request to save the UI state writes nothing.
                              if (!preview_) _save_uistate();
                          }};
        // Done before the window is shown and before any timer row runs, since many rows call into
        // these subsystems.
        s_.attach(ctx);
    }
    if (preview_)
        win_->show();
    else
        win_->showMaximized();

    // Snipe normalisation, the guardian.
    s_.snipes._normalize_snipes();
    if (!preview_) s_.supervise.start_guardian();

    // The heartbeat gap, before the first tick rewrites heartbeat.txt.
    report_heartbeat_gap();

    // Timers, the first tick at once.
    start_timers();

    // The browser pane (its own worker), not in preview.
    if (!preview_) s_.pane.start_pane();

    // The hang watch, the install date.
    if (!preview_) s_.supervise.start_hang_watch();
    s_.service._install_date();
}

// A snipes.json that holds something other than an array counts as an empty list. Stamping happens
// before load_records, so the store receives complete records; the file itself is rewritten later
// by a timer row.
void App::load_stores() {
    Json snipes = _load_json(data_path("snipes.json"), Json::array());
    if (!snipes.is_array()) snipes = Json::array();
    added_at_migrated_ = fill_added_at(snipes, now_synced_iso());
    s_.snipes.load_records(snipes);
    log_.load();
}

void App::report_heartbeat_gap() {
    int err = 0;
    auto bytes = read_file(data_path("heartbeat.txt"), &err);
    if (!bytes) {
        // A missing file is normal, for example on a first start, and passes silently; other read
        // errors are recorded.
        if (err != ENOENT) quiet("init:prev_heartbeat", error_from_errno(err, "heartbeat.txt"));
        return;
    }
    const std::optional<double> hb = parse_heartbeat_text(QString::fromUtf8(*bytes));
    if (!hb) {
        quiet("init:prev_heartbeat", note("heartbeat.txt holds no time"));
        return;
    }
    // Yields a line only when the gap deserves one; otherwise the log stays as it is.
    if (auto line = heartbeat_gap_line(*hb, time_source().wall())) log_.log(*line);
}

// Each row fires once here. Rows for the other mode are dropped, so in preview the "demo data" row
// is scheduled and "load cached watch rows" is not.
void App::start_timers() {
    for (int i = 0; i < TIMER_COUNT; ++i) {
        const TimerRow& row = TIMERS[i];
        if ((row.when == NOT_IN_PREVIEW && preview_) || (row.when == ONLY_IN_PREVIEW && !preview_)) continue;
        auto run = row.run;
        if (row.delay_ms == 0) {
            // A delay of 0 runs inside build() itself, without waiting for the event loop.
            run_callback([this, run] { run(*this); });
            continue;
        }
        timers_.after(row.delay_ms, [this, run] {
            // Tested when the timer fires, not when it is set: after the close clock_ is null and
            // the clock rows would dereference it.
            if (!closed_) run_callback([this, run] { run(*this); });
        });
    }
}

void App::save_snipes() {
    _save_json(data_path("snipes.json"), s_.snipes.records_json());
}

void App::_save_uistate() {
    _save_json(data_path("uistate.json"), ui_);
}

// Adds to `ui` and leaves its other keys alone. The subsystems' hook is optional and may be empty.
void App::save_window_state(Json& ui) {
    if (win_) ui["main_geom"] = to_json(win_->geometry_text());
    if (s_.save_window_state) s_.save_window_state(ui);
}

void App::activate_window() {
    if (!win_) return;
    // Raising alone does not bring back a minimised window, so it is restored first.
    if (win_->isMinimized()) win_->showNormal();
    win_->show();
    win_->raise();
    win_->activateWindow();
}

// Safe to repeat: once closed_ is set, further calls return true and do nothing. A false result
// means that nothing has been changed and the program goes on.
bool App::_on_close(bool confirm) {
    if (closed_) return true;
    // Live snipes: ask first.
    if (confirm) {
        int live = 0;
        try {
            live = s_.snipes.live_snipe_count();
        } catch (...) {
            // A failed count leaves live at 0, and the close goes on without a question.
            quiet("_on_close:count", error_from_current());
        }
        if (live > 0) {
            const bool go = s_.prompts.confirm(
                win_, QStringLiteral("予約が残っています"),
                QStringLiteral(
                    "スナイプ予約が%"
                    "1件残っています。\nアプリを閉じると自動入札は行われません。\n\n本当に閉じますか？")
                    .arg(live));
            if (closed_) return true;  // a termination signal closed the program meanwhile
            if (!go) return false;
        }
    }
    // Set before the first step, so a callback or second close request arriving during the steps
    // finds the program closed.
    closed_ = true;
    // Each step catches its own exceptions. If saving the UI state throws, for instance, the flag
    // is still written and the pane still stopped.
    auto step = [](const char* tag, const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            quiet(QString::fromLatin1(tag), error_from_current());
        }
    };
    // Keep-awake released.
    step("_on_close:awake", [this] { s_.health.release_keep_awake(); });
    // Window state.
    step("_on_close:uistate", [this] {
        // Reads the geometry from the window, so it has to run before the destroy step.
        save_window_state(ui_);
        _save_uistate();
    });
    // The guardian reads this as an orderly close.
    step("_on_close:flag", [this] {
        // Preview starts no guardian, so there is none to tell.
        if (preview_) return;
        QString err;
        if (!write_file_atomic(data_path("clean_exit.flag"), now_synced_iso().toUtf8(), &err))
            quiet("_on_close:flag", note("clean_exit.flag: " + err));
    });
    // The browser pane.
    step("_on_close:pane", [this] {
        if (s_.pane.pane_started()) s_.pane.quit_pane_for_close();
    });
    // Timers. The bid log's pending save goes out first: its last lines would be lost.
    step("_on_close:timers", [this] {
        if (log_.save_pending()) log_._flush_log();
        delete clock_;
        clock_ = nullptr;
    });
    // The window, then the loop.
    step("_on_close:destroy", [this] {
        if (win_) {
            // Must precede close(), which would otherwise come back as a close request.
            // deleteLater is used because this code may be running inside a signal sent by that
            // same window.
            win_->allow_close();
            win_->close();
            win_->deleteLater();
        }
    });
    QCoreApplication::quit();
    return true;
}

}  // namespace tamarisk
