/*
 * Runs the program against the simulated site and judges it by the files it leaves in the run's
 * data folder. The constructor starts the site, reserve() writes the reservations, start()
 * launches the program, and the readers load the files afresh on each call. Main windows are found
 * through the process sweep rather than through proc, so relaunched ones are seen and stopped as
 * well.
 */
#include "support/program_run.h"

#include <signal.h>

#include <QDateTime>
#include <QFileInfo>
#include <algorithm>

#include "core/clock.h"
#include "core/json_store.h"
#include "support/process_helpers.h"

namespace tamarisk::test {

double now_e() {
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

ProgramRun::ProgramRun(const std::string& scenario_json, const QStringList& sim_args) {
    SimOptions o;
    o.scenario_json = scenario_json;
    o.tls = false;
    o.extra_args = sim_args;
    sim = std::make_unique<SimProcess>(o);
    // The sweep begins after the simulator has started, so the simulator counts as already running
    // and kill_new() spares it.
    sweep_.emplace();
}

ProgramRun::~ProgramRun() {
    // stop() comes first so that the QProcess child has finished before the sweep kills and reaps
    // what is left.
    stop();
    sweep_.reset();
}

Json ProgramRun::reservation(const std::string& aid, int64_t amount, int lead) const {
    const Json a = sim->auction(aid);
    return Json{{"id", aid},      {"title", jstr(a, "title").toStdString()},    {"amount", amount},
                {"lead", lead},   {"end_iso", jstr(a, "end").toStdString()},    {"status", "予約"},
                {"fired", false}, {"added_at", iso_jst(now_e()).toStdString()}, {"acct", "main"}};
}

void ProgramRun::reserve(const std::vector<Json>& records) {
    // The file is written whole from these records alone, so a second call replaces the earlier
    // reservations.
    Json arr = Json::array();
    for (const Json& r : records) arr.push_back(r);
    write_file_atomic(env.file("snipes.json"), dump_store(arr));
}

bool ProgramRun::start(const QStringList& args) {
    proc = std::make_unique<QProcess>();
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    sim->apply_env(e);
    e.insert("QT_QPA_PLATFORM", "xcb");
    proc->setProcessEnvironment(e);
    proc->setStandardOutputFile(env.root() + "/tamarisk.out");
    proc->setStandardErrorFile(env.root() + "/tamarisk.err");
    proc->start(tamarisk_exe(), args);
    return proc->waitForStarted(10000);
}

void ProgramRun::stop() {
    for (pid_t pid : mains()) ::kill(pid, SIGTERM);
    wait_until([&] { return mains().empty(); }, 20000);
    if (proc && proc->state() != QProcess::NotRunning && !proc->waitForFinished(1000)) {
        proc->kill();
        proc->waitForFinished(5000);
    }
}

std::vector<pid_t> ProgramRun::mains() const {
    // The empty argument list matches only processes whose command line is the executable alone,
    // so one started with arguments is left out.
    return sweep_ ? sweep_->running(tamarisk_exe().toStdString(), {}) : std::vector<pid_t>{};
}

QString ProgramRun::file(const QString& name) const {
    return QString::fromUtf8(read_file(env.file(name)).value_or(QByteArray())).trimmed();
}

Json ProgramRun::snipes() const {
    // Anything but an array reads as an empty list, so callers can loop over the result unchecked.
    const Json arr = _load_json(env.file("snipes.json"), Json::array());
    return arr.is_array() ? arr : Json::array();
}

Json ProgramRun::snipe(const std::string& aid) const {
    for (const Json& s : snipes())
        if (jstr(s, "id").toStdString() == aid) return s;
    return Json::object();
}

QString ProgramRun::status(const std::string& aid) const {
    return jstr(snipe(aid), "status");
}

double ProgramRun::end_of(const std::string& aid) const {
    return parse_iso(jstr(sim->auction(aid), "end")).value_or(0);
}

bool ProgramRun::wait(const std::function<bool()>& done, double until_e) const {
    // Seconds become milliseconds, so a time 2.5 s ahead waits about 2500; a time already past
    // gives 0, and done() is still asked.
    return wait_until(done, int(std::max(0.0, until_e - now_e()) * 1000));
}

bool ProgramRun::logged_in() const {
    return file("weburl.txt").contains("/my/watchlist") || file("weburl.txt").contains("/jp/auction/");
}

std::string ProgramRun::diagnosis() const {
    return ("bid log: " + file("bidlog.json") + "\nsnipes: " + file("snipes.json") +
            "\npane: " + file("weburl.txt"))
        .toStdString();
}

}  // namespace tamarisk::test
