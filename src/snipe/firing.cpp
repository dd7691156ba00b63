// Firing: one burst command to the browser pane, or the read-only end check after the end,
// and the reading of their results. Each result moves the snipe to its next status and says
// when the next burst may start.
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/text.h"
#include "snipe/snipe_engine.h"
#include "snipe/snipe_states.h"
#include "web_pane/protocol/pane_command.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk {

namespace {

namespace R = pane::reason;

QString st(const char* s) {
    return QString::fromUtf8(s);
}

bool is_reason(const QString& reason, const char* code) {
    return reason == QLatin1String(code);
}

// What the result of a burst or an end check carries; missing numbers read 0, texts "".
struct StingResult {
    int64_t bids = 0;
    QString reason;
    int64_t price = 0;
    QString end;
    bool highest = false;
    QString tax;
    int64_t eff_budget = 0;
    int64_t min = 0;
    QString reject_msg;
    QString seller;
    std::optional<QString> open;  // absent or null: the form never answered
    bool extended = false;
    QString why;
    bool no_effect = false;
    int64_t clicked = 0;
    std::optional<bool> won;

    static StingResult from(const Json& j) {
        StingResult r;
        r.bids = jint(j, "bids");
        r.reason = jstr(j, "reason");
        r.price = jint(j, "price");
        r.end = jstr(j, "end");
        r.highest = jbool(j, "highest");
        r.tax = jstr(j, "tax");
        r.eff_budget = jint(j, "eff_budget");
        r.min = jint(j, "min");
        r.reject_msg = jstr(j, "reject_msg");
        r.seller = jstr(j, "seller");
        if (jhas(j, "open") && j["open"].is_string()) r.open = json_qstr(j["open"]);
        r.extended = jbool(j, "extended");
        r.why = jstr(j, "why");
        r.no_effect = jbool(j, "no_effect");
        r.clicked = jint(j, "clicked");
        r.won = jopt_bool(j, "won");
        return r;
    }
};

constexpr int END_READ_AFTER_BID_MS = 1500;

}  // namespace

QString SnipeEngine::_new_bid_token(const QString& aid) {
    // Strictly increasing, so no two commands of this run ever share a token, even when two
    // bursts of one auction are asked for within the same millisecond.
    int64_t ms = int64_t(std::floor(time_source().wall() * 1000.0));
    if (ms <= last_token_ms_) ms = last_token_ms_ + 1;
    last_token_ms_ = ms;
    QString token = pane::make_bid_token(ms, aid);
    tokens_[aid] = token;
    return token;
}

std::optional<QString> SnipeEngine::_bid_token_of(const QString& aid) const {
    auto it = tokens_.constFind(aid);
    if (it == tokens_.constEnd()) return std::nullopt;
    return *it;
}

QString SnipeEngine::_read_bid_result(const QString& token) const {
    const QString base = cfg_.data_dir.isEmpty() ? data_dir() : cfg_.data_dir;
    const QString text = pane::read_bid_result(token, base);
    return pane::token_record_body(text, token).value_or(QString());
}

