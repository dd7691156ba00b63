#include "web_pane/pane_main.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <thread>

#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/text.h"
#include "web_pane/command_loop.h"
#include "web_pane/diag_watch.h"
#include "web_pane/pane_core.h"
#include "web_pane/protocol/pane_diag.h"
#include "web_pane/protocol/pane_env.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {
namespace {

const char HELP_TITLE[] = "タマリスク";
// Shown when the browser engine cannot start at all; a relaunch would not help.
const char* const HELP_LINES[] = {
    "右側のブラウザを起動できませんでした。",
    "",
    "ブラウザの部品（Qt "
    "WebEngine）が入っていないか、一部が欠けていて、起動が止められています。次の手順で直ります。",
    "",
    "1. タマリスクを閉じる",
    "2. 端末を開いて sudo apt install libqt6webenginecore6-bin libqt6webenginewidgets6 を実行",
    "3. パスワードを聞かれたら入力して、終わるまで待つ",
    "4. もう一度 タマリスク を起動",
    "",
    "（自分でビルドした場合は、QtWebEngineProcess がインストールした場所にあるか確かめてください）",
};

int g_sig_pipe[2] = {-1, -1};

void on_sigterm(int) {
    char b = 1;
    if (g_sig_pipe[1] >= 0) (void)!::write(g_sig_pipe[1], &b, 1);
}

// The engine's helper process; without it no page can ever load.
QString engine_process_path() {
    QString p = qEnvironmentVariable("QTWEBENGINEPROCESS_PATH");
    if (!p.isEmpty()) return p;
    return QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
}

bool has_gpu() {
    return !QDir("/dev/dri").entryList({"renderD*"}, QDir::System).isEmpty();
}

void prepare_engine_environment() {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QString flags = qEnvironmentVariable(ENV_ENGINE_FLAGS);
    if (!has_gpu() && !flags.contains("--disable-gpu"))
        flags = (flags.trimmed() + " --disable-gpu").trimmed();
    qputenv(ENV_ENGINE_FLAGS, with_disk_cache_flag(flags).toUtf8());
}

// The help is shown at most once in 21600 s.
void _netfx_help(const QString& data) {
    const QString marker = data + "/" + HELP_SHOWN;
    QFileInfo fi(marker);
    if (fi.exists() && fi.lastModified().toSecsSinceEpoch() > qint64(wall_now()) - 21600) return;
    write_record(marker, QString::number(wall_now(), 'f', 3));
    QStringList lines;
    for (const char* l : HELP_LINES) lines << QString::fromUtf8(l);
    lines << QString() << QStringLiteral("詳しい手順は %1/help/ をご覧ください。").arg(endpoints().web_base);
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(HELP_TITLE), lines.join('\n'));
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
}

// The profile lock tells the host that this profile is in use (the engine keeps none of its own).
int take_profile_lock(const QString& dir) {
    QByteArray p = QFile::encodeName(dir + "/tamarisk.lock");
    int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A pane that is still closing holds it for a moment; wait a little, then go on regardless.
    for (int i = 0; i < 50 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fd;
}

QString user_agent_without_engine_token(const QString& ua) {
    static const QRegularExpression token(QStringLiteral("\\s*QtWebEngine/[0-9.]+"));
    return QString(ua).remove(token).simplified();
}

}  // namespace

int web_pane_main(int argc, char** argv) {
    apply_private_umask();
    set_run_mode(RunMode::WebPane);
    const QString data = data_dir();
    set_quiet_kind_prefix("web_pane:");
    set_error_time_from_computer_clock(true);
    synced_clock().follow_stored_offset();
    ::signal(SIGPIPE, SIG_IGN);

    PaneCore core(data);
    const double t_main = wall_now();
    {
        Json extra = Json::object();
        extra["pid_parent"] = int64_t(::getppid());
        _diag_note(core, EV_MAIN_START, t_main, extra);
    }

    prepare_engine_environment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    if (!QFileInfo(engine_process_path()).isExecutable()) {
        Json extra = Json::object();
        extra["err"] =
            ("EngineMissing: " + cut_chars(engine_process_path() + " not found", 120)).toStdString();
        _diag_note(core, EV_LOOP_FAIL, t_main, extra);
        _netfx_help(data);
        return EXIT_NO_ENGINE;
    }

    // SIGTERM (the host's terminate, or its death) closes the windows as a quit does, so the
    // engine writes its cookies and the login survives.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_sig_pipe) == 0) {
        auto* sn = new QSocketNotifier(g_sig_pipe[0], QSocketNotifier::Read, &app);
        QObject::connect(sn, &QSocketNotifier::activated, &app, [&core] {
            char b;
            (void)!::read(g_sig_pipe[0], &b, 1);
            core.quitting = true;
            if (core.shutdown) core.shutdown();
        });
        struct sigaction sa {};
        sa.sa_handler = on_sigterm;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
    }

    const QString profile_dir = profile_dir_from_env();
    ensure_private_dir(profile_dir);
    int lock_fd = take_profile_lock(profile_dir);
    auto* profile = new QWebEngineProfile(QStringLiteral("webview_profile"));
    profile->setPersistentStoragePath(profile_dir);
    profile->setCachePath(profile_dir + "/Cache");
    profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    profile->setHttpCacheMaximumSize(int(DISK_CACHE_BYTES));
    profile->setHttpAcceptLanguage(QStringLiteral("ja"));
    profile->setHttpUserAgent(user_agent_without_engine_token(profile->httpUserAgent()));
    core.profile = profile;
    core.bid_words = bid_words_from_env();

    QString first = _read(core.path(WEBNAV));
    if (first.isEmpty() || !allowed_nav_target(first)) first = QStringLiteral("about:blank");
    core.front = new WebWin(FRONT_TITLE, profile, QRect(-4000, -4000, 420, 600), false, first);
    core.fetch = new WebWin(FETCH_TITLE, profile, QRect(-5000, -5000, 980, 1400), true, "about:blank");
    QObject::connect(core.front, &WebWin::window_id_changed, &app,
                     [&core](quintptr wid) { publish_window_id(core, wid); });
    core.front->show_offscreen();
    core.fetch->show_offscreen();

    core.shutdown = [&core] {
        QMetaObject::invokeMethod(
            qApp,
            [&core] {
                core.quitting = true;
                core.stopping = true;
                for (WebWin* w : {core.fetch, core.front}) {
                    if (!w) continue;
                    try {
                        w->destroy();
                    } catch (...) {
                        pane_quiet(core, "quit:destroy", error_from_current());
                    }
                }
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            },
            Qt::QueuedConnection);
    };

    _diag_note(core, EV_LOOP_START, t_main);
    CommandLoop loop(core);
    std::thread loop_thread;
    QTimer::singleShot(0, &app, [&] { loop_thread = std::thread([&loop] { loop._watch(); }); });
    app.exec();

    core.stopping = true;
    core.quitting = true;
    // Views go before the profile; the window objects stay, so a job still holding one gets
    // "no longer valid" instead of a dangling pointer.
    for (WebWin* w : {core.fetch, core.front})
        if (w) w->destroy();
    if (loop_thread.joinable()) loop_thread.join();
    // Deleting the profile makes the engine write its cookies and storage.
    delete profile;
    if (lock_fd >= 0) ::close(lock_fd);
    _diag_note(core, EV_LOOP_END, t_main);
    // Job threads may still sit in a window call; end without running static destructors.
    ::_exit(EXIT_OK);
}

}  // namespace tamarisk::pane
