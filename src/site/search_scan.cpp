/*
 * Builds search URLs, reads result pages one after another and turns them into listing items; it
 * also keeps the presets and reads the dropped links a scan can start from. fetch_search only
 * builds a URL and passes it on, while fetch_url does the paging, trying parse_next_data first and
 * parse_items when that finds nothing. Pages come through the PageReading the caller gives, so
 * fetch_url itself only adds a pause between them. filter_items is a separate step that fetch_url
 * does not apply. parse_drop does not check the host of a link; is_scannable_url is the test for
 * that.
 */
#include "site/search_scan.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <thread>

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"

namespace tamarisk {

const char* const PRESETS_FILE = "presets.json";

namespace {

using RE = QRegularExpression;

constexpr int DEFAULT_PAGE = 100;
constexpr double PAGE_PAUSE_S = 0.7;

// Matched as plain, case-sensitive substrings, so a short entry also catches longer words: "ピック"
// alone already covers "ピックガード", and "cloth" does not match "Cloth".
const char* const EXCLUDE[] = {
    "弦", "ケース", "ピックガード", "ストラップ", "チューナー", "エフェクト", "スタンド", "フィギュア", "ミニチュア",
    "プレート", "配線", "ノブ", "ペグ", "ピック", "ピンズ", "バッジ", "カタログ", "広告", "切り抜き", "シール",
    "ステッカー", "ポスター", "キーホルダー", "カプセル", "アクリル", "ハメパチ", "写真集", "ネックのみ", "ボディのみ",
    "パーツ", "部品", "フィンガーランプ", "フェンス", "cloth", "クロス", "プリアンプ", "ピックアップフェンス",
    "ジャックパネル", "パネル", "スプリング", "ハンガー", "洗浄", "配線図", "取扱説明", "マニュアル",
};

void default_pause(double s) { std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(s * 1000))); }

}  // namespace

// ---- presets ----

std::vector<Preset> builtin_presets() {
    // Three entries carry an artist's name in the shop's own table; here they keep the
    // model words only.
    return {
        {u("Atelier Z ベース"), "2084019034", "Atelier Z", 0, {}},
        {u("FERNANDES シグネチャー"), "2084019024", u("シグネチャー"), 200000, {}},
        {u("FERNANDES MG シグネチャー"), "2084019024", u("MG シグネチャー"), 200000, {}},
        {"FERNANDES ZO-3", "2084019024", "ZO-3", 20000, {}},
        {"YAMAHA SGV", "2084019042", "SGV", 150000, {}},
        {u("YAMAHA MG-M シグネチャー"), "2084019042", "MG-M", 60000, {}},
        {u("YAMAHA SG ビンテージ"), "2084019042", "SG2000 SG-7 SG7", 200000, {}},
        {u("B.C.Rich ギター"), "2084019023", "", 120000, {}},
        {u("Edwards / ESP ギター"), "2084019022", "", 60000, {}},
        {u("Greco ビンテージ"), "2084060169", "", 60000, {}},
        {u("Killer ギター"), "2084019019", "Killer", 60000, {}},
        {u("Fender Japan ギター"), "2084019019", "Fender Japan", 80000, {}},
    };
}

Preset preset_from_json(const Json& j) {
    // A negative limit becomes 0, which search_url takes as no price limit.
    return {jstr(j, "name"), jstr(j, "cat"), jstr(j, "q"), std::max<int64_t>(0, jint(j, "max")), jstr(j, "url")};
}

Json preset_to_json(const Preset& p) {
    Json j{{"name", p.name.toStdString()}, {"cat", p.cat.toStdString()}, {"q", p.q.toStdString()}, {"max", p.max}};
    if (!p.url.isEmpty()) j["url"] = p.url.toStdString();
    return j;
}

std::vector<Preset> load_presets() {
    Json arr = _load_json(data_path(QString::fromLatin1(PRESETS_FILE)), Json::array());
    std::vector<Preset> out;
    if (arr.is_array())
        for (const Json& j : arr)
            if (j.is_object()) out.push_back(preset_from_json(j));
    // A missing file, a value that is not an array and a list without objects all end here, so
    // saving an empty list brings the built-in presets back on the next load.
    return out.empty() ? builtin_presets() : out;
}

bool save_presets(const std::vector<Preset>& presets) {
    Json arr = Json::array();
    for (const Preset& p : presets) arr.push_back(preset_to_json(p));
    return _save_json(data_path(QString::fromLatin1(PRESETS_FILE)), arr);
}