void SnipeEngine::_fire_snipe(Snipe& s) {
    // Demo snipes never fire.
    if (cfg_.preview) return;
    const QString aid = s.id();
    Camp& c = _camp(aid);
    if (c.active) return;
    const double now_e = now_synced_e();

    links_.reports._funnel_mark(3);
    s.set_fired_at(iso_jst(now_e));

    Accounts& acc = links_.accounts;
    const QString current = acc._current_slot();
    if (!s.acct().isEmpty() && s.acct() != current) {
        log(QStringLiteral("⚠%1 は「%2」で取った予約ですが、いまの入札IDは「%3」です→ "
                           "このまま【今のID】で入札します（落札したら支払いもそのIDです）")
                .arg(title_of(s, 18), acc._slot_label(s.acct()), acc._slot_label(current)));
        pane()._andon_alert(QStringLiteral("⚠別IDで入札中 %1").arg(title_of(s, 12)));
    }

    if (!s.noarm_wait()) view_->ring_bell();

    const bool with_pane = pane().web_mode();
    if (with_pane && pane()._firing_arm_alive()) {
        if (s.has("_noarm_wait")) s.set_noarm_wait(false);
    } else {
        const double left = s.end_e().value_or(now_e) - now_e;
        if (with_pane && left > NOARM_GIVE_UP_S) {
            // A pane being rebuilt is worth waiting for until just before the end.
            if (!s.noarm_wait()) {
                s.set_noarm_wait(true);
                log(QStringLiteral("⏳%1 右ブラウザを立て直し中→終了%2秒前まで待って撃ちます")
                        .arg(title_of(s, 18))
                        .arg(int64_t(std::floor(left))));
                pane()._revive_web_pane();
            }
            c.next = now_e + 2;
            return;
        }
        if (s.has("_noarm_wait")) s.set_noarm_wait(false);
        if (with_pane) {
            pane()._alert_fire_no_arm(snipe_brief(s));
            pane()._revive_web_pane();
        } else {
            _manual_snipe_notify(s);
        }
        s.set_status(st(status::MANUAL_ONLY));
        c.next = now_e + CAMP_NEVER_S;
        return;
    }

    c.active = true;
    s.set_status(st(status::BIDDING));
    const QString token = _new_bid_token(aid);
    const int64_t budget = s.amount();
    // The flag says "an extension was seen": only a known false `no_extend` says so.
    const bool ext_known = s.no_extend() == std::optional<bool>(false);
    // A command that could not be written is noticed by the poll's time limit, which retries.
    bool sent = false;
    // The tax mark already read for this item travels with the burst: a store listing whose
    // tax note renders late must not be bid as if the budget were before tax.
    c.cmd = pane::make_sting(token, aid, budget, true, STING_MAXBIDS, ext_known, s.final_tax());
    c.cmd_at = now_synced_e();
    c.arm_lost = false;
    try {
        sent = pane()._web_cmd(c.cmd);
    } catch (...) {
        quiet(QStringLiteral("_fire_snipe:cmd"), error_from_current());
    }
    if (!sent)
        quiet(QStringLiteral("_fire_snipe:cmd"), note(QStringLiteral("sting: not written for ") + aid));
    log(QStringLiteral(
            "🦋発動→粘り入札 %1 予算%2（最少額でチクチク・延長を使う）")
            .arg(title_of(s, 20), yen(budget)));
    timers_->after(STING_POLL_FIRST_MS, [this, token, aid] { _poll_sting(token, aid, 0); });
}

void SnipeEngine::_fire_final_verify(Snipe& s) {
    if (cfg_.preview) return;
    const QString aid = s.id();
    Camp& c = _camp(aid);
    if (c.active) return;
    c.active = true;
    const QString token = _new_bid_token(aid);
    bool ok = false;
    c.cmd = pane::make_endcheck(token, aid);
    c.cmd_at = now_synced_e();
    c.arm_lost = false;
    try {
        ok = pane()._web_cmd(c.cmd);
    } catch (...) {
        quiet(QStringLiteral("_fire_final_verify"), error_from_current());
    }
    if (!ok) {
        c.active = false;
        quiet(QStringLiteral("_fire_final_verify"), note(QStringLiteral("endcheck: not written for ") + aid));
        return;
    }
    log(QStringLiteral("🔎%1 落札できたか最終確認中…").arg(title_of(s, 18)));
    timers_->after(STING_POLL_FIRST_MS, [this, token, aid] { _poll_sting(token, aid, 0); });
}

