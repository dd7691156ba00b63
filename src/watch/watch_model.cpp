/*
 * Holds the watch rows and runs everything that changes them: the cache at start-up, full reads
 * through the browser pane, automatic refreshes, the pane's quick reports and the revival of
 * relisted reservations. A full read is a chain: show_watchlist() sends a command,
 * _poll_watchlist() waits for the answer file and judges it, and apply_fetch() swaps the rows,
 * saves them and rebuilds the table. table_page() cuts the shown page from rows and snipe records.
 * The thumbnail worker works on copies and shares a locked id set and a generation counter with
 * the model.
 */
#include "watch/watch_model.h"

#include <QPointer>
#include <QThread>
#include <cmath>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workers.h"
#include "pane_host/quick_merge.h"
#include "site/item_images.h"
#include "site/price_rules.h"
#include "site/request_gate.h"
#include "snipe/snipe_states.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

const char* const WATCH_CACHE_FILE = "data.json";
const char* const WATCH_NO_PANE_TEXT =
    "右の埋め込みブラウザが使えない状態です。\n\n"
    "アプリを再起動すると立ち直ることがほとんどです。\n"
    "直らないときは上の「🩺 調子」ボタンで原因を確認できます。";

namespace {

const char* const STATUS_PREVIEW =
    "🧪 プレビュー中はヤフオクから取得しません（表示確認用モード）";
const char* const STATUS_FETCHING = "ヤフオクのウォッチリストを取得中…";
const char* const STATUS_AUTO = "🔄 自動更新中…";
const char* const STATUS_LOGIN = "ヤフオク未ログインです。右のブラウザでログイン後、自動で再取得します。";
const char* const STATUS_RETRYING = "ウォッチリスト再取得中…";
const char* const STATUS_EMPTY_LIST =
    "ログインできました。ヤフオクで欲しい品の「☆ウォッチ」を押すと、ここに並びます"
    "（ウォッチしない品は右で開いて「📌 この商品を予約」）。";
const char* const STATUS_NO_ANSWER =
    "ウォッチリストを取得できませんでした。右のブラウザでヤフオクにログイン済みか確認してください。";
const char* const STATUS_STARTUP_SKIP = "直近のウォッチリストを表示中（3分以内に取得済み・起動巡回スキップ）";
const char* const NO_PANE_TITLE = "ウォッチリスト";
const char* const LOG_REWATCHED = "↩解除済みの%1件がヤフオクで再びウォッチされていたので、一覧に戻しました";
const char* const LOG_AUTO_STUCK = "🔄 自動更新が詰まっていたので立て直しました（15分の安全弁）";

}  // namespace

WatchModel::WatchModel(WatchConfig cfg, WatchLinks links, QObject* parent)
    : QObject(parent),
      cfg_(std::move(cfg)),
      links_(links),
      view_(&no_view_),
      own_timers_(std::make_unique<QtTimers>(this)),
      timers_(own_timers_.get()),
      tomb_(data_file(TOMB_FILE)),
      view_name_(QString::fromUtf8(VIEW_ALL)),
      built_view_(view_name_) {}

WatchModel::~WatchModel() = default;

// A null view falls back to no_view_, so the other methods call view_ without a check;
// set_timers() does the same with the model's own timers.
void WatchModel::set_view(WatchView* v) {
    view_ = v ? v : &no_view_;
}

void WatchModel::set_timers(Timers* t) {
    timers_ = t ? t : own_timers_.get();
}

QString WatchModel::data_file(const QString& name) const {
    return cfg_.data_dir.isEmpty() ? data_path(name) : cfg_.data_dir + "/" + name;
}

void WatchModel::after(int ms, std::function<void()> fn) {
    timers_->after(ms, std::move(fn));
}

void WatchModel::log_line(const QString& msg) {
    bid_log().log(msg);
}

bool WatchModel::cooling() {
    return hooks_.cooling ? hooks_.cooling() : yahoo_cooling();
}

double WatchModel::clock_offset() const {
    return synced_clock().snapshot().offset;
}

// --- Rows ---------------------------------------------------------------------------------

