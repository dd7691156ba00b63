#include "pane_host/pane_proc.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QTimer>

namespace tamarisk {

namespace {

class QtPaneProc : public PaneProc {
public:
    explicit QtPaneProc(QProcess* p) : p_(p), pid_(p->processId()) {}
    ~QtPaneProc() override {
        if (!p_) return;
        if (p_->state() == QProcess::NotRunning) {
            delete p_;
            return;
        }
        // Destroying a running QProcess kills it hard and waits; let it end on its own terms
        // and free the object afterwards.
        QProcess* p = p_;
        QObject::connect(p, &QProcess::finished, p, &QObject::deleteLater);
        QObject::connect(p, &QProcess::errorOccurred, p, [p](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart) p->deleteLater();
        });
        p->terminate();
        QTimer::singleShot(2000, p, [p] {
            if (p->state() != QProcess::NotRunning) p->kill();
        });
    }
    // Kept from the start: QProcess forgets it once the process has ended.
    qint64 pid() const override { return pid_; }
    bool running() const override { return p_ && p_->state() != QProcess::NotRunning; }
    int exit_code() const override { return p_ ? p_->exitCode() : 0; }
    void terminate() override {
        if (running()) p_->terminate();
    }
    void kill() override {
        if (running()) p_->kill();
    }
    void stop(int grace_ms) override {
        if (!running()) return;
        p_->terminate();
        QPointer<QProcess> p = p_;
        QTimer::singleShot(grace_ms, p_, [p] {
            if (p && p->state() != QProcess::NotRunning) p->kill();
        });
    }
    bool wait_finished(int ms) override {
        if (!running()) return true;
        p_->waitForFinished(ms);
        return !running();
    }

private:
    QProcess* p_;
    qint64 pid_;
};

}  // namespace

std::shared_ptr<PaneProc> QtPaneProcFactory::start(const PaneLaunch& launch, QString* err) {
    auto* p = new QProcess();
    p->setProgram(launch.program);
    p->setArguments(launch.args);
    p->setProcessEnvironment(launch.env);
    p->setWorkingDirectory(launch.cwd);
    p->setStandardInputFile(QProcess::nullDevice());
    // Never leave the child's output in a pipe: unread, it grows in our memory, and a child
    // blocked on a full pipe stops answering.
    p->setProcessChannelMode(QProcess::MergedChannels);
    if (launch.output_file.isEmpty()) {
        p->setStandardOutputFile(QProcess::nullDevice());
    } else {
        if (QFileInfo(launch.output_file).size() > PANE_OUTPUT_LIMIT) QFile::remove(launch.output_file);
        p->setStandardOutputFile(launch.output_file, QIODevice::Append);
    }
    const pid_t parent = ::getpid();
    p->setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died between fork and prctl. (No raise(): our own signal
        // handlers still run in the child until exec.)
        if (::getppid() != parent) ::_exit(1);
    });
    p->start();
    if (!p->waitForStarted(10000)) {
        if (err) *err = p->errorString();
        p->kill();
        p->waitForFinished(1000);
        delete p;
        return nullptr;
    }
    return std::make_shared<QtPaneProc>(p);
}

}  // namespace tamarisk
