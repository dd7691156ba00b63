/*
 * Removes bid reservations and un-watches auctions. Removing a reservation changes local records
 * only, while un-watching first clears the items from the local list and then has the browser pane
 * remove them on the site. Ids for the site wait in queue_; _flush_unwatch sends them as one
 * command under a fresh token, and _poll_delwatch reads the answer file until that token appears
 * or the polls run out. token_, sent_ and sent_at_ describe the command under way, and later ids
 * wait until it is settled or too old. Ids the site still lists come back through the
 * retry_unwatch hook into the same queue.
 */
#include "watch/deletion.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/auction_id.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/text.h"
#include "pane_host/pane_commander.h"
#include "site/request_gate.h"
#include "site/scout_logs.h"
#include "snipe/snipe_states.h"
#include "watch/watch_model.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

// Removing reservations.
const char* const BUSY_DEL_TITLE = "入札の最中の予約を解除";
const char* const BUSY_DEL_TEXT =
    "%1件は入札の最中です。解除すると、このあと入札し直しません（抜かれても入れ直しません）。\n\n"
    "すでに入れた入札は、ヤフオクの決まりで取り消せません（最高額のまま終われば落札になります）。\n"
    "今まさに入札の操作中なら、その1回は入ることがあります。\n\n"
    "解除しますか？";
const char* const LOG_BUSY_DEL = "✋%1 入札の最中の予約を解除しました（これ以上入札しません）";
const char* const STATUS_NO_RESERVATION = "選んだ品には予約がありません";
const char* const DEL_TITLE = "スナイプ予約を解除";
const char* const DEL_TEXT = "選んだ%1件の予約を解除しますか？\n（ヤフオクのウォッチリストはそのままです）";
const char* const LOG_DEL = "スナイプ予約を解除しました";

// Bulk un-watch.
const char* const UNWATCH_TITLE = "ウォッチ解除";
const char* const REFUSE_PREVIEW = "プレビュー中は解除できません（表示確認用モード）。";
const char* const REFUSE_COOLING =
    "ヤフオクのブロックを検知して一時停止中です。\n自動再開後にもう一度お試しください（左下に残り時間）。";
const char* const REFUSE_NO_SELECTION = "一覧で商品を選んでから実行してください。";
const char* const CONFIRM_TITLE = "まとめてウォッチ解除";
const char* const CONFIRM_TEXT = "選択した%1件を、ヤフオクの本物のウォッチリストから解除します。";
const char* const CONFIRM_SNIPES = "そのうち%1件はスナイプ予約も消えます。";
const char* const CONFIRM_FINAL = "この操作は元に戻せません。よろしいですか？";
const char* const BUSY_UNWATCH_TITLE = "入札の最中の予約があります";
const char* const BUSY_UNWATCH_TEXT =
    "選んだ品のうち%1件は入札の最中です。ウォッチを解除すると、予約も外れて入札し直しません。\n"
    "すでに入れた入札は、ヤフオクの決まりで取り消せません（最高額のまま終われば落札になります）。\n\n"
    "解除しますか？";
const char* const LOG_UNWATCH_AT_ONCE =
    "🗑️ %1件を左リストから即除外（ヤフオク側も解除を実行中…）";

// The queue and its answers.
const char* const STATUS_WAITING = "ウォッチ解除を実行中…（あと%1件が待ち）";
const char* const STATUS_SENT = "ウォッチ解除を実行中…（%1件）";
const char* const STATUS_DONE = "✅ %1件をウォッチ解除しました。実際の状態を確認中…";
const char* const LOG_DONE = "🗑️ %1件をヤフオクのウォッチリストから解除しました";
const char* const STATUS_FAILED = "⚠ウォッチ解除に失敗しました（%1件）。後で自動的にやり直します";
const char* const LOG_FAILED =
    "⚠ウォッチ解除 "
    "失敗（%1）＝%2件はヤフオク側に残っています。一覧には戻さず、次の更新で自動的にやり直します";
const char* const STATUS_SILENT = "⚠ウォッチ解除の応答なし。本物の状態を取り直します…";
const char* const LOG_SILENT =
    "⚠ウォッチ解除 応答なし＝一覧には戻さず、本物の状態を取り直して残っていれば自動的にやり直します";