Json* WatchModel::row(const QString& id) {
    // The id index is rebuilt on demand: code that replaces or reorders rows_ only marks it dirty,
    // and without that mark a lookup would return the wrong row. The returned pointer leads into
    // rows_ and ends with the next change of the list. Where an id occurs twice, the later row is
    // found.
    if (index_dirty_) {
        index_.clear();
        for (int i = 0; i < int(rows_.size()); ++i) index_.insert(jstr(rows_[size_t(i)], "id"), i);
        index_dirty_ = false;
    }
    auto it = index_.constFind(id);
    if (it == index_.constEnd()) return nullptr;
    return &rows_[size_t(*it)];
}

bool WatchModel::update_row(const QString& id, const std::function<void(Json&)>& fn) {
    Json* r = row(id);
    if (!r) return false;
    fn(*r);
    // The callback may have changed the id itself, which makes the index stale.
    if (jstr(*r, "id") != id) index_dirty_ = true;
    emit rows_changed();
    return true;
}

QStringList WatchModel::row_ids() const {
    QStringList out;
    out.reserve(int(rows_.size()));
    for (const Json& r : rows_) out << jstr(r, "id");
    return out;
}

void WatchModel::set_rows(Json rows) {
    // Anything but an array becomes an empty list. No signal, save or change of reference_ happens
    // here; those are left to the caller.
    rows_ = rows.is_array() ? std::move(rows) : Json::array();
    index_dirty_ = true;
}

void WatchModel::set_showing_scan(bool on, const QString& name) {
    // Switching off twice is silent, but switching on again is reported, since the new scan can
    // have another name.
    if (on == showing_scan_ && !on) return;
    showing_scan_ = on;
    emit scan_mode_changed(on, name);
}

void WatchModel::replace_rows_from_scan(Json rows, const QString& name) {
    set_rows(std::move(rows));
    set_showing_scan(true, name);
    // A scan's row count says nothing about the size of the watch list, so 0 turns off the
    // incomplete-read test in _poll_watchlist() until a full read is accepted.
    reference_ = 0;
    refused_ids_.reset();
    _order_rows();
    _save_cache();
    refresh_table();
    emit rows_changed();
}

int WatchModel::remove_rows(const QStringList& ids) {
    if (ids.isEmpty()) return 0;
    const QSet<QString> gone(ids.begin(), ids.end());
    Json kept = Json::array();
    int removed = 0;
    for (Json& r : rows_) {
        if (gone.contains(jstr(r, "id")))
            ++removed;
        else
            kept.push_back(std::move(r));
    }
    // Needed even when no id matched: the loop has moved the kept rows out of rows_.
    set_rows(std::move(kept));
    // Rows we removed ourselves are not missing from the next read.
    reference_ = std::max(0, reference_ - removed);
    if (removed > 0) emit rows_changed();
    return removed;
}

void WatchModel::_save_cache() {
    if (cfg_.preview) return;
    Json doc = Json::object();
    doc["rows"] = rows_;
    _save_json(data_file(WATCH_CACHE_FILE), doc);
    // Saving also trims the pictures to ids that still have a row or a snipe record. Map and
    // shared id set are trimmed together, otherwise a worker would skip an id whose picture is
    // gone.
    QSet<QString> keep;
    for (const Json& r : rows_) keep.insert(jstr(r, "id"));
    for (const Snipe& s : links_.snipes.records()) keep.insert(s.id());
    std::lock_guard lk(thumb_ids_->mu);
    for (auto it = thumbs_.begin(); it != thumbs_.end();) {
        if (keep.contains(it.key())) {
            ++it;
        } else {
            thumb_ids_->ids.remove(it.key());
            it = thumbs_.erase(it);
        }
    }
}

// --- The table ----------------------------------------------------------------------------

void WatchModel::set_view_name(const QString& v) {
    view_name_ = v;
    refresh_table();
}

Json WatchModel::table_page() {
    // Another view starts at its first page, while a rebuild of the same view stays on the page
    // shown.
    if (view_name_ != built_view_) page_ = 0;
    built_view_ = view_name_;
    Json all = _display_rows(view_name_);
    // Filtered before counting, so the pager covers the matching rows alone.
    if (hooks_.filter) hooks_.filter(all);
    const int total = int(all.size());
    const int npages = page_count(total);
    // Removals or _page_next() can leave page_ past the end: with 3 pages, index 3 becomes 2.
    // page_count() has to give at least 1 even for no rows, since clamp needs a lower bound no
    // higher than the upper.
    page_ = std::clamp(page_, 0, npages - 1);
    _update_pager(total, npages);
    Json out = Json::array();
    page_ids_.clear();
    const int first = page_ * PAGE_SIZE;
    for (int i = first; i < std::min(total, first + PAGE_SIZE); ++i) {
        // The id is read before the row is moved out on the next line. page_ids_ thus lists the
        // returned rows in the same order.
        page_ids_ << jstr(all[size_t(i)], "id");
        out.push_back(std::move(all[size_t(i)]));
    }
    return out;
}