void SnipeEngine::_poll_sting(const QString& token, const QString& aid, int tries) {
    // A superseded burst, or a reservation removed meanwhile.
    if (_bid_token_of(aid) != token) return;
    std::optional<Json> res;
    if (const QString body = _read_bid_result(token); !body.isEmpty()) {
        // A result that does not parse is not an empty one: it may still be being written.
        auto j = parse_json(body.toUtf8());
        if (j && j->is_object()) res = std::move(*j);
    }
    if (!res) {
        // A pane that went down while the command was in it and is up again is a new pane: the
        // host never hands it the old command, so no result will come. Waiting out the window
        // would let the auction end unanswered; the burst (or the end check) goes again now.
        // The host empties the command file whenever it starts a pane, so an emptied file tells
        // of a restart that was too quick for the arm to be seen down.
        Camp& lost = _camp(aid);
        const bool arm = pane()._firing_arm_alive();
        const std::optional<QByteArray> cmd_file = read_file(data_file(QString::fromLatin1(pane::WEBCMD)));
        if (!arm || (cmd_file && cmd_file->trimmed().isEmpty())) lost.arm_lost = true;
        if (lost.arm_lost && arm) {
            lost.active = false;
            lost.arm_lost = false;
            lost.next = now_synced_e();
            const bool endcheck = lost.cmd.startsWith(QLatin1String("endcheck:"));
            if (endcheck) lost.verified_this_run = false;
            if (const Snipe* s = store().find(aid); s && !endcheck)
                log(QStringLiteral("🚨%1 発動中に右ブラウザが失神→ 作り直して数秒後に再挑戦します")
                        .arg(title_of(*s, 18)));
            return;
        }
        // Beyond the plain window only while the pane has taken the command and its own worst
        // case (front-window waits, the burst) has not passed: a win must not become 要確認
        // because another auction's burst held the front window.
        const Camp& cur = _camp(aid);
        const bool due = pane()._result_still_due(cur.cmd, tries, now_synced_e() - cur.cmd_at);
        if (due) {
            timers_->after(STING_POLL_MS, [this, token, aid, tries] { _poll_sting(token, aid, tries + 1); });
            return;
        }
        Camp& c = _camp(aid);
        c.active = false;
        c.next = now_synced_e() + 15;
        log(QStringLiteral("⚠粘り入札 応答なし→少し後に再試行します"));
        return;
    }
    Snipe* s = store().find(aid);
    if (!s) {
        _camp(aid).active = false;
        return;
    }
    apply_result(*s, *res);
}

