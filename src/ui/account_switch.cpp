/*
 * Changes the bidding slot and checks which login the browser pane really has. _switch_account
 * saves the new current slot, arms expect_, empties the old watch-list result, restarts the pane
 * and schedules a reload. The page data of a later read reaches _note_account_fp, which settles
 * expect_ and stores the id it saw in the current slot's record. The account book is loaded afresh
 * for each of these steps, so the saved record, not a cached copy, decides which slot is current.
 */
#include "ui/account_switch.h"

#include <QObject>
#include <QPushButton>
#include <QWidget>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workers.h"
#include "site/item_page.h"
#include "ui/accounts_dialog.h"
#include "ui/notice_window.h"
#include "ui/prompts.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

const char* const LOG_SWITCH_FAILED =
    "⚠ヤフオクIDが切り替わっていません（右ブラウザはまだ前のIDのまま）→ "
    "右のブラウザでログアウト／ログインし直してください";
const char* const LAMP_SWITCH_FAILED = "⚠ヤフオクIDの切り替えに失敗";
const char* const LOG_SWITCH_DONE =
    "✅入札に使うヤフオクIDを「%1」に切り替えました（実際にこのIDでヤフオクを読めています）";
const char* const LOG_ID_CHANGED =
    "⚠ 右のブラウザのヤフオクIDが変わりました（%1）＝これからの入札はこのIDで行われます";
const char* const LAMP_ID_CHANGED = "⚠ ヤフオクIDが変わりました";
const char* const NOTICE_ID_CHANGED_TITLE = "ヤフオクIDが変わりました";
const char* const NOTICE_ID_CHANGED =
    "右のブラウザでログインしているヤフオクIDが、前と変わりました。\n"
    "これからの入札（残っている予約 %1件）は、このIDで行われます。\n"
    "違うIDなら、右のブラウザでログインし直してください。";
const char* const BLOCK_BIDDING = "いま入札中です";
// The ten minutes are written out here, so this text has to change together with ACCT_SOON_S. Both
// blocker texts become the %1 of ASK_TEXT, which supplies the full stop.
const char* const BLOCK_ENDING = "10分以内に終了する予約が%1件あります";
const char* const ASK_TITLE = "本当に切り替えますか？";
const char* const ASK_TEXT =
    "%1。\n"
    "\n"
    "いま入札するヤフオクIDを切り替えると、右のブラウザを作り直すため\n"
    "数秒〜十数秒のあいだ自動入札ができません。\n"
    "\n"
    "それでも切り替えますか？";
const char* const LOG_SWITCHING = "👤 入札に使うヤフオクIDを「%1」に切り替えます（右ブラウザを作り直します）";
const char* const BUTTON_PREFIX = "👤 ";
constexpr int BUTTON_LABEL_CHARS = 8;
// The lamp's alert is ours alone: a recovery of the pane must not take it back.
const char* const LAMP_CAUSE = "account";

// An unknown slot or an empty label falls back to the slot's own key, so messages always have
// something to show. A record without "slots" makes at() throw instead.
QString label_in(const Json& rec, const QString& slot) {
    const Json& slot_map = rec.at("slots");
    auto it = slot_map.find(slot.toStdString());
    const QString label = it == slot_map.end() ? QString() : jstr(*it, "label");
    return label.isEmpty() ? slot : label;
}

}  // namespace

AccountSwitch::AccountSwitch(AccountSwitchLinks links)
    : links_(std::move(links)),
      timer_ctx_(std::make_unique<QObject>()),
      own_timers_(std::make_unique<QtTimers>(timer_ctx_.get())),
      timers_(own_timers_.get()) {}

AccountSwitch::~AccountSwitch() = default;

void AccountSwitch::set_timers(Timers* t) {
    timers_ = t ? t : own_timers_.get();
}

void AccountSwitch::attach(QWidget* window, QPushButton* button) {
    window_ = window;
    button_ = button;
    // With timer_ctx_ as the context, the connection ends with this object, so a button that
    // outlives it can't call into a destroyed AccountSwitch.
    if (button_)
        QObject::connect(button_, &QPushButton::clicked, timer_ctx_.get(),
                         [this] { run_callback([this] { _accounts_dialog(); }); });
    _update_acct_button();
}

// The age check in _note_account_fp and the emptying in _switch_account both go through this path;
// they must keep meaning the same file.
QString AccountSwitch::watch_result_file() const {
    return (links_.data_dir.isEmpty() ? data_dir() : links_.data_dir) + "/" +
           QString::fromLatin1(pane::WEBWATCH);
}

void AccountSwitch::notice(const QString& title, const QString& text) {
    if (links_.notice)
        links_.notice(title, text);
    else
        show_notice(window_, title, text);
}