// The pane's answer of a removal that clicked at least one item ("clicked:<n>").
const char* const ANSWER_CLICKED = "clicked";

// Retries.
const char* const LOG_RETRY =
    "↻ヤフオク側にまだ残っている%1件のウォッチ解除を自動でやり直します（一覧には戻しません・%2回目）";
const char* const WARN_RETRY =
    "⚠ウォッチ解除が%1回続けて効いていません（%2件）→ 右ブラウザのウォッチリストで手動解除を";

void log_line(const QString& msg) {
    bid_log().log(msg);
}

}  // namespace

Deletion::Deletion(DeletionConfig cfg, DeletionLinks links)
    : cfg_(cfg),
      links_(std::move(links)),
      own_timers_(std::make_unique<QtTimers>(&ctx_)),
      timers_(own_timers_.get()) {
    links_.watch.hooks().retry_unwatch = [this](const QStringList& ids) { return _retry_unwatch(ids); };
}

Deletion::~Deletion() {
    // The hook holds a plain this, so it is taken back before the object goes. The watch model
    // must still exist at this point.
    links_.watch.hooks().retry_unwatch = nullptr;
}

void Deletion::set_timers(Timers* t) {
    // A null pointer switches back to the own timers.
    timers_ = t ? t : own_timers_.get();
}

void Deletion::after(int ms, std::function<void()> fn) {
    // The callbacks booked in this class capture this without a guard, so timers set from outside
    // must not run them after the object is gone.
    timers_->after(ms, std::move(fn));
}

bool Deletion::cooling() {
    // A cooling link, when given, replaces the general answer of the request gate.
    return links_.cooling ? links_.cooling() : yahoo_cooling();
}

// The age limit keeps the queue from blocking for good: if an exception ends the poll chain,
// nobody calls forget_delete, and only the elapsed time lets the next command out.
bool Deletion::in_flight() const {
    return !token_.isEmpty() && time_source().mono() - sent_at_ < DELETE_IN_FLIGHT_S;
}

// Once the token is empty, a poll still booked for it returns at its first check.
void Deletion::forget_delete() {
    token_.clear();
    sent_.clear();
}

// Looks in the reservations, then in the list row, and falls back to the id itself. Callers that
// remove records need to ask beforehand, or the title may be lost.
QString Deletion::title_of(const QString& aid) {
    for (const Snipe& s : links_.snipes.records())
        if (s.id() == aid && !s.title().isEmpty()) return s.title();
    if (const Json* r = links_.watch.row(aid)) {
        const QString t = jstr(*r, "title");
        if (!t.isEmpty()) return t;
    }
    return aid;
}

// Busy means a bid has been fired and the snipe has not reached a terminal state. The ids come in
// the order of the records, not of the selection.
QStringList Deletion::busy_ids(const QStringList& ids) {
    const QSet<QString> want(ids.begin(), ids.end());
    QStringList out;
    for (const Snipe& s : links_.snipes.records())
        if (want.contains(s.id()) && s.fired_at() && !s.is_terminal()) out << s.id();
    return out;
}

// Changes the records in memory only; the caller has to save them. With keep_won a won auction
// keeps its record, as the un-watch paths want, while _del_snipe removes it too.
int Deletion::remove_records(const QStringList& ids, bool keep_won) {
    const QSet<QString> gone(ids.begin(), ids.end());
    std::vector<Snipe>& recs = links_.snipes.records();
    const auto before = recs.size();
    std::erase_if(recs, [&](const Snipe& s) {
        return gone.contains(s.id()) && !(keep_won && s.status() == QString::fromUtf8(status::WON));
    });
    return int(before - recs.size());
}

// --- Removing reservations ----------------------------------------------------------------

