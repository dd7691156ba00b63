/*
 * Works out the snipe cell's text and colour, the saving on a win and the explanation of a loss,
 * without changing the record. Text and colour check the same conditions in matching order, over
 * budget, then a suspected outbid, then the status table, so they must be changed together.
 */
#include "snipe/snipe_view.h"

#include "core/numbers.h"
#include "core/text.h"
#include "snipe/snipe_states.h"

namespace tamarisk {

namespace {

// Amounts from the file are clamped so that the differences below cannot overflow.
constexpr int64_t MONEY_LIMIT = 1'000'000'000'000'000;
// With both sides held to 10^15, a difference is at most 2×10^15, far below the int64_t limit of
// about 9.2×10^18.
int64_t money(int64_t v) {
    return clamp_i64(v, -MONEY_LIMIT, MONEY_LIMIT);
}

// A missing or non-positive price or a zero budget gives false, and a price equal to the budget is
// not over it.
bool over_budget(const Snipe& s, std::optional<int64_t> price) {
    return price && *price > 0 && s.amount() != 0 && money(*price) > money(s.amount());
}

}  // namespace

bool _looks_outbid(const Snipe& s, std::optional<int64_t> price) {
    if (s.status() != QString::fromUtf8(status::HIGHEST)) return false;
    const int64_t final_price = s.final_price();
    if (final_price == 0) return false;
    // The higher of the two prices counts, so a stale row price can't hide a newer stored one.
    // With a final price of 1000, a stored 1100 gives true and 1000 gives false.
    return std::max(price.value_or(0), s.cur_price()) > final_price;
}

QString _snipe_text(const Snipe* s, std::optional<int64_t> price) {
    if (!s) return {};
    if (over_budget(*s, price))
        return QStringLiteral("＋%1超").arg(group_digits(money(*price) - money(s->amount())));
    // The outbid guess overrides the label only; the stored status stays HIGHEST.
    QString label = _looks_outbid(*s, price) ? QStringLiteral("抜かれた？") : status_label(s->status());
    QString budget = yen(s->amount());
    return label.isEmpty() ? budget : label + '\n' + budget;
}

std::optional<QString> _snipe_cell_fg(const Snipe* s, std::optional<int64_t> price) {
    if (!s) return std::nullopt;
    if (over_budget(*s, price) || _looks_outbid(*s, price)) return QString::fromUtf8(COLOUR_ALERT);
    return status_colour(s->status());
}

int64_t _saved_yen(const Snipe& s) {
    if (s.status() != QString::fromUtf8(status::WON)) return 0;
    const int64_t final_price = money(s.final_price()), amount = money(s.amount());
    if (final_price == 0 || amount == 0) return 0;
    // A price read without tax cannot be compared with a tax-inclusive budget.
    const QString tax = s.final_tax();
    // 別 must be the whole text, while 抜 matches anywhere in it.
    if (tax == QStringLiteral("別") || tax.contains(QStringLiteral("抜"))) return 0;
    // A budget of 5000 and a final price of 4200 give 800; a price above the budget gives 0, not a
    // negative saving.
    return std::max<int64_t>(0, amount - final_price);
}

QString _loss_reason(const Snipe& s) {
    const QString st = s.status();
    const SnipeState* info = snipe_state(st);
    // A status without a loss sentence, listed or not, is shown as its own text.
    QString text = info && info->loss_reason ? QString::fromUtf8(info->loss_reason) : st;
    if (st == QString::fromUtf8(status::GROUP_SKIP)) {
        if (auto g = s.group(); g && !g->isEmpty()) text += QStringLiteral("（グループ「%1」）").arg(*g);
    } else if (st == QString::fromUtf8(status::REFUSED) || st == QString::fromUtf8(status::NOT_ACCEPTED)) {
        if (QString msg = s.reject_msg(); !msg.isEmpty())
            text += QStringLiteral("（ヤフオクの表示：%1）").arg(cut_chars(msg, 40));
    }
    return text;
}

}  // namespace tamarisk
