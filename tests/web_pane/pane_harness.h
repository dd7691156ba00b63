#pragma once
// Drives a real `tamarisk --web-pane` only through its files, as the main process does.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "core/json.h"
#include "support/test_env.h"

namespace tamarisk::test {

class PaneProcess {
public:
    // `extra_env`: NAME=value entries added to this process's environment for the child.
    explicit PaneProcess(TempEnv& env, const QStringList& extra_env = {});
    ~PaneProcess();

    bool start();
    // Waits for the trail record "JSに答えられる(loaded)".
    bool wait_loaded(double timeout_s = 60);
    qint64 pid() const { return proc_.processId(); }
    bool running() const { return proc_.state() != QProcess::NotRunning; }
    // Exit code, or nullopt when it did not end in time or crashed.
    std::optional<int> wait_exit(double timeout_s);

    void write(const QString& name, const QString& text);  // whole-file write, like the host
    void cmd(const QString& text) { write("webcmd.txt", text); }
    void nav(const QString& url) { write("webnav.txt", url); }
    QString read(const QString& name) const;
    // Polls every 20 ms until pred(text of the file) holds; the text, or nullopt on timeout.
    std::optional<QString> wait_file(const QString& name, const std::function<bool(const QString&)>& pred,
                                     double timeout_s);
    QList<Json> diag() const;
    bool diag_has(const QString& ev) const;
    QString path(const QString& name) const { return env_.file(name); }

private:
    TempEnv& env_;
    QStringList extra_env_;
    QProcess proc_;
};

// The program and the practice site. The test environment names them; when it does not (a
// ctest property list can lose all but its first entry), they are found beside this binary in
// the build tree.
QString pane_exe();
QString practice_site_exe();

// Seconds on a monotonic clock.
double now_s();

}  // namespace tamarisk::test
