#include "app/app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <cerrno>
#include <cmath>

#include "app/pane_wiring.h"
#include "app/snipe_wiring.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/clock_sync.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/workers.h"
#include "ui/clock_help_dialog.h"
#include "ui/main_window.h"
#include "ui/notice_window.h"
#include "ui/ui_state.h"

namespace tamarisk {

namespace {
constexpr double HEARTBEAT_GAP_S = 300.0;

enum When { ALWAYS, NOT_IN_PREVIEW, ONLY_IN_PREVIEW };
}  // namespace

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

std::optional<QString> heartbeat_gap_line(double heartbeat_e, double now_e) {
    double gap = now_e - heartbeat_e;
    if (!std::isfinite(gap) || gap <= HEARTBEAT_GAP_S) return std::nullopt;
    return QStringLiteral("⚠前回は %1 を最後に心拍が止まっていました（約%2分の空白）")
        .arg(fmt_jst(heartbeat_e, QStringLiteral("MM/dd HH:mm:ss")))
        .arg(qint64(gap / 60.0));
}

// The start-up timers: delay after construction, what runs, in which modes. Each operation
// reschedules itself afterwards. The subsystems behind core/forward.h do nothing until their
// implementation is installed.
const App::TimerRow App::TIMERS[] = {
    {0, "scheduler tick", ALWAYS, [](App&) { ports().snipes->_tick(); }},
    {100, "load cached watch rows", NOT_IN_PREVIEW, [](App&) { ports().watch->_load_cache(); }},
    {250, "restore the divider position", ALWAYS, [](App&) { ports().view->_restore_sash(); }},
    {300, "clock synchronisation", ALWAYS, [](App& a) { a.clock_->_sync_clock(); }},
    {400, "demo data", ONLY_IN_PREVIEW, [](App&) { ports().watch->_load_preview_data(); }},
    {800, "sweep orphan browser panes", NOT_IN_PREVIEW, [](App&) { ports().pane->_sweep_orphans(); }},
    {1500, "report snipes missed while not running", NOT_IN_PREVIEW,
     [](App&) { ports().snipes->_check_missed_snipes(); }},
    {1500, "server configuration", ALWAYS, [](App&) { ports().service->_config_tick(); }},
    {2500, "delete old result files", ALWAYS, [](App&) { ports().snipes->_purge_old_result_files(); }},
    {2500, "first watch-list load", NOT_IN_PREVIEW, [](App&) { ports().watch->_first_watch_load(); }},
    {3000, "save snipes after the added_at migration", ALWAYS,
     [](App& a) {
         if (a.added_at_migrated_) a.save_snipes();
     }},
    {3000, "clock label", ALWAYS, [](App& a) { a.clock_->_clock_label_tick(); }},
    {4000, "poll items gone from the watch list", ALWAYS, [](App&) { ports().pane->_poll_gone(); }},
    {4000, "anonymous-data notice", ALWAYS, [](App&) { ports().service->_init_demand_default(); }},
    {5000, "keep-awake guard", NOT_IN_PREVIEW, [](App&) { ports().supervise->_keep_awake_tick(); }},
    {6000, "health loop", ALWAYS, [](App&) { ports().supervise->_health_loop(); }},
    {6000, "quick poll of the watch list's first page", ALWAYS, [](App&) { ports().pane->_quick_poll(); }},
    {8000, "end times of the visible rows", ALWAYS, [](App&) { ports().watch->_refresh_visible_ends(); }},
    {20000, "items that end soon", ALWAYS, [](App&) { ports().watch->_refresh_ending_soon(); }},
    {30000, "remote-control tick", ALWAYS, [](App&) { ports().service->_remote_tick(); }},
    {60000, "guardian liveness", NOT_IN_PREVIEW, [](App&) { ports().supervise->_guard_tick(); }},
    {90000, "feedback nudge", ALWAYS, [](App&) { ports().service->_feedback_nudge(); }},
    {120000, "error report", ALWAYS, [](App&) { ports().service->_err_report_tick(); }},
    {600000, "automatic watch-list refresh", ALWAYS, [](App&) { ports().watch->_auto_refresh(); }},
};
const int App::TIMER_COUNT = int(sizeof(App::TIMERS) / sizeof(App::TIMERS[0]));

App::App(bool preview, QObject* parent) : QObject(parent), preview_(preview), log_(bid_log()) {
    clock_ = new ClockSync(log_, this);
    set_view_port(this);
    snipes_ = std::make_unique<SnipeWiring>(preview);
    pane_ = std::make_unique<PaneWiring>(preview);
}

App::~App() {
    if (ports().view == this) set_view_port(nullptr);
}

void App::build() {
    // 1. Identity, icon.
    win_ = new MainWindow();
    connect(win_, &MainWindow::close_requested, this, [this] { run_callback([this] { _on_close(true); }); });
    QString icon = QCoreApplication::applicationDirPath() + "/mog.ico";
    if (QFile::exists(icon)) win_->setWindowIcon(QIcon(icon));

    // 2. uistate.json and its migrations.
    ui_ = _load_json(data_path("uistate.json"), Json::object());
    migrate_uistate(ui_);

    // 3. Geometry, then maximised except in preview.
    QScreen* screen = QGuiApplication::primaryScreen();
    InitialGeometry g = initial_geometry(ui_, screen ? screen->geometry().height() : 0);
    if (g.from_store)
        win_->setGeometry(g.rect);
    else
        win_->resize(g.rect.size());

    // 4. The stores.
    load_stores();

    // 5. Widgets: the clock label is wired here; the table comes with its own subsystem.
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
    pane_->attach(win_);
    snipes_->attach(win_, clock_);
    if (preview_)
        win_->show();
    else
        win_->showMaximized();

    // 6. Snipe normalisation, the guardian.
    ports().snipes->_normalize_snipes();
    if (!preview_) ports().supervise->start_guardian();

    // 7. The heartbeat gap, before the first tick rewrites heartbeat.txt.
    report_heartbeat_gap();

    // 8. Timers, the first tick at once.
    start_timers();

    // 9. The browser pane (its own worker), not in preview.
    if (!preview_) ports().pane->start_pane();

    // 10. The hang watch, the install date.
    if (!preview_) ports().supervise->start_hang_watch();
    ports().service->_install_date();
}

void App::load_stores() {
    presets_ = _load_json(data_path("presets.json"), Json::array());
    Json snipes = _load_json(data_path("snipes.json"), Json::array());
    if (!snipes.is_array()) snipes = Json::array();
    added_at_migrated_ = fill_added_at(snipes, now_synced_iso());
    ports().snipes->load_records(snipes);
    auto map_or_empty = [](const QString& name) {
        Json v = _load_json(data_path(name), Json::object());
        return v.is_object() ? v : Json::object();
    };
    memos_ = map_or_empty(QStringLiteral("memos.json"));
    groups_ = map_or_empty(QStringLiteral("groups.json"));
    item_groups_ = map_or_empty(QStringLiteral("item_groups.json"));
    log_.load();
}

void App::report_heartbeat_gap() {
    int err = 0;
    auto bytes = read_file(data_path("heartbeat.txt"), &err);
    if (!bytes) {
        if (err != ENOENT) quiet("init:prev_heartbeat", error_from_errno(err, "heartbeat.txt"));
        return;
    }
    bool ok = false;
    double hb = QString::fromUtf8(*bytes).trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(hb)) {
        quiet("init:prev_heartbeat", note("heartbeat.txt is not a number"));
        return;
    }
    if (auto line = heartbeat_gap_line(hb, time_source().wall())) log_.log(*line);
}

