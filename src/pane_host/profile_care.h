#pragma once
// Care of the browser profiles before a pane starts: waiting until a dying pane lets go of its
// profile, and clearing caches that have grown so large that the engine starts slowly. Cookies,
// storage and settings are never touched. Called on a worker thread while no pane of ours runs.
#include <QString>
#include <QStringList>

namespace tamarisk {

constexpr qint64 WEBVIEW_CACHE_LIMIT = 157286400;  // 150 MiB

// The pane holds an exclusive flock on <profile>/tamarisk.lock for its whole life.
QString profile_lock_path(const QString& profile_dir);
// True when the lock file does not exist or nobody holds it.
bool webview_lock_free(const QString& profile_dir);
// Checks every 0.25 s until all profiles are free or timeout_s has passed; returns the seconds
// waited, rounded to one decimal.
double wait_webview_lock_free(const QStringList& profile_dirs, double timeout_s = 8.0);
// Every folder in `root` whose name begins with "webview_profile".
QStringList webview_profile_dirs(const QString& root);

// The cache folders of a profile (those that exist or not).
QStringList webview_cache_dirs(const QString& profile_dir);
// When the cache folders together hold more than limit_bytes, deletes them all (going on past
// files that cannot be deleted) and returns the total; else 0. *note gets
// "<n>件消せず 例:<last 80 characters of the path>: <reason>" when some could not be deleted.
qint64 purge_webview_cache(const QString& profile_dir, qint64 limit_bytes = WEBVIEW_CACHE_LIMIT,
                           QString* note = nullptr);

}  // namespace tamarisk