void Deletion::_del_snipe() {
    try {
        const QStringList sel = links_.view.selected_ids();
        if (sel.isEmpty()) return;
        // There are up to two questions, and each part is saved on its own. With five reservations
        // selected, two of them busy, a no to the first question leaves those two alone and the
        // second still asks about the other three.
        const QStringList busy = busy_ids(sel);
        if (!busy.isEmpty() && links_.view.confirm(u(BUSY_DEL_TITLE), u(BUSY_DEL_TEXT).arg(busy.size()))) {
            for (const QString& id : busy) {
                // Stopped before its record is erased, and the title for the log is looked up
                // while the record still exists.
                if (links_.stop_snipe_runtime) links_.stop_snipe_runtime(id);
                log_line(u(LOG_BUSY_DEL).arg(cut_chars(title_of(id), 18)));
            }
            remove_records(busy, false);
            links_.snipes.save_snipes();
            links_.view.refresh_snipe_status();
            after(0, [this] { links_.view.refresh_group_bar(); });
            links_.view.update_tab_counts();
        }
        // Busy snipes are out of the plain question whatever the answer above.
        const QSet<QString> skip(busy.begin(), busy.end());
        QStringList rest;
        // Goes through the records rather than the selection, so selected items without a
        // reservation are not counted in the question.
        for (const Snipe& s : links_.snipes.records())
            if (sel.contains(s.id()) && !skip.contains(s.id())) rest << s.id();
        if (rest.isEmpty()) {
            // Said only when nothing was busy; otherwise the user has already answered a question
            // about the selection.
            if (busy.isEmpty()) links_.view.set_status(u(STATUS_NO_RESERVATION));
            return;
        }
        if (!links_.view.confirm(u(DEL_TITLE), u(DEL_TEXT).arg(rest.size()))) return;
        remove_records(rest, false);
        links_.snipes.save_snipes();
        links_.view.refresh_group_bar();
        links_.view.refresh_snipe_status();
        links_.view.update_tab_counts();
        log_line(u(LOG_DEL));
    } catch (...) {
        quiet("_del_snipe", error_from_current());
    }
}

// --- Bulk un-watch ------------------------------------------------------------------------

void Deletion::_bulk_unwatch() {
    try {
        const QString title = u(UNWATCH_TITLE);
        // Refusals and declined questions all return before the first change. Once the last
        // question is answered, the method carries on without asking again.
        if (cfg_.preview) {
            links_.view.info(title, u(REFUSE_PREVIEW));
            return;
        }
        if (cooling()) {
            links_.view.info(title, u(REFUSE_COOLING));
            return;
        }
        // Ids are taken in the form valid_auction_id returns and without duplicates, so the number
        // in the question is the number of auctions.
        QStringList sel;
        for (const QString& id : links_.view.selected_ids())
            if (auto v = valid_auction_id(id); v && !sel.contains(*v)) sel << *v;
        if (sel.isEmpty()) {
            links_.view.info(title, u(REFUSE_NO_SELECTION));
            return;
        }
        if (!links_.pane.web_mode()) {
            links_.view.info(title, u(WATCH_NO_PANE_TEXT));
            return;
        }

        int with_snipe = 0;
        for (const Snipe& s : links_.snipes.records()) with_snipe += sel.contains(s.id()) ? 1 : 0;
        QStringList lines{u(CONFIRM_TEXT).arg(sel.size())};
        if (with_snipe > 0) lines << u(CONFIRM_SNIPES).arg(with_snipe);
        lines << u(CONFIRM_FINAL);
        if (!links_.view.confirm(u(CONFIRM_TITLE), lines.join('\n'))) return;

        // The topmost selected position, read while the rows still exist: for rows 7, 4 and 5 it
        // is 4. After the removal the item that followed has moved up to about that place and is
        // selected. -1 stands for not found yet.
        int first_pos = -1;
        for (const QString& id : sel) {
            const int p = links_.view.table_index(id);
            if (p >= 0 && (first_pos < 0 || p < first_pos)) first_pos = p;
        }
        if (first_pos < 0) first_pos = 0;

        const QStringList busy = busy_ids(sel);
        if (!busy.isEmpty()) {
            // A no cancels the whole un-watch, including the items that are not busy, unlike in
            // _del_snipe.
            if (!links_.view.confirm(u(BUSY_UNWATCH_TITLE), u(BUSY_UNWATCH_TEXT).arg(busy.size()))) return;
            for (const QString& id : busy)
                if (links_.stop_snipe_runtime) links_.stop_snipe_runtime(id);
        }

        DeletionTomb& tomb = links_.watch.tomb();
        // Buried and saved before the rows go, because the site lists the items until the pane has
        // done its work and a reload in between would show them again.
        tomb.bury(sel, time_source().wall());
        tomb._save_tomb();

        // Collected before remove_rows, since title, price and image come from the rows. Ids
        // without a row are left out.
        Json removed = Json::array();
        for (const QString& id : sel) {
            const Json* r = links_.watch.row(id);
            if (!r) continue;
            Json item = Json::object();
            item["id"] = id.toStdString();
            item["title"] = to_json(jstr(*r, "title"));
            item["price"] = jint(*r, "price");
            item["img"] = to_json(jstr(*r, "img"));
            removed.push_back(std::move(item));
        }
        if (!removed.empty()) {
            // Caught separately: the tomb is already saved, and a failure in this log must not
            // leave the rows and records behind.
            try {
                links_.scout._log_removed_for_scout(removed);
            } catch (...) {
                quiet("_log_removed_for_scout", error_from_current());
            }
        }
        links_.watch.remove_rows(sel);
        links_.watch._save_cache();
        // Won auctions keep their record, and the file is written only when a record was actually
        // removed.
        if (remove_records(sel, true) > 0) links_.snipes.save_snipes();

        links_.watch.refresh_table();
        links_.view.update_tab_counts();
        links_.view.refresh_group_bar();
        // Comes after refresh_table, as the index refers to the shortened list.
        _select_by_index(first_pos);
        log_line(u(LOG_UNWATCH_AT_ONCE).arg(sel.size()));
        // Last, so the list is in its final state before the pane is involved.
        _enqueue_unwatch(sel);
    } catch (...) {
        quiet("_bulk_unwatch", error_from_current());
    }
}