void WatchModel::refresh_table() {
    // The page is built before the view is told and the signal comes last, so listeners find
    // page_ids_ already matching the new page.
    page_rows_ = table_page();
    view_->refresh_table();
    emit table_rebuilt();
}

void WatchModel::_update_pager(int total, int npages) {
    pager_ = pager_for(total, page_);
    pager_.pages = npages;
    view_->show_pager(pager_);
}

void WatchModel::_page_prev() {
    if (page_ <= 0) return;
    --page_;
    page_turned();
}

void WatchModel::_page_next() {
    ++page_;  // the build clamps
    page_turned();
}

void WatchModel::page_turned() {
    refresh_table();
    view_->select_index(0);
    // Deferred to the event loop, so the page turn finishes before end times and pictures are
    // asked for.
    after(0, [this] {
        links_.ends._load_times();
        view_->load_images();
    });
    _prefetch_next_page();
}

Json WatchModel::_display_rows(const QString& view) {
    auto sort = hooks_.sort ? hooks_.sort : std::function<void(Json&)>(sort_by_end);
    return display_rows(view, rows_, links_.snipes.records(), now_synced_e(), clock_offset(), hooks_.won_at,
                        sort);
}

bool WatchModel::_ended_merged(const Json* row, const Json* snipe) const {
    return tamarisk::_ended_merged({row, snipe}, now_synced_e(), clock_offset());
}

void WatchModel::_order_rows() {
    order_by_judgement(rows_);
    index_dirty_ = true;
}

// --- The full read ------------------------------------------------------------------------

void WatchModel::show_watchlist() {
    // The early returns below leave token_ as it is, so a poll already running for an earlier
    // request goes on.
    if (cfg_.preview) {
        view_->set_status(QString::fromUtf8(STATUS_PREVIEW));
        return;
    }
    if (cooling()) {
        view_->set_status(QString::fromUtf8(YAHOO_COOL_WATCHLIST_STATUS));
        return;
    }
    if (!links_.pane.web_mode()) {
        view_->info_box(QString::fromUtf8(NO_PANE_TITLE), QString::fromUtf8(WATCH_NO_PANE_TEXT));
        return;
    }
    if (auto_running_) {
        view_->set_status(QString::fromUtf8(STATUS_AUTO));
    } else {
        view_->set_status(QString::fromUtf8(STATUS_FETCHING));
        view_->set_busy(true);
    }
    // Taken before the command is written, so an answer that comes at once is not older than its
    // request.
    const double now = time_source().wall();
    const QString token = QString::number(qint64(std::floor(now)));
    // A failed write doesn't end the request: polling starts all the same and, with no fresh
    // answer, runs out and reaches retry_rule().
    try {
        if (!links_.pane._web_cmd(pane::make_getwatch(token)))
            quiet("show_watchlist", note(QStringLiteral("getwatch: not written")));
    } catch (...) {
        quiet("show_watchlist", error_from_current());
    }
    token_ = token;
    requested_at_ = now;
    after(WATCH_FIRST_POLL_MS, [this, token] { _poll_watchlist(token, 0); });
}

