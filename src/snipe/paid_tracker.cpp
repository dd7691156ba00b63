#include "snipe/paid_tracker.h"

#include <algorithm>

#include "accounts/accounts.h"
#include "core/auction_id.h"
#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/text.h"
#include "pane_host/pane_commander.h"
#include "snipe/snipe_record.h"

namespace tamarisk {

const char* const PAID_TRACKER_FILE = "paid_tracker.json";

namespace {

QString minute_stamp() {
    return fmt_jst(now_synced_e(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString title_of(const QString& title, const QString& aid, int n) {
    return cut_chars(title.isEmpty() ? aid : title, n);
}

}  // namespace

PaidTracker::PaidTracker(QString path)
    : path_(path.isEmpty() ? data_path(QString::fromUtf8(PAID_TRACKER_FILE)) : std::move(path)) {}

void PaidTracker::load() {
    j_ = _load_json(path_, Json::object());
    if (!j_.is_object()) j_ = Json::object();
}

bool PaidTracker::save() {
    return _save_json(path_, j_);
}

bool PaidTracker::has(const QString& aid) const {
    return j_.contains(valid_auction_id(aid).value_or(aid).toStdString());
}

bool PaidTracker::_record_won(const Snipe& s, PaneCommander& lamp, Accounts& accounts) {
    const QString aid = s.id();
    if (has(aid)) return false;
    const int64_t final_price = s.final_price();
    const int64_t budget = s.amount();
    const int64_t amount = final_price > 0 ? final_price : budget;
    Json e = Json::object();
    e["title"] = to_json(s.title());
    e["amount"] = amount;
    e["budget"] = budget;
    e["tax"] = to_json(s.final_tax());
    e["acct"] = to_json(accounts._slot_label(s.acct()));
    e["won_at"] = to_json(minute_stamp());
    e["paid"] = false;
    e["paid_at"] = "";
    j_[aid.toStdString()] = e;
    save();

    const QString t24 = title_of(s.title(), aid, 24);
    QString line = QStringLiteral("🏆落札 %1 %2").arg(t24, yen(amount));
    if (s.final_tax() == QStringLiteral("込"))
        line += QStringLiteral("（税込表示）");
    else if (s.final_tax() == QStringLiteral("別"))
        line += QStringLiteral("（税抜表示＝請求は+消費税）");
    if (final_price <= 0) line += QStringLiteral("（※実価格が読めず予算額を表示）");
    log(line);

    if (final_price > 0 && final_price > budget) {
        const int64_t over = final_price - budget;
        log(QStringLiteral("⚠実際の落札価格が予算を%1オーバー（予算%2→実際%"
                           "3）＝ストア出品は入札欄が税抜きso税込では予算を"
                           "超えることがあります")
                .arg(yen(over), yen(budget), yen(final_price)));
        lamp._andon_alert(QStringLiteral("⚠予算超過で落札 +%1").arg(yen(over)));
    }
    return true;
}

bool PaidTracker::_mark_paid(const QString& aid) {
    auto it = j_.find(valid_auction_id(aid).value_or(aid).toStdString());
    if (it == j_.end() || !it->is_object() || jbool(*it, "paid")) return false;
    (*it)["paid"] = true;
    (*it)["paid_at"] = to_json(minute_stamp());
    save();
    log(QStringLiteral("✅支払い済: %1 %2")
            .arg(title_of(jstr(*it, "title"), aid, 24), yen(jint(*it, "amount"))));
    return true;
}

std::vector<PaidEntry> PaidTracker::entries() const {
    std::vector<PaidEntry> out;
    for (auto it = j_.begin(); it != j_.end(); ++it) {
        if (!it->is_object()) continue;
        PaidEntry e;
        e.aid = QString::fromStdString(it.key());
        e.title = jstr(*it, "title");
        e.amount = jint(*it, "amount");
        e.budget = jint(*it, "budget");
        e.tax = jstr(*it, "tax");
        e.acct = jstr(*it, "acct");
        e.won_at = jstr(*it, "won_at");
        e.paid = jbool(*it, "paid");
        e.paid_at = jstr(*it, "paid_at");
        out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const PaidEntry& a, const PaidEntry& b) { return a.won_at < b.won_at; });
    return out;
}

int PaidTracker::unpaid_count() const {
    int n = 0;
    for (auto it = j_.begin(); it != j_.end(); ++it)
        if (it->is_object() && !jbool(*it, "paid")) ++n;
    return n;
}

}  // namespace tamarisk