// ---- the filter ----

bool is_excluded_title(const QString& title) {
    for (const char* w : EXCLUDE)
        if (title.contains(u(w))) return true;
    static const RE tremolo(QStringLiteral("トレモロ.{0,4}?(スプリング|ユニット|ブロック)"));
    if (tremolo.match(title).hasMatch()) return true;
    static const RE bass(QStringLiteral("ベース|ＢＡＳＳ|BASS"), RE::CaseInsensitiveOption);
    static const RE atelier(QStringLiteral("Atelier\\s?Z|アトリエ\\s?Z"), RE::CaseInsensitiveOption);
    // A bass is excluded unless the title also matches the second pattern. The word list has run
    // first, so even such a title is dropped when it mentions, say, a strap.
    return bass.match(title).hasMatch() && !atelier.match(title).hasMatch();
}

std::vector<ListingItem> filter_items(const std::vector<ListingItem>& items) {
    std::vector<ListingItem> out;
    for (const ListingItem& it : items)
        if (!is_excluded_title(it.title)) out.push_back(it);
    return out;
}

// ---- the older markup ----

QString html_unescape(const QString& s) {
    if (!s.contains(QLatin1Char('&'))) return s;
    // Unknown entities do not match and stay in the text as they are. There is one pass only:
    // "&amp;lt;" becomes "&lt;" and is not decoded again.
    static const RE ent(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos|nbsp);"));
    QString out;
    qsizetype last = 0;
    auto it = ent.globalMatch(s);
    while (it.hasNext()) {
        auto m = it.next();
        out += s.mid(last, m.capturedStart() - last);
        const QString e = m.captured(1);
        char32_t c = 0;
        if (e == "amp") c = '&';
        else if (e == "lt") c = '<';
        else if (e == "gt") c = '>';
        else if (e == "quot") c = '"';
        else if (e == "apos") c = '\'';
        else if (e == "nbsp") c = 0xA0;
        else if (e.startsWith(QLatin1String("#x")) || e.startsWith(QLatin1String("#X"))) c = e.mid(2).toUInt(nullptr, 16);
        else c = e.mid(1).toUInt();
        // Zero, values above 0x10FFFF and lone surrogates such as 0xD800 are not usable characters
        // and become U+FFFD, so fromUcs4 gets a valid code point.
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        out += QString::fromUcs4(&c, 1);
        last = m.capturedEnd();
    }
    return out + s.mid(last);
}

std::vector<ListingItem> parse_items(const QString& html) {
    static const RE id_re(QStringLiteral("/jp/auction/([a-z][0-9]{9,})"));
    static const RE title_re(QStringLiteral("<a\\b[^>]*Product__titleLink[^>]*>(.*?)</a>"),
                             RE::DotMatchesEverythingOption | RE::CaseInsensitiveOption);
    static const RE price_re(QStringLiteral("<([a-zA-Z][a-zA-Z0-9]*)\\b[^>]*Product__priceValue[^>]*>(.*?)</\\1>"),
                             RE::DotMatchesEverythingOption);
    static const RE img_re(QStringLiteral("https://auc[^\\s\"'<>]*?\\.(?:jpg|jpeg|png)"), RE::CaseInsensitiveOption);
    static const RE tags(QStringLiteral("<[^>]*>"));
    static const RE non_digit(QStringLiteral("[^0-9]"));
    std::vector<ListingItem> out;
    QSet<QString> seen;
    const QStringList pieces = html.split(QStringLiteral("<li class=\"Product\""));
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& p = pieces[i];
        auto id = id_re.match(p);
        // The first piece with a given id wins, and a piece without an id is dropped. Title, price
        // and picture may be missing; the item is kept without them.
        if (!id.hasMatch() || seen.contains(id.captured(1))) continue;
        ListingItem it;
        it.id = id.captured(1);
        seen.insert(it.id);
        // Tags go before the entities are decoded, so an escaped angle bracket in a title stays as
        // text instead of being cut out as a tag.
        if (auto t = title_re.match(p); t.hasMatch())
            it.title = collapse_ws(html_unescape(QString(t.captured(1)).remove(tags))).trimmed();
        if (auto pr = price_re.match(p); pr.hasMatch()) {
            // Keeps the digits only, so "12,800円" becomes 12800. At most 13 are used, which fits
            // in 64 bits; without a digit the price is 0.
            const QString digits = QString(pr.captured(2)).remove(tags).remove(non_digit);
            it.price = digits.isEmpty() ? 0 : digits.left(13).toLongLong();
        }
        if (auto im = img_re.match(p); im.hasMatch()) it.img = im.captured(0);
        out.push_back(it);
    }
    return out;
}

