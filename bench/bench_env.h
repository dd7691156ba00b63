#pragma once
// Where a benchmark finds the programs it starts: build/bench/<name> sits in the same build tree
// as the program and the practice site (the environment variables win when set). A benchmark
// that runs the browser engine sets it up as the tests do, before the application exists.
#include <unistd.h>
#include <QCoreApplication>
#include <QString>

namespace tamarisk::bench {

inline void browser_engine_env() {
    if (::geteuid() == 0) qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

// After the application exists (it knows the executable's folder).
inline void build_tree_programs() {
    const QString build = QCoreApplication::applicationDirPath() + "/..";
    if (qEnvironmentVariableIsEmpty("TAMARISK_BUILD_DIR")) qputenv("TAMARISK_BUILD_DIR", build.toUtf8());
    if (qEnvironmentVariableIsEmpty("TAMARISK_EXE"))
        qputenv("TAMARISK_EXE", (build + "/src/app/tamarisk").toUtf8());
    if (qEnvironmentVariableIsEmpty("TAMARISK_SIM_EXE"))
        qputenv("TAMARISK_SIM_EXE", (build + "/sim/tamarisk-sim").toUtf8());
}

}  // namespace tamarisk::bench
