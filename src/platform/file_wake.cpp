/*
 * Lets a thread sleep until one of the named files in a folder has been completely written or
 * renamed into place. The watch runs from construction, so an event that arrives between two
 * wait() calls stays queued for the next one. wait() polls in short slices and leaves it to
 * drain() to tell the wanted names from the rest.
 */
#include "platform/file_wake.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

namespace tamarisk {

FileWake::FileWake(const QString& folder, const QStringList& names) : names_(names) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    // The protocol's writers rename a finished temporary file over the target; appenders and
    // plain writers close it. Either is the moment the whole record is there.
    const QByteArray path = QFile::encodeName(folder);
    if (inotify_add_watch(fd_, path.constData(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FileWake::~FileWake() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileWake::drain() {
    bool hit = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) return hit;
        // Records vary in length: a fixed header, then `len` bytes of padded name. Reading goes on
        // after a hit until the queue is empty, so a burst of writes causes one wake-up.
        for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            if (ev->len > 0 && names_.contains(QFile::decodeName(ev->name))) hit = true;
            at += ssize_t(sizeof(inotify_event)) + ssize_t(ev->len);
        }
    }
}

bool FileWake::wait(double seconds, const std::function<bool()>& stop) {
    using clock = std::chrono::steady_clock;
    const auto end =
        clock::now() + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (stop && stop()) return false;
        // Recomputed each round, so events for other names do not prolong the wait: 0.12 s gives
        // slices of at most 50, 50 and 20 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) return false;
        const int slice = int(std::min<long long>(left, 50));
        if (fd_ < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(slice));
            continue;
        }
        pollfd p{fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, slice);
        if (r > 0 && drain()) return true;
    }
}

}  // namespace tamarisk
