#pragma once
// The watch list of the main window as data: the rows, their cache in data.json, the full read
// of the site's watch list through the browser pane and its merge with what is held, the
// automatic and manual refreshes, the four views, paging by PAGE_SIZE with a thumbnail
// prefetch of the next page, and the revival of reservations whose item was relisted.
// Everything runs on the event loop; only the thumbnail prefetch reads on a worker and hands
// each image back to the loop.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/json.h"
#include "core/timers.h"
#include "watch/tomb.h"
#include "watch/watch_list.h"
#include "watch/watch_rows.h"
#include "watch/watch_seams.h"

namespace tamarisk {

extern const char* const WATCH_CACHE_FILE;  // "data.json"
// What the window says when the browser pane is not available (a read, an un-watch).
extern const char* const WATCH_NO_PANE_TEXT;
// Cached rows younger than this make the start-up read unnecessary.
constexpr double CACHE_FRESH_S = 180.0;
constexpr int WATCH_FIRST_POLL_MS = 1500;
constexpr int WATCH_POLL_MS = 1000;
constexpr int WATCH_POLLS = 40;
constexpr int LOGIN_RETRY_MS = 4000;
constexpr int LOGIN_RETRIES = 8;
constexpr int FETCH_RETRY_MS = 2500;
constexpr int FETCH_RETRIES = 12;
constexpr int STARTUP_ATTACH_WAIT_MS = 800;
constexpr int STARTUP_ATTACH_TRIES = 20;
constexpr int STARTUP_FETCH_DELAY_MS = 300;
constexpr int AUTO_BASE_MS = 420'000;  // plus up to two minutes: every 7 to 9 minutes
constexpr int AUTO_SPREAD_MS = 120'000;
constexpr int AUTO_BUSY_RETRY_MS = 30'000;
constexpr double AUTO_IDLE_S = 45.0;
// An automatic read that never finished is given up after this long.
constexpr double AUTO_STUCK_S = 900.0;
constexpr int PREFETCH_DELAY_MS = 400;
constexpr double PREFETCH_GAP_S = 0.15;

struct WatchConfig {
    bool preview = false;
    QString data_dir;  // "" = data_dir()
};

struct WatchLinks {
    WatchPane& pane;
    WatchSnipes& snipes;
    WatchEndReads& ends;
    WatchDemo& demo;
};

// Contacts with parts built elsewhere; each default changes nothing (or uses the real reader).
struct WatchHooks {
    // `_retry_unwatch`: delete again the ids the site still lists after their deletion.
    std::function<bool(const QStringList&)> retry_unwatch;
    // `_note_account_fp`: the page-data text of the first watch-list page.
    std::function<void(const QString&)> note_account_fp;
    // `_funnel_mark`
    std::function<void(int)> funnel_mark;
    // `_log_added_for_scout`
    std::function<void(const Json&)> log_added_for_scout;
    // The paid tracker's `won_at` of an id ("" when none).
    std::function<QString(const QString&)> won_at;
    // `_resort_rows`/`_sort_list`: the current sort (default: the end, soonest first).
    std::function<void(Json&)> sort;
    // The filter and the group tab of the table, applied to a view's rows.
    std::function<void(Json&)> filter;
    // `maybe_reload_my_rules` (default: the real one).
    std::function<void()> reload_rules;
    // The request gate's cool-down (default: the real gate).
    std::function<bool()> cooling;
    // Thumbnail reads on a worker: the read (default fetch_thumb), the worker, the pause.
    std::function<std::optional<QImage>(const QString&)> fetch_thumb;
    std::function<void(std::function<void()>)> worker;
    std::function<void(double)> sleep;
};

class WatchModel : public QObject, public WatchList {
    Q_OBJECT
public:
    WatchModel(WatchConfig cfg, WatchLinks links, QObject* parent = nullptr);
    ~WatchModel() override;

    // Seams (not owned; nullptr restores the built-in one).
    void set_view(WatchView* v);
    void set_timers(Timers* t);
    WatchHooks& hooks() { return hooks_; }

