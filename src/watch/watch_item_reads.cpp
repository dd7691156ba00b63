/*
 * Connects the item-page reader to the watch model. Table builds arm a timer that fills the
 * snipes, while the reader's questions about rows and its changes to them are passed on to the
 * model. Until join() has set the model, questions get null, empty or false answers and changes do
 * nothing.
 */
#include "watch/watch_item_reads.h"

#include "watch/watch_model.h"

namespace tamarisk {

namespace {
constexpr int VISIBLE_WITHOUT_VIEW = 20;
}  // namespace

WatchItemReads::WatchItemReads(bool preview, SnipeEngine& engine) : refresh_(preview, *this, engine) {
    fill_timer_.setSingleShot(true);
    fill_timer_.setInterval(FILL_AFTER_BUILD_MS);
    QObject::connect(&fill_timer_, &QTimer::timeout, [this] { refresh_._fill_snipe_only(); });
}

WatchItemReads::~WatchItemReads() = default;

void WatchItemReads::join(WatchModel& model) {
    model_ = &model;
    // Starting a running timer restarts it, so a burst of rebuilds ends in one fill, 1.5 s after
    // the last of them.
    QObject::connect(&model, &WatchModel::table_rebuilt, &fill_timer_, [this] { fill_timer_.start(); });
}

Json* WatchItemReads::row(const QString& aid) {
    return model_ ? model_->row(aid) : nullptr;
}

QStringList WatchItemReads::row_ids() {
    return model_ ? model_->row_ids() : QStringList{};
}

QStringList WatchItemReads::page_ids() {
    if (!model_) return {};
    const QStringList& page = model_->page_ids();
    // An empty page falls back to all held rows; in_table() has no such fallback and tests the
    // real page.
    return page.isEmpty() ? model_->row_ids() : page;
}

QStringList WatchItemReads::visible_ids() {
    if (visible) return visible();
    return page_ids().mid(0, VISIBLE_WITHOUT_VIEW);
}

bool WatchItemReads::in_table(const QString& aid) {
    return model_ && model_->page_ids().contains(aid);
}

QString WatchItemReads::current_view() {
    return model_ ? model_->view_name() : QString();
}

void WatchItemReads::refresh_table() {
    if (model_) model_->refresh_table();
}

void WatchItemReads::_refresh_time_cells() {
    if (model_) emit model_->time_cells_changed();
}

void WatchItemReads::_save_cache() {
    if (model_) model_->_save_cache();
}

void WatchItemReads::forget_ended(const QString& aid) {
    if (model_) model_->remove_known_ended(aid);
}

bool WatchItemReads::has_thumb(const QString& aid) {
    return model_ && model_->thumbs().contains(aid);
}

void WatchItemReads::_apply_image(const QString& aid, const QImage& img) {
    if (!model_) return;
    model_->set_thumb(aid, img);
    // set_thumb() stores the picture without a signal, so listeners learn of it here.
    emit model_->rows_changed();
}

}  // namespace tamarisk