void AccountSwitch::_note_account_fp(const QString& page_data) {
    try {
        const QString fp = extract_auc_user_id(page_data);
        if (fp.isEmpty()) return;  // never guess
        // A result written before the current pane was launched may come from the previous profile.
        const double launched = links_.pane_launched_at ? links_.pane_launched_at() : 0;
        // With a launch time of 0 the read is taken without an age check. Otherwise the file must
        // exist and be no older than the launch.
        if (launched > 0) {
            const std::optional<double> written = file_mtime(watch_result_file());
            if (!written || *written < launched) return;
        }
        Json rec = links_.book._load_accounts();
        const QString cur = jstr(rec, "current");
        // A reference into rec: the writes to slot further down are what _save_accounts stores.
        Json& slot = rec["slots"][cur.toStdString()];
        const QString old = jstr(slot, "fp");
        const QString label = label_in(rec, cur);

        // One read uses up the pending check, whatever it finds. With a switch at 1000 s, a read
        // at 1299 s is judged, while one at 1300 s is handled as an ordinary read.
        if (expect_) {
            const Expect e = *expect_;
            expect_.reset();
            if (time_source().wall() - e.at < ACCT_EXPECT_S) {
                // The same id as before the switch means the pane kept its login. Returning before
                // the save keeps that id from being recorded under the new slot. An empty prev_fp
                // leaves nothing to compare with.
                if (!e.prev_fp.isEmpty() && e.prev_fp == fp) {
                    log(u(LOG_SWITCH_FAILED));
                    if (links_.andon_alert) links_.andon_alert(u(LAMP_SWITCH_FAILED));
                    return;
                }
                log(u(LOG_SWITCH_DONE).arg(label));
            }
        }
        // A slot that already knows this id needs no write. A first id is stored without an alert,
        // since only a non-empty old value shows a change.
        if (old == fp) return;

        slot["fp"] = to_json(fp);
        slot["used"] = to_json(fmt_jst(now_synced_e(), QStringLiteral("yyyy-MM-dd HH:mm")));
        links_.book._save_accounts(rec);
        if (!old.isEmpty()) {
            // The login inside this slot changed: every remaining snipe now bids with it.
            int live = 0;
            for (const SnipeBrief& s : links_.snipes.snipe_briefs()) live += s.live ? 1 : 0;
            log(u(LOG_ID_CHANGED).arg(label));
            if (links_.andon_alert) links_.andon_alert(u(LAMP_ID_CHANGED));
            notice(u(NOTICE_ID_CHANGED_TITLE), u(NOTICE_ID_CHANGED).arg(live));
        }
        _update_acct_button();
    } catch (...) {
        quiet("_note_account_fp", error_from_current());
    }
}

// Looks first for bidding in progress, then for live snipes about to end. The result is only a
// reason to ask: _switch_account goes on if the user confirms.
QString AccountSwitch::_acct_switch_blockers() {
    if (links_.snipes.any_campaign_active()) return u(BLOCK_BIDDING);
    const double now = now_synced_e();
    int soon = 0;
    for (const SnipeBrief& s : links_.snipes.snipe_briefs()) {
        if (!s.live) continue;
        const std::optional<double> end = parse_iso(s.end_iso);
        if (!end) continue;
        const double left = *end - now;
        // On the synced clock, 600 s left counts and 601 s doesn't; a snipe at or past its end is
        // no longer a reason to wait.
        if (left > 0 && left <= ACCT_SOON_S) ++soon;
    }
    return soon > 0 ? u(BLOCK_ENDING).arg(soon) : QString();
}

bool AccountSwitch::_switch_account(const QString& slot) {
    Json rec = links_.book._load_accounts();
    const QString cur = jstr(rec, "current");
    // An empty, unknown or already current slot is turned down before any question is asked.
    if (slot.isEmpty() || !rec["slots"].contains(slot.toStdString()) || slot == cur) return false;
    const QString reason = _acct_switch_blockers();
    if (!reason.isEmpty() && !links_.prompts.confirm(window_, u(ASK_TITLE), u(ASK_TEXT).arg(reason)))
        return false;

    // Taken while "current" still names the old slot, because prev_fp must be the id being left.
    // It becomes expect_ only after the save succeeds, so a failed switch leaves no check pending.
    const Expect before{slot, time_source().wall(), jstr(rec["slots"][cur.toStdString()], "fp")};
    rec["current"] = to_json(slot);
    if (!links_.book._save_accounts(rec)) {
        // The pane would come back on the old profile while the window claims the new one.
        quiet("_switch_account", note(QStringLiteral("accounts.json not written")));
        return false;
    }
    expect_ = before;
    log(u(LOG_SWITCHING).arg(label_in(rec, slot)));
    // No result of the old profile may be taken for the new one.
    QString err;
    if (!pane::write_record(watch_result_file(), QString(), &err)) quiet("_switch_account:webwatch", err);
    if (links_.reset_watch_retries) links_.reset_watch_retries();
    _update_acct_button();
    if (links_.restart_pane) links_.restart_pane();
    // The reload comes 15 s after the restart, well inside the 300 s in which a read can still
    // confirm the switch.
    timers_->after(ACCT_RELOAD_MS, [this] {
        if (links_.reload_watchlist) links_.reload_watchlist();
    });
    return true;
}

void AccountSwitch::_update_acct_button() {
    // Null before attach and, being a QPointer, again once the button is destroyed.
    if (!button_) return;
    try {
        button_->setText(u(BUTTON_PREFIX) + cut_chars(links_.book._slot_label(), BUTTON_LABEL_CHARS));
    } catch (...) {
        quiet("_update_acct_button", error_from_current());
    }
}

void AccountSwitch::_accounts_dialog() {
    try {
        AccountsDialog dialog(*this, window_);
        links_.prompts.run_dialog(dialog);
    } catch (...) {
        quiet("_accounts_dialog", error_from_current());
    }
}

}  // namespace tamarisk