    // --- The rows, for the table and the item-page reads ---
    const Json& rows() const { return rows_; }
    // The row with this id (nullptr when none). Valid until the list changes.
    Json* row(const QString& id);
    // Applies fn to the row with this id; false when there is none. Emits rows_changed.
    bool update_row(const QString& id, const std::function<void(Json&)>& fn);
    QStringList row_ids() const;
    // The rows replaced by a search scan (each carries its preset's name as `category`): they
    // are no reference for the incomplete-read guard, and the next watch-list read replaces
    // them whatever it holds.
    void replace_rows_from_scan(Json rows, const QString& name = {});
    // The rows shown are a scan's, not the watch list.
    bool showing_scan() const { return showing_scan_; }
    // Preview: the demo rows and their pictures in place of everything held, in the current
    // order, drawn, with the status line saying what they are. Nothing is saved.
    void show_demo(Json rows, QHash<QString, QImage> thumbs, const QString& status);
    // Puts the held rows in the current order (hooks().sort, else the end): a new sort chosen by
    // the user between two reads.
    void sort_rows();
    // Removes rows by id (deletion); returns how many went.
    int remove_rows(const QStringList& ids);
    // Ids already seen as ended.
    bool known_ended(const QString& id) const { return known_ended_.contains(id); }
    void add_known_ended(const QString& id) { known_ended_.insert(id); }
    void remove_known_ended(const QString& id) { known_ended_.remove(id); }
    // The deletion tomb (shared with the deletion and the health report).
    DeletionTomb& tomb() { return tomb_; }
    // Thumbnails by id; the generation counter of thumbnail loading.
    const QHash<QString, QImage>& thumbs() const { return thumbs_; }
    // Puts a thumbnail into the cache (no signal: the caller redraws as it needs).
    void set_thumb(const QString& id, const QImage& img);
    int thumb_generation() const { return thumb_gen_->load(); }
    int begin_thumb_load() { return ++*thumb_gen_; }
    bool logged_in() const { return logged_in_; }
    bool auto_running() const { return auto_running_; }
    int retry_count() const { return retries_; }
    void reset_retries() { retries_ = 0; }

    // --- The table: view, page, pager ---
    const QString& view_name() const { return view_name_; }
    void set_view_name(const QString& v);
    int page() const { return page_; }
    // The filter or the sort changed: back to the first page.
    void reset_page() { page_ = 0; }
    // What a table build shows: the page clamped (reset when the view changed), the pager
    // updated; the rows of that page.
    Json table_page();
    // Ids of the page the table shows.
    const QStringList& page_ids() const { return page_ids_; }
    const Pager& pager() const { return pager_; }
    // The rows of the last table build, in table order.
    const Json& page_rows() const { return page_rows_; }

    // --- The operations ---
    void show_watchlist();
    void _poll_watchlist(const QString& token, int tries);
    void _reload_watchlist();
    // F5 anywhere: a manual refresh; true = the key is handled.
    bool _on_f5();
    int _load_cached_rows();
    void _startup_watchlist();
    void _auto_refresh_watchlist();
    Json _display_rows(const QString& view);
    bool _ended_merged(const Json* row, const Json* snipe) const;
    void _order_rows();
    int _revive_relisted();
    void _page_prev();
    void _page_next();
    void _update_pager(int total, int npages);
    void _prefetch_next_page();
    void _do_prefetch_next();
    // Reads thumbnails (id, address) on a worker, one every PREFETCH_GAP_S, until a newer load
    // starts; each arrives on the loop through thumb_ready.
    void read_thumbs(const QList<QPair<QString, QString>>& todo);
    double clock_offset() const;
    // data.json, and thumbnails of ids that are neither a row nor a snipe dropped.
    void _save_cache();
    // Rebuilds the table (`refresh_table`).
    void refresh_table();
    // Interaction with the list (click, selection): the automatic refresh waits.
    void note_interaction();