void SnipeEngine::apply_result(Snipe& s, const Json& j) {
    const StingResult r = StingResult::from(j);
    const QString aid = s.id();
    Camp& c = _camp(aid);

    if (r.bids > 0) {
        log(QStringLiteral("🐝%1回入札 現在%2").arg(r.bids).arg(yen(r.price)));
        view_->_mog_cheer();
    }
    if (!r.end.isEmpty()) s.set_end_iso(r.end);
    if (r.bids > 0) {
        // A bid may have extended the auction: read the end from the site at once.
        c._end_retry_next = 0;
        timers_->after(END_READ_AFTER_BID_MS, [this, aid] {
            Snipe* again = store().find(aid);
            if (again && again->is_live()) _ensure_end_iso(*again, now_synced_e());
        });
    }
    s.set_was_highest(r.highest);
    s.set_final_price(r.price);
    if (!r.tax.isEmpty()) s.set_final_tax(r.tax);
    if (r.bids > 0 || is_reason(r.reason, R::ALREADY_HIGHEST) || is_reason(r.reason, R::SNIPED_FULL) ||
        is_reason(r.reason, R::ENDED))
        pane()._andon_dom_ok();

    c.active = false;
    const double now_e = now_synced_e();
    const QString& reason = r.reason;
    const QString t18 = title_of(s, 18);
    auto seen_extension = [&] {
        if (r.extended) s.set_no_extend(false);
    };

    if (!is_reason(reason, R::OPEN)) c.open_after_end = 0;
    if (is_reason(reason, R::ENGINE_DEAD)) {
        c.next = now_e + 8;
        log(QStringLiteral("🚨%1 発動中に右ブラウザが失神→ 作り直して数秒後に再挑戦します").arg(t18));
        pane()._restart_web_pane();
    } else if (is_reason(reason, R::OVER_BUDGET)) {
        s.set_status(st(status::OVER_BUDGET));
        c.next = now_e + CAMP_NEVER_S;
        report_outcome(s, st(status::OVER_BUDGET));
        if (r.eff_budget != 0 && r.eff_budget < s.amount())
            log(QStringLiteral(
                    "■%1 予算切れ（ストア出品＝入札は税抜き。予算%2＝税込の支払上限so入札上限は%3。"
                    "次の最少額%4＝税込%5）")
                    .arg(t18, yen(s.amount()), yen(r.eff_budget), yen(r.min),
                         yen(clamp_i64(r.min, 0, MAX_PRICE) * 11 / 10)));
        else
            log(QStringLiteral("■%1 予算%2超で終了（次の最少額%3）").arg(t18, yen(s.amount()), yen(r.min)));
    } else if (is_reason(reason, R::REJECTED)) {
        s.set_status(st(status::REFUSED));
        if (!r.reject_msg.isEmpty()) s.set_reject_msg(r.reject_msg);
        c.next = now_e + CAMP_NEVER_S;
        _on_bid_rejected(s, r.seller, r.reject_msg);
    } else if (is_reason(reason, R::NO_MIN)) {
        s.set_status(st(status::UNREADABLE));
        c.next = now_e + CAMP_NEVER_S;
        const QString form =
            r.open && !r.open->isEmpty() ? _ja_code(*r.open) : QStringLiteral("なし＝ページが応答しない");
        log(QStringLiteral("⚠%1 次の入札額が読めず停止→右ブラウザで手動確認を（フォームの応答：%2）")
                .arg(t18, form));
        pane()._andon_dom_fail(QStringLiteral("最少額"));
    } else if (is_reason(reason, R::CONTINUE)) {
        s.set_status(st(status::BIDDING));
        seen_extension();
        c.next = now_e + 1;
        c.refire = true;
        if (r.why == QLatin1String("wrong_page"))
            log(QStringLiteral("↩%1 右ブラウザが別の商品を表示中→入札せず即やり直し").arg(t18));
    } else if (is_reason(reason, R::ALREADY_HIGHEST)) {
        s.set_status(st(status::HIGHEST));
        seen_extension();
        c.next = now_e + 8;
    } else if (is_reason(reason, R::SNIPED_FULL)) {
        s.set_status(st(status::FULL_BID));
        s.set_no_extend(true);
        c.next = now_e + CAMP_NEVER_S;
        log(QStringLiteral("💥%1 自動延長なし→上限%2で全力入札（終了待ち）").arg(t18, yen(s.amount())));
    } else if (is_reason(reason, R::NO_EXTEND)) {
        s.set_status(st(status::NO_EXTEND_STOP));
        s.set_no_extend(true);
        c.next = now_e + CAMP_NEVER_S;
        if (r.no_effect) {
            s.set_bid_no_effect(true);
            if (!r.reject_msg.isEmpty()) s.set_reject_msg(r.reject_msg);
            log(QStringLiteral("🚫%1 入札ボタンを%2回押したが価格が動かない＝入札が受け付けられていません"
                               "（出品者の入札制限＝ブラックリスト等の可能性）")
                    .arg(t18)
                    .arg(r.clicked));
            pane()._andon_alert(
                QStringLiteral("🚫入札が入らない %1（出品者の制限の可能性）").arg(title_of(s, 12)));
        } else {
            log(QStringLiteral(
                    "⏹%1 "
                    "入札しても延長が起きない→停止（自動延長なしの可能性）。続けるなら手動で確認を")
                    .arg(t18));
        }
    } else if (is_reason(reason, R::OPEN)) {
        const std::optional<double> end = s.end_e();
        if (end && now_e >= *end + SNIPE_EXT_GRACE) {
            c.open_after_end = c.open_end == s.end_iso() ? c.open_after_end + 1 : 1;
            c.open_end = s.end_iso();
        } else {
            c.open_after_end = 0;
        }
        if (c.open_after_end >= OPEN_AFTER_END_MAX) {
            // The page keeps saying "running" long after the end it shows: it is not this
            // item's page, or not readable. The user must look (a later re-verification that
            // sees the same leaves it so).
            c.next = now_e + CAMP_NEVER_S;
            if (s.status() != st(status::CHECK)) settlement_->_settle_end_outcome(*this, s, std::nullopt);
        } else {
            s.set_status(st(status::EXTENDED_WAIT));
            s.erase("_final_verify");
            c.next = now_e + 3;
            log(QStringLiteral("⏳%1 最終確認：まだ終了していない（延長中）→監視継続").arg(t18));
        }
    } else if (is_reason(reason, R::ENDED)) {
        settlement_->_settle_end_outcome(*this, s, r.won);
    } else if (is_reason(reason, R::MAXBIDS)) {
        c.next = now_e + 2;
    } else if (is_reason(reason, R::CONFIRM_ONLY)) {
        s.set_status(st(status::CONFIRM_STOP));
        c.next = now_e + CAMP_NEVER_S;
        log(QStringLiteral("確認画面まで到達。『確認まで全自動』ONで粘り継続できます。"));
    } else if (reason.startsWith(QLatin1String("final_fail")) ||
               reason.startsWith(QLatin1String("confirm_fail")) || reason.startsWith(QLatin1String("ERR"))) {
        s.set_status(st(status::BID_FAILED));
        c.next = now_e + 30;
        log(QStringLiteral("⚠入札失敗（%1）→右ブラウザで手動確認を").arg(_ja_code(reason)));
        pane()._andon_alert(QStringLiteral("入札失敗 %1").arg(title_of(s, 14)));
    } else {
        c.next = now_e + 5;
    }

    save_snipes();
    view_->_refresh_snipe_status();
}

