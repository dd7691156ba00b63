#pragma once
// Every test case runs in its own process with its own temporary data folder: LOCALAPPDATA,
// HOME and the XDG folders point into a fresh temporary root, so nothing touches the real home.
#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace tamarisk::test {

class TempEnv {
public:
    TempEnv();
    ~TempEnv();
    QString root() const;       // the temporary root
    QString base() const;       // LOCALAPPDATA
    QString data() const;       // LOCALAPPDATA/Tamarisk
    QString file(const QString& name) const { return data() + "/" + name; }

private:
    std::unique_ptr<QTemporaryDir> dir_;
};

// Paths given to tests by CMake.
QString build_dir();
QString source_dir();
QString tamarisk_exe();
QString sim_exe();

}  // namespace tamarisk::test
