#pragma once
// Deleting from the left list: removing only the snipe reservations of the selected items, and
// removing the selected items from the site's own watch list (bulk un-watch). The second goes
// through the browser pane, which clicks the site's delete controls; the site shows the change
// only later, so the rows leave the list at once and the deletion tomb keeps them hidden until
// complete reads confirm it. One delete command is in flight at a time; ids that arrive
// meanwhile wait in a queue and go out together. A delete that did not take is sent again when
// a later read still lists the item, and from the third retry in a row the andon lamp warns.
// Everything runs on the event loop.
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/timers.h"

namespace tamarisk {

class PaneCommander;
class ScoutLogs;
class WatchModel;
class WatchSnipes;

// The delete command still blocks the next one this long after it was sent.
constexpr double DELETE_IN_FLIGHT_S = 160.0;
constexpr int DELETE_FIRST_POLL_MS = 1500;
constexpr int DELETE_POLL_MS = 1000;
constexpr int DELETE_POLLS = 150;
// Least gap between two automatic un-watch retries.
constexpr double UNWATCH_RETRY_SEC = 300.0;
// From this retry in a row on, the andon lamp warns.
constexpr int UNWATCH_WARN_FROM = 3;
// After an answer: more queued ids go out after this, else the list is read again.
constexpr int DELETE_NEXT_FLUSH_MS = 300;
constexpr int DELETE_RELOAD_MS = 3000;
constexpr int DELETE_RELOAD_AFTER_SILENCE_MS = 1000;

// The window as the deletion uses it.
class DeletionView {
public:
    virtual ~DeletionView() = default;
    // The table's selected ids, in table order.
    virtual QStringList selected_ids() = 0;
    // The table position of a shown id; -1 when it is not shown.
    virtual int table_index(const QString& aid) = 0;
    // `_select_by_index`: selects, focuses and scrolls into view the row at idx clamped to the
    // first and last row, and makes it the anchor of shift-selection; nothing when empty.
    virtual void select_index(int idx) = 0;
    // A yes/no question (true = yes) and an information box, both modal.
    virtual bool confirm(const QString& title, const QString& text) = 0;
    virtual void info(const QString& title, const QString& text) = 0;
    virtual void set_status(const QString& text) = 0;
    // The snipe cells of the shown rows follow the records again.
    virtual void refresh_snipe_status() = 0;
    virtual void update_tab_counts() = 0;
    virtual void refresh_group_bar() = 0;
};

struct DeletionConfig {
    bool preview = false;
};

struct DeletionLinks {
    WatchModel& watch;
    WatchSnipes& snipes;
    // The command file (`delwatch:`), whether the pane is in use, and the andon lamp.
    PaneCommander& pane;
    ScoutLogs& scout;
    DeletionView& view;
    // `_stop_snipe_runtime`: an outstanding result of this snipe is ignored from now on.
    std::function<void(const QString&)> stop_snipe_runtime;
    // `_fire_near`: a snipe is about to fire, so the pane's one command slot stays free for it.
    // Unset counts as "yes": a retry waits rather than risk a bid.
    std::function<bool()> fire_near;
    // The request gate's cool-down (unset: the real gate).
    std::function<bool()> cooling;
};

class Deletion {
public:
    // Becomes the watch model's `retry_unwatch` hook.
    Deletion(DeletionConfig cfg, DeletionLinks links);
    ~Deletion();
    Deletion(const Deletion&) = delete;
    Deletion& operator=(const Deletion&) = delete;

    // Not owned; nullptr restores the real timers.
    void set_timers(Timers* t);

    // The row menu's "remove reservations" and bulk un-watch (also the Delete key).
    void _del_snipe();
    void _bulk_unwatch();
    void _select_by_index(int idx);

    // The un-watch queue.
    void _enqueue_unwatch(const QStringList& ids);
    bool _flush_unwatch();
    void _poll_delwatch(const QString& token, int tries);
    // Ids the site still lists after their deletion; true when a retry was queued.
    bool _retry_unwatch(const QStringList& ids);

    // State for tests and the health report.
    const QStringList& queued() const { return queue_; }
    const QString& token() const { return token_; }
    const QStringList& sent_ids() const { return sent_; }
    int retry_number() const { return retry_no_; }

private:
    void after(int ms, std::function<void()> fn);
    bool in_flight() const;
    void forget_delete();
    void after_answer(int reload_ms);
    // Removes the snipe records of these ids except won ones (all when keep_won is off);
    // returns how many went.
    int remove_records(const QStringList& ids, bool keep_won);
    QStringList busy_ids(const QStringList& ids);
    QString title_of(const QString& aid);
    bool cooling();

    DeletionConfig cfg_;
    DeletionLinks links_;
    QObject ctx_;
    std::unique_ptr<Timers> own_timers_;
    Timers* timers_;

    QStringList queue_;
    QString token_;
    QStringList sent_;
    double sent_at_ = 0;  // monotonic seconds
    int64_t last_token_ms_ = 0;
    std::optional<double> last_retry_;  // monotonic seconds
    int retry_no_ = 0;
};

}  // namespace tamarisk
