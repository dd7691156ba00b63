#include "supervise/supervisor.h"

#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cerrno>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/heartbeat.h"
#include "core/paths.h"
#include "core/workers.h"
#include "supervise/guardian.h"
#include "supervise/relaunch.h"

namespace tamarisk {

const char* const GUARD_RESPAWN_LOG =
    "🛡 "
    "見張り役が居なかったので起こし直しました（本体が固まった時の保険）";

Supervisor::Supervisor() : Supervisor(Options{}) {}

Supervisor::Supervisor(Options opt, QObject* parent) : QObject(parent), opt_(std::move(opt)) {}

Supervisor::~Supervisor() {
    int fd = guard_pidfd_.exchange(-1);
    if (fd >= 0) ::close(fd);
    // The guardian outlives us; destroying its QProcess would kill it.
    if (guard_proc_ && guard_proc_->state() != QProcess::NotRunning) guard_proc_->setParent(nullptr);
}

QString Supervisor::program() const {
    return opt_.program.isEmpty() ? own_executable() : opt_.program;
}

qint64 Supervisor::guardian_pid() const {
    return guard_proc_ && guard_proc_->state() != QProcess::NotRunning ? guard_proc_->processId() : 0;
}

void Supervisor::start_guardian() {
    if (is_preview()) return;
    // A flag left by an earlier close would make the guardian take a crash for a close.
    if (::unlink(QFile::encodeName(data_path("clean_exit.flag")).constData()) != 0 && errno != ENOENT)
        quiet("_start_guardian:flag", error_from_errno(errno, "clean_exit.flag"));
    if (guardian_pid() != 0) return;              // one guardian per main process: two would relaunch twice
    if (guard_proc_) guard_proc_->deleteLater();  // not running: safe to let go
    guard_proc_ = nullptr;
    if (int fd = guard_pidfd_.exchange(-1); fd >= 0) ::close(fd);

    auto* p = new QProcess(this);
    p->setProgram(program());
    p->setArguments({QStringLiteral("--guard"), QString::number(::getpid())});
    p->setWorkingDirectory(data_dir());
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    // Its own session, and no death signal: it must outlive us to relaunch us.
    p->setChildProcessModifier([] { ::setsid(); });
    p->start();
    if (!p->waitForStarted(5000)) {
        quiet("_start_guardian", note(p->errorString()));
        p->deleteLater();
        return;
    }
    guard_proc_ = p;
    guard_pidfd_.store(ProcessHandle::open_child(pid_t(p->processId())).release());
}

namespace {
// The guardian start removes any older flag, so one present now was written by this process's
// own orderly close: nothing may be started or relaunched after it.
bool orderly_close_begun() {
    return QFile::exists(data_path("clean_exit.flag"));
}
}  // namespace

void Supervisor::_guard_liveness_tick() {
    if (is_preview() || orderly_close_begun()) return;
    if (guardian_pid() != 0) return;
    double now = time_source().mono();
    if (guard_respawn_at_ && now - *guard_respawn_at_ <= opt_.respawn_spacing_s) return;
    guard_respawn_at_ = now;
    start_guardian();
    log(QString::fromUtf8(GUARD_RESPAWN_LOG));
}

void Supervisor::_guard_tick() {
    if (is_preview()) return;
    _guard_liveness_tick();
    if (ticking_) return;
    ticking_ = true;
    auto* t = new QTimer(this);
    t->setInterval(opt_.liveness_period_ms);
    connect(t, &QTimer::timeout, this, [this] { run_callback([this] { _guard_liveness_tick(); }); });
    t->start();
}

void Supervisor::start_hang_watch() {
    if (is_preview() || hang_started_) return;
    hang_started_ = true;
    relaunch_ = prepare_relaunch_self(opt_.program);
    HangWatch::Sources src;
    src.heartbeat = [] { return tick_heartbeat(); };
    src.reset_heartbeat = [](double now) { set_tick_heartbeat(now); };
    std::function<int()> live = opt_.live_count;
    if (!live) live = [] { return guard_live_snipes().value_or(0); };
    // Once the user has closed the program the snipes are given up: nothing left to protect.
    src.live_count = [live] { return orderly_close_begun() ? 0 : live(); };
    const double window = opt_.hang.ceiling_window_s;
    src.recent_relaunches = [window] { return _hang_recent_count(time_source().wall(), window); };
    std::function<void()> relaunch = opt_.hang_relaunch;
    if (!relaunch) relaunch = [this] { hang_relaunch_now(); };
    run_hang_watch_thread(HangWatch(opt_.hang, std::move(src)), std::move(relaunch));
}

void Supervisor::hang_relaunch_now() {
    _hang_note_relaunch(time_source().wall(), opt_.hang.ceiling_window_s);
    pidfd_signal(guard_pidfd_.load(), SIGKILL);
    // Our own children only, so the id cannot belong to anyone else yet.
    for (pid_t pane : own_children_with_arg(QStringLiteral("--web-pane"))) ::kill(pane, SIGTERM);
    _relaunch_self(relaunch_);
    ::_exit(HANG_EXIT_CODE);
}

}  // namespace tamarisk
