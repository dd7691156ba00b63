/*
 * Records what the code under test sends towards the pane and replies from fields the test has
 * set. A command is listed, parsed and shown to the responder, whose result goes through answer
 * and answer_raw into the data folder. Process starts and window lookups work from the same kind
 * of preset fields.
 */
#include "support/kit/fake_pane.h"

#include "core/clock.h"
#include "core/json_store.h"
#include "pane_host/result_wait.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::test {

bool FakePane::_web_cmd(const QString& cmd) {
    commands << Timed{cmd, time_source().wall()};
    pane::PaneCommand pc = pane::parse_command(cmd);
    parsed << pc;
    if (responder)
        if (auto res = responder(pc); res && cmd_ok) answer(pc.token, *res);
    return cmd_ok;
}

bool FakePane::_result_still_due(const QString& cmd, int retries, double since_s) {
    if (still_due) return still_due(cmd, retries, since_s);
    return keep_polling_result(result_kind_of(cmd), retries, since_s, false);
}

void FakePane::_prewarm_check(const QString& aid) {
    prewarms << Timed{aid, time_source().wall()};
}

void FakePane::answer(const QString& token, const Json& result) {
    answer_raw(token, QString::fromUtf8(dump_compact(result)));
}

void FakePane::answer_raw(const QString& token, const QString& text) {
    pane::_write_bid_out(data_, token, text);
}

std::shared_ptr<PaneProc> FakeProcs::start(const PaneLaunch& l, QString* err) {
    if (fail) {
        *err = QStringLiteral("cannot start");
        return nullptr;
    }
    launches << l;
    auto p = std::make_shared<FakeProc>(next_pid++);
    started << p;
    return p;
}

std::optional<quint64> FakeWindows::find(qint64 pid) {
    auto it = windows.find(pid);
    // Dropping an id from existing makes the window vanish even while its pid is still mapped.
    if (it == windows.end() || !existing.contains(it->second)) return std::nullopt;
    return it->second;
}

void FakeSnipes::mark_rehearsed(const QString& aid) {
    rehearsed << aid;
    for (SnipeBrief& b : briefs)
        if (b.aid == aid) b.rehearsed = true;
}

}  // namespace tamarisk::test
