/*
 * Frees the profiles of leftover processes before a launch, and separately removes panes that have
 * lost their main window. The launch sweep runs in a fixed order: stop processes, wait for the
 * profile locks, then purge caches, since a process still running could hold a lock or write to a
 * cache. Steps have their own try blocks, so a std::exception in one becomes a record and the next
 * still runs.
 */
#include "pane_host/pane_sweep.h"

#include <exception>

#include "pane_host/profile_care.h"

namespace tamarisk {

namespace {
constexpr int PANE_GRACE_MS = 2000;  // a stale pane may still write its cookies

QString what(const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
}
}  // namespace

SweepReport sweep_before_launch(const SweepScope& scope, double lock_timeout_s) {
    SweepReport r;
    // Nothing of ours runs now, so every match is left over from an earlier run.
    try {
        // Both lists come from one snapshot taken before anything is stopped. A helper under a
        // living pane is therefore not listed as stray, even if that pane is about to be stopped.
        const QList<ProcInfo> procs = list_procs();
        QList<ProcInfo> engines = stray_engines(procs, scope.exe, scope.uid, scope.data_dir);
        QList<ProcInfo> panes = stale_panes(procs, scope.exe, scope.uid, scope.data_dir, scope.self);
        // Panes go first and get 2000 ms after SIGTERM; the stray helpers have no pane left to
        // serve and are killed without grace.
        if (!panes.isEmpty()) r.stopped += stop_processes(panes, PANE_GRACE_MS);
        if (!engines.isEmpty()) r.stopped += stop_processes(engines, 0);
        if (r.stopped > 0)
            r.records << qMakePair(
                QStringLiteral("sweep:stale"),
                QStringLiteral("stopped %1 stale pane or engine processes").arg(r.stopped));
    } catch (const std::exception& e) {
        r.records << qMakePair(QStringLiteral("sweep:procs"), what(e));
    }
    // 2.-3. The profiles, and the wait for a dying pane to let go of them.
    QStringList profiles;
    // If finding the folders throws, profiles stays empty and the cache loop below has nothing to
    // do. If the wait throws, the folders already found are still purged.
    try {
        profiles = webview_profile_dirs(scope.profiles_root);
        const double w = wait_webview_lock_free(profiles, lock_timeout_s);
        // Waits under one second go unmentioned in the log.
        if (w >= 1.0)
            r.log_lines << QStringLiteral(
                               "⏳ 前の右ブラウザがプロファイルを離すのを%1秒待ちました（起動失敗の予防）")
                               .arg(w, 0, 'f', 1);
    } catch (const std::exception& e) {
        r.records << qMakePair(QStringLiteral("sweep:lock"), what(e));
    }
    // Oversized caches.
    try {
        qint64 removed = 0;
        for (const QString& p : profiles) {
            QString note;
            removed += purge_webview_cache(p, WEBVIEW_CACHE_LIMIT, &note);
            if (!note.isEmpty()) r.records << qMakePair(QStringLiteral("purge_webview_cache"), note);
        }
        // The size is a whole-number division: 5,000,000 bytes are shown as 4 MB.
        if (removed > 0)
            r.log_lines << QStringLiteral(
                               "🧹 "
                               "右ブラウザの巨大キャッシュを掃除しました（%1MB・起動が遅い原因）")
                               .arg(removed / 1048576);
    } catch (const std::exception& e) {
        r.records << qMakePair(QStringLiteral("sweep:cache"), what(e));
    }
    return r;
}

SweepReport sweep_orphan_panes(const SweepScope& scope) {
    SweepReport r;
    try {
        // Unlike the launch sweep, this one can run beside a live pane, so it picks panes by their
        // missing parent and leaves out the children of scope.self.
        QList<ProcInfo> orphans =
            orphan_panes(list_procs(), scope.exe, scope.uid, scope.data_dir, scope.self);
        if (!orphans.isEmpty()) r.stopped = stop_processes(orphans, PANE_GRACE_MS);
        if (r.stopped > 0)
            r.log_lines << QStringLiteral(
                               "🧹 "
                               "親の居ない古い右ブラウザ子プロセスを片付けました（%1個）")
                               .arg(r.stopped);
    } catch (const std::exception& e) {
        r.records << qMakePair(QStringLiteral("_sweep_orphan_web_panes"), what(e));
    }
    return r;
}

}  // namespace tamarisk
