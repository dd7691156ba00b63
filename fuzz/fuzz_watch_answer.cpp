// The watch-list answer the pane leaves in webwatch.txt, read the way the watch model reads it:
// the token line, then the JSON payload, its page data and the rows built from it.
#include <cstddef>
#include <cstdint>

#include "site/price_rules.h"
#include "watch/watch_rows.h"

using namespace tamarisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool rules_ready = (reset_rules_for_tests(), true);
    (void)rules_ready;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const int nl = int(text.indexOf(QLatin1Char('\n')));
    const QString payload = nl >= 0 ? text.mid(nl + 1) : text;
    const Json parsed = parse_json(payload.toUtf8()).value_or(Json::object());
    const WatchAnswer a = WatchAnswer::from(parsed.is_object() ? parsed : Json::object());
    (void)a.is_login();
    const std::vector<ListingItem> nd = parse_next_json(a.nd);
    FetchedRows f = build_fetched_rows(a, nd, [](const QString& id) { return id.endsWith(QLatin1Char('9')); });
    carry_over(f.rows, parsed.is_object() ? parsed.value("held", Json::array()) : Json::array());
    sort_by_end(f.rows);
    order_by_judgement(f.rows);
    return 0;
}
