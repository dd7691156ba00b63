#pragma once
// Watching, stopping and starting processes of our own program. A watched process is held by a
// pidfd, opened only after checking that the process id runs our own executable, so a process
// id the system gave to someone else is never waited on or signalled.
#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <string>
#include <vector>

namespace tamarisk {

// Target of /proc/self/exe; a file replaced on disk (an update) reads as its path.
QString own_executable();
// The process runs the same executable file as this one (same file, or the same path when the
// file was replaced since).
bool runs_our_executable(pid_t pid);

class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& o) noexcept;
    ProcessHandle& operator=(ProcessHandle&& o) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // A process of our own program whose id was handed to us when we started: it started no
    // later than we did (a later one got the id after ours had ended) and runs our executable
    // (one that has just ended: bears its name). An empty handle otherwise (errno set).
    static ProcessHandle open_ours(pid_t pid);
    // Without the executable check: for a child of ours (its id cannot be reused before we reap it).
    static ProcessHandle open_child(pid_t pid);

    bool valid() const { return fd_ >= 0; }
    pid_t pid() const { return pid_; }
    int fd() const { return fd_; }
    // True when the process has ended, waiting up to `ms` (0 = just look). An interrupted wait
    // returns false early; callers measure the time themselves.
    bool wait_exit(int ms) const;
    bool signal(int sig) const;
    void close();
    // Hands the descriptor over (the caller closes it).
    int release();

private:
    int fd_ = -1;
    pid_t pid_ = 0;
};

// Signals the process behind a pidfd; false when it is gone or fd is not one.
bool pidfd_signal(int pidfd, int sig);

// A start prepared in advance: the hang watch starts it while the rest of the process may be
// stuck, so nothing has to be built then.
struct DetachedStart {
    std::vector<std::string> argv;
    std::vector<std::string> envp;
};
// `program` with `args`, our environment plus `extra_env` entries "NAME=value" (replacing ours).
DetachedStart prepare_detached_start(const QString& program, const QStringList& args,
                                     const QStringList& extra_env = {});
// Starts it in a new session with standard input from /dev/null, default signal handling and
// no blocked signals. No shell. The caller is about to end, so the new process outlives it.
bool start_detached(const DetachedStart& start, pid_t* pid = nullptr);

// Children of this process that run our executable with `arg` among their arguments.
std::vector<pid_t> own_children_with_arg(const QString& arg);

}  // namespace tamarisk
