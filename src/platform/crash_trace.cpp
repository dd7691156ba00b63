/*
 * Turns a fatal signal into a text trace on an already open descriptor. install() stores the
 * descriptor and registers on_fatal(), which writes the faulting thread's stack, has dump_others()
 * collect the remaining ones and raises the signal again so that the process still dies of it.
 * dump_all_threads() uses the same collection in a live process. Threads write their own stacks:
 * dump_others() signals one, on_dump_request() runs in it, and g_dump_fd and g_ack carry the
 * target and the answer between the two.
 */
#include "platform/crash_trace.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/clock.h"
#include "core/errors.h"
#include "core/paths.h"

namespace tamarisk {
namespace {

// backtrace() starts at the innermost call, so a deeper stack loses its outermost frames.
constexpr int MAX_FRAMES = 64;
constexpr int FATAL[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Set before the handlers are registered, so on_fatal() finds it in place; while it is negative
// nothing is written.
int g_fd = -1;
std::atomic<int> g_dump_fd{-1};
std::atomic<bool> g_ack{false};
std::atomic<bool> g_in_fatal{false};
// Serialises callers of dump_all_threads(), which share g_dump_fd and g_ack. The fatal path does
// not take it, because a signal handler must not lock a mutex.
std::mutex g_dump_mu;

// Only async-signal-safe calls below: write(), raw numbers, no allocation.
void put(int fd, const char* s) {
    size_t n = std::strlen(s);
    // write() may take only part of the text; the loop continues with the rest, retries after an
    // interruption and gives up on other errors.
    while (n > 0) {
        ssize_t w = ::write(fd, s, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        s += w;
        n -= size_t(w);
    }
}

void put_num(int fd, long v) {
    char buf[24];
    int i = sizeof buf - 1;
    buf[i] = 0;
    bool neg = v < 0;
    unsigned long u = neg ? 0UL - unsigned(v) : unsigned(v);
    // Digits come out lowest first, so the buffer fills from its end: 135 stores '5', '3', '1' and
    // reads "135". The do/while gives 0 its one digit.
    do {
        buf[--i] = char('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (neg) buf[--i] = '-';
    put(fd, buf + i);
}

const char* sig_name(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

long my_tid() {
    return long(::syscall(SYS_gettid));
}

void write_own_stack(int fd) {
    void* pcs[MAX_FRAMES];
    int n = ::backtrace(pcs, MAX_FRAMES);
    ::backtrace_symbols_fd(pcs, n, fd);
}

// A function because glibc's SIGRTMIN is a run-time call, not a constant.
int dump_signal() {
    return SIGRTMIN + 3;
}

void on_dump_request(int, siginfo_t*, void*) {
    // The interrupted code may be about to look at errno, so its value is put back at the end.
    int saved = errno;
    int fd = g_dump_fd.load();
    // A request handled after dump_others() has finished finds -1 here and writes nothing.
    if (fd >= 0) {
        put(fd, "\n--- thread ");
        put_num(fd, my_tid());
        put(fd, " ---\n");
        write_own_stack(fd);
    }
    g_ack.store(true);
    errno = saved;
}

// Asks every other thread, one at a time, to write its own stack; a thread that does not
// answer within half a second is skipped.
void dump_others(int fd) {
    int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    g_dump_fd.store(fd);
    long self = my_tid();
    pid_t pid = ::getpid();
    alignas(8) char buf[4096];
    for (;;) {
        // opendir() would allocate, which a handler must not do; the raw call fills a stack buffer
        // with records of varying length.
        long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<struct dirent64*>(buf + off);
            off += d->d_reclen;
            long tid = std::strtol(d->d_name, nullptr, 10);  // no allocation, no locale
            // "." and ".." parse as 0 and drop out here, as does the calling thread.
            if (tid <= 0 || tid == self) continue;
            g_ack.store(false);
            if (::syscall(SYS_tgkill, pid, tid, dump_signal()) != 0) continue;
            for (int i = 0; i < 50 && !g_ack.load(); ++i) {
                struct timespec ts {
                    0, 10 * 1000 * 1000
                };
                ::nanosleep(&ts, nullptr);
            }
        }
    }
    ::close(dir);
    g_dump_fd.store(-1);
}

void on_fatal(int sig, siginfo_t*, void*) {
    if (g_in_fatal.exchange(true)) {
        // Another thread is already writing; let it finish, then the default action ends us.
        struct timespec ts {
            2, 0
        };
        ::nanosleep(&ts, nullptr);
        ::raise(sig);
        return;
    }
    int fd = g_fd;
    if (fd >= 0) {
        put(fd, "\nFatal ");
        put(fd, sig_name(sig));
        put(fd, " (");
        put_num(fd, sig);
        put(fd, ") in thread ");
        put_num(fd, my_tid());
        put(fd, " (most recent call first):\n");
        write_own_stack(fd);
        dump_others(fd);
        put(fd, "\n");
    }
    // SA_RESETHAND restored the default action: re-raising ends the process by this signal.
    ::raise(sig);
}

bool install_handlers() {
    static char altstack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altstack;
    ss.ss_size = sizeof altstack;
    ::sigaltstack(&ss, nullptr);  // a stack overflow of the main thread still gets its trace

    struct sigaction sa {};
    sa.sa_sigaction = on_fatal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    // sigaction() stands before `&& ok`, so one failure does not keep the remaining signals from
    // being registered.
    for (int sig : FATAL) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;

    struct sigaction dump {};
    dump.sa_sigaction = on_dump_request;
    dump.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&dump.sa_mask);
    ok = ::sigaction(dump_signal(), &dump, nullptr) == 0 && ok;
    return ok;
}

}  // namespace

bool CrashTrace::install(int fd) {
    // The first backtrace() loads the unwinder (it allocates); do it here, not in a handler.
    void* pcs[2];
    ::backtrace(pcs, 2);
    g_fd = fd;
    return install_handlers();
}

void CrashTrace::dump_all_threads(int fd) {
    std::lock_guard lk(g_dump_mu);
    // A real-time signal ends the process by default, so the handler must be there before the
    // first request, even if install() never ran.
    static std::once_flag once;
    std::call_once(once, [] {
        void* pcs[2];
        ::backtrace(pcs, 2);
        struct sigaction dump {};
        dump.sa_sigaction = on_dump_request;
        dump.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&dump.sa_mask);
        ::sigaction(dump_signal(), &dump, nullptr);
    });
    dump_others(fd);
}

int CrashTrace::open_crash_log() {
    QByteArray path = QFile::encodeName(data_path("crash.log"));
    int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        quiet("main:faulthandler", error_from_errno(errno, "crash.log"));
        return -1;
    }
    QByteArray header = "\n===== [" + now_synced_iso().toUtf8() + "] 起動 =====\n";
    if (::write(fd, header.constData(), size_t(header.size())) != header.size() || !install(fd))
        quiet("main:faulthandler", note(QStringLiteral("crash.log header or handlers failed")));
    return fd;
}

}  // namespace tamarisk