void WatchModel::_poll_watchlist(const QString& token, int tries) {
    if (token != token_) return;  // a newer request replaced this one
    try {
        // The payload begins after the first line of the answer file. A missing file, or one
        // without a line break, gives an empty payload and so another poll.
        const QString path = data_file(pane::WEBWATCH);
        const QString text = QString::fromUtf8(read_file(path).value_or(QByteArray()));
        const int nl = int(text.indexOf(QLatin1Char('\n')));
        QString payload = nl >= 0 ? text.mid(nl + 1) : QString();
        // An answer left over from an earlier request counts as none yet.
        if (!payload.trimmed().isEmpty() && !_fresh_enough(path, requested_at_)) payload.clear();
        if (payload.trimmed().isEmpty()) {
            // The first look has tries 0, so the file is looked at WATCH_POLLS + 1 times before
            // the request counts as unanswered.
            if (tries < WATCH_POLLS) {
                after(WATCH_POLL_MS, [this, token, tries] { _poll_watchlist(token, tries + 1); });
            } else {
                view_->set_busy(false);
                retry_rule(false);
            }
            return;
        }

        // Text that doesn't parse, or isn't an object, goes on as an answer without fields rather
        // than as no answer.
        const Json parsed = parse_json(payload.toUtf8()).value_or(Json::object());
        const WatchAnswer a = WatchAnswer::from(parsed.is_object() ? parsed : Json::object());
        if (hooks_.reload_rules)
            hooks_.reload_rules();
        else
            maybe_reload_my_rules();
        const std::vector<ListingItem> nd = parse_next_json(a.nd);
        if (hooks_.note_account_fp) hooks_.note_account_fp(a.nd);

        const double now = time_source().wall();
        // Lapsed entries go before the rows are built, so their ids are no longer hidden in this
        // very read.
        if (tomb_.drop_lapsed(now)) tomb_._save_tomb();
        const bool login = a.is_login();
        // An id the site had already let go is shown again when listed: the user watched it anew.
        FetchedRows f = build_fetched_rows(a, nd, [this](const QString& id) { return tomb_.hides(id); });
        // Runs ahead of the completeness test below, because even a read cut short proves that the
        // items it lists are still there. `failed` holds those deleted longer ago than the grace.
        if (!tomb_._tomb().empty() && !f.base_ids.isEmpty() && !login) {
            const QStringList failed = tomb_failed_ids(tomb_._tomb(), f.base_ids, now);
            if (!failed.isEmpty() && hooks_.retry_unwatch) hooks_.retry_unwatch(failed);
        }
        // Marked once per login: the flag stays set until show_login_page() clears it.
        if (!login && !logged_in_) {
            logged_in_ = true;
            if (hooks_.funnel_mark) hooks_.funnel_mark(1);
        }

        const int fresh = int(f.rows.size());
        // reference_ is the size of the last accepted list, less the rows removed here since. If
        // INCOMPLETE_PERCENT were 60 and 50 rows were held, 29 fresh rows would be refused (2900 <
        // 3000) and 30 accepted. Lists under INCOMPLETE_MIN_HELD are exempt, as a few un-watched
        // items are a large share of them. The products are 64-bit so they can't overflow.
        if (fresh > 0 && !login && reference_ >= INCOMPLETE_MIN_HELD &&
            int64_t(fresh) * 100 < int64_t(reference_) * INCOMPLETE_PERCENT) {
            QSet<QString> ids;
            for (const Json& r : f.rows) ids.insert(jstr(r, "id"));
            // Compared as sets, so a changed order still confirms the refused read. A short read
            // with other ids is refused in its turn and becomes the one to confirm.
            if (!refused_ids_ || *refused_ids_ != ids) {
                // Perhaps a read cut short: the shown list stays until a read confirms it.
                log_line(QStringLiteral("⚠取得が不完全（%1/%2件）＝表示は据え置き（次の全取得を待つ）")
                             .arg(fresh)
                             .arg(reference_));
                refused_ids_ = ids;
                auto_running_ = false;
                view_->set_busy(false);
                return;
            }
            // Two complete reads in a row gave the same smaller list: it is the real one.
            log_line(QStringLiteral("ℹ2回続けて同じ%1件を取得＝少なくなった一覧を反映します").arg(fresh));
        }
        // Empty answers and login pages get here too, so a refused list is confirmed only if the
        // next answer repeats it. A request without any answer returns earlier and leaves the
        // refused ids in place.
        refused_ids_.reset();
        // An empty answer or a login page is no complete read; counting it would add a miss to
        // every tomb entry and could end entries that should still hide their items.
        if (fresh > 0 && !login && !tomb_._tomb().empty()) {
            QStringList rewatched;
            if (tomb_.note_complete_read(f.seen, now, &rewatched)) tomb_._save_tomb();
            if (!rewatched.isEmpty()) log_line(QString::fromUtf8(LOG_REWATCHED).arg(rewatched.size()));
        }

        if (fresh > 0) {
            apply_fetch(std::move(f.rows));
        } else if (login) {
            show_login_page();
        } else {
            retry_rule(true);
        }
    } catch (...) {
        quiet("_poll_watchlist", error_from_current());
    }
}

