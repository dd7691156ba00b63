#pragma once
// The process table read from /proc, without a shell and without searching inside command
// lines. A browser pane is recognised only by the exact argument "--web-pane", by its
// executable being ours and by its working folder being our data folder: other users, other
// data folders (parallel test runs) and programs that merely mention the word are never touched.
#include <sys/types.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tamarisk {

struct ProcInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    uid_t uid = 0;
    // Start time in clock ticks since boot (/proc/<pid>/stat): tells a reused pid apart.
    unsigned long long start_ticks = 0;
    QString exe;  // target of /proc/<pid>/exe without " (deleted)"; "" when unreadable
    bool exe_known = false;
    dev_t exe_dev = 0;
    ino_t exe_ino = 0;
    QString cwd;  // "" when unreadable
    QStringList argv;
};

// An executable file by path and identity (device and inode).
struct ExeId {
    QString path;
    bool known = false;
    dev_t dev = 0;
    ino_t ino = 0;
};
ExeId exe_id(const QString& path);

std::optional<ProcInfo> read_proc(pid_t pid);
QList<ProcInfo> list_procs();

// The same file as ours (same inode), or the same path when a rebuild replaced the file.
bool same_exe(const ProcInfo& p, const ExeId& ours);
// A pane: this user, our executable, the exact argument "--web-pane", working folder data_dir
// (a canonical path).
bool is_pane_process(const ProcInfo& p, const ExeId& ours, uid_t uid, const QString& data_dir);

// Panes of our data folder that are not ours: before a launch none of ours runs, so every
// other one is left over from an earlier run.
QList<ProcInfo> stale_panes(const QList<ProcInfo>& procs, const ExeId& ours, uid_t uid,
                            const QString& data_dir, pid_t self);
// Panes of our data folder whose parent is neither us nor a live main window of our program.
// Orphans are taken over by init or a subreaper, so "the parent is gone" shows this way.
QList<ProcInfo> orphan_panes(const QList<ProcInfo>& procs, const ExeId& ours, uid_t uid,
                             const QString& data_dir, pid_t self);
// Browser-engine helpers (QtWebEngineProcess) started in our data folder whose pane is gone.
QList<ProcInfo> stray_engines(const QList<ProcInfo>& procs, const ExeId& ours, uid_t uid,
                              const QString& data_dir);

// Stops each process that is still the one listed (same start time), through a pidfd so that a
// reused pid is never signalled: SIGTERM to all, SIGKILL to those still running after grace_ms
// (grace_ms 0: SIGKILL at once). Returns how many ended.
int stop_processes(const QList<ProcInfo>& victims, int grace_ms);

// A canonical folder path for comparing with /proc/<pid>/cwd ("" when it does not exist).
QString canonical_dir(const QString& path);

}  // namespace tamarisk
