#pragma once
// Clearing up what an earlier run left behind before a pane starts, and the orphan sweep soon
// after start. Both run on a worker thread and only report: the caller logs on the event loop.
#include <sys/types.h>

#include <QString>
#include <QStringList>

#include "pane_host/proc_scan.h"

namespace tamarisk {

struct SweepScope {
    QString data_dir;       // canonical; scopes every process match
    ExeId exe;              // the program the panes run
    QString profiles_root;  // the folder holding the profiles (webview_profile*)
    uid_t uid = 0;
    pid_t self = 0;
};

struct SweepReport {
    QStringList log_lines;                   // for the bid log
    QList<QPair<QString, QString>> records;  // (tag, text) for quiet()
    int stopped = 0;
};

// Stray engine helpers and stale panes of our folder stopped, then the wait for the profiles to
// be free (up to 8 s), then oversized caches purged. Every step is optional.
SweepReport sweep_before_launch(const SweepScope& scope, double lock_timeout_s = 8.0);
// Panes of our folder whose main window is gone.
SweepReport sweep_orphan_panes(const SweepScope& scope);

}  // namespace tamarisk
