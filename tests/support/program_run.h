#pragma once
// One run of the real program — its main window, its browser pane, its snipe engine and its
// guardian — against the practice site, in a data folder of its own, on the test's private X
// server (link tamarisk_test_main_xvfb; tests skip without g_xvfb). Reservations are written into
// snipes.json before the start, as the dialog would have written them; everything is judged
// from the practice site's record and from the program's files, never from its own log.
//
//   ProgramRun r(scenario_json);
//   ASSERT_TRUE(r.sim->ok()) << r.sim->error().toStdString();
//   r.reserve({r.reservation("x1000000001", 30000)});
//   ASSERT_TRUE(r.start());
//   r.wait([&] { return r.status("x1000000001") == "落札"; }, now_e() + 300);
//
// Every process the program leaves behind (its guardian, a relaunched main window, panes) ends
// with the run.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/process_tree.h"
#include "support/sim_process.h"
#include "support/test_env.h"

namespace tamarisk::test {

// Real time, epoch seconds.
double now_e();

class ProgramRun {
public:
    explicit ProgramRun(const std::string& scenario_json, const QStringList& sim_args = {});
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // A reservation record for an auction of the site, as the reservation dialog writes it.
    Json reservation(const std::string& aid, int64_t amount, int lead = 30) const;
    // Writes snipes.json (a list of records).
    void reserve(const std::vector<Json>& records);

    bool start(const QStringList& args = {});
    // The orderly close of every main window, ours or relaunched: the pane is told to quit, the
    // guardian stands down.
    void stop();

    // Running main windows of the program among our descendants.
    std::vector<pid_t> mains() const;

    QString file(const QString& name) const;   // trimmed text, "" when missing
    Json snipes() const;                       // snipes.json as the program left it
    Json snipe(const std::string& aid) const;  // its record, {} when none
    QString status(const std::string& aid) const;

    // The end as the site shows it, epoch seconds (0 when unread).
    double end_of(const std::string& aid) const;
    // Waits (processing events) until done() or the real time until_e.
    bool wait(const std::function<bool()>& done, double until_e) const;
    // Whether the pane has shown the logged-in watch list.
    bool logged_in() const;

    std::string diagnosis() const;

    TempEnv env;
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<QProcess> proc;

private:
    std::optional<DescendantSweep> sweep_;
};

}  // namespace tamarisk::test