void WatchModel::apply_fetch(Json new_rows) {
    // Asked for before the rebuild, which can lose the selection.
    const QString selected = view_->selected_id();
    // Takes over from the old rows, so it has to run before set_rows() replaces them.
    carry_over(new_rows, rows_);
    set_rows(std::move(new_rows));
    // The accepted size becomes the measure for the next read's completeness test.
    reference_ = int(rows_.size());
    set_showing_scan(false);
    if (hooks_.log_added_for_scout) hooks_.log_added_for_scout(rows_);
    resort_and_revive();
    // Kept at once: the end-time pass that also saves may have nothing to read (every row has
    // its end) or take minutes, and a list read but never kept would come back stale at the
    // next start.
    _save_cache();
    retries_ = 0;
    view_->set_busy(false);
    refresh_table();
    emit rows_changed();
    const bool reselected =
        !selected.isEmpty() && page_ids_.contains(selected) && view_->select_row(selected);
    // The first row is selected only after a read the user is waiting for; an automatic refresh
    // must not move the selection. That is why auto_running_ is cleared after this test and not
    // before.
    if (!reselected && !auto_running_) view_->select_index(0);
    auto_running_ = false;
    view_->set_status(QString());
    view_->load_images();
    after(0, [this] { links_.ends._load_times(); });
}

void WatchModel::show_demo(Json rows, QHash<QString, QImage> thumbs, const QString& status) {
    set_rows(std::move(rows));
    // Demo rows are no measure for a real read, so the completeness test is off and no refused
    // read is remembered.
    reference_ = 0;
    refused_ids_.reset();
    thumbs_ = std::move(thumbs);
    {
        // The whole map was replaced, so the id set the workers consult is rebuilt from it under
        // its lock.
        std::lock_guard lk(thumb_ids_->mu);
        thumb_ids_->ids = QSet<QString>(thumbs_.keyBegin(), thumbs_.keyEnd());
    }
    begin_thumb_load();  // no earlier picture read lands on the demo
    sort_rows();
    refresh_table();
    view_->update_tab_counts();
    view_->refresh_snipe_status();
    view_->set_status(status);
    emit rows_changed();
}

void WatchModel::sort_rows() {
    if (hooks_.sort)
        hooks_.sort(rows_);
    else
        sort_by_end(rows_);
    index_dirty_ = true;
}

void WatchModel::resort_and_revive() {
    sort_rows();
    _revive_relisted();
}

void WatchModel::show_login_page() {
    view_->set_busy(false);
    logged_in_ = false;
    view_->refresh_guide();
    view_->set_status(QString::fromUtf8(STATUS_LOGIN));
    // retries_ is shared with retry_rule() and starts again at 0 with an accepted list, a manual
    // reload or a new automatic refresh. While a retry is pending auto_running_ stays set, which
    // keeps the automatic refresh from starting a second chain.
    if (retries_ < LOGIN_RETRIES) {
        ++retries_;
        after(LOGIN_RETRY_MS, [this] { show_watchlist(); });
    } else {
        auto_running_ = false;
    }
}

void WatchModel::retry_rule(bool had_payload) {
    if (retries_ < FETCH_RETRIES) {
        ++retries_;
        view_->set_status(QString::fromUtf8(STATUS_RETRYING));
        after(FETCH_RETRY_MS, [this] { show_watchlist(); });
        return;
    }
    // With the retries used up, had_payload separates an answer without rows, shown as an empty
    // watch list, from no answer at all. In the second case _poll_watchlist() has already cleared
    // the busy state.
    if (had_payload) {
        view_->set_busy(false);
        view_->set_status(QString::fromUtf8(STATUS_EMPTY_LIST));
        view_->refresh_guide();
    } else {
        view_->set_status(QString::fromUtf8(STATUS_NO_ANSWER));
    }
    auto_running_ = false;
}

void WatchModel::note_interaction() {
    links_.pane.note_interaction();
}

void WatchModel::_reload_watchlist() {
    note_interaction();
    // A reload by hand gets the full number of retries, whatever earlier reads used up.
    retries_ = 0;
    show_watchlist();
}

bool WatchModel::_on_f5() {
    _reload_watchlist();
    return true;
}

// --- Start-up and the automatic refresh ----------------------------------------------------

std::optional<double> WatchModel::cache_age() const {
    // The age is that of the last save. Since quick updates and removals save the cache too, it
    // can be younger than the last full read. No file gives nullopt.
    auto mt = file_mtime(data_file(WATCH_CACHE_FILE));
    if (!mt) return std::nullopt;
    return time_source().wall() - *mt;
}

