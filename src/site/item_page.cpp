/*
 * Reads item and listing pages, by regular expressions over the HTML and by walking the JSON
 * embedded in it. The fetch functions get a page through get_item_page(), which checks the id,
 * preview and the request gate before the network, and hand the text to the parsers, which need no
 * network themselves. A field that is not found stays empty or 0 and does not fail the whole read.
 * fetch_endbids() also keeps an occasional page as a sample through _save_fixture().
 */
#include "site/item_page.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "core/auction_id.h"
#include "core/clock.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/preview_block.h"
#include "core/text.h"

namespace tamarisk {

namespace {

using RE = QRegularExpression;

// parse_item_page() cuts the title where this first matches, so anything behind the site's name
// goes too.
const RE& re_title_suffix() {
    static const RE re(QStringLiteral("\\s*-\\s*Yahoo!オークション"));
    return re;
}
const RE& re_bids() {
    static const RE re(QString::fromUtf8(R"re("bids"\s*:\s*(\d+))re"));
    return re;
}
const RE& re_seller() {
    // Groups 1 and 2 are the percentage and the count. Groups 3 and 4, the good and bad points,
    // are optional and are found only directly after the count.
    static const RE re(
        QStringLiteral(R"re("seller":\{"rating":\{"goodRating":"([\d.]+)%?"\s*,\s*"summary":\s*(-?\d+))re"
                       R"re((?:\s*,\s*"ult":\{"goodPoint":(\d+),"badPoint":(\d+))?)re"));
    return re;
}
const RE& re_next_data() {
    static const RE re(QString::fromUtf8(R"re(<script id="__NEXT_DATA__"[^>]*>(.*?)</script>)re"),
                       RE::DotMatchesEverythingOption);
    return re;
}
// An id followed by a letter or a digit is the start of a longer word, not an id: cutting it to
// 12 digits would name another auction.
const RE& re_aid_path() {
    static const RE re(QString::fromUtf8(R"re(/auction/([A-Za-z]?\d{8,12})(?![A-Za-z0-9]))re"));
    return re;
}
const RE& re_aid_query() {
    static const RE re(QString::fromUtf8(R"re([?&]aID=([A-Za-z]?\d{8,12})(?![A-Za-z0-9]))re"));
    return re;
}
const RE& re_aid_bare() {
    // \A and \z tie the match to the whole text, so an id inside a sentence is not taken as a bare
    // id.
    static const RE re(QString::fromUtf8(R"re(\A[A-Za-z]?\d{8,12}\z)re"));
    return re;
}
const RE& re_auc_user() {
    static const RE re(QString::fromUtf8(R"re("aucUserId"\s*:\s*"([A-Za-z0-9_\-]{8,64})")re"));
    return re;
}

// A number from a page: overflow or a value above `max` reads as 0 (not found).
int64_t page_number(const QString& digits, int64_t max) {
    return page_amount(digits, max, BeyondCeiling::NotFound);
}

int64_t json_number(const Json& v, int64_t max) {
    int64_t n = 0;
    // Tested before the signed case, which is true for unsigned values as well. The comparison
    // comes before the cast, because a value beyond the int64_t range would turn negative.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        if (u > uint64_t(max)) return 0;
        n = int64_t(u);
    } else if (v.is_number_integer()) {
        n = v.get<int64_t>();
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        // The range is checked before the cast, since converting a double that int64_t cannot hold
        // is undefined. Fractions are dropped: 12.9 reads as 12.
        if (!std::isfinite(d) || d < 0 || d > double(max)) return 0;
        n = int64_t(d);
    } else if (v.is_string()) {
        return page_number(json_qstr(v).trimmed(), max);
    } else {
        return 0;
    }
    return (n < 0 || n > max) ? 0 : n;
}

QString json_text(const Json& v) {
    if (v.is_string()) return json_qstr(v);
    if (v.is_number_integer()) return QString::number(v.get<int64_t>());
    // QString::number keeps six significant digits here: 98.7 stays "98.7", but 1234567.0 would
    // become "1.23457e+06".
    if (v.is_number_float()) return QString::number(v.get<double>());
    return {};
}

// nullptr means the key is missing; a key holding JSON null still gives a pointer. The pointer is
// good only as long as obj is neither changed nor destroyed.
const Json* member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

QString seller_text(const Json& item) {
    const Json* s = member(item, "seller");
    // The type test protects the value() calls below, which throw on anything but an object.
    if (!s || !s->is_object()) return {};
    QString name = seller_display_name(json_text(s->value("displayName", Json())));
    QString rating = json_text(s->value("goodRating", Json())).trimmed();
    if (name.isEmpty()) return rating;
    if (rating.isEmpty()) return name;
    return name + ' ' + rating;
}

std::optional<ListingItem> listing_item(const Json& o) {
    const Json* aid = member(o, "auctionId");
    const Json* title = member(o, "title");
    if (!aid || !title) return std::nullopt;
    // The id goes into URLs and pane commands later: only a well-formed one is taken.
    auto id = valid_auction_id(json_text(*aid));
    if (!id) return std::nullopt;
    ListingItem it;
    it.id = *id;
    it.title = collapse_ws(json_text(*title));
    if (const Json* p = member(o, "price")) it.price = json_number(*p, MAX_PRICE);
    if (const Json* img = member(o, "imageUrl")) {
        it.img = json_text(*img);
        // Drops the query, so "a.jpg?w=200" is kept as "a.jpg".
        int q = int(it.img.indexOf('?'));
        if (q >= 0) it.img.truncate(q);
    }
    if (const Json* e = member(o, "endTime")) it.end_iso = json_text(*e);
    if (const Json* b = member(o, "bidCount")) it.bids = json_number(*b, MAX_BIDS);
    it.seller = seller_text(o);
    return it;
}

// The photographs: the site's image host and path prefix, up to the first picture suffix.
RE image_re() {
    // The address is escaped because its dots would otherwise match any character. The lazy middle
    // part stops at quotes and blanks, so one match cannot run on into the next attribute.
    return RE(RE::escape(endpoints().auction_image) +
              QString::fromUtf8(R"re(/images\.auctions[^"'\s]*?\.(?:jpg|jpeg|png))re"));
}

QString jst_today() {
    return fmt_jst(now_synced_e(), QStringLiteral("yyyyMMdd"));
}

}  // namespace

QString fixture_dir() {
    return data_path(QStringLiteral("fixtures"));
}

// Tries property before content, then the reverse order, since a meta tag may have either. [^>]+
// keeps the match inside one tag. The value is returned as it stands in the HTML, with entities
// such as &amp; not decoded.
QString og_value(const QString& html, const QString& property) {
    const QString prop = RE::escape(QStringLiteral("og:") + property);
    RE after(QString::fromUtf8(R"re(<meta[^>]+property="%1"[^>]+content="([^"]*)")re").arg(prop));
    auto m = after.match(html);
    if (m.hasMatch()) return m.captured(1);
    RE before(QString::fromUtf8(R"re(<meta[^>]+content="([^"]*)"[^>]+property="%1")re").arg(prop));
    m = before.match(html);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString extract_real_end_time(const QString& html) {
    return read_end_time(html, HTTP_END);
}

int64_t parse_price(const QString& html) {
    return read_price({html, html}, HTTP_PRICE);
}

int64_t parse_bids(const QString& html) {
    auto m = re_bids().match(html);
    return m.hasMatch() ? page_number(m.captured(1), MAX_BIDS) : 0;
}

// Percentage and count are required, the points are extra: a rating of "99.8%" with summary 1234
// and no points gives pct 99.8 and count 1234. Good and bad are set together or not at all, so one
// never appears without the other.
std::optional<SellerRating> parse_seller_rating(const QString& html) {
    auto m = re_seller().match(html);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    SellerRating r;
    r.pct = m.captured(1).toDouble(&ok);
    if (!ok || !std::isfinite(r.pct)) return std::nullopt;
    auto count = parse_int64(m.captured(2));
    if (!count) return std::nullopt;
    r.count = *count;
    if (m.capturedLength(3) > 0) {
        r.good = parse_int64(m.captured(3));
        r.bad = parse_int64(m.captured(4));
        if (!r.good || !r.bad) r.good = r.bad = std::nullopt;
    }
    return r;
}

std::vector<ListingItem> parse_next_json(const QString& text) {
    std::vector<ListingItem> out;
    auto root = parse_json(text.toUtf8());
    if (!root) return out;
    QSet<QString> seen;
    // Depth first, objects in key order, arrays in element order; an explicit stack so a
    // deeply nested page cannot exhaust the thread's stack.
    std::vector<const Json*> stack{&*root};
    while (!stack.empty()) {
        const Json* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            // The first object with an id wins; later ones with the same id are ignored. An object
            // taken as a listing is still searched for others inside it.
            if (auto it = listing_item(*v); it && !seen.contains(it->id)) {
                seen.insert(it->id);
                out.push_back(std::move(*it));
            }
            std::vector<const Json*> kids;
            kids.reserve(v->size());
            for (const auto& [k, child] : v->items()) kids.push_back(&child);
            // The stack hands out the last entry first, so children go on in reverse: A, B, C are
            // pushed as C, B, A and A is visited next. The pointers lead into root, which must
            // stay unchanged during the walk.
            for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
        } else if (v->is_array()) {
            for (auto k = v->rbegin(); k != v->rend(); ++k) stack.push_back(&*k);
        }
    }
    return out;
}

std::vector<ListingItem> parse_next_data(const QString& html) {
    auto m = re_next_data().match(html);
    if (!m.hasMatch()) return {};
    return parse_next_json(m.captured(1));
}

QString extract_auction_id(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return {};
    // The path form is tried before the query form, and the first pattern that matches decides: if
    // valid_auction_id() then refuses the id, the result is empty and the other forms are not
    // tried.
    for (const RE* re : {&re_aid_path(), &re_aid_query()}) {
        auto m = re->match(t);
        if (m.hasMatch()) return valid_auction_id(m.captured(1)).value_or(QString());
    }
    if (re_aid_bare().match(t).hasMatch()) return valid_auction_id(t).value_or(QString());
    return {};
}

QString extract_auc_user_id(const QString& text) {
    auto m = re_auc_user().match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

ItemDetail parse_item_page(const QString& html) {
    ItemDetail d;
    QString title = og_value(html, QStringLiteral("title"));
    auto m = re_title_suffix().match(title);
    if (m.hasMatch()) title.truncate(m.capturedStart(0));
    d.title = title.trimmed();
    d.desc = og_value(html, QStringLiteral("description")).trimmed();
    // The iterator holds its own copy of the expression, so the temporary from image_re() may go.
    // Repeats are skipped without counting towards PHOTO_LIMIT, and page order is kept.
    auto it = image_re().globalMatch(html);
    while (it.hasNext() && d.images.size() < PHOTO_LIMIT) {
        QString url = it.next().captured(0);
        if (!d.images.contains(url)) d.images << url;
    }
    d.end_iso = extract_real_end_time(html);
    d.bids = parse_bids(html);
    d.price = parse_price(html);
    return d;
}

EndBids parse_endbids(const QString& html) {
    EndBids e;
    e.end_iso = extract_real_end_time(html);
    e.bids = parse_bids(html);
    e.seller = parse_seller_rating(html);
    e.price = parse_price(html);
    return e;
}

namespace {

// One GET of an item page for `caller`: nullopt when the id is invalid ("bad_id"), in preview
// (refused and noted), when the request gate holds the read back, or on a transport or HTTP
// failure (`err` set).
std::optional<QString> get_item_page(const QString& aid, bool urgent, const QString& caller, double timeout,
                                     ReadError& err) {
    auto id = valid_auction_id(aid);
    if (!id) {
        err.error = QStringLiteral("bad_id");
        return std::nullopt;
    }
    if (is_preview()) {
        _preview_block(caller);
        return std::nullopt;
    }
    // A read held back by the gate leaves err untouched, as preview does, so the caller gets an
    // empty result that does not look like a failed request.
    if (!_yahoo_ok(true, urgent)) return std::nullopt;
    HttpRequest req;
    req.url = endpoints().item_url(*id);
    req.headers = {{"Accept-Language", "ja"}};
    HttpResponse r = _yahoo_urlopen(req, timeout);
    if (!r.ok) {
        err = ReadError::from(r);
        return std::nullopt;
    }
    // A redirect may end on another listing (an ended item leading to a relisting): its end time
    // or price must never be taken for this item's.
    if (!r.final_url.isEmpty() && QUrl(r.final_url).path() != QUrl(req.url).path()) {
        err.error = QStringLiteral("other_item");
        return std::nullopt;
    }
    return r.text();
}

}  // namespace

ItemDetail fetch_detail(const QString& aid, bool urgent) {
    ItemDetail empty;
    auto html = get_item_page(aid, urgent, QStringLiteral("fetch_detail"), 25.0, empty.err);
    return html ? parse_item_page(*html) : empty;
}

EndBids fetch_endbids(const QString& aid, bool urgent) {
    EndBids empty;
    auto html = get_item_page(aid, urgent, QStringLiteral("fetch_endbids"), 20.0, empty.err);
    // The block check comes before saving and parsing: such a page has no item data, and parsing
    // it would pass for an item without bids or an end time.
    if (!html || _yahoo_block_check(*html)) return empty;
    _save_fixture(*html);
    return parse_endbids(*html);
}

void _save_fixture(const QString& html) {
    try {
        if (is_preview() || html.isEmpty() || count_chars(html) < FIXTURE_MIN_CHARS) return;
        if (_yahoo_is_block_page(html)) return;
        // Only a page from which both price and end time can be read is worth keeping as a sample.
        if (parse_price(html) <= 0 || extract_real_end_time(html).isEmpty()) return;
        const QString dir = fixture_dir();
        if (!ensure_private_dir(dir)) return;
        QStringList names;
        // Sorted by name, which is oldest first for files that begin with yyyyMMdd. The list is
        // taken before today's file is written and so does not contain it.
        for (const QString& n : QDir(dir).entryList(QDir::Files, QDir::Name))
            if (n.endsWith(QStringLiteral(".html"), Qt::CaseInsensitive)) names << n;
        const QString today = jst_today();
        for (const QString& n : names)
            if (n.startsWith(today)) return;  // one sample a day
        if (!write_file_atomic(dir + "/" + today + "_auction.html", html.toUtf8())) return;
        // Removes the oldest names until FIXTURE_KEEP - 1 are left, which with today's file makes
        // FIXTURE_KEEP. If the limit were 5 and six older files existed, i = 0 and 1 would pass
        // the test and two files would go, leaving four and the new one. A failed write returns
        // above, so no old sample is given up for nothing.
        for (qsizetype i = 0; i + (FIXTURE_KEEP - 1) < names.size(); ++i) {
            QFile f(dir + "/" + names[i]);
            if (!f.remove())
                quiet(QStringLiteral("_save_fixture:6"), note(f.fileName() + ": " + f.errorString()));
        }
    } catch (...) {
        // A sample page is a convenience; nothing may fail a read because of it.
    }
}

}  // namespace tamarisk
