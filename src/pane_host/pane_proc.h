#pragma once
// The pane child process as the host sees it: started from the event loop's thread (the death
// signal that ends the pane with us follows the thread that forked it), polled, and stopped
// gracefully first so the browser keeps its login. A running child is never just dropped:
// forgetting one hands it to a reaper that ends it and frees it afterwards.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

class QProcess;

namespace tamarisk {

class PaneProc {
public:
    virtual ~PaneProc() = default;
    virtual qint64 pid() const = 0;
    // Not yet ended.
    virtual bool running() const = 0;
    // After the end: the exit status, or the number of the signal that ended it.
    virtual int exit_code() const = 0;
    // SIGTERM: the pane closes its windows as after quit: and the engine writes its cookies.
    virtual void terminate() = 0;
    virtual void kill() = 0;
    // SIGTERM now, SIGKILL if it still runs after grace_ms (a frozen pane cannot close itself).
    virtual void stop(int grace_ms) = 0;
    // Blocks up to ms; true when it has ended. Only the orderly close waits like this.
    virtual bool wait_finished(int ms) = 0;
};

struct PaneLaunch {
    QString program;
    QStringList args;
    QProcessEnvironment env;
    QString cwd;
    QString output_file;  // stdout and stderr, appended; "" = discarded
};

class PaneProcFactory {
public:
    virtual ~PaneProcFactory() = default;
    // nullptr and the reason in *err when the process could not be started.
    virtual std::shared_ptr<PaneProc> start(const PaneLaunch& launch, QString* err) = 0;
};

// QProcess on the calling (event-loop) thread, with PR_SET_PDEATHSIG = SIGTERM in the child.
class QtPaneProcFactory : public PaneProcFactory {
public:
    std::shared_ptr<PaneProc> start(const PaneLaunch& launch, QString* err) override;
};

// The pane's output log is started afresh when it has grown past this size.
constexpr qint64 PANE_OUTPUT_LIMIT = 2 * 1024 * 1024;

}  // namespace tamarisk