int WatchModel::_load_cached_rows() {
    if (cfg_.preview) return 0;
    try {
        // The map of today, or the bare list an older version wrote.
        Json rows = valid_cached_rows(_load_json(data_file(WATCH_CACHE_FILE), Json()));
        if (rows.empty()) return 0;
        Json kept = Json::array();
        bool from_scan = false;
        for (Json& r : rows) {
            if (tomb_.hides(jstr(r, "id"))) continue;
            // One row with a category is enough to treat the whole cache as scan results.
            if (jhas(r, "category")) from_scan = true;
            kept.push_back(std::move(r));
        }
        set_rows(std::move(kept));
        // A restored watch list serves as the measure for the first full read; restored scan
        // results don't.
        reference_ = from_scan ? 0 : int(rows_.size());
        if (from_scan) set_showing_scan(true, QStringLiteral("前回の検索"));
        resort_and_revive();
        refresh_table();
        emit rows_changed();
        view_->load_images();
        const double age = cache_age().value_or(0);
        // Whole minutes, rounded down: 150 s show as 2. A file time ahead of the clock gives a
        // negative age, which is shown as 0.
        const qint64 minutes = qint64(std::floor(std::max(age, 0.0) / 60.0));
        if (from_scan)
            view_->set_status(QStringLiteral("前回の検索結果を表示中… ウォッチリストを取り直しています"));
        else if (age < CACHE_FRESH_S)
            view_->set_status(
                QStringLiteral("直近の一覧を表示中（%1分前に取得済み・3分以内so起動巡回はスキップ）")
                    .arg(minutes));
        else
            view_->set_status(
                QStringLiteral("前回の一覧を表示中（%1分前のもの）… 最新を取り直しています").arg(minutes));
        return int(rows_.size());
    } catch (...) {
        quiet("_load_cached_rows", error_from_current());
        return 0;
    }
}

void WatchModel::_startup_watchlist() {
    // Cached scan results are no watch list, however fresh.
    if (!rows_.empty() && !showing_scan_) {
        auto age = cache_age();
        // A list this fresh needs no read at start-up; a later refresh replaces it.
        if (age && *age < CACHE_FRESH_S) {
            view_->set_status(QString::fromUtf8(STATUS_STARTUP_SKIP));
            return;
        }
    }
    ++startup_tries_;
    // Waits for the pane's window to be in place, but a limited number of times: with a limit of
    // 3, two calls wait and the third goes on to the read regardless. Without web mode there is
    // nothing to wait for, and show_watchlist() tells the user so.
    if (links_.pane.web_mode() && !links_.pane.window_in_place() && startup_tries_ < STARTUP_ATTACH_TRIES) {
        after(STARTUP_ATTACH_WAIT_MS, [this] { _startup_watchlist(); });
        return;
    }
    retries_ = 0;
    after(STARTUP_FETCH_DELAY_MS, [this] { show_watchlist(); });
}

void WatchModel::_auto_refresh_watchlist() {
    const double now = time_source().wall();
    // The clock's milliseconds add between 0 and AUTO_SPREAD_MS - 1 to the base, so the refreshes
    // don't follow a fixed beat.
    const int interval = AUTO_BASE_MS + int(int64_t(std::floor(now * 1000.0)) % AUTO_SPREAD_MS);
    int next = interval;
    try {
        // show_watchlist() can return early, for instance while cooling, with auto_running_ still
        // set. Past AUTO_STUCK_S the flag is taken as left over and cleared, since it would
        // otherwise block every later automatic refresh.
        if (auto_running_ && now - auto_started_ > AUTO_STUCK_S) {
            auto_running_ = false;
            log_line(QString::fromUtf8(LOG_AUTO_STUCK));
        }
        const double idle = now - links_.pane.last_interact();
        // Starts only when the pane is ready, the user has been idle for AUTO_IDLE_S and no
        // automatic read is under way; otherwise it looks again after the shorter or longer wait
        // of AUTO_BUSY_RETRY_MS.
        if (links_.pane.web_mode() && links_.pane.window_in_place() && idle >= AUTO_IDLE_S &&
            !auto_running_) {
            auto_running_ = true;
            auto_started_ = now;
            retries_ = 0;
            show_watchlist();
        } else {
            next = AUTO_BUSY_RETRY_MS;
        }
    } catch (...) {
        quiet("_auto_refresh_watchlist", error_from_current());
        next = interval;
    }
    // Outside the try block, so an error doesn't break the chain. Each run books exactly one
    // successor, which means a second call from elsewhere would start a second chain beside the
    // first.
    after(next, [this] { _auto_refresh_watchlist(); });
}