// ---- paged reading ----

QString search_url(const QString& query, int64_t maxprice, int count, const QString& cat) {
    QList<QPair<QString, QString>> q{{QStringLiteral("p"), query},
                                     {QStringLiteral("n"), QString::number(count)},
                                     {QStringLiteral("s1"), QStringLiteral("cbids")},
                                     {QStringLiteral("o1"), QStringLiteral("a")},
                                     {QStringLiteral("mode"), QStringLiteral("1")}};
    // 0 means no limit and an empty cat means any category; the parameter is then left out rather
    // than sent blank.
    if (maxprice != 0) q.append({QStringLiteral("max"), QString::number(maxprice)});
    if (!cat.isEmpty()) q.append({QStringLiteral("auccat"), cat});
    return endpoints().auction_main + QStringLiteral("/search/search?") + QString::fromLatin1(form_urlencode(q));
}

FetchResult fetch_search(const QString& query, int64_t maxprice, int count, const QString& cat,
                         const PageReading& io) {
    return fetch_url(search_url(query, maxprice, count, cat), 30, io);
}

FetchResult fetch_url(const QString& url, int max_pages, const PageReading& io) {
    FetchResult r;
    r.url = url;
    QUrl base(url);
    if (!base.isValid() || !is_http_url(url)) {
        r.error = QStringLiteral("bad_url");
        return r;
    }
    // The query as a map in its own order; a repeated key keeps its last value.
    QList<QPair<QString, QString>> query;
    // Split while still percent-encoded, so an encoded "&" or "=" inside a value does not cut it
    // apart.
    for (const QString& pair : base.query(QUrl::FullyEncoded).split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Form encoding: "+" is a blank.
        auto decode = [](QString t) { return QUrl::fromPercentEncoding(t.replace(QLatin1Char('+'), QLatin1Char(' ')).toUtf8()); };
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString k = decode(eq < 0 ? pair : pair.left(eq));
        const QString v = eq < 0 ? QString() : decode(pair.mid(eq + 1));
        bool replaced = false;
        for (auto& kv : query)
            if (kv.first == k) {
                kv.second = v;
                replaced = true;
            }
        if (!replaced) query.append({k, v});
    }
    auto value = [&](const QString& key) -> std::optional<QString> {
        for (const auto& kv : query)
            if (kv.first == key) return kv.second;
        return std::nullopt;
    };
    auto set = [&](const QString& key, const QString& v) {
        for (auto& kv : query)
            if (kv.first == key) {
                kv.second = v;
                return;
            }
        query.append({key, v});
    };
    bool ok = false;
    int64_t n = value(QStringLiteral("n")).value_or(QString()).toLongLong(&ok);
    // A missing, unreadable or non-positive n is replaced by 100 in the request too, so the step
    // below agrees with the page size asked for.
    if (!ok || n <= 0) {
        n = DEFAULT_PAGE;
        set(QStringLiteral("n"), QString::number(n));
    }
    n = std::min<int64_t>(n, 1'000'000);
    // Starts where the URL says, or at 1 without a readable number. With n at 100 the requests
    // then carry b = 1, 101, 201.
    int64_t b = value(QStringLiteral("b")).value_or(QString()).toLongLong(&ok);
    if (!ok) b = 1;

    QSet<QString> seen;
    for (int page = 0; page < max_pages; ++page) {
        set(QStringLiteral("b"), QString::number(b));
        QUrl u = base;
        u.setQuery(QString::fromLatin1(form_urlencode(query)), QUrl::StrictMode);
        SiteText t = io.get(u.toString(QUrl::FullyEncoded));
        // A failed read and a refusal both end the paging here, but only the failure carries an
        // error text. Items from earlier pages stay in the result.
        if (t.text.isEmpty()) {
            r.error = t.err.error;
            break;
        }
        std::vector<ListingItem> items = parse_next_data(t.text);
        if (items.empty()) items = parse_items(t.text);
        int fresh = 0;
        for (ListingItem& it : items) {
            if (it.id.isEmpty() || seen.contains(it.id)) continue;
            seen.insert(it.id);
            r.items.push_back(std::move(it));
            ++fresh;
        }
        // seen spans all pages, so a page that only repeats known ids counts as nothing new and
        // ends the loop before max_pages is reached.
        if (items.empty() || fresh == 0) break;
        b += n;
        if (page + 1 < max_pages) (io.pause ? io.pause : default_pause)(PAGE_PAUSE_S);
    }
    return r;
}

