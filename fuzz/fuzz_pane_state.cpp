// The pane's reading of a live item page: the state script's raw reading (page data, visible
// text, the automatic-extension cell and whether a bid button is there) through the reading
// rules, then into a result object. Input: "<bid button 0/1>" then the page data, the visible
// text and the cell, separated by \x01 bytes.
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

#include "core/clock.h"
#include "core/text.h"
#include "page_read/item_facts.h"
#include "web_pane/item_state.h"

using namespace tamarisk;
using namespace tamarisk::pane;

namespace {
// 2025-08-04T21:00:00+09:00, an hour before the seeds' end.
constexpr double NOW_E = 1754308800.0;

bool is_tax_mark(const QString& t) {
    return t.isEmpty() || t == QStringLiteral("込") || t == QStringLiteral("別") || t == QStringLiteral("0");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    RawState raw;
    raw.bidbtn = data[0] == '1';
    const QStringList parts =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split(QChar(1));
    raw.nd = parts.value(0);
    raw.body = parts.value(1);
    raw.ext = parts.value(2);

    const ItemState st = parse_state(raw, NOW_E);
    if (st.price < 0 || st.price > PANE_MAX_YEN) __builtin_trap();
    if (!is_tax_mark(st.tax)) __builtin_trap();
    // Only a time-shaped end is taken: anything else reads as not read.
    static const QRegularExpression time_shaped(QStringLiteral(R"(^[0-9TZ:+.\-]{10,40}$)"));
    if (!st.end.isEmpty() && !time_shaped.match(st.end).hasMatch()) __builtin_trap();
    // A page that still offers the bid button has not ended; an outcome only after the end.
    if (raw.bidbtn && st.ended) __builtin_trap();
    if (st.won && !st.ended) __builtin_trap();
    // The end guard: ended words on a page whose end is well ahead are not believed.
    if (st.ended) {
        if (auto e = parse_iso_uncached(st.end); e && *e > NOW_E + 120.0) __builtin_trap();
    }
    if (st.seller != st.seller.trimmed() || st.wrong_page) __builtin_trap();

    const std::optional<bool> ext = _parse_auto_ext(raw.ext, raw.body, raw.nd);
    if (ext != st.auto_ext) __builtin_trap();
    const QString cell = strip_ws(raw.ext);
    if (cell.startsWith(QStringLiteral("あり")) && ext != std::optional<bool>(true)) __builtin_trap();
    if (cell.startsWith(QStringLiteral("なし")) && ext != std::optional<bool>(false)) __builtin_trap();

    Json res = Json::object();
    res["stale"] = true;
    _update_readable(res, st);
    const bool nothing_read = st.price == 0 && st.end.isEmpty() && !st.ended;
    if (res.contains("stale") != nothing_read) __builtin_trap();
    if (res.contains("price") != (st.price != 0)) __builtin_trap();
    (void)dump_compact(res);
    return 0;
}