void SnipeEngine::_on_bid_rejected(const Snipe& s, const QString& seller, const QString& msg) {
    QString name = seller.trimmed();
    if (name.isEmpty()) {
        const QStringList words =
            view_->row_seller(s.id()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (!words.isEmpty()) name = words.first();
    }
    if (name.isEmpty()) name = QStringLiteral("この出品者");
    QString line = QStringLiteral("🚫%1 は出品者(%2)に入札を拒否されています（この出品者からは買えません）")
                       .arg(title_of(s, 20), name);
    if (!msg.isEmpty()) line += QStringLiteral("　ヤフオクの表示：「%1」").arg(cut_chars(msg, 60));
    log(line);
    pane()._andon_alert(QStringLiteral("🚫入札拒否 %1（この出品者は入札不可）").arg(cut_chars(name, 12)));
}

void SnipeEngine::_manual_snipe_notify(const Snipe& s) {
    if (cfg_.preview) return;
    log(QStringLiteral("⚠発動したが自動入札できない設定/状態 %1（予算%2）")
            .arg(title_of(s, 20), yen(s.amount())));
    pane()._andon_alert(QStringLiteral("自動入札できず %1").arg(title_of(s, 12)));
}

void SnipeEngine::_stop_snipe_runtime(const QString& aid) {
    tokens_.remove(aid);
    Camp& c = _camp(aid);
    c.active = false;
    c.next = now_synced_e() + CAMP_NEVER_S;
}

void SnipeEngine::fresh_campaign(const QString& aid) {
    tokens_.remove(aid);
    camps_[aid] = Camp{};
}

void SnipeEngine::_purge_old_result_files() {
    // The preview changes nothing in any folder, not even by removing.
    if (cfg_.preview) return;
    try {
        const QString base = cfg_.data_dir.isEmpty() ? data_dir() : cfg_.data_dir;
        const double wall = time_source().wall();
        const QFileInfoList files =
            QDir(base).entryInfoList({QStringLiteral("webbid_*.txt")}, QDir::Files | QDir::NoDotAndDotDot);
        for (const QFileInfo& f : files) {
            const double mtime = f.lastModified().toMSecsSinceEpoch() / 1000.0;
            if (wall - mtime > RESULT_FILE_MAX_AGE_S) QFile::remove(f.absoluteFilePath());
        }
    } catch (...) {
        quiet(QStringLiteral("_purge_old_result_files"), error_from_current());
    }
}

}  // namespace tamarisk
