/*
 * Applies the header's pattern tables and rules to page texts, so that both readers share one
 * implementation. read_price() tries a rule's sources in order, and read_end_time() tries the
 * paired end before any other; both take their expressions from page_re(). A fact that is not
 * found comes back as 0 or an empty string.
 */
#include "page_read/item_facts.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "core/numbers.h"

namespace tamarisk {
namespace {

constexpr size_t PATTERN_COUNT = std::size(PAGE_PATTERNS);

constexpr bool rows_in_enum_order() {
    for (size_t i = 0; i < PATTERN_COUNT; ++i)
        if (size_t(PAGE_PATTERNS[i].id) != i) return false;
    return true;
}
// page_re() picks by enum value, so a misplaced row must stop the build rather than match with
// another fact's pattern.
static_assert(rows_in_enum_order(), "PAGE_PATTERNS is indexed by PagePattern");

}  // namespace

const QRegularExpression& page_re(PagePattern p) {
    static const auto compiled = [] {
        std::array<QRegularExpression, PATTERN_COUNT> out;
        for (size_t i = 0; i < PATTERN_COUNT; ++i)
            out[i] = QRegularExpression(QString::fromUtf8(PAGE_PATTERNS[i].regex));
        return out;
    }();
    return compiled[size_t(p)];
}

int64_t page_amount(const QString& digits, int64_t ceiling, BeyondCeiling beyond) {
    auto v = parse_digits_commas(digits);
    if (!v || *v < 0) return 0;
    if (*v <= ceiling) return *v;
    // With HTTP_PRICE 2,000,000,000 reads as 0; with PANE_PRICE 2,000,000,000,000 reads as
    // 1,000,000,000,000.
    return beyond == BeyondCeiling::Clamped ? ceiling : 0;
}

int64_t read_price(const PageTexts& page, const PriceRule& rule) {
    for (const PriceSource& s : rule.order) {
        auto m = page_re(s.pattern).match(s.in_shown_text ? page.shown : page.data);
        if (!m.hasMatch()) continue;
        int64_t v = page_amount(m.captured(1), rule.ceiling, rule.beyond);
        if (v != 0 || rule.first_match_decides) return v;
    }
    return 0;
}

QString read_end_time(const QString& data, const EndRule& rule) {
    auto m = page_re(rule.own_end).match(data);
    if (m.hasMatch()) return m.captured(1);
    auto it = page_re(rule.any_end).globalMatch(data);
    while (it.hasNext()) {
        auto e = it.next();
        qsizetype at = e.capturedStart(0);
        qsizetype from = std::max<qsizetype>(0, at - CAMPAIGN_LOOKBACK);
        // The window is shorter near the start of the text: a match at 40 looks at characters 0 to
        // 39.
        if (!QStringView(data).mid(from, at - from).contains(QLatin1String(CAMPAIGN_MARK)))
            return e.captured(1);
    }
    return {};
}

QString seller_display_name(const QString& raw) {
    QString name = raw.trimmed();
    // all_of() also holds for an empty name.
    if (std::all_of(name.cbegin(), name.cend(), [](QChar c) { return c == u'*'; })) return {};
    return name;
}

QStringList bid_button_labels(BidButtonUse use) {
    QStringList out;
    for (const BidButtonLabel& l : BID_BUTTON_LABELS)
        if (use == BidButtonUse::TakesBids || l.opens_form) out << QString::fromUtf8(l.text);
    return out;
}

}  // namespace tamarisk
