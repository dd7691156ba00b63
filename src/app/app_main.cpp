#include "app/app_main.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include "app/app.h"
#include "app/services.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json.h"
#include "core/json_store.h"
#include "core/workers.h"
#include "pane_host/pane_host.h"
#include "platform/crash_trace.h"
#include "platform/instance_guard.h"
#include "platform/termination.h"
#include "platform/x11_display.h"
#include "site/startup.h"
#include "supervise/guard_main.h"
#include "supervise/relaunch.h"
#include "supervise/supervisor.h"
#include "ui/fonts.h"
#include "ui/grid_sheet.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "web_pane/pane_main.h"

#include <cstdio>

namespace tamarisk {

// The supervisor lives as long as the process (see run_window). Held in a global of external
// linkage, so that it stays reachable to the end rather than looking lost to a leak checker.
Supervisor* g_supervisor = nullptr;

namespace {

// What the window shows, as JSON: its title, the status line, the view buttons and, per row
// of the left list in table order, the id and the reservation cell.
QByteArray window_report(MainWindow& win) {
    Json j = Json::object();
    j["title"] = to_json(win.windowTitle());
    j["status"] = to_json(win.status_label()->text());
    Json views = Json::array();
    for (const QPushButton* b : win.view_buttons()) views.push_back(to_json(b->text()));
    j["views"] = views;
    Json rows = Json::array();
    if (auto* table = win.findChild<GridView*>(QStringLiteral("watch_table"))) {
        GridModel* grid = table->grid();
        for (int r = 0; r < grid->rowCount(); ++r) {
            const QString id = grid->id_at(r);
            rows.push_back(Json{{"id", id.toStdString()}, {"snipe", grid->value(id, "snipe").toStdString()}});
        }
    }
    j["rows"] = rows;
    return dump_compact(j);
}

// Test and demo hooks: TAMARISK_SCREENSHOT=<png> saves the window, TAMARISK_REPORT=<json> writes
// window_report, TAMARISK_QUIT_AFTER_MS=<n> runs the orderly close (without the confirmation)
// after n ms.
void install_run_hooks(App& app) {
    bool ok = false;
    int quit_ms = qEnvironmentVariableIntValue("TAMARISK_QUIT_AFTER_MS", &ok);
    if (!ok || quit_ms <= 0) return;
    QTimer::singleShot(quit_ms, &app, [&app] {
        run_callback([&app] {
            QString shot = qEnvironmentVariable("TAMARISK_SCREENSHOT");
            if (!shot.isEmpty() && app.window()) app.window()->grab().save(shot, "PNG");
            QString report = qEnvironmentVariable("TAMARISK_REPORT");
            if (!report.isEmpty() && app.window()) write_file_atomic(report, window_report(*app.window()));
            app._on_close(false);
        });
    });
}

int run_window(int argc, char** argv, bool preview) {
    Guarded<QApplication> qapp(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tamarisk"));
    // The installed icon (hicolor theme); run from the build tree there is none and Qt's stays.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("tamarisk"));
    if (!icon.isNull()) QApplication::setWindowIcon(icon);
    if (QStyle* fusion = QApplication::setStyle(QStringLiteral("Fusion")))
        QApplication::setPalette(fusion->standardPalette());
    apply_app_font();

    LocalInstanceGuard guard;
    bool held = false;
    if (!preview) {
        switch (guard.try_acquire(data_dir())) {
            case InstanceGuard::Acquire::Exists:
                guard.activate_existing();
                return 0;
            case InstanceGuard::Acquire::Held:
                held = true;
                break;
            case InstanceGuard::Acquire::Failed:
                break;  // a second instance beats none
        }
        CrashTrace::open_crash_log();
    }

    TerminationSignals term;
    if (!term.install()) quiet("main:signals", note(QStringLiteral("termination handlers not installed")));
    ProgramServices parts(preview);
    // The browser pane is this same program started with --web-pane.
    parts.pane_host().set_exe(QCoreApplication::applicationFilePath());
    // The guardian and the hang watch. Never destroyed: a QProcess destroyed while its guardian
    // runs would kill the guardian. The hang watch's thread reads the live count.
    Supervisor::Options sup;
    sup.live_count = parts.engine().store().live_count_reader();
    g_supervisor = new Supervisor(std::move(sup));
    App app(preview, parts.services(*g_supervisor, real_prompts()));
    QObject::connect(&term, &TerminationSignals::requested, &app,
                     [&app](int) { run_callback([&app] { app._on_close(false); }); });
    app.build();
    if (held) guard.listen([&app] { app.activate_window(); });
    install_run_hooks(app);
    return qapp.exec();
}

void print(FILE* to, const QString& text) {
    std::fputs(text.toUtf8().constData(), to);
    std::fflush(to);
}

// The window runs on X11 (the pane is embedded as an X11 window): an unset platform means xcb,
// also on a Wayland desktop, where XWayland provides the display. Other platforms chosen on
// purpose (offscreen in tests) are left to Qt.
bool x11_display_missing() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("xcb")) return false;
    const QString display = qEnvironmentVariable("DISPLAY");
    if (x11_display_opens(display)) return false;
    print(stderr, no_display_text(display) + '\n');
    return true;
}

int dispatch(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // Answered before anything is created: no display, no data folder.
    const CommandLine cl = read_command_line(args);
    switch (cl.ask) {
        case CommandLine::Ask::Help:
            print(stdout, help_text(main_data_dir_uncreated()));
            return 0;
        case CommandLine::Ask::Version:
            print(stdout, version_text());
            return 0;
        case CommandLine::Ask::Refused:
            print(stderr, cl.refusal + '\n');
            return EXIT_BAD_COMMAND_LINE;
        case CommandLine::Ask::Run:
            break;
    }
    const RunMode mode = cl.mode;
    if ((mode == RunMode::Main || mode == RunMode::Preview) && x11_display_missing()) return EXIT_NO_DISPLAY;
    set_run_mode(mode);

    // Start-up work of every mode, before dispatch.
    data_dir();
    synced_clock().load_stored_offset();
    site_startup();  // the request gate's cool-down end, the user's price rules
    install_error_hooks();
    http_global_init();

    switch (mode) {
        case RunMode::WebPane:
            return pane::web_pane_main(argc, argv);
        case RunMode::Guard:
            return guard_main(argc, argv);
        case RunMode::Preview:
            return run_window(argc, argv, true);
        case RunMode::Main:
            break;
    }
    wait_for_relaunch_turn();  // after a hang relaunch the old process goes first
    return run_window(argc, argv, false);
}

}  // namespace

int app_main(int argc, char** argv) {
    apply_private_umask();
    ignore_sigpipe();
    try {
        return dispatch(argc, argv);
    } catch (...) {
        log_error_block(QStringLiteral("uncaught"), error_from_current());
        return EXIT_UNEXPECTED_ERROR;
    }
}

}  // namespace tamarisk