QString page_title_of(const QString& html) {
    static const RE title(QStringLiteral("<title[^>]*>(.*?)</title>"),
                          RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
    QString t;
    if (auto m = title.match(html); m.hasMatch()) t = m.captured(1);
    if (collapse_ws(t).trimmed().isEmpty()) t = og_value(html, QStringLiteral("title"));
    return html_unescape(collapse_ws(t).trimmed());
}

QString fetch_name(const QString& url, const PageReading& io) {
    SiteText t = io.get(url);
    // A refused or failed read gives an empty name and the error is not passed on, so the caller
    // needs a name to fall back on.
    return t.text.isEmpty() ? QString() : page_title_of(t.text);
}

// ---- drops ----

std::optional<Dropped> parse_drop(const QString& data_in) {
    QString data = data_in.trimmed();
    // A bookmark file, maybe in braces.
    QString path = data;
    if (path.startsWith(QLatin1Char('{')) && path.endsWith(QLatin1Char('}'))) path = path.mid(1, path.size() - 2);
    if (path.startsWith(QLatin1String("file://"))) path = QUrl(path).toLocalFile();
    // The newline test keeps dropped text of several lines that merely ends in ".url" from being
    // taken for a file path.
    if (path.endsWith(QLatin1String(".url"), Qt::CaseInsensitive) && !path.contains(QLatin1Char('\n'))) {
        QFile f(path);
        if (f.size() > 64 * 1024 || !f.open(QIODevice::ReadOnly)) return std::nullopt;
        const QStringList lines = from_utf8_lossy(f.readAll()).split(QLatin1Char('\n'));
        for (const QString& raw : lines) {
            const QString line = raw.trimmed();
            // The first line starting with "URL=" wins. The name is the file name without its last
            // suffix, so "a.b.url" gives "a.b".
            if (line.startsWith(QLatin1String("URL="))) return Dropped{line.mid(4).trimmed(), QFileInfo(path).completeBaseName()};
        }
        return std::nullopt;
    }
    static const RE url_re(QStringLiteral("https?://[^\\s{}]+"));
    auto m = url_re.match(data);
    if (!m.hasMatch()) return std::nullopt;
    Dropped d{m.captured(0), {}};
    const QString rest = (data.left(m.capturedStart()) + data.mid(m.capturedEnd())).trimmed();
    // The name is the first line of what surrounds the URL. Text that starts with another URL is
    // no name and leaves it empty.
    if (!rest.isEmpty() && !rest.startsWith(QLatin1String("http"))) d.name = rest.section(QLatin1Char('\n'), 0, 0).trimmed();
    return d;
}

bool is_scannable_url(const QString& url) {
    if (!is_http_url(url)) return false;
    QUrl u(url, QUrl::StrictMode);
    // A URL with a user part is refused even when its host fits. The host is then compared for
    // equality, not by its ending.
    if (!u.isValid() || !u.userInfo().isEmpty()) return false;
    const Endpoints& e = endpoints();
    const QString h = Endpoints::host_of(url);
    return !h.isEmpty() && (h == e.main_host() || h == e.item_host());
}

QString name_from_url(const QString& url) {
    QUrl u(url);
    const QString path = u.path();
    if (int i = path.indexOf(QLatin1String("/seller/")); i >= 0) {
        // 8 is the length of "/seller/". The name runs to the next slash, and only its first ten
        // characters are shown.
        const QString seller = path.mid(i + 8).section(QLatin1Char('/'), 0, 0);
        if (!seller.isEmpty()) return QStringLiteral("セラー:") + seller.left(10);
    }
    QUrlQuery q(u);
    const QString p = q.queryItemValue(QStringLiteral("p"), QUrl::FullyDecoded);
    // QUrlQuery leaves "+" as it is, so it is turned into a blank here, before the text is cut to
    // 16 characters. A seller path has already taken precedence, and auccat is used only when p is
    // empty.
    if (!p.isEmpty()) return QStringLiteral("検索:") + QString(p).replace(QLatin1Char('+'), QLatin1Char(' ')).left(16);
    const QString cat = q.queryItemValue(QStringLiteral("auccat"), QUrl::FullyDecoded);
    if (!cat.isEmpty()) return QStringLiteral("カテゴリ:") + cat;
    return QStringLiteral("URL検索");
}

}  // namespace tamarisk