// --- The relisted revival -----------------------------------------------------------------

int WatchModel::_revive_relisted() {
    try {
        const double now = now_synced_e();
        int revived = 0;
        bool changed = false;
        for (Snipe& s : links_.snipes.records()) {
            // Only finished records with a row in the current list are judged; a running
            // reservation is left alone.
            if (!s.is_terminal()) continue;
            const Json* r = row(s.id());
            if (!r) continue;
            const QString new_end = jstr(*r, "end_iso");
            switch (relist_decision(s, *r, now)) {
                case Relist::Nothing:
                    break;
                // The record takes over the row's end time but stays finished.
                case Relist::CopyEnd:
                    s.set_end_iso(new_end);
                    changed = true;
                    break;
                case Relist::Revive: {
                    revive_record(s, new_end);
                    links_.snipes.fresh_campaign(s.id());
                    log_line(
                        QStringLiteral("🔁再出品を検知→予約を復活 %1 予算%2（終了 %3）")
                            .arg(cut_chars(s.title(), 20), yen(s.amount()),
                                 fmt_jst(parse_iso(new_end).value_or(0), QStringLiteral("MM/dd HH:mm"))));
                    ++revived;
                    changed = true;
                    break;
                }
                case Relist::KeptWon: {
                    // A won item (or one whose outcome is not known yet) stays on record as it is:
                    // reviving it would bid again for something already bought.
                    const QString key = s.id() + "|" + new_end;
                    // This method runs after each accepted read, so the notice is given once per
                    // item and end time. Another relisting has a new end and is logged again; the
                    // memory of it lasts as long as the model.
                    if (relist_told_.contains(key)) break;
                    relist_told_.insert(key);
                    log_line(
                        QStringLiteral("🔁再出品を検知 %1（終了 %2）＝「%3」の記録なので予約は復活させません")
                            .arg(cut_chars(s.title(), 20),
                                 fmt_jst(parse_iso(new_end).value_or(0), QStringLiteral("MM/dd HH:mm")),
                                 s.status()));
                    break;
                }
            }
        }
        // One save for the whole pass. A kept won item changes nothing and causes no save by
        // itself.
        if (changed) {
            links_.snipes.save_snipes();
            view_->refresh_snipe_status();
            view_->update_tab_counts();
        }
        return revived;
    } catch (...) {
        quiet("_revive_relisted", error_from_current());
        return 0;
    }
}

// --- The thumbnail prefetch ---------------------------------------------------------------

void WatchModel::_prefetch_next_page() {
    if (cfg_.preview || cooling()) return;
    // Each page turn takes a new number, so when several timers are pending after quick paging,
    // only the latest one does any work.
    const int seq = ++prefetch_seq_;
    after(PREFETCH_DELAY_MS, [this, seq] {
        if (seq == prefetch_seq_) _do_prefetch_next();
    });
}

void WatchModel::set_thumb(const QString& id, const QImage& img) {
    // The picture map is for the model's own thread. Workers see just the id set, which is kept in
    // step with it under the lock.
    thumbs_.insert(id, img);
    std::lock_guard lk(thumb_ids_->mu);
    thumb_ids_->ids.insert(id);
}

void WatchModel::store_thumb(const QString& id, const QImage& img) {
    set_thumb(id, img);
    emit thumb_ready(id);
}

void WatchModel::_do_prefetch_next() {
    try {
        // Sorted and filtered afresh when the delay is over, so the next page is worked out from
        // the rows as they are now.
        Json all = _display_rows(view_name_);
        if (hooks_.filter) hooks_.filter(all);
        // For page_ 0 this covers indexes PAGE_SIZE to 2 * PAGE_SIZE - 1. On the last page the
        // range is empty and nothing is read.
        const int first = (page_ + 1) * PAGE_SIZE;
        QList<QPair<QString, QString>> todo;
        for (int i = first; i < std::min(int(all.size()), first + PAGE_SIZE); ++i) {
            const QString id = jstr(all[size_t(i)], "id");
            const QString url = jstr(all[size_t(i)], "img");
            if (!url.isEmpty() && !thumbs_.contains(id)) todo.append({id, url});
        }
        read_thumbs(todo);
    } catch (...) {
        quiet("_do_prefetch_next", error_from_current());
    }
}

