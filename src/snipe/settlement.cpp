/*
 * Decides whether a snipe may fire beside the others of its item group, and turns an end
 * verification into a final status. The gate only reads the store's records. A win goes to the
 * tracker, then marks the group's unfired snipes as skipped, and is reported after that.
 */
#include "snipe/settlement.h"

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "snipe/snipe_engine.h"
#include "snipe/snipe_states.h"

namespace tamarisk {

namespace {

QString st(const char* s) {
    return QString::fromUtf8(s);
}

QString title_of(const Snipe& s, int n) {
    return cut_chars(s.title().isEmpty() ? s.id() : s.title(), n);
}

// ISO text to epoch seconds; unreadable counts as the beginning of time.
double time_or_zero(const QString& iso) {
    return parse_iso(iso).value_or(0.0);
}

}  // namespace

// The first blocking record in list order decides, so a pending one ahead of a won one yields
// "pending". Example: a group member that fired at 100 and won does not stop a snipe reserved at
// 200, but gives "won" to one reserved at 50.
std::optional<QString> group_gate(const GroupBook& groups, const std::vector<Snipe>& records,
                                  const Snipe& s) {
    const auto g = groups._group_of(s.id());
    if (!g || groups._group_mode(*g) != QLatin1String(GROUP_MODE_ONE)) return std::nullopt;
    // An unreadable reservation time becomes 0, so no earlier round is dismissed as over and the
    // gate errs towards holding back.
    const double reserved_at = time_or_zero(s.added_at());
    for (const Snipe& o : records) {
        if (o.id() == s.id() || !o.fired_at()) continue;
        if (groups._group_of(o.id()) != g) continue;
        // A round that was over before this snipe was reserved: the group may be used again.
        if (o.is_terminal() && time_or_zero(*o.fired_at()) < reserved_at) continue;
        if (o.status() == st(status::WON)) return QStringLiteral("won");
        // Whatever is neither won nor a sure loss may still turn out to be a purchase, so it
        // blocks the rest.
        if (!is_sure_loss_status(o.status())) return QStringLiteral("pending");
    }
    return std::nullopt;
}

std::optional<QString> GroupSettlement::_group_gate(SnipeEngine& engine, const Snipe& s) {
    return group_gate(groups_, engine.store().records(), s);
}

// Changes the record in memory only; saving is left to the caller. The record keeps the raw
// reason, while the log shows a Japanese text in which everything but "won" reads as undecided.
void GroupSettlement::_group_skip(SnipeEngine&, Snipe& s, const QString& why) {
    s.set_status(st(status::GROUP_SKIP));
    s.set_group_skip(why);
    const QString reason = why == QLatin1String("won")
                               ? QStringLiteral("同じグループで先に落札")
                               : QStringLiteral("先に入札した品の勝ち負けがまだ決まっていない");
    log(QStringLiteral("⏭%1 は入札せず見送り（グループ「%2」：%3）")
            .arg(title_of(s, 20), groups_._group_of(s.id()).value_or(QString()), reason));
}

int GroupSettlement::_group_after_win(SnipeEngine& engine, const Snipe& s) {
    const auto g = groups_._group_of(s.id());
    if (!g || groups_._group_mode(*g) != QLatin1String(GROUP_MODE_ONE)) return 0;
    int n = 0;
    for (Snipe& o : engine.store().records()) {
        // A snipe that has fired is left alone, since its bid may already stand; its own
        // verification settles it.
        if (o.id() == s.id() || o.is_terminal() || o.fired_at()) continue;
        if (groups_._group_of(o.id()) != g) continue;
        _group_skip(engine, o, QStringLiteral("won"));
        ++n;
    }
    if (n > 0) {
        // One save after the loop covers all the skipped records.
        engine.save_snipes();
        log(QStringLiteral("🎯グループ「%1」で1つ落札したので、残り%2件は入札しません").arg(*g).arg(n));
    }
    return n;
}

void GroupSettlement::_settle_end_outcome(SnipeEngine& engine, Snipe& s, std::optional<bool> won) {
    if (won && *won) {
        s.set_status(st(status::WON));
        if (!engine.preview()) tracker_._record_won(s, engine.pane(), engine.accounts());
        // An exception from the group step is only noted, so that the win is still reported below.
        try {
            _group_after_win(engine, s);
        } catch (const std::exception& e) {
            quiet(QStringLiteral("_group_after_win"), e);
        } catch (...) {
            quiet(QStringLiteral("_group_after_win"), error_from_current());
        }
        engine.report_outcome(s, st(status::WON));
    } else if (won) {
        // The record tells a bid without effect from an ordinary loss, but both are reported as
        // ENDED.
        s.set_status(st(s.bid_no_effect() ? status::NOT_ACCEPTED : status::ENDED));
        engine.report_outcome(s, st(status::ENDED));
    } else {
        s.set_status(st(status::CHECK));
        engine.report_outcome(s, st(status::CHECK));
        log(QStringLiteral("⚠%1 の落札可否が読めませんでした→ヤフオクで確認を（落札していたら必ず支払いを）")
                .arg(title_of(s, 24)));
        engine.pane()._andon_alert(QStringLiteral("⚠落札したか要確認 %1").arg(title_of(s, 12)));
    }
}

}  // namespace tamarisk
