#pragma once
// Single item pages fill what the watch-list page leaves out: exact end times and bid counts
// beyond its first page, seller ratings, and title, price and picture of snipes reserved
// without a watch row. Auctions about to end are re-read so that extensions and ends are seen.
//
// Every read runs on a worker through the request gate (which spaces item-page reads and lets
// the priority lane go first) and comes back to the event loop; rows and snipe records change
// only there. A sequence of reads (the end-time pass, the snipe-only fill) is a chain of
// single reads: each step looks at the rows on the loop, so no worker ever reads them.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "core/json.h"
#include "core/timers.h"
#include "site/item_page.h"
#include "snipe/engine_seams.h"
#include "snipe/reservation.h"

namespace tamarisk {

class SnipeEngine;

constexpr int TIMES_PER_PASS = 30;
constexpr int TIMES_PASS_GAP_MS = 800;
constexpr int TIMES_REDRAW_EVERY = 5;  // time cells redrawn after this many reads of a pass

constexpr int VISIBLE_EVERY_MS = 10'000;
constexpr double VISIBLE_WITHIN_S = 1800.0;
constexpr double VISIBLE_GAP_S = 60.0;
constexpr int VISIBLE_PER_RUN = 2;

constexpr int ENDSOON_EVERY_MS = 15'000;
constexpr double ENDSOON_WITHIN_S = 3600.0;
constexpr double ENDSOON_AFTER_END_S = 180.0;  // an ended row is re-read until this long after
constexpr int ENDSOON_PER_RUN = 6;
constexpr int ENDSOON_ROWS_IN_FLIGHT = 3;

constexpr int FILL_PER_RUN = 6;
constexpr int FILL_GAP_MS = 3500;
constexpr double FILL_SOON_S = 1800.0;
constexpr double FILL_RETRY_SOON_S = 60.0;
constexpr double FILL_RETRY_S = 300.0;
constexpr double FILL_EMPTY_RETRY_S = 60.0;  // a page that showed nothing is tried again this soon

// Remaining minutes guessed from the watch-list page's rough text ("1日5時間" → 1740,
// "まもなく" or "本日…" → 0); REM_UNKNOWN when it names no time.
constexpr int64_t REM_UNKNOWN = 1'000'000'000;
int64_t rem_minutes(const QString& rem);

// How often an auction near its end is read again, by seconds left (≤ 0: ended).
double endsoon_interval(double left);

// The watch rows and the table as the refresh needs them.
class ItemRefreshRows {
public:
    virtual ~ItemRefreshRows() = default;
    // The held row with this id, changed in place; nullptr when there is none.
    virtual Json* row(const QString& aid) = 0;
    // Every held row, in the row list's order.
    virtual QStringList row_ids() = 0;
    // The rows on the table's current page; every held row when the table is empty.
    virtual QStringList page_ids() = 0;
    // `visible_iids`: what the table shows now, in display order; the first 20 rows without a view.
    virtual QStringList visible_ids() = 0;
    // Whether the table shows this id now, and the current view ("すべて", "予約済み", "落札", "終了").
    virtual bool in_table(const QString& aid) = 0;
    virtual QString current_view() = 0;
    virtual void refresh_table() = 0;
    virtual void _refresh_time_cells() = 0;
    virtual void _save_cache() = 0;
    // An end read found the auction running again (an extension): it is no longer known ended.
    virtual void forget_ended(const QString& aid) = 0;
    // The thumbnail cache; `_apply_image` caches the picture and shows it in the id's row.
    virtual bool has_thumb(const QString& aid) = 0;
    virtual void _apply_image(const QString& aid, const QImage& img) = 0;
};

// fetch_thumb on a worker, the picture (nullopt: none) on the event loop.
class ThumbReader {
public:
    virtual ~ThumbReader() = default;
    virtual void read_thumb(const QString& url, std::function<void(std::optional<QImage>)> done);
    void set_context(QObject* ctx) { ctx_ = ctx; }

private:
    QPointer<QObject> ctx_;
};

class ItemRefresh {
public:
    // rows and engine are not owned and outlive this object. In preview nothing is read.
    ItemRefresh(bool preview, ItemRefreshRows& rows, SnipeEngine& engine);
    ~ItemRefresh();

    // Seams with a built-in real implementation (not owned; nullptr restores the built-in one).
    void set_timers(Timers* t);
    void set_site(SiteAccess* s);    // end reads (fetch_endbids)
    void set_reader(ItemReader* r);  // snipe-only fill (fetch_detail)
    void set_thumbs(ThumbReader* t);

    void _load_times();
    // The two periodic refreshes: the start-up timers call each once (8 s and 20 s after the
    // start); from then on each reschedules itself.
    void _refresh_visible();
    void _refresh_endsoon();
    void _fetch_one_end(const QString& aid, bool urgent);
    void _fill_snipe_only();

    // State for tests and the selection's "end unknown" check.
    bool in_flight(const QString& aid) const { return in_flight_.contains(aid); }
    int in_flight_count() const { return int(in_flight_.size()); }
    bool fill_running() const { return fill_running_; }

private:
    struct Candidate {
        QString id;
        double left;
        bool snipe;
    };
    void pass_step(int gen, QStringList targets, int next, int reads);
    void pass_apply(const QString& aid, const EndBids& r);
    void pass_finish();
    void one_end_apply(const QString& aid, EndBids r);
    void fill_step(QStringList ids, int next);
    void fill_apply(const QString& aid, const ItemDetail& d, const std::function<void()>& go_on);
    void fill_finish();
    std::vector<Candidate> endsoon_due(double now_e, double pc);
    double fill_gap(const QString& aid, double now_e) const;

    bool preview_;
    ItemRefreshRows& rows_;
    SnipeEngine& engine_;
    QObject ctx_;
    std::unique_ptr<Timers> own_timers_;
    std::unique_ptr<SiteAccess> own_site_;
    std::unique_ptr<ItemReader> own_reader_;
    std::unique_ptr<ThumbReader> own_thumbs_;
    Timers* timers_;
    SiteAccess* site_;
    ItemReader* reader_;
    ThumbReader* thumbs_;

    QSet<QString> in_flight_;
    QHash<QString, double> endsoon_last_;  // computer epoch seconds of the last near-end read
    QHash<QString, double> visible_last_;  // and of the last visible-row read
    int pass_gen_ = 0;
    bool fill_running_ = false;
    bool fill_changed_ = false;
    QHash<QString, double> fill_last_;  // computer epoch seconds of the last fill attempt
};

}  // namespace tamarisk
