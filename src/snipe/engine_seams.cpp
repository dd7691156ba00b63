/*
 * Passes site reads and cool-down calls on to the site layer, and turns an ended auction into a
 * snipe's final status. The engine's apply_result calls the settlement with the end check's `won`
 * and saves the snipes once it returns. Each ending sets the status before it reports the outcome.
 */
#include "snipe/engine_seams.h"

#include "core/bid_log.h"
#include "core/errors.h"
#include "core/text.h"
#include "site/request_gate.h"
#include "snipe/snipe_engine.h"
#include "snipe/snipe_states.h"

namespace tamarisk {

void SiteAccess::read_endbids(const QString& aid, bool urgent, std::function<void(EndBids)> done) {
    read_on_worker<EndBids>(ctx_, aid, urgent, &fetch_endbids, std::move(done));
}

bool SiteAccess::cooling() {
    return yahoo_cooling();
}

int SiteAccess::cool_minutes_left() {
    return yahoo_cooldown_minutes_left();
}

void SiteAccess::start_cooldown() {
    _yahoo_start_cooldown();
}

std::optional<QString> SnipeSettlement::_group_gate(SnipeEngine&, const Snipe&) {
    return std::nullopt;
}

void SnipeSettlement::_group_skip(SnipeEngine&, Snipe& s, const QString& why) {
    s.set_status(QString::fromUtf8(status::GROUP_SKIP));
    s.set_group_skip(why);
    // Any reason other than "won" is worded as still pending.
    const QString reason = why == QLatin1String("won")
                               ? QStringLiteral("同じグループで先に落札")
                               : QStringLiteral("先に入札した品の勝ち負けがまだ決まっていない");
    log(QStringLiteral("⏭%1 は入札せず見送り（グループ「%2」：%3）")
            .arg(cut_chars(s.title(), 20), s.group().value_or(QString()), reason));
}

void SnipeSettlement::_settle_end_outcome(SnipeEngine& engine, Snipe& s, std::optional<bool> won) {
    if (won && *won) {
        s.set_status(QString::fromUtf8(status::WON));
        engine.record_won(s);
        engine.report_outcome(s, QString::fromUtf8(status::WON));
    } else if (won) {
        // Here `won` holds a known false. A snipe whose earlier burst set bid_no_effect shows
        // NOT_ACCEPTED, yet ENDED is reported either way.
        s.set_status(QString::fromUtf8(s.bid_no_effect() ? status::NOT_ACCEPTED : status::ENDED));
        engine.report_outcome(s, QString::fromUtf8(status::ENDED));
    } else {
        // An unread result is kept apart from a loss: the item may be won and payment due, so the
        // user is alerted to look.
        s.set_status(QString::fromUtf8(status::CHECK));
        engine.report_outcome(s, QString::fromUtf8(status::CHECK));
        log(QStringLiteral("⚠%1 の落札可否が読めませんでした→ヤフオクで確認を（落札していたら必ず支払いを）")
                .arg(cut_chars(s.title(), 24)));
        engine.pane()._andon_alert(QStringLiteral("⚠落札したか要確認 %1").arg(cut_chars(s.title(), 12)));
    }
}

}  // namespace tamarisk
