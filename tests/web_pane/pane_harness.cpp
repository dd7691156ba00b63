/*
 * Starts the real pane program as a child process and exchanges files with it in the test's data
 * directory. start() comes first; the waits then poll a file until a condition holds or a deadline
 * on the monotonic clock passes. The trail in webdiag.txt is parsed afresh on each look, so no
 * state is kept between polls.
 */
#include "pane_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

#include "core/json_store.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::test {

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {
QString build_tree() {
    // <build>/tests/web_pane/<binary>
    QDir d(QCoreApplication::applicationDirPath());
    d.cdUp();
    d.cdUp();
    return d.absolutePath();
}
}  // namespace

QString pane_exe() {
    QString e = tamarisk_exe();
    return e.isEmpty() ? build_tree() + "/src/app/tamarisk" : e;
}

QString practice_site_exe() {
    QString e = sim_exe();
    return e.isEmpty() ? build_tree() + "/sim/tamarisk-sim" : e;
}

// `env` is kept by reference and must outlive this object.
PaneProcess::PaneProcess(TempEnv& env, const QStringList& extra_env) : env_(env), extra_env_(extra_env) {}

PaneProcess::~PaneProcess() {
    if (proc_.state() == QProcess::NotRunning) return;
    // The child gets 8 s to end by itself before it is killed; the second wait lets QProcess see
    // the end before it is destroyed.
    proc_.terminate();
    if (!proc_.waitForFinished(8000)) {
        proc_.kill();
        proc_.waitForFinished(3000);
    }
}

bool PaneProcess::start() {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : extra_env_) {
        // Only the first '=' splits, so A=b=c gives A the value b=c.
        int eq = kv.indexOf('=');
        e.insert(kv.left(eq), kv.mid(eq + 1));
    }
    proc_.setProcessEnvironment(e);
    proc_.setWorkingDirectory(env_.data());
    // Output goes to files, not pipes, so a child that prints a lot cannot block on a pipe nobody
    // reads.
    proc_.setStandardOutputFile(env_.root() + "/pane.out");
    proc_.setStandardErrorFile(env_.root() + "/pane.err");
    proc_.setStandardInputFile(QProcess::nullDevice());
    proc_.start(pane_exe(), {"--web-pane"});
    return proc_.waitForStarted(10000);
}

bool PaneProcess::wait_loaded(double timeout_s) {
    double end = now_s() + timeout_s;
    while (now_s() < end) {
        if (diag_has("JSに答えられる(loaded)")) return true;
        // A dead child will write no more records, so stop early. The trail is checked first, so a
        // record written before the exit still counts.
        if (proc_.state() == QProcess::NotRunning) return false;
        QThread::msleep(50);
    }
    return false;
}

std::optional<int> PaneProcess::wait_exit(double timeout_s) {
    // waitForFinished also returns false when the process had already ended; the state check tells
    // that from a timeout.
    if (!proc_.waitForFinished(int(timeout_s * 1000)) && proc_.state() != QProcess::NotRunning)
        return std::nullopt;
    if (proc_.exitStatus() != QProcess::NormalExit) return std::nullopt;
    return proc_.exitCode();
}

void PaneProcess::write(const QString& name, const QString& text) {
    write_file_atomic(env_.file(name), text.toUtf8());
}

QString PaneProcess::read(const QString& name) const {
    return pane::_read(env_.file(name));
}

std::optional<QString> PaneProcess::wait_file(const QString& name,
                                              const std::function<bool(const QString&)>& pred,
                                              double timeout_s) {
    double end = now_s() + timeout_s;
    for (;;) {
        // The file is read before the deadline is checked, so even a timeout of 0 looks once.
        QString t = read(name);
        if (pred(t)) return t;
        if (now_s() >= end) return std::nullopt;
        QThread::msleep(20);
    }
}

QList<Json> PaneProcess::diag() const {
    QList<Json> out;
    // Lines that do not parse are skipped, so a record caught half-written does not fail the poll.
    for (const QString& line : read("webdiag.txt").split('\n', Qt::SkipEmptyParts))
        if (auto v = parse_json(line.toUtf8())) out << *v;
    return out;
}

bool PaneProcess::diag_has(const QString& ev) const {
    for (const Json& r : diag())
        if (jstr(r, "ev") == ev) return true;
    return false;
}

}  // namespace tamarisk::test
