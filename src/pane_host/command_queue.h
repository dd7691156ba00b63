#pragma once
// The one way the main process hands a command to the pane: the single-slot file webcmd.txt.
// A bid or end-check command (sting:, bid:, endcheck:) that the pane has not taken yet is not
// overwritten: a new command waits for its acknowledgement in 200 ms steps on timers, at most
// 25 times behind each such command, and not at all when the slot was last written 10 s or
// more ago (the pane is then presumed not to be reading).
#include <QString>
#include <QStringList>

#include "pane_host/host_seams.h"

namespace tamarisk {

class CommandQueue {
public:
    static constexpr int RETRY_MS = 200;
    static constexpr int MAX_WAITS = 25;
    static constexpr double PRESUMED_DEAD_S = 10.0;

    CommandQueue(QString data_dir, Timers* timers) : data_(std::move(data_dir)), timers_(timers) {}
    void set_timers(Timers* timers) { timers_ = timers; }

    // _web_cmd: writes now or after the waits; false only when a write now failed.
    bool _web_cmd(const QString& cmd);
    // The pane took this command: seen in webcmd_ack.txt now or while a later command waited.
    bool acknowledged(const QString& cmd);
    // Time of the last write by _web_cmd (computer epoch seconds; 0 before the first).
    double _webcmd_at() const { return webcmd_at_; }
    // Commands waiting for the slot.
    int waiting() const { return waiting_; }

private:
    struct Wait {
        int total = 0;    // retries so far
        QString behind;   // the priority command in the slot during the last retries
        int on_this = 0;  // retries spent behind it
    };
    bool attempt(const QString& cmd, Wait wait);
    void remember_ack(const QString& cmd);

    QString data_;
    Timers* timers_;
    double webcmd_at_ = 0;
    int waiting_ = 0;
    QStringList acked_;  // the newest acknowledged priority commands
};

}  // namespace tamarisk
