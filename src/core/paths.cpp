/*
 * Works out the program's folders from the environment and the run mode and hands out the stored
 * results. The folder getters take g_mu and call compute_locked, which fills the strings once and
 * then does nothing until set_run_mode or reset_paths_for_tests clears g_ready. The mode has to be
 * set before the first getter runs, or the folders of the earlier mode are created as well.
 */
#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <atomic>
#include <mutex>

namespace tamarisk {
namespace {

// Atomic so that run_mode and is_preview can read it without taking g_mu.
std::atomic<RunMode> g_mode{RunMode::Main};
std::mutex g_mu;
QString g_base, g_data, g_shared, g_profiles;
bool g_ready = false;

QString home_dir() {
    QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) return home;
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res) return QString::fromLocal8Bit(pw.pw_dir);
    return QDir::tempPath();
}

QString base_from_environment() {
    QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty()) {
        QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
        // A relative XDG_DATA_HOME is ignored: it would name a different folder for each working
        // directory.
        base = (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) ? xdg : home_dir() + "/.local/share";
    }
    return QDir::cleanPath(base);
}

// The caller holds g_mu, which is not recursive: calling a getter such as data_dir from here would
// deadlock.
void compute_locked() {
    if (g_ready) return;
    g_base = base_from_environment();
    g_shared = g_base + "/Tamarisk";
    g_data = g_mode.load() == RunMode::Preview ? g_base + "/Tamarisk_preview" : g_shared;
    g_profiles = g_base + "/Corrie";
    ensure_private_dir(g_data);
    ensure_private_dir(g_shared);
    g_ready = true;
}

}  // namespace

void set_run_mode(RunMode mode) {
    std::lock_guard lk(g_mu);
    g_mode = mode;
    g_ready = false;
}
RunMode run_mode() { return g_mode.load(); }
bool is_preview() { return g_mode.load() == RunMode::Preview; }

QString main_data_dir_uncreated() { return base_from_environment() + "/Tamarisk"; }

QString local_base() {
    std::lock_guard lk(g_mu);
    compute_locked();
    return g_base;
}
QString data_dir() {
    std::lock_guard lk(g_mu);
    compute_locked();
    return g_data;
}
QString shared_dir() {
    std::lock_guard lk(g_mu);
    compute_locked();
    return g_shared;
}
QString profiles_dir() {
    std::lock_guard lk(g_mu);
    compute_locked();
    return g_profiles;
}
QString data_path(const QString& name) { return data_dir() + "/" + name; }
QString shared_path(const QString& name) { return shared_dir() + "/" + name; }

bool ensure_private_dir(const QString& path) {
    if (path.isEmpty()) return false;
    QFileInfo fi(path);
    // An existing folder is accepted with the mode it already has.
    if (fi.isDir()) return true;
    if (!QDir().mkpath(path)) return false;
    ::chmod(QFile::encodeName(path).constData(), 0700);
    return true;
}

// Holds for the whole process: a file requested with 0666 is created as 0600.
void apply_private_umask() { ::umask(077); }

void reset_paths_for_tests() {
    std::lock_guard lk(g_mu);
    g_ready = false;
}

}  // namespace tamarisk
