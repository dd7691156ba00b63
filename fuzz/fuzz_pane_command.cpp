// webcmd.txt as the pane reads it: any text through the command grammar. A usable command
// names only valid tokens and auction ids, its numbers stay in their ranges, and what the main
// process would write for it reads back the same.
#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

#include "web_pane/protocol/pane_command.h"

using namespace tamarisk::pane;

namespace {

// Parses arbitrary text as a command and traps when the result breaks a rule, so the fuzzer
// reports a wrong parse just as it would a crash. Unusable results leave early; usable ones pass
// the range checks common to all verbs, then those of their own verb. Where a make_ function is
// called, the command is rebuilt from its parsed fields, parsed again and compared by same().
bool plain_id(const QString& aid) {
    static const QRegularExpression re(QStringLiteral(R"(^[a-z]?[0-9]{8,12}$)"));
    return re.match(aid).hasMatch();
}

bool plain_token(const QString& t) {
    static const QRegularExpression re(QStringLiteral(R"(^[0-9A-Za-z_-]{1,40}$)"));
    return re.match(t).hasMatch();
}

// The caller has already found a usable, so only b's flag is tested. scroll_px and quit_time are
// left out of the comparison.
void same(const PaneCommand& a, const PaneCommand& b) {
    if (a.verb != b.verb || !b.usable || a.token != b.token || a.aid != b.aid || a.amount != b.amount ||
        a.confirm != b.confirm || a.maxbids != b.maxbids || a.ext_known != b.ext_known || a.tax != b.tax ||
        a.aids != b.aids)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const PaneCommand c = parse_command(text);
    (void)is_priority(text);
    if (c.verb == Verb::Other && c.usable) __builtin_trap();
    if (!c.usable) return 0;
    if (c.fields.size() < min_fields(c.verb)) __builtin_trap();
    if (c.amount < 0 || c.amount > 1'000'000'000'000 || c.maxbids < 0 || c.maxbids > 1000) __builtin_trap();
    if (c.scroll_px < -100000 || c.scroll_px > 100000 || c.quit_time < 0) __builtin_trap();
    if (!(c.tax.isEmpty() || c.tax == QStringLiteral("込") || c.tax == QStringLiteral("別") ||
          c.tax == QStringLiteral("0")))
        __builtin_trap();

    switch (c.verb) {
        case Verb::Sting:
            if (!plain_token(c.token) || !plain_id(c.aid)) __builtin_trap();
            same(c, parse_command(
                        make_sting(c.token, c.aid, c.amount, c.confirm, c.maxbids, c.ext_known, c.tax)));
            break;
        case Verb::Bid:
            if (!plain_token(c.token) || !plain_id(c.aid)) __builtin_trap();
            // same() also compares maxbids, ext_known and tax, which make_bid is not given, so a
            // parsed Bid must hold the values there that a freshly built one gets.
            same(c, parse_command(make_bid(c.token, c.aid, c.amount, c.confirm)));
            break;
        case Verb::EndCheck:
            if (!plain_token(c.token) || !plain_id(c.aid)) __builtin_trap();
            same(c, parse_command(make_endcheck(c.token, c.aid)));
            break;
        case Verb::GetWatch:
            if (!plain_token(c.token)) __builtin_trap();
            same(c, parse_command(make_getwatch(c.token)));
            break;
        case Verb::Ping:
            if (!plain_token(c.token)) __builtin_trap();
            same(c, parse_command(make_ping(c.token)));
            break;
        case Verb::DelWatch:
            // An empty list would pass the loop below without a single check, so it is tested
            // here.
            if (!plain_token(c.token) || c.aids.isEmpty()) __builtin_trap();
            for (const QString& a : c.aids)
                if (!plain_id(a)) __builtin_trap();
            same(c, parse_command(make_delwatch(c.token, c.aids)));
            break;
        // These verbs get no round trip; the number ranges were checked above. Other cannot arrive
        // here, since a usable Other has already trapped.
        case Verb::Scroll:
        case Verb::Reload:
        case Verb::Quit:
        case Verb::Other:
            break;
    }
    return 0;
}