void WatchModel::read_thumbs(const QList<QPair<QString, QString>>& todo) {
    if (todo.isEmpty()) return;
    // The worker compares this number with the shared counter before each picture and stops once
    // they differ.
    const int gen = thumb_gen_->load();
    auto gen_now = thumb_gen_;
    auto fetch = hooks_.fetch_thumb ? hooks_.fetch_thumb
                                    : std::function<std::optional<QImage>(const QString&)>(
                                          [](const QString& u) { return fetch_thumb(u); });
    auto cool = hooks_.cooling ? hooks_.cooling : std::function<bool()>([] { return yahoo_cooling(); });
    auto pause = hooks_.sleep ? hooks_.sleep
                              : std::function<void(double)>([](double s) { QThread::msleep(ulong(s * 1000)); });
    // The worker may outlive the model, so it holds this guarded pointer and copies of the hooks
    // instead of `this`.
    QPointer<WatchModel> self(this);
    auto cached = thumb_ids_;
    auto work = [todo, gen, gen_now, fetch, cool, pause, cached, self] {
        bool first_read = true;
        for (const auto& [id, url] : todo) {
            if (gen_now->load() != gen) return;  // a newer thumbnail load started
            // Skips this picture but not the rest, so reading resumes within the same run if the
            // cooling ends meanwhile.
            if (cool()) continue;
            if (cached->contains(id)) continue;  // another read brought it meanwhile
            // The gap falls between real reads; skipped pictures cost no waiting, and neither does
            // the first read.
            if (!first_read) pause(PREFETCH_GAP_S);
            first_read = false;
            std::optional<QImage> img = fetch(url);
            if (!img || !self) continue;
            QString aid = id;
            QImage image = *img;
            // thumbs_ may only be touched on the model's thread, so the picture is posted there.
            // Model and map are checked again on arrival, since either can have changed since the
            // post, and a picture already held is kept.
            post_to_loop(self.data(), [self, aid, image] {
                if (self && !self->thumbs_.contains(aid)) self->store_thumb(aid, image);
            });
        }
    };
    if (hooks_.worker)
        hooks_.worker(std::move(work));
    else
        run_on_worker(std::move(work));
}

// --- The pane's reports -------------------------------------------------------------------

int WatchModel::apply_quick_updates(const Json& updates) {
    // The qualified name is needed: inside the class the plain one means this method, which hides
    // the free function.
    const int n = tamarisk::apply_quick_updates(rows_, updates);
    if (n > 0) emit rows_changed();
    return n;
}

void WatchModel::quick_rows_changed(bool redraw) {
    // Saved even without a redraw, so merged values that don't show yet survive a restart.
    _save_cache();
    if (!redraw) return;
    view_->refresh_time_cells();
    emit time_cells_changed();
    refresh_table();
}

void WatchModel::remove_gone_rows(const QStringList& ids) {
    if (ids.isEmpty()) return;
    // The site's own report of the un-watch: its absence is confirmed already.
    tomb_.bury_absent(ids, time_source().wall());
    tomb_._save_tomb();
    remove_rows(ids);
    // remove_rows() touches neither file nor table. Without this save the removed rows would be
    // back at the next start.
    _save_cache();
    view_->update_tab_counts();
    refresh_table();
}

void WatchModel::pane_url_changed(const QString& url) {
    view_->pane_url_changed(url);
}

void WatchModel::_reload_after_login() {
    retries_ = 0;
    after(1500, [this] { show_watchlist(); });
}

void WatchModel::_reload_watchlist_later(int ms) {
    after(ms, [this] { _reload_watchlist(); });
}

bool WatchModel::row_still_selected(const QString& aid) {
    // The row is checked as well as the selection, because a row can leave the list while the view
    // still has it selected.
    return row(aid) != nullptr && view_->is_selected(aid);
}

bool WatchModel::row_end_unknown(const QString& aid) {
    const Json* r = row(aid);
    if (!r) return false;
    auto end = parse_iso(jstr(*r, "end_iso"));
    // A missing or unreadable end and one already past both count as unknown. An id without a row
    // gives false, since there is no row to fill.
    return !end || *end <= now_synced_e();
}

}  // namespace tamarisk
