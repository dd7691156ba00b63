#include "core/json_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/bid_log.h"
#include "core/errors.h"
#include "core/paths.h"

namespace tamarisk {
namespace {

std::atomic<StoreWriteFn> g_store_write{nullptr};

bool write_all(int fd, const char* p, size_t n, StoreWriteFn fn = nullptr) {
    while (n > 0) {
        ssize_t w = fn ? fn(fd, p, n) : ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= size_t(w);
    }
    return true;
}

void fsync_dir_of(const QString& path) {
    QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes bytes to tmp and flushes them to disk; errno preserved on failure.
bool write_tmp(const QByteArray& tmp, const QByteArray& bytes, bool durable = true,
               StoreWriteFn fn = nullptr) {
    int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes.constData(), size_t(bytes.size()), fn) && (!durable || ::fsync(fd) == 0);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// Stores whose last save failed and that the user was told about.
std::mutex g_unsaved_mu;
std::set<QString> g_unsaved;
std::atomic<bool> g_any_unsaved{false};

void save_failed(const QString& path) {
    {
        std::lock_guard lk(g_unsaved_mu);
        if (!g_unsaved.insert(path).second) return;
        g_any_unsaved = true;
    }
    // Only the main window has a bid log; the pane and the guardian save files of their own.
    // Saves also run on the hang watch's thread: the line goes through the event loop.
    if (run_mode() == RunMode::Main) post_log(save_failed_line(QFileInfo(path).fileName()));
}

void save_succeeded(const QString& path) {
    if (!g_any_unsaved.load(std::memory_order_relaxed)) return;
    std::lock_guard lk(g_unsaved_mu);
    g_unsaved.erase(path);
    g_any_unsaved = !g_unsaved.empty();
}

}  // namespace

QString save_failed_line(const QString& file_name) {
    return QStringLiteral(
               "⚠%1 "
               "を保存できませんでした（ディスクの空きを確かめてください）。前に保存した内容は残っていて、"
               "次の保存でまた書き込みます")
        .arg(file_name);
}

void set_store_write_for_tests(StoreWriteFn fn) {
    g_store_write.store(fn);
}

void reset_save_failures_for_tests() {
    std::lock_guard lk(g_unsaved_mu);
    g_unsaved.clear();
    g_any_unsaved = false;
}

std::optional<double> file_mtime(const QString& path, int* err) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        if (err) *err = errno;
        return std::nullopt;
    }
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

std::optional<QByteArray> read_file(const QString& path, int* err) {
    QByteArray p = QFile::encodeName(path);
    int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (err) *err = errno;
        return std::nullopt;
    }
    QByteArray out;
    char buf[65536];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (err) *err = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        out.append(buf, int(r));
    }
    ::close(fd);
    if (err) *err = 0;
    return out;
}

Json _load_json(const QString& path, const Json& def) {
    for (const QString& p : {path, path + ".bak"}) {
        auto bytes = read_file(p);
        if (!bytes) continue;
        if (auto v = parse_json(*bytes)) return *v;
    }
    return def;
}

bool _save_json(const QString& path, const Json& obj) {
    if (is_preview()) return false;
    const QByteArray target = QFile::encodeName(path);
    const QByteArray tmp = target + ".tmp";
    const QByteArray bak = target + ".bak";
    QByteArray bytes;
    try {
        bytes = dump_store(obj);
    } catch (const std::exception& e) {
        quiet("_save_json:1", e);
        save_failed(path);
        return false;
    }
    if (!write_tmp(tmp, bytes, true, g_store_write.load(std::memory_order_relaxed))) {
        quiet("_save_json:1", error_from_errno(errno, "write " + path + ".tmp"));
        ::unlink(tmp.constData());
        save_failed(path);
        return false;
    }
    if (::access(target.constData(), F_OK) == 0 && ::rename(target.constData(), bak.constData()) != 0)
        quiet("_save_json:0", error_from_errno(errno, "rename " + path + " -> .bak"));
    if (::rename(tmp.constData(), target.constData()) != 0) {
        quiet("_save_json:1", error_from_errno(errno, "rename " + path + ".tmp"));
        save_failed(path);
        return false;
    }
    fsync_dir_of(path);
    save_succeeded(path);
    return true;
}

bool write_file_atomic(const QString& path, const QByteArray& bytes, QString* error) {
    const QByteArray target = QFile::encodeName(path);
    // A unique temporary name: two threads or processes may write the same file at once.
    static std::atomic<unsigned> seq{0};
    QByteArray tmp =
        target + ".tmp" + QByteArray::number(qint64(::getpid())) + "_" + QByteArray::number(++seq);
    // No fsync: these files only have to be whole for a reader in another process.
    if (!write_tmp(tmp, bytes, false) || ::rename(tmp.constData(), target.constData()) != 0) {
        int saved = errno;
        ::unlink(tmp.constData());
        if (error) *error = QString::fromLocal8Bit(strerror(saved));
        errno = saved;
        return false;
    }
    return true;
}

bool append_file(const QString& path, const QByteArray& bytes) {
    QByteArray p = QFile::encodeName(path);
    int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = write_all(fd, bytes.constData(), size_t(bytes.size()));
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

bool append_json_line(const QString& path, const Json& obj) {
    QByteArray line = dump_compact(obj);
    line.replace('\n', "\\n");  // compact JSON has none; kept safe anyway
    line += '\n';
    QByteArray p = QFile::encodeName(path);
    int fd = ::open(p.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
            // Find the end of the last whole line, reading backwards in blocks.
            off_t end = st.st_size, keep = 0;
            char buf[4096];
            while (end > 0 && keep == 0) {
                const off_t from = std::max<off_t>(0, end - off_t(sizeof buf));
                const ssize_t n = ::pread(fd, buf, size_t(end - from), from);
                if (n <= 0) break;
                for (ssize_t i = n - 1; i >= 0; --i)
                    if (buf[i] == '\n') {
                        keep = from + i + 1;
                        break;
                    }
                end = from;
            }
            ok = ::ftruncate(fd, keep) == 0;
        }
    }
    ok = ok && write_all(fd, line.constData(), size_t(line.size())) && ::fdatasync(fd) == 0;
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

}  // namespace tamarisk