    // WatchList
    void _load_cache() override { _load_cached_rows(); }
    void _first_watch_load() override { _startup_watchlist(); }
    void _refresh_visible_ends() override { links_.ends._refresh_visible_ends(); }
    void _refresh_ending_soon() override { links_.ends._refresh_ending_soon(); }
    void _auto_refresh() override { _auto_refresh_watchlist(); }
    void _load_preview_data() override { links_.demo._load_preview_data(); }
    const Json* find_row(const QString& aid) override { return row(aid); }

    // PaneWatchRows
    int apply_quick_updates(const Json& updates) override;
    void quick_rows_changed(bool redraw) override;
    QStringList watch_row_ids() override { return row_ids(); }
    void remove_gone_rows(const QStringList& ids) override;
    void pane_url_changed(const QString& url) override;
    void _reload_after_login() override;
    void _reload_watchlist_later(int ms) override;
    bool row_still_selected(const QString& aid) override;
    bool row_end_unknown(const QString& aid) override;
    void _refresh_end_urgent(const QString& aid) override { links_.ends._refresh_end_urgent(aid); }

    // State for tests.
    const QString& token() const { return token_; }
    int reference_count() const { return reference_; }
    QString data_file(const QString& name) const;

signals:
    void rows_changed();
    void time_cells_changed();
    void table_rebuilt();
    // A thumbnail arrived in thumbs().
    void thumb_ready(const QString& id);
    // The rows became a scan's results (with the scan's name) or the watch list again.
    void scan_mode_changed(bool on, const QString& name);

private:
    void after(int ms, std::function<void()> fn);
    void log_line(const QString& msg);
    bool cooling();
    void set_rows(Json rows);
    // The current sort (by end time without one), then the revival of relisted reservations.
    void resort_and_revive();
    // After a page turn: the new page, its first row, end times and pictures, the next page's.
    void page_turned();
    void apply_fetch(Json new_rows);
    void retry_rule(bool had_payload);
    void show_login_page();
    std::optional<double> cache_age() const;
    void store_thumb(const QString& id, const QImage& img);

    WatchConfig cfg_;
    WatchLinks links_;
    WatchHooks hooks_;
    NoWatchView no_view_;
    WatchView* view_;
    std::unique_ptr<Timers> own_timers_;
    Timers* timers_;

    Json rows_ = Json::array();
    mutable QHash<QString, int> index_;
    mutable bool index_dirty_ = true;
    // Rows of the last applied watch-list read (0 = no reference: rows from a scan, none yet).
    int reference_ = 0;
    // A smaller list refused once; the next read with the same ids is applied.
    std::optional<QSet<QString>> refused_ids_;
    DeletionTomb tomb_;
    QSet<QString> known_ended_;
    QSet<QString> relist_told_;

    QString token_;
    double requested_at_ = 0;  // computer epoch seconds
    int retries_ = 0;
    bool logged_in_ = false;
    bool showing_scan_ = false;
    void set_showing_scan(bool on, const QString& name = {});
    bool auto_running_ = false;
    double auto_started_ = 0;
    int startup_tries_ = 0;

    QString view_name_;
    QString built_view_;
    int page_ = 0;
    Pager pager_;
    QStringList page_ids_;
    Json page_rows_ = Json::array();

    QHash<QString, QImage> thumbs_;
    // The ids of thumbs_, for the reading worker: an id cached meanwhile is not read again.
    struct ThumbIds {
        bool contains(const QString& id) const {
            std::lock_guard lk(mu);
            return ids.contains(id);
        }
        mutable std::mutex mu;
        QSet<QString> ids;
    };
    std::shared_ptr<ThumbIds> thumb_ids_ = std::make_shared<ThumbIds>();
    std::shared_ptr<std::atomic<int>> thumb_gen_ = std::make_shared<std::atomic<int>>(0);
    int prefetch_seq_ = 0;
};

}  // namespace tamarisk