void App::start_timers() {
    for (int i = 0; i < TIMER_COUNT; ++i) {
        const TimerRow& row = TIMERS[i];
        if ((row.when == NOT_IN_PREVIEW && preview_) || (row.when == ONLY_IN_PREVIEW && !preview_)) continue;
        auto run = row.run;
        if (row.delay_ms == 0) {
            run_callback([this, run] { run(*this); });
            continue;
        }
        auto* t = new QTimer(this);
        t->setSingleShot(true);
        connect(t, &QTimer::timeout, this, [this, run] { run_callback([this, run] { run(*this); }); });
        t->start(row.delay_ms);
        timers_ << t;
    }
}

void App::save_snipes() {
    if (auto j = ports().snipes->records_json()) _save_json(data_path("snipes.json"), *j);
}

void App::_save_uistate() {
    _save_json(data_path("uistate.json"), ui_);
}

void App::set_status(const QString& text) {
    if (win_) win_->set_status(text);
}

void App::_notice(const QString& title, const QString& text) {
    show_notice(win_, title, text);
}

void App::set_clock_label(const QString& text, const QString& color) {
    if (win_) win_->set_clock_label(text, color);
}

void App::save_window_state(Json& ui) {
    if (win_) ui["main_geom"] = to_json(win_->geometry_text());
}

