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
#include <map>
#include <mutex>
#include <optional>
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

namespace {

// A store holds a list or a map (its default says which); a file that holds another kind of
// value was written by something else and is as unreadable as a damaged one.
bool same_kind(const Json& v, const Json& def) {
    if (def.is_array()) return v.is_array();
    if (def.is_object()) return v.is_object();
    return true;
}

bool readable_as(const QByteArray& bytes, const Json& obj) {
    if (!json_parses(bytes)) return false;
    QByteArray t = bytes.trimmed();
    if (t.startsWith("\xEF\xBB\xBF")) t = t.mid(3).trimmed();  // a byte-order mark of an editor
    if (obj.is_array()) return t.startsWith('[');
    if (obj.is_object()) return t.startsWith('{');
    return true;
}

// The file each store's last save left, by its identity on disk: a file that is still the one
// we wrote needs no reading before it becomes the backup.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtime_ns = 0;
    time_t mtime_s = 0;
    bool operator==(const FileId& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime_s == o.mtime_s &&
               mtime_ns == o.mtime_ns;
    }
};

std::optional<FileId> file_id(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_nsec, st.st_mtim.tv_sec};
}

std::mutex g_saved_mu;
std::map<QByteArray, FileId> g_saved;

bool still_ours(const QByteArray& path) {
    const auto id = file_id(path);
    std::lock_guard lk(g_saved_mu);
    auto it = g_saved.find(path);
    return id && it != g_saved.end() && it->second == *id;
}

void remember_ours(const QByteArray& path) {
    const auto id = file_id(path);
    std::lock_guard lk(g_saved_mu);
    if (id)
        g_saved[path] = *id;
    else
        g_saved.erase(path);
}

}  // namespace

Json _load_json(const QString& path, const Json& def) {
    for (const QString& p : {path, path + ".bak"}) {
        auto bytes = read_file(p);
        if (!bytes) continue;
        if (auto v = parse_json(*bytes); v && same_kind(*v, def)) return *v;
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
    // The file being replaced becomes the backup only when it can be read as this store: a
    // damaged one (the reason the store was read from its .bak) would otherwise replace the one
    // good copy, and a crash before the next step would leave nothing readable.
    bool damaged = false;
    if (!still_ours(target)) {
        const auto old = read_file(path);
        damaged = old && !readable_as(*old, obj);
    }
    if (!damaged && ::access(target.constData(), F_OK) == 0 &&
        ::rename(target.constData(), bak.constData()) != 0)
        quiet("_save_json:0", error_from_errno(errno, "rename " + path + " -> .bak"));
    if (::rename(tmp.constData(), target.constData()) != 0) {
        quiet("_save_json:1", error_from_errno(errno, "rename " + path + ".tmp"));
        save_failed(path);
        return false;
    }
    fsync_dir_of(path);
    remember_ours(target);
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
