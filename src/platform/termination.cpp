/*
 * Signals become events through a pipe: the handler writes the signal number as one byte, and a
 * notifier on the read end empties the pipe in the event loop and emits requested(). The pipe
 * belongs to the process, so a later install() uses it again.
 */
#include "platform/termination.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace tamarisk {
namespace {
int g_pipe[2] = {-1, -1};

void on_signal(int sig) {
    // write() may change errno, and the interrupted code may be about to read its own.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t w = ::write(g_pipe[1], &b, 1);
    errno = saved;
}
}  // namespace

void ignore_sigpipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {}

TerminationSignals::~TerminationSignals() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
}

bool TerminationSignals::install() {
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    notifier_ = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char b = 0;
        while (::read(g_pipe[0], &b, 1) == 1) emit requested(int(b));
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    bool ok = true;
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}

}  // namespace tamarisk
