/*
 * Parses whole numbers by hand, giving nullopt instead of a wrapped value, and formats them with
 * comma groups.
 */
#include "core/numbers.h"

#include <limits>

namespace tamarisk {

std::optional<int64_t> parse_int64(const QString& s) {
    if (s.isEmpty()) return std::nullopt;
    int i = 0;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        i = 1;
    }
    if (i >= s.size()) return std::nullopt;
    uint64_t acc = 0;
    // A negative number may reach 2^63, one more than a positive one.
    const uint64_t limit = neg ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                               : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < s.size(); ++i) {
        QChar c = s[i];
        if (c < '0' || c > '9') return std::nullopt;
        uint64_t d = uint64_t(c.unicode() - '0');
        // Tested before multiplying, so acc cannot wrap: after 922337203685477580 a positive
        // number may take a 7 but not an 8.
        if (acc > (limit - d) / 10) return std::nullopt;
        acc = acc * 10 + d;
    }
    // 2^63 does not fit in int64_t, so the minimum is returned directly instead of by negation.
    if (neg) return acc == limit ? std::numeric_limits<int64_t>::min() : -int64_t(acc);
    return int64_t(acc);
}

std::optional<int64_t> parse_digits_commas(const QString& s) {
    QString t;
    t.reserve(s.size());
    for (QChar c : s)
        if (c != ',') t.append(c);
    if (t.startsWith('-') || t.startsWith('+')) return std::nullopt;
    return parse_int64(t);
}

QString group_digits(int64_t n) {
    bool neg = n < 0;
    // Subtracting as unsigned gives the magnitude of the minimum too, where -n would overflow.
    uint64_t u = neg ? uint64_t(0) - uint64_t(n) : uint64_t(n);
    QString digits = QString::number(u);
    QString out;
    int lead = digits.size() % 3;
    for (int i = 0; i < digits.size(); ++i) {
        // For 1234567 lead is 1, so commas go before indexes 1 and 4: 1,234,567.
        if (i > 0 && (i - lead) % 3 == 0) out.append(',');
        out.append(digits[i]);
    }
    return neg ? "-" + out : out;
}

QString yen(int64_t n) { return QStringLiteral("¥") + group_digits(n); }

int64_t clamp_i64(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace tamarisk