void Deletion::_select_by_index(int idx) {
    links_.view.select_index(idx);
}

// --- The un-watch queue -------------------------------------------------------------------

void Deletion::_enqueue_unwatch(const QStringList& ids) {
    // An id already waiting is not added twice. If a command is under way, the flush only reports
    // the waiting count, and after_answer sends them later.
    for (const QString& id : ids)
        if (auto v = valid_auction_id(id); v && !queue_.contains(*v)) queue_ << *v;
    _flush_unwatch();
}

// True only when a command was handed to the pane; an empty queue, a command under way and a
// failed write all give false.
bool Deletion::_flush_unwatch() {
    try {
        if (queue_.isEmpty()) return false;
        if (in_flight()) {
            links_.view.set_status(u(STATUS_WAITING).arg(queue_.size()));
            return false;
        }
        // Takes the whole queue at once; ids added from here on belong to the next command.
        const QStringList ids = std::exchange(queue_, {});
        // Milliseconds of the computer clock; never twice the same, so an old answer cannot pass.
        const int64_t ms =
            std::max<int64_t>(int64_t(std::floor(time_source().wall() * 1000.0)), last_token_ms_ + 1);
        // Two sends in millisecond 5000 get 5000 and 5001, and if the clock is then set back to
        // 4000 the next one gets 5002.
        last_token_ms_ = ms;
        const QString token = QString::number(ms);
        token_ = token;
        sent_ = ids;
        sent_at_ = time_source().mono();
        QString err;
        // Empties the answer file before the command goes out. A failure is only recorded, because
        // an old answer carries another token and would not match anyway.
        if (!pane::write_record(links_.watch.data_file(pane::WEBDEL), QByteArray(), &err))
            quiet("_flush_unwatch:webdel", err);
        // Stays false when _web_cmd throws, so an exception and a refused write end in the same
        // branch.
        bool queued = false;
        try {
            queued = links_.pane._web_cmd(pane::make_delwatch(token, ids));
        } catch (...) {
            quiet("_flush_unwatch", error_from_current());
        }
        if (!queued) {
            // The ids stay hidden by the tomb; the next read that still lists them retries.
            quiet("_flush_unwatch", note(QStringLiteral("delwatch: not written")));
            forget_delete();
            return false;
        }
        links_.view.set_status(u(STATUS_SENT).arg(ids.size()));
        // The poll carries its own copy of the token and so stays tied to this command.
        after(DELETE_FIRST_POLL_MS, [this, token] { _poll_delwatch(token, 0); });
        return true;
    } catch (...) {
        quiet("_flush_unwatch", error_from_current());
        return false;
    }
}

