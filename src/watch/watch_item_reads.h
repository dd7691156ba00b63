#pragma once
// The item-page reads of the watch rows, joined to the watch model: the model asks for end
// times through WatchEndReads, and the reads change the model's rows through ItemRefreshRows.
// Built before the model (the model is handed it) and joined to the model right after.
#include <QTimer>
#include <functional>
#include <memory>

#include "watch/item_refresh.h"
#include "watch/watch_seams.h"

namespace tamarisk {

class WatchModel;

class WatchItemReads : public WatchEndReads, public ItemRefreshRows {
public:
    WatchItemReads(bool preview, SnipeEngine& engine);
    ~WatchItemReads() override;
    // Before anything runs; every table build fills the snipes without a row 1.5 s later.
    void join(WatchModel& model);
    ItemRefresh& refresh() { return refresh_; }
    // The rows the table shows now, in display order (set by the window; without it, the
    // first 20 rows of the page).
    std::function<QStringList()> visible;

    // WatchEndReads
    void _load_times() override { refresh_._load_times(); }
    void _refresh_visible_ends() override { refresh_._refresh_visible(); }
    void _refresh_ending_soon() override { refresh_._refresh_endsoon(); }
    void _refresh_end_urgent(const QString& aid) override { refresh_._fetch_one_end(aid, true); }

    // ItemRefreshRows
    Json* row(const QString& aid) override;
    QStringList row_ids() override;
    QStringList page_ids() override;
    QStringList visible_ids() override;
    bool in_table(const QString& aid) override;
    QString current_view() override;
    void refresh_table() override;
    void _refresh_time_cells() override;
    void _save_cache() override;
    void forget_ended(const QString& aid) override;
    bool has_thumb(const QString& aid) override;
    void _apply_image(const QString& aid, const QImage& img) override;

    static constexpr int FILL_AFTER_BUILD_MS = 1500;

private:
    WatchModel* model_ = nullptr;
    ItemRefresh refresh_;
    QTimer fill_timer_;
};

}  // namespace tamarisk
