/*
 * Works on browser profile folders through the file system alone, keeping no state between calls.
 * A profile counts as in use while another holder has the flock on its lock file; the wait repeats
 * that probe over a list of profiles. The purge adds up the cache folders with tree_size first and
 * calls remove_tree only when the sum is over the limit, gathering what could not be deleted in a
 * Failures object that becomes one note.
 */
#include "pane_host/profile_care.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "core/text.h"

namespace tamarisk {

namespace {

// Hidden and System matter for deletion: without them dot files, sockets and broken links would
// not be listed, and the folder holding them could not be removed.
const QDir::Filters ALL_ENTRIES = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;

qint64 tree_size(const QString& dir) {
    qint64 total = 0;
    for (const QFileInfo& fi : QDir(dir).entryInfoList(ALL_ENTRIES)) {
        if (fi.isSymLink()) continue;  // never followed out of the profile
        if (fi.isDir())
            total += tree_size(fi.filePath());
        else
            total += fi.size();
    }
    return total;
}

// Counts every failure but keeps the text of the first one only, so the note stays short however
// many files resist.
struct Failures {
    int count = 0;
    QString first;
    void add(const QString& path, int err) {
        if (count++ == 0) {
            QString p = path;
            int n = count_chars(p);
            if (n > 80) p = p.mid(p.size() - 80);
            first = p + ": " + QString::fromLocal8Bit(std::strerror(err));
        }
    }
};

void remove_tree(const QString& dir, Failures& f) {
    for (const QFileInfo& fi : QDir(dir).entryInfoList(ALL_ENTRIES)) {
        QByteArray p = QFile::encodeName(fi.filePath());
        // isDir() is also true for a link to a folder. Such a link is unlinked itself, so its
        // target keeps its contents.
        if (fi.isDir() && !fi.isSymLink()) {
            remove_tree(fi.filePath(), f);
        } else if (::unlink(p.constData()) != 0) {
            f.add(fi.filePath(), errno);
        }
    }
    // Children go first because rmdir takes only an empty folder. A file that could not be
    // unlinked is already counted and keeps its parents non-empty; passing over ENOTEMPTY makes
    // one stuck file in a/b/c count once, not four times.
    if (::rmdir(QFile::encodeName(dir).constData()) != 0 && errno != ENOTEMPTY) f.add(dir, errno);
}

}  // namespace

QString profile_lock_path(const QString& profile_dir) {
    return profile_dir + "/tamarisk.lock";
}

bool webview_lock_free(const QString& profile_dir) {
    QByteArray p = QFile::encodeName(profile_lock_path(profile_dir));
    int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // no lock file: nobody uses the profile
    // LOCK_NB makes the probe return at once instead of waiting for the holder. The lock is given
    // back right away, so the answer describes this moment and reserves nothing for the caller.
    bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free) ::flock(fd, LOCK_UN);
    ::close(fd);
    return free;
}

double wait_webview_lock_free(const QStringList& profile_dirs, double timeout_s) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    auto waited = [&] { return std::chrono::duration<double>(clock::now() - t0).count(); };
    // The profiles are probed before the time is looked at, so even a timeout of 0 gives one
    // probe, and an empty list ends at once. The last sleep may overrun: with 0.6 s the probes
    // fall at about 0, 0.25, 0.5 and 0.75 s. The result does not tell whether the locks came free.
    for (;;) {
        bool all = true;
        for (const QString& d : profile_dirs) all = all && webview_lock_free(d);
        if (all || waited() >= timeout_s) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return std::round(waited() * 10.0) / 10.0;
}

QStringList webview_profile_dirs(const QString& root) {
    QStringList out;
    for (const QFileInfo& fi :
         QDir(root).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        if (fi.fileName().startsWith(QLatin1String("webview_profile")) && !fi.isSymLink())
            out << fi.filePath();
    return out;
}

QStringList webview_cache_dirs(const QString& profile_dir) {
    // The engine keeps its HTTP cache under our cache path (Cache/, nested), its script cache
    // and GPU shader cache beside the profile's storage.
    return {profile_dir + "/Cache", profile_dir + "/Code Cache", profile_dir + "/GPUCache"};
}

qint64 purge_webview_cache(const QString& profile_dir, qint64 limit_bytes, QString* note) {
    const QStringList dirs = webview_cache_dirs(profile_dir);
    qint64 total = 0;
    for (const QString& d : dirs)
        if (QFileInfo(d).isDir() && !QFileInfo(d).isSymLink()) total += tree_size(d);
    // A total equal to the limit is kept. The value returned below is the size measured before
    // deleting, also when some files stayed.
    if (total <= limit_bytes) return 0;
    Failures f;
    for (const QString& d : dirs)
        if (QFileInfo(d).isDir() && !QFileInfo(d).isSymLink()) remove_tree(d, f);
    // The path goes in with the last arg call, so a "%1" inside it is not taken for a place
    // marker. Without failures *note keeps what it held.
    if (note && f.count > 0) *note = QStringLiteral("%1件消せず 例:%2").arg(f.count).arg(f.first);
    return total;
}

}  // namespace tamarisk
