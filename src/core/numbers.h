#pragma once
// Numbers from outside (pages, files, commands) are parsed with overflow checks; money is
// whole yen in int64_t and formatted with comma groups.
#include <QString>
#include <cstdint>
#include <optional>

namespace tamarisk {

// Optional sign and ASCII digits only; nullopt on anything else or on overflow.
std::optional<int64_t> parse_int64(const QString& s);
// Digits with optional comma groups ("12,000"); commas are dropped. nullopt on overflow.
std::optional<int64_t> parse_digits_commas(const QString& s);
// "12,345"
QString group_digits(int64_t n);
// "¥12,345"
QString yen(int64_t n);
int64_t clamp_i64(int64_t v, int64_t lo, int64_t hi);

}  // namespace tamarisk
