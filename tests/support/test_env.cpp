/*
 * Gives one test a throwaway folder tree and points the data, home and XDG variables of the whole
 * process into it. The constructor first makes the folders, then sets the variables, and only then
 * calls the reset hooks and data_dir(), so that call runs under the new environment. The free
 * functions at the end read paths from variables that the test main fills in.
 */
#include "support/test_env.h"

#include <QDir>

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/paths.h"

namespace tamarisk::test {

TempEnv::TempEnv() : dir_(std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tamarisk-test-XXXXXX")) {
    const QString r = dir_->path();
    for (const char* sub : {"local", "home", "xdg-data", "xdg-config", "xdg-cache", "run"})
        QDir().mkpath(r + "/" + sub);
    qputenv("LOCALAPPDATA", QFile::encodeName(r + "/local"));
    qputenv("HOME", QFile::encodeName(r + "/home"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(r + "/xdg-data"));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(r + "/xdg-config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(r + "/xdg-cache"));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(r + "/run"));
    // The XDG rules want the runtime folder open to its owner alone (0700), and Qt checks this.
    QFile::setPermissions(r + "/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    reset_paths_for_tests();
    reset_quiet_memory_for_tests();
    reload_endpoints_for_tests();
    data_dir();  // creates the folder as the program does at start
}

// The body runs before dir_ is destroyed, so the tree still exists during the reset.
TempEnv::~TempEnv() { reset_paths_for_tests(); }

QString TempEnv::root() const { return dir_->path(); }
QString TempEnv::base() const { return dir_->path() + "/local"; }
QString TempEnv::data() const { return dir_->path() + "/local/Tamarisk"; }

QString build_dir() { return qEnvironmentVariable("TAMARISK_BUILD_DIR"); }
QString source_dir() { return qEnvironmentVariable("TAMARISK_SOURCE_DIR"); }
QString tamarisk_exe() { return qEnvironmentVariable("TAMARISK_EXE"); }
QString sim_exe() { return qEnvironmentVariable("TAMARISK_SIM_EXE"); }

}  // namespace tamarisk::test