void Deletion::after_answer(int reload_ms) {
    // Has to come first: with the token still set, the next flush would find a command in flight
    // and send nothing.
    forget_delete();
    // While ids wait, the next command goes before the reload, which is left to the answer that
    // finds the queue empty.
    if (!queue_.isEmpty())
        after(DELETE_NEXT_FLUSH_MS, [this] { _flush_unwatch(); });
    else
        after(reload_ms, [this] { links_.watch._reload_watchlist(); });
}

void Deletion::_poll_delwatch(const QString& token, int tries) {
    // Ends a chain whose command was settled or replaced, so an old poll cannot settle a newer
    // command.
    if (token.isEmpty() || token != token_) return;
    try {
        // A missing or unreadable file reads as empty text, which counts as no answer yet.
        const QString text =
            QString::fromUtf8(read_file(links_.watch.data_file(pane::WEBDEL)).value_or(QByteArray()));
        if (std::optional<QString> answer = pane::token_record_body(text, token)) {
            const QStringList ids = sent_;
            const int n = int(ids.size());
            // The number in the answer is not compared with n. An id the site still lists turns up
            // at the next read and comes back through _retry_unwatch.
            if (answer->contains(QLatin1String(ANSWER_CLICKED))) {
                // _bulk_unwatch has normally removed these rows already; this catches any that
                // returned meanwhile, and the table is redrawn only if there were some.
                const int rows = links_.watch.remove_rows(ids);
                if (remove_records(ids, true) > 0) links_.snipes.save_snipes();
                if (rows > 0) {
                    links_.watch._save_cache();
                    links_.watch.refresh_table();
                }
                links_.view.set_status(u(STATUS_DONE).arg(n));
                log_line(u(LOG_DONE).arg(n));
                // Reset only on success, so retry_no_ counts the retries since the last removal
                // that worked.
                retry_no_ = 0;
            } else {
                links_.view.set_status(u(STATUS_FAILED).arg(n));
                // Both values go into one arg() call, so a "%2" inside the pane's answer is not
                // taken for a placeholder.
                log_line(u(LOG_FAILED).arg(cut_chars(*answer, 60), QString::number(n)));
            }
            after_answer(DELETE_RELOAD_MS);
            return;
        }
        // The file is read once more than DELETE_POLLS says: with a limit of 3, tries runs through
        // 0, 1, 2 and 3 before silence is declared.
        if (tries < DELETE_POLLS) {
            after(DELETE_POLL_MS, [this, token, tries] { _poll_delwatch(token, tries + 1); });
            return;
        }
        links_.view.set_status(u(STATUS_SILENT));
        log_line(u(LOG_SILENT));
        // Silence does not tell whether the pane removed anything, so the reload decides what is
        // still there.
        after_answer(DELETE_RELOAD_AFTER_SILENCE_MS);
    } catch (...) {
        quiet("_poll_delwatch", error_from_current());
    }
}

// --- Retries ------------------------------------------------------------------------------

bool Deletion::_retry_unwatch(const QStringList& ids) {
    try {
        if (ids.isEmpty() || cfg_.preview) return false;
        // A refusal here or in the checks below leaves last_retry_ alone, so it does not use up
        // the waiting time.
        if (in_flight()) return false;
        const double now = time_source().mono();
        if (last_retry_ && now - *last_retry_ < UNWATCH_RETRY_SEC) return false;
        // The pane has one command slot; a bid about to go out must not wait behind a delete.
        if (!links_.fire_near || links_.fire_near()) return false;
        // Set before the command is sent, so an attempt that cannot be written also counts and
        // starts the waiting time again.
        last_retry_ = now;
        ++retry_no_;
        log_line(u(LOG_RETRY).arg(QString::number(ids.size()), QString::number(retry_no_)));
        // From this count on every further retry warns again, until a success sets retry_no_ back
        // to 0.
        if (retry_no_ >= UNWATCH_WARN_FROM)
            links_.pane._andon_warn(
                u(WARN_RETRY).arg(QString::number(retry_no_), QString::number(ids.size())));
        _enqueue_unwatch(ids);
        // Means the retry was taken on, not that the command was written.
        return true;
    } catch (...) {
        quiet("_retry_unwatch", error_from_current());
        return false;
    }
}

}  // namespace tamarisk
