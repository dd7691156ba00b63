// data.json, the cached watch rows, read the way the start-up reads them: the rows kept, sorted,
// shown in the four views with their cells and tab counts, and checked for a relisting. The
// first rows are also taken as snipe records, so rows and records of the same id meet.
#include <cstddef>
#include <cstdint>

#include "core/json_store.h"
#include "snipe/snipe_record.h"
#include "watch/table_cells.h"
#include "watch/watch_rows.h"

using namespace tamarisk;

namespace {
// Runs arbitrary JSON through the cached-row path and traps when a step breaks a rule on shape or
// count. Text that does not parse becomes an empty object, so the path is still run. The rows that
// pass validation are sorted in place, shown in each view beside a few records made from the same
// rows, and compared with the tab counts. Relisting comes after those comparisons because it works
// on the records they count.
constexpr double NOW = 1754308800.0;
constexpr size_t RECORDS = 8;
constexpr size_t CELL_ROWS = 64;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Json doc =
        parse_json(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))).value_or(Json::object());
    Json rows = valid_cached_rows(doc);
    if (!rows.is_array()) __builtin_trap();
    for (const Json& r : rows)
        if (!r.is_object() || jstr(r, "id").isEmpty()) __builtin_trap();
    const size_t n = rows.size();

    std::vector<Snipe> records;
    for (const Json& r : rows) {
        if (records.size() >= RECORDS) break;
        if (auto s = Snipe::from_json(r)) records.push_back(std::move(*s));
    }

    // Both steps may move rows but must not add or drop one; n stays the reference down to the
    // end.
    sort_by_end(rows);
    if (rows.size() != n) __builtin_trap();
    order_by_judgement(rows);
    if (rows.size() != n) __builtin_trap();

    const auto won_at = [](const QString&) { return QString(); };
    const auto sort = [](Json& r) { sort_by_end(r); };
    for (const char* view : {VIEW_ALL, VIEW_RESERVED, VIEW_WON, VIEW_ENDED}) {
        const QString v = QString::fromUtf8(view);
        const Json shown = display_rows(v, rows, records, NOW, 0.0, won_at, sort);
        if (!shown.is_array()) __builtin_trap();
        // This view may show fewer rows than it was given, so only the upper limit is checked,
        // while tabs.all below must equal n.
        if (v == QString::fromUtf8(VIEW_ALL) && shown.size() > n) __builtin_trap();
        Countdowns cd;
        for (size_t i = 0; i < shown.size() && i < CELL_ROWS; ++i) {
            RowInput in;
            in.row = &shown[i];
            // There is no break, so with duplicate ids the last matching record is used. The
            // pointer stays valid because records no longer grows.
            for (const Snipe& s : records)
                if (s.id() == jstr(shown[i], "id")) in.snipe = &s;
            (void)row_values(v, in, NOW, cd);
            (void)row_styles(v, in, NOW);
            (void)row_tags(v, shown[i], in.snipe, NOW);
        }
        (void)pager_for(int(shown.size()), 1);
    }
    const TabCounts tabs = tab_counts(rows, records, NOW, 0.0);
    const Json reserved = display_rows(QString::fromUtf8(VIEW_RESERVED), rows, records, NOW, 0.0, {}, {});
    if (tabs.all != int(n) || tabs.reserved != int(reserved.size())) __builtin_trap();
    // A record may count as won or as ended but not as both, or the sum could exceed the number of
    // records.
    if (tabs.won < 0 || tabs.ended < 0 || tabs.won + tabs.ended > int(records.size())) __builtin_trap();
    (void)war_panel_text(records, NOW);

    for (Snipe& s : records)
        for (size_t i = 0; i < rows.size() && i < CELL_ROWS; ++i) {
            if (jstr(rows[i], "id") != s.id()) continue;
            if (relist_decision(s, rows[i], NOW) == Relist::Revive)
                revive_record(s, jstr(rows[i], "end_iso"));
        }
    // Every id is already present in the copy, so carrying the rows over onto themselves must add
    // nothing.
    Json fresh = rows;
    carry_over(fresh, rows);
    if (fresh.size() != n) __builtin_trap();
    (void)dump_store(Json{{"rows", rows}});
    return 0;
}