void App::activate_window() {
    if (!win_) return;
    if (win_->isMinimized()) win_->showNormal();
    win_->show();
    win_->raise();
    win_->activateWindow();
}

bool App::_on_close(bool confirm) {
    if (closed_) return true;
    // 1. Live snipes: ask first.
    if (confirm) {
        int live = 0;
        try {
            live = ports().snipes->live_snipe_count();
        } catch (...) {
            quiet("_on_close:count", error_from_current());
        }
        if (live > 0) {
            bool go = false;
            if (confirm_) {
                go = confirm_(live);
            } else {
                QMessageBox box(
                    QMessageBox::Question, QStringLiteral("予約が残っています"),
                    QStringLiteral(
                        "スナイプ予約が%"
                        "1件残っています。\nアプリを閉じると自動入札は行われません。\n\n本当に閉じますか？")
                        .arg(live),
                    QMessageBox::Yes | QMessageBox::No, win_);
                box.setTextFormat(Qt::PlainText);
                go = box.exec() == QMessageBox::Yes;
            }
            if (closed_) return true;  // a termination signal closed the program meanwhile
            if (!go) return false;
        }
    }
    closed_ = true;
    auto step = [](const char* tag, const std::function<void()>& fn) {
        try {
            fn();
        } catch (...) {
            quiet(QString::fromLatin1(tag), error_from_current());
        }
    };
    // 2. Keep-awake released.
    step("_on_close:awake", [] { ports().supervise->release_keep_awake(); });
    // 3. Window state.
    step("_on_close:uistate", [this] {
        ports().view->save_window_state(ui_);
        _save_uistate();
    });
    // 4. The guardian reads this as an orderly close.
    step("_on_close:flag", [this] {
        if (preview_) return;
        QString err;
        if (!write_file_atomic(data_path("clean_exit.flag"), now_synced_iso().toUtf8(), &err))
            quiet("_on_close:flag", note("clean_exit.flag: " + err));
    });
    // 5. The browser pane.
    step("_on_close:pane", [] {
        if (ports().pane->pane_started()) ports().pane->quit_pane_for_close();
    });
    // 6. Timers. The bid log's pending save goes out first: its last lines would be lost.
    step("_on_close:timers", [this] {
        if (log_.save_pending()) log_._flush_log();
        for (QTimer* t : timers_) t->stop();
        delete clock_;
        clock_ = nullptr;
    });
    // 7. The window, then the loop.
    step("_on_close:destroy", [this] {
        if (win_) {
            win_->allow_close();
            win_->close();
            win_->deleteLater();
        }
    });
    QCoreApplication::quit();
    return true;
}

}  // namespace tamarisk
