#pragma once
// The one way the main process hands a command to the pane: the single-slot file webcmd.txt.
// A bid or end-check command (sting:, bid:, endcheck:) that the pane has not taken yet is not
// overwritten: a new command waits for its acknowledgement in 200 ms steps on timers. Behind a
// bid: it waits at most 25 times, and not at all when the slot was last written 10 s or more
// ago (the pane is then presumed not to be reading). A burst or an end check may be a snipe's
// only shot, so it is replaced only by a later command for the same auction; any other command
// waits behind it for as long as its result is awaited.
#include <QString>
#include <QStringList>

#include "pane_host/host_seams.h"

namespace tamarisk {

class CommandQueue {
public:
    static constexpr int RETRY_MS = 200;
    static constexpr int MAX_WAITS = 25;
    static constexpr double PRESUMED_DEAD_S = 10.0;
    // An untaken sting:/endcheck: is kept this long after it was written: the engine waits for
    // an untaken command's result about 47 s (a first look after 2 s, then 45 more a second
    // apart) and then sends a new one for the same auction, which replaces it.
    static constexpr double UNTAKEN_HOLD_S = 50.0;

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
    // `cmd` must wait for the untaken priority command `current`.
    bool must_wait(const QString& current, const QString& cmd, const Wait& wait) const;
    void remember_ack(const QString& cmd);

    QString data_;
    Timers* timers_;
    double webcmd_at_ = 0;
    int waiting_ = 0;
    QStringList acked_;  // the newest acknowledged priority commands
};

}  // namespace tamarisk
