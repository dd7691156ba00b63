/*
 * Checks an id's shape and returns it trimmed and lower-cased, so callers should go on with the
 * result: " X12345678 " gives "x12345678".
 */
#include "core/auction_id.h"

namespace tamarisk {

std::optional<QString> valid_auction_id(const QString& text) {
    QString s = text.trimmed().toLower();
    int i = 0;
    if (!s.isEmpty() && s[0] >= 'a' && s[0] <= 'z') i = 1;
    int digits = int(s.size()) - i;
    if (digits < 8 || digits > 12) return std::nullopt;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    return s;
}

bool is_valid_auction_id(const QString& text) { return valid_auction_id(text).has_value(); }

}  // namespace tamarisk
