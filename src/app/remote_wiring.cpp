/*
 * Carries the phone's commands to the engine and reservation that the window uses, and opens the
 * pairing window. Registration goes through _register_snipe, while deletion stops the snipe's
 * runtime, changes the store, saves it and refreshes the view. RemoteWiring owns both the actions
 * and the Remote that calls them.
 */
#include "app/remote_wiring.h"

#include <QPushButton>

#include "core/bid_log.h"
#include "snipe/snipe_engine.h"
#include "ui/main_window.h"
#include "ui/pair_dialog.h"

namespace tamarisk {

SnipeRemoteActions::SnipeRemoteActions(SnipeEngine& engine, Reservation& reservation, ReserveView& rows,
                                       std::function<int64_t()> watch_count)
    : engine_(engine), reservation_(reservation), rows_(rows), watch_count_(std::move(watch_count)) {}

QString SnipeRemoteActions::watch_title(const QString& aid) {
    const auto row = rows_.watch_row(aid);
    // An id without a row gives an empty title, the same as a row whose title is empty.
    return row ? row->title : QString();
}

ReserveResult SnipeRemoteActions::register_snipe(const QString& aid, const QString& title, int64_t amount,
                                                 int64_t lead) {
    return reservation_._register_snipe(aid, title, amount, lead, GroupChoice::keep(), ReserveFrom::Remote);
}

bool SnipeRemoteActions::delete_snipe(const QString& aid) {
    // An unknown id leaves before any side effect, so deleting the same snipe twice gives true,
    // then false, with nothing saved the second time.
    if (!engine_.store().find(aid)) return false;
    // Outstanding results and re-bids of the campaign must not reach a record that is gone.
    engine_._stop_snipe_runtime(aid);
    engine_.store().remove(aid);
    // Saved after the removal and before the view is refreshed, so the table and the tab counts
    // are drawn from the shortened list.
    engine_.save_snipes();
    engine_.view().refresh_table();
    engine_.view()._update_tab_counts();
    return true;
}

void SnipeRemoteActions::log_line(const QString& text) {
    log(text);
}

const std::vector<Snipe>& SnipeRemoteActions::snipes() {
    return engine_.store().records();
}

int64_t SnipeRemoteActions::watch_count() {
    return watch_count_ ? watch_count_() : 0;
}

// The member order matters: actions_ is built from l_, and remote_ from actions_.
RemoteWiring::RemoteWiring(RemoteWiringLinks links)
    : l_(std::move(links)),
      actions_(l_.engine, l_.reservation, l_.rows, l_.watch_count),
      remote_(actions_, l_.preview) {
    if (QPushButton* b = l_.win.remote_button())
        QObject::connect(b, &QPushButton::clicked, b, [this] { _remote_pair_dialog(); });
}

RemoteWiring::~RemoteWiring() {
    // The pointer is null when the dialog has already deleted itself or gone with its parent
    // window, and deleting null does nothing.
    delete dialog_.data();
}

PairDialog* RemoteWiring::_remote_pair_dialog() {
    // A closed dialog can exist a little longer, until its deferred deletion runs, so is_open is
    // asked as well; in that case a new one is built.
    if (dialog_ && dialog_->is_open()) {
        dialog_->raise();
        dialog_->activateWindow();
        return dialog_;
    }
    auto* d = new PairDialog(&l_.win, l_.prompts, l_.preview);
    d->setAttribute(Qt::WA_DeleteOnClose);
    dialog_ = d;
    d->show();
    d->start();
    return d;
}

}  // namespace tamarisk
