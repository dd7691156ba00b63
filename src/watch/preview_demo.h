#pragma once
// The demo data of preview mode: sixty watch rows, seven reservations that between them show
// every kind of state, and plain coloured squares as the first rows' pictures. Everything lives
// in memory only: the preview saves nothing, reads nothing from the site and never fires (the
// model, the stores and the engine each refuse that in preview on their own).
#include <QHash>
#include <QImage>
#include <QString>
#include <vector>

#include "core/json.h"
#include "snipe/snipe_record.h"
#include "watch/watch_seams.h"

namespace tamarisk {

class WatchModel;

constexpr int PREVIEW_ROWS = 60;
constexpr int PREVIEW_THUMBS = 12;
constexpr int PREVIEW_THUMB_PX = 94;
// What the status line says once the demo rows are shown.
extern const char* const STATUS_PREVIEW_DEMO;  // "🧪 プレビュー（ダミーデータ・ヤフオク非接続）"

// The sixty rows in id order (z100000000 …), their end times counted from now_e (synced epoch s).
Json preview_rows(double now_e);
// The seven reservations: the first four rows' in the table, then three finished ones that have
// no row. rows are preview_rows(now_e) (titles and end times come from them).
std::vector<Snipe> preview_snipes(const Json& rows, double now_e);
// Pictures of the first twelve rows, by id.
QHash<QString, QImage> preview_thumbs(const Json& rows);

class PreviewDemo : public WatchDemo {
public:
    explicit PreviewDemo(WatchSnipes& snipes) : snipes_(snipes) {}
    // Before anything runs (the model is built after this, being handed it).
    void join(WatchModel& model) { model_ = &model; }
    // `_load_preview_data`: the reservations join the records held (one per id), then the rows
    // and pictures replace the model's and the table is drawn with them.
    void _load_preview_data() override;

private:
    WatchSnipes& snipes_;
    WatchModel* model_ = nullptr;
};

}  // namespace tamarisk
