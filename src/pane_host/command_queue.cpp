#include "pane_host/command_queue.h"

#include <algorithm>

#include "core/clock.h"
#include "core/errors.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {
constexpr int ACKED_KEEP = 64;
}

bool CommandQueue::_web_cmd(const QString& cmd) {
    return attempt(cmd, Wait{});
}

void CommandQueue::remember_ack(const QString& cmd) {
    if (acked_.contains(cmd)) return;
    acked_ << cmd;
    while (acked_.size() > ACKED_KEEP) acked_.removeFirst();
}

bool CommandQueue::acknowledged(const QString& cmd) {
    if (cmd.isEmpty()) return false;
    if (acked_.contains(cmd)) return true;
    if (pane::_read(data_ + "/" + pane::WEBCMD_ACK) == cmd) {
        remember_ack(cmd);
        return true;
    }
    return false;
}

bool CommandQueue::must_wait(const QString& current, const QString& cmd, const Wait& wait) const {
    const double since = time_source().wall() - webcmd_at_;
    const pane::PaneCommand held = pane::parse_command(current);
    if (held.verb == pane::Verb::Sting || held.verb == pane::Verb::EndCheck) {
        // The engine sends a new burst or end check for an auction only after it stopped
        // waiting for the old one's result: that one supersedes it.
        if (!held.aid.isEmpty() && pane::parse_command(cmd).aid == held.aid) return false;
        return since < UNTAKEN_HOLD_S;
    }
    return wait.on_this < MAX_WAITS && since < PRESUMED_DEAD_S;
}

bool CommandQueue::attempt(const QString& cmd, Wait wait) {
    // Written "in the future": the computer clock was set back since. The slot's age counts from
    // now, or an untaken command would hold the slot for as long as the clock went back.
    webcmd_at_ = std::min(webcmd_at_, time_source().wall());
    // A read error reads as an empty slot: it only skips the wait.
    const QString current = pane::_read(data_ + "/" + pane::WEBCMD);
    if (pane::is_priority(current)) {
        const QString ack = pane::_read(data_ + "/" + pane::WEBCMD_ACK);
        // The waits are counted against the command now in the slot: one that has just replaced
        // another (after its own wait) gets the pane's full chance to take it.
        if (current != wait.behind) {
            wait.behind = current;
            wait.on_this = 0;
        }
        if (ack == current) {
            remember_ack(current);
        } else if (must_wait(current, cmd, wait)) {
            ++waiting_;
            ++wait.total;
            ++wait.on_this;
            timers_->after(RETRY_MS, [this, cmd, wait] {
                --waiting_;
                attempt(cmd, wait);
            });
            return true;
        }
    }
    QString err;
    if (!pane::write_record(data_ + "/" + pane::WEBCMD, cmd, &err)) {
        quiet("_web_cmd:write", note("webcmd.txt: " + err));
        return false;
    }
    webcmd_at_ = time_source().wall();
    if (wait.total > 0) {
        const QString verb = cmd.section(':', 0, 0);
        quiet("_web_cmd:wait:" + verb,
              note(QStringLiteral("%1 を %2秒待って書いた").arg(verb).arg(wait.total * 0.2, 0, 'f', 1)));
    }
    return true;
}

}  // namespace tamarisk
