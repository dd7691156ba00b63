/*
 * Converts between one-line text commands and PaneCommand values. parse_command looks up the verb
 * in VERBS, splits the text at colons, tests the field count and then fills only the members that
 * the verb uses; usable becomes true only after the checks for that verb have passed. The make_
 * functions write the fields in the order that the parser reads by index, so both sides have to
 * change together.
 */
#include "web_pane/protocol/pane_command.h"

#include "core/auction_id.h"
#include "core/numbers.h"
#include "web_pane/protocol/pane_files.h"

namespace tamarisk::pane {
namespace {

struct VerbRow {
    const char* name;
    Verb verb;
    int min_fields;
};
// The counts include the verb: sting:T:A:5000:1:3 has exactly six fields, and its two optional
// ones come after those.
constexpr VerbRow VERBS[] = {
    {"getwatch", Verb::GetWatch, 2}, {"sting", Verb::Sting, 6},   {"bid", Verb::Bid, 5},
    {"endcheck", Verb::EndCheck, 3}, {"ping", Verb::Ping, 2},     {"delwatch", Verb::DelWatch, 3},
    {"reload", Verb::Reload, 1},     {"scroll", Verb::Scroll, 2}, {"quit", Verb::Quit, 1},
};

// Amounts and counts from a command: digits only, clamped to a sane range.
int64_t to_int(const QString& s, int64_t lo, int64_t hi, bool* ok) {
    // A number outside the range is clamped, not refused: a maxbids of 5000 becomes 1000 with ok
    // true. Only unparsable text sets ok to false, so a returned 0 alone does not mean failure.
    auto v = parse_int64(s.trimmed());
    *ok = v.has_value();
    return v ? clamp_i64(*v, lo, hi) : 0;
}

// The marks a store listing or a private one carries; anything else reads as unknown.
bool is_tax_mark(const QString& s) {
    return s == QStringLiteral("込") || s == QStringLiteral("別") || s == QStringLiteral("0");
}

}  // namespace

int min_fields(Verb v) {
    for (const VerbRow& r : VERBS)
        if (r.verb == v) return r.min_fields;
    return 1;
}

PaneCommand parse_command(const QString& text) {
    PaneCommand c;
    c.text = text;
    int colon = text.indexOf(':');
    QString verb = colon < 0 ? text : text.left(colon);
    // The match is exact and case-sensitive, so "Quit" stays Verb::Other and is returned with text
    // set but no fields.
    for (const VerbRow& r : VERBS)
        if (verb == QLatin1String(r.name)) c.verb = r.verb;
    if (c.verb == Verb::Other) return c;
    if (c.verb == Verb::DelWatch) {
        // The id list holds commas only; split at the first two colons.
        c.fields << verb;
        if (colon >= 0) {
            QString rest = text.mid(colon + 1);
            int second = rest.indexOf(':');
            // "delwatch:T" gives two fields, which is below the minimum of three, so it ends up
            // unusable.
            if (second < 0) {
                c.fields << rest;
            } else {
                c.fields << rest.left(second) << rest.mid(second + 1);
            }
        }
    } else {
        c.fields = text.split(':');
    }
    // Past this point the switch may index the verb's minimum fields without a size test; optional
    // fields beyond them need their own.
    if (c.fields.size() < min_fields(c.verb)) return c;

    bool ok = true;
    auto valid_id = [&](const QString& s) {
        auto id = valid_auction_id(s);
        if (id) c.aid = *id;
        return id.has_value();
    };
    switch (c.verb) {
        case Verb::GetWatch:
        case Verb::Ping:
            c.token = c.fields[1];
            c.usable = valid_token(c.token);
            break;
        case Verb::Sting:
            c.token = c.fields[1];
            c.usable = valid_token(c.token) && valid_id(c.fields[2]);
            c.amount = to_int(c.fields[3], 0, 1'000'000'000'000, &ok);
            // Each to_int call overwrites ok, so it has to be folded into usable before the next
            // call.
            c.usable = c.usable && ok;
            c.confirm = c.fields[4] == "1";
            c.maxbids = int(to_int(c.fields[5], 0, 1000, &ok));
            c.usable = c.usable && ok;
            c.ext_known = c.fields.size() > 6 && c.fields[6] == "1";
            // An unknown mark leaves tax empty and does not make the command unusable.
            if (c.fields.size() > 7 && is_tax_mark(c.fields[7])) c.tax = c.fields[7];
            break;
        case Verb::Bid:
            c.token = c.fields[1];
            c.usable = valid_token(c.token) && valid_id(c.fields[2]);
            c.amount = to_int(c.fields[3], 0, 1'000'000'000'000, &ok);
            c.usable = c.usable && ok;
            c.confirm = c.fields[4] == "1";
            break;
        case Verb::EndCheck:
            c.token = c.fields[1];
            c.usable = valid_token(c.token) && valid_id(c.fields[2]);
            break;
        case Verb::DelWatch:
            c.token = c.fields[1];
            for (const QString& part : c.fields[2].split(',')) {
                // Blank and invalid ids are skipped, so one valid id is enough to keep the command
                // usable.
                if (part.trimmed().isEmpty()) continue;
                if (auto id = valid_auction_id(part)) c.aids << *id;
            }
            c.usable = valid_token(c.token) && !c.aids.isEmpty();
            break;
        case Verb::Scroll:
            c.scroll_px = int(to_int(c.fields[1], -100000, 100000, &ok));
            c.usable = ok;
            break;
        case Verb::Quit: {
            // Quit is usable in every form: "quit", "quit:x" and "quit:-5" all give time 0.
            auto t = c.fields.size() > 1 ? parse_int64(c.fields[1].trimmed()) : std::nullopt;
            c.quit_time = t && *t > 0 ? double(*t) : 0.0;
            c.usable = true;
            break;
        }
        case Verb::Reload:
            c.usable = true;
            break;
        case Verb::Other:
            break;
    }
    return c;
}

QString make_getwatch(const QString& token) {
    return "getwatch:" + token;
}
QString make_sting(const QString& token, const QString& aid, int64_t budget, bool full, int maxbids,
                   bool ext_known, const QString& tax) {
    QString s =
        QStringLiteral("sting:%1:%2:%3:%4:%5").arg(token, aid).arg(budget).arg(full ? 1 : 0).arg(maxbids);
    // The tax mark has to land at index 7, so the extension flag is written even when it is 0: a
    // budget of 5000, full, 3 bids and 込 end in ":5000:1:3:0:込". Without a mark, the flag is added
    // only when it is 1.
    if (is_tax_mark(tax))
        s += QStringLiteral(":%1:%2").arg(ext_known ? "1" : "0", tax);
    else if (ext_known)
        s += ":1";
    return s;
}
QString make_bid(const QString& token, const QString& aid, int64_t amount, bool confirm) {
    return QStringLiteral("bid:%1:%2:%3:%4").arg(token, aid).arg(amount).arg(confirm ? 1 : 0);
}
QString make_endcheck(const QString& token, const QString& aid) {
    return "endcheck:" + token + ":" + aid;
}
QString make_ping(const QString& token) {
    return "ping:" + token;
}
QString make_delwatch(const QString& token, const QStringList& aids) {
    return "delwatch:" + token + ":" + aids.join(',');
}
QString make_reload(int64_t ms) {
    return QStringLiteral("reload:%1").arg(ms);
}
QString make_scroll(int pixels, int64_t ms) {
    // The parser does not read the time field; it only makes repeated scrolls differ in text.
    return QStringLiteral("scroll:%1:%2").arg(pixels).arg(ms);
}
QString make_quit(int64_t seconds) {
    return QStringLiteral("quit:%1").arg(seconds);
}
QString make_bid_token(int64_t epoch_ms, const QString& aid) {
    // valid_token allows 40 characters; a 13-digit time and the dash leave 26 for the id.
    return QStringLiteral("%1-%2").arg(epoch_ms).arg(aid);
}

bool is_priority(const QString& command) {
    // Tests the prefix only, so a malformed "bid:" counts too, while "bid" without a colon does
    // not.
    return command.startsWith("sting:") || command.startsWith("bid:") || command.startsWith("endcheck:");
}

}  // namespace tamarisk::pane
