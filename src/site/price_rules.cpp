/*
 * Matches an item title against an ordered list of patterns and turns the first matching rule and
 * the price into a mark, a model and a profit. The list joins the user's rules with the built-in
 * table and is published as one immutable object, so a reload swaps the pointer and never edits a
 * list in use. Loading holds g_load_mu throughout and takes g_rules_mu only inside publish; code
 * that needs both must keep that order. When no rule matches, a brand and a model code are guessed
 * from the title. The rules also feed a budget hint, which accepts guides read from JSON as well.
 */
#include "site/price_rules.h"

#include <QCryptographicHash>
#include <QStringList>
#include <cmath>
#include <mutex>

#include "core/errors.h"
#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"

namespace tamarisk {

const char* const MARK_BUY = "◎買い";
const char* const MARK_EDGE = "△ギリ";
const char* const MARK_HIGH = "✕高い";
const char* const MARK_NO_PRICE = "❓価格不明";
const char* const MARK_CHECK = "⚠要確認";
const char* const MODEL_UNKNOWN = "型番不明";
const char* const MY_RULES_FILE = "my_rules.json";

namespace {

using RE = QRegularExpression;

struct Brand {
    const char* name;
    const char* re;
};

// Tried in this order; the first brand found names the item.
constexpr Brand BRANDS[] = {
    {"Atelier Z", R"re(Atelier\s?Z|アトリエ\s?Z)re"},
    {"B.C.Rich", R"re(B\.?\s?C\.?\s?Rich|B\.?C\.?\s?リッチ)re"},
    {"Burny", R"re(Burny|バーニー)re"},
    {"FERNANDES", R"re(FERNANDES|フェルナンデス)re"},
    {"Edwards", R"re(Edwards|エドワーズ)re"},
    {"ESP", R"re(\bESP\b)re"},
    {"Greco", R"re(Greco|グレコ)re"},
    {"Killer", R"re(Killer|キラー)re"},
    {"Fender", R"re(Fender|フェンダー)re"},
    {"Squier", R"re(Squier|スクワイア)re"},
    {"Ibanez", R"re(Ibanez|アイバニーズ)re"},
    {"YAMAHA", R"re(YAMAHA|ヤマハ)re"},
    {"Schecter", R"re(Schecter|シェクター)re"},
    {"MOMOSE", R"re(MOMOSE|モモセ)re"},
    {"Fujigen", R"re(Fujigen|フジゲン|\bFGN\b)re"},
    {"Gibson", R"re(Gibson|ギブソン)re"},
    {"Epiphone", R"re(Epiphone|エピフォン)re"},
    {"Tokai", R"re(Tokai|トーカイ|東海楽器)re"},
    {"Aria", R"re(AriaProII|Aria|アリア)re"},
    {"Bacchus", R"re(Bacchus|バッカス)re"},
    {"sago", R"re(\bsago\b|サゴ)re"},
    {"MusicMan", R"re(Music\s?Man|ミュージックマン)re"},
    {"Sterling", R"re(Sterling|スターリン)re"},
    {"Warwick", R"re(Warwick|ワーウィック)re"},
    {"Spector", R"re(Spector|スペクター)re"},
    {"Sadowsky", R"re(Sadowsky|サドウスキー)re"},
    {"Hofner", R"re(Hofner|Höfner|ヘフナー|ホフナー)re"},
    {"Rickenbacker", R"re(Rickenbacker|リッケンバッカー)re"},
    {"Gretsch", R"re(Gretsch|グレッチ)re"},
    {"Jackson", R"re(Jackson|ジャクソン)re"},
    {"Charvel", R"re(Charvel|シャーベル)re"},
    {"Legend", R"re(\bLegend\b|レジェンド)re"},
    {"Orville", R"re(Orville|オービル)re"},
    {"Crews", R"re(Crews|クルーズ)re"},
    {"History", R"re(\bHistory\b|ヒストリー)re"},
    {"CHAKI", R"re(CHAKI|チャキ)re"},
    {"VOX", R"re(\bVOX\b|ヴォックス)re"},
    {"AMPEG", R"re(AMPEG|アンペグ)re"},
    {"Gallien Krueger", R"re(Gallien[-\s]?Krueger|ゲイリンクルーガー|ギャリエン)re"},
    {"ZOOM", R"re(\bZOOM\b|ズーム)re"},
    {"Roland", R"re(Roland|ローランド)re"},
    {"BOSS", R"re(\bBOSS\b|ボス)re"},
};

struct CompiledBrand {
    QString name;
    RE rx;
};

// Compiled once, on the first call. The compile result is dereferenced unchecked, so each pattern
// in BRANDS must be valid. Matching ignores case, and a title naming both Fender and Squier goes
// to Fender because that entry stands earlier.
const std::vector<CompiledBrand>& brands() {
    static const std::vector<CompiledBrand> list = [] {
        std::vector<CompiledBrand> v;
        for (const Brand& b : BRANDS)
            v.push_back({QString::fromUtf8(b.name), *compile_rule_pattern(QString::fromUtf8(b.re))});
        return v;
    }();
    return list;
}

// A model code: letters, a hyphen and letters or digits ("ST62-US" is not one, "ZO-3" is);
// else letters then digits ("SG2000", "sgv800").
const RE& re_code_hyphen() {
    static const RE re(
        QString::fromUtf8(R"re((?<![A-Za-z0-9])[A-Za-z]{1,5}-[A-Za-z0-9]{1,6}(?![A-Za-z0-9]))re"));
    return re;
}
// Tried only after the hyphen form fails. "ST62-US" fails there because digits precede the hyphen,
// and here it gives "ST62": two letters, two digits, then a character that is not a digit.
const RE& re_code_digits() {
    static const RE re(
        QString::fromUtf8(R"re((?<![A-Za-z0-9])[A-Za-z]{2,5}[0-9]{2,4}[A-Za-z]{0,3}(?![0-9]))re"));
    return re;
}

// As with the brands, a built-in pattern that does not compile would be dereferenced as an empty
// optional, so check a new table row before adding it.
const RuleList& builtin_rules() {
    static const RuleList list = [] {
        RuleList v;
        v.reserve(size_t(RULES_COUNT));
        for (int i = 0; i < RULES_COUNT; ++i) {
            Rule r;
            r.re = QString::fromUtf8(RULES[i].re);
            r.model = QString::fromUtf8(RULES[i].model);
            r.ceiling = RULES[i].ceiling;
            r.sell = RULES[i].sell;
            r.rx = *compile_rule_pattern(r.re);
            v.push_back(std::move(r));
        }
        return v;
    }();
    return list;
}

std::mutex g_rules_mu;  // guards the published list and the digest of the last load
std::shared_ptr<const RuleList> g_rules;
// Read and written with g_load_mu held, as is g_loaded; empty when the last load could not read
// the file.
std::optional<QString> g_last_sig;
// Tells "never loaded" from "loaded without a readable file", since g_last_sig is empty in both
// cases.
bool g_loaded = false;

// User rules go in front because the first match decides: a user rule overrides any built-in one
// that matches the same title.
std::shared_ptr<const RuleList> with_builtins(RuleList user) {
    const RuleList& builtin = builtin_rules();
    user.insert(user.end(), builtin.begin(), builtin.end());
    return std::make_shared<const RuleList>(std::move(user));
}

// Readers keep the list they took; a new one replaces it whole.
void publish(RuleList user) {
    auto list = with_builtins(std::move(user));
    // The joined list is built before the lock is taken, so readers wait only for the pointer
    // swap.
    std::lock_guard lk(g_rules_mu);
    g_rules = std::move(list);
}

// Python-style int(): integers, finite floats (truncated) and digit strings; nullopt else.
std::optional<int64_t> to_int(const Json& v) {
    // Unsigned values come first because they also count as integers in the next test, where one
    // above the int64 range would wrap to a wrong number.
    if (v.is_number_unsigned()) {
        uint64_t u = v.get<uint64_t>();
        return u > uint64_t(RULE_MAX_YEN) ? RULE_MAX_YEN : int64_t(u);
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        // Converting a double outside the int64 range is undefined behaviour, so huge values
        // become the limit with their sign: 1e30 gives RULE_MAX_YEN, while 12.9 goes on to be cut
        // to 12.
        if (std::fabs(d) >= 9.0e18) return d < 0 ? -RULE_MAX_YEN : RULE_MAX_YEN;
        return int64_t(d);
    }
    if (v.is_string()) {
        QString s = json_qstr(v).trimmed();
        if (s.startsWith('+')) s.remove(0, 1);
        auto n = parse_int64(s);
        if (!n && !s.isEmpty()) {
            // Digits beyond int64: a number, only absurdly large.
            bool digits = true;
            for (int i = s.startsWith('-') ? 1 : 0; i < s.size(); ++i)
                if (s[i] < '0' || s[i] > '9') digits = false;
            // The size test keeps a lone "-" out: the digit loop has nothing to check there and
            // leaves digits true.
            if (digits && s.size() > 1) return s.startsWith('-') ? -RULE_MAX_YEN : RULE_MAX_YEN;
        }
        return n;
    }
    return std::nullopt;
}

int64_t clamp_yen(int64_t v) {
    return clamp_i64(v, -RULE_MAX_YEN, RULE_MAX_YEN);
}

// A model written as the number 335 becomes "335"; null, booleans, arrays and objects give an
// empty text.
QString text_of(const Json& v) {
    if (v.is_string()) return json_qstr(v);
    if (v.is_number_integer()) return QString::number(v.get<int64_t>());
    if (v.is_number_float()) return QString::number(v.get<double>());
    return {};
}

}  // namespace

// Shared by the brands, the built-in table and the user's rules, so all of them run under the same
// limits. The reason is written only on failure.
std::optional<QRegularExpression> compile_rule_pattern(const QString& pattern, QString* why) {
    // A pattern may not raise its own limits above ours.
    if (pattern.contains(QStringLiteral("(*LIMIT_"))) {
        if (why) *why = QStringLiteral("pattern sets its own match limits");
        return std::nullopt;
    }
    // PCRE2 accepts these settings only at the very start of a pattern, so they go in front of the
    // rule's own text.
    RE rx(QStringLiteral("(*LIMIT_MATCH=%1)(*LIMIT_DEPTH=%2)").arg(RULE_MATCH_LIMIT).arg(RULE_DEPTH_LIMIT) +
              pattern,
          RE::CaseInsensitiveOption);
    if (!rx.isValid()) {
        if (why) *why = rx.errorString();
        return std::nullopt;
    }
    // Compiles now rather than during the first matches, which pays off because a rule is run
    // against many titles.
    rx.optimize();
    return rx;
}

// The pattern may match anywhere in the title. A match that runs into the limits ends in an error,
// which hasMatch reports as false, so the rule is passed over.
bool Rule::search(const QString& title) const {
    return rx.match(title).hasMatch();
}

std::shared_ptr<const RuleList> rule_list() {
    std::lock_guard lk(g_rules_mu);
    // Before the first load there are only built-in rules, so titles can be judged without
    // my_rules.json having been read.
    if (!g_rules) g_rules = with_builtins({});
    return g_rules;
}

// Returns at the first matching rule, even if a later one would give a better verdict, so specific
// patterns must stand before general ones.
Verdict judge_with(const RuleList& rules, const QString& title, int64_t price) {
    // Prices beyond any real auction are clamped so that the products below stay in range.
    const int64_t p = clamp_i64(price, -RULE_MAX_YEN * 1000, RULE_MAX_YEN * 1000);
    for (const Rule& r : rules) {
        if (!r.search(title)) continue;
        Verdict v;
        v.model = r.model;
        v.ceiling = r.ceiling;
        if (p <= 0) {
            v.mark = QString::fromUtf8(MARK_NO_PRICE);
            v.profit = r.sell;  // an unknown price leaves the whole selling price
        } else {
            v.profit = r.sell - p;
            // With ceiling 50,000 and sell 80,000, a price of 50,000 is a buy with profit 30,000.
            // At 65,000 the next test compares 650,000 with 650,000 and still gives the edge mark,
            // profit 15,000; 65,001 is too high. The factor 1.3 is kept in whole numbers to avoid
            // rounding. A ceiling of 0 makes every positive price too high.
            if (p <= r.ceiling)
                v.mark = QString::fromUtf8(MARK_BUY);
            else if (p * 10 <= r.ceiling * 13)
                v.mark = QString::fromUtf8(MARK_EDGE);
            else
                v.mark = QString::fromUtf8(MARK_HIGH);
        }
        return v;
    }
    // Without a rule there is no ceiling or selling price, so both amounts stay 0 and the mark
    // asks for a manual check.
    QString model = guess_model(title);
    return {QString::fromUtf8(MARK_CHECK), model.isEmpty() ? QString::fromUtf8(MODEL_UNKNOWN) : model, 0, 0};
}

Verdict judge(const QString& title, int64_t price) {
    // The temporary shared_ptr lives until the call returns, so a reload on another thread cannot
    // free the rules being read.
    return judge_with(*rule_list(), title, price);
}

// Compares the mark's text, so a new mark needs an entry here or it sorts after all the others.
int verdict_rank(const QString& mark) {
    static const std::pair<const char*, int> ranks[] = {
        {MARK_BUY, 0}, {MARK_EDGE, 1}, {MARK_CHECK, 2}, {MARK_NO_PRICE, 3}, {MARK_HIGH, 4},
    };
    for (const auto& [m, r] : ranks)
        if (mark == QString::fromUtf8(m)) return r;
    return 9;
}

// Joins the brand's table name and the upper-cased code: "フェルナンデス zo-3" gives "FERNANDES ZO-3".
// Either part may be missing, and with neither the result is empty, which judge_with replaces by
// MODEL_UNKNOWN.
QString guess_model(const QString& title) {
    QString brand;
    for (const CompiledBrand& b : brands()) {
        if (b.rx.match(title).hasMatch()) {
            brand = b.name;
            break;
        }
    }
    QString code;
    auto m = re_code_hyphen().match(title);
    if (!m.hasMatch()) m = re_code_digits().match(title);
    if (m.hasMatch()) {
        code = m.captured(0);
        code.remove(QRegularExpression(QStringLiteral("\\s")));
        code = code.toUpper();
        // Avoids showing a name twice when the brand itself has the shape of a model code.
        if (code == brand.toUpper()) code.clear();
    }
    QStringList parts;
    if (!brand.isEmpty()) parts << brand;
    if (!code.isEmpty()) parts << code;
    return parts.join(' ');
}

QString my_rules_path() {
    return data_path(QString::fromUtf8(MY_RULES_FILE));
}

std::optional<QString> myrules_sig(const QString& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::nullopt;
    return QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex());
}

// Rules that pass the checks keep their relative order, which decides precedence. An empty array
// is valid and gives an empty list, unlike nullopt for text that is not an array.
std::optional<RuleList> parse_my_rules(const QByteArray& bytes, QStringList* dropped) {
    auto doc = parse_json(bytes);
    if (!doc || !doc->is_array()) return std::nullopt;
    RuleList user;
    int i = 0;
    for (const Json& el : *doc) {
        // Counts from 1 and includes skipped elements, so "#3: no pattern" points to the third
        // element of the file.
        ++i;
        auto drop = [&](const QString& why) {
            if (dropped) *dropped << QStringLiteral("#%1: %2").arg(i).arg(why);
        };
        if (!el.is_object()) {
            drop(QStringLiteral("not an object"));
            continue;
        }
        auto re = el.find("re");
        if (re == el.end() || !re->is_string()) {
            drop(QStringLiteral("no pattern"));
            continue;
        }
        Rule r;
        r.re = json_qstr(*re);
        QString why;
        auto rx = compile_rule_pattern(r.re, &why);
        if (!rx) {
            drop(QStringLiteral("pattern %1: %2").arg(r.re, why));
            continue;
        }
        r.rx = std::move(*rx);
        // A missing key counts as 0 and the rule stays; a value that is present but not
        // convertible, such as null or "abc", drops the whole rule.
        auto num = [&](const char* key) -> std::optional<int64_t> {
            auto it = el.find(key);
            if (it == el.end()) return int64_t(0);
            auto n = to_int(*it);
            return n ? std::optional<int64_t>(clamp_yen(*n)) : std::nullopt;
        };
        auto ceiling = num("ceiling"), sell = num("sell");
        if (!ceiling || !sell) {
            drop(QStringLiteral("ceiling or sell is not a number"));
            continue;
        }
        r.ceiling = *ceiling;
        r.sell = *sell;
        if (auto mdl = el.find("model"); mdl != el.end()) r.model = text_of(*mdl);
        user.push_back(std::move(r));
    }
    return user;
}

namespace {

// Reads and publishes; the caller holds g_load_mu.
int load_locked() {
    // The digest and the rules come from this single read, so the remembered digest always
    // describes the content that was parsed.
    auto bytes = read_file(my_rules_path());
    std::optional<QString> sig;
    if (bytes)
        sig = QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex());
    RuleList user;
    QStringList dropped;
    // An unreadable file is not reported. That case and text that is not an array both leave the
    // user list empty, so publishing then drops earlier user rules and keeps the built-in ones.
    if (bytes) {
        if (auto parsed = parse_my_rules(*bytes, &dropped))
            user = std::move(*parsed);
        else
            quiet(QStringLiteral("load_my_rules"), note(QStringLiteral("my_rules.json is not a JSON array")));
    }
    if (!dropped.isEmpty())
        quiet(QStringLiteral("load_my_rules"),
              note(QStringLiteral("my_rules.json rules skipped: ") + dropped.join("; ")));
    // Counted before the move below, which leaves the list without its rules.
    int kept = int(user.size());
    publish(std::move(user));
    // Stored even when parsing failed, so unchanged broken content is not loaded and reported
    // again at each check.
    g_last_sig = sig;
    g_loaded = true;
    return kept;
}

std::mutex g_load_mu;  // one load at a time; readers of the list never wait for it

}  // namespace

int load_my_rules() {
    std::lock_guard lk(g_load_mu);
    return load_locked();
}

bool maybe_reload_my_rules() {
    std::lock_guard lk(g_load_mu);
    auto sig = myrules_sig(my_rules_path());
    // Compares content, so saving the same bytes again causes no reload. A deleted file gives an
    // empty digest, which differs from the stored one and brings the list back to built-in rules.
    if (g_loaded && sig == g_last_sig) return false;
    // Calls the inner function because g_load_mu is already held and a std::mutex must not be
    // locked twice by one thread. The file is read again there, so a change since the check above
    // is loaded with its own digest.
    load_locked();
    return true;
}

void reset_rules_for_tests() {
    std::lock_guard lk(g_load_mu);
    g_last_sig.reset();
    // Makes the next maybe_reload_my_rules load in any case, even when no file exists.
    g_loaded = false;
    publish({});
}

// Picks by first match as judge_with does, so the hint and the verdict follow the same rule. The
// source "rules" set here selects the wording in budget_guide_hint.
std::optional<Guide> rules_guide(const QString& title) {
    if (title.isEmpty()) return std::nullopt;
    for (const Rule& r : *rule_list()) {
        if (!r.search(title)) continue;
        if (r.ceiling <= 0) return std::nullopt;  // the deciding rule has no ceiling: no hint
        return Guide{r.ceiling, r.sell, r.model, QStringLiteral("rules")};
    }
    return std::nullopt;
}

// More lenient than parse_my_rules: a bad number becomes 0 instead of rejecting the guide. Input
// that is not an object gives an empty guide, and its ceiling of 0 produces no hint.
Guide guide_from_json(const Json& obj) {
    Guide g;
    if (!obj.is_object()) return g;
    auto num = [&](const char* key) {
        auto it = obj.find(key);
        if (it == obj.end()) return int64_t(0);
        return clamp_yen(to_int(*it).value_or(0));
    };
    g.ceiling = num("ceiling");
    g.sell = num("sell");
    if (auto m = obj.find("model"); m != obj.end()) g.model = text_of(*m);
    if (auto s = obj.find("src"); s != obj.end()) g.src = text_of(*s);
    return g;
}

Hint budget_guide_hint(int64_t amount, const Guide& guide) {
    // Clamping all three amounts keeps the differences below within int64, whatever the caller
    // passes.
    const int64_t ceiling = clamp_yen(guide.ceiling), sell = clamp_yen(guide.sell);
    const int64_t amt = clamp_yen(amount);
    if (ceiling <= 0) return {};
    const bool from_rules = guide.src == QStringLiteral("rules");
    const QString full = from_rules ? QStringLiteral("相場表の上限") : QStringLiteral("仕入れ上限の目安");
    const QString shortw = from_rules ? QStringLiteral("相場表の上限") : QStringLiteral("目安");
    const QString icon = from_rules ? QStringLiteral("📊") : QStringLiteral("🔭");
    // The margin is the selling price less the amount entered, and is negative when the amount is
    // higher. Without a selling price this part is left out.
    const QString sell_part =
        sell > 0 ? QStringLiteral("／想定売値 %1 ＝ 利幅 %2").arg(yen(sell), yen(sell - amt)) : QString();
    // With no amount entered there is nothing to compare, so only the ceiling is shown, in grey
    // and without the margin.
    if (amt <= 0)
        return {QStringLiteral("%1 %2は %3 です").arg(icon, full, yen(ceiling)), QStringLiteral("#777777")};
    // With ceiling 50,000 and sell 80,000, an amount of 60,000 is over by 10,000 with margin
    // 20,000. An amount equal to the ceiling is still within it and shows 0 left.
    if (amt > ceiling) {
        QString text = QStringLiteral("⚠ %1を %2 オーバー").arg(shortw, yen(amt - ceiling));
        // The long wording is added only where it differs from the short one; for the rule list
        // they are the same, so the ceiling alone goes in the brackets.
        text += full != shortw ? QStringLiteral("（%1 %2）").arg(full, yen(ceiling))
                               : QStringLiteral("（%1）").arg(yen(ceiling));
        return {text + sell_part, QStringLiteral("#C0272D")};
    }
    return {QStringLiteral("🟢 %1内（あと %2 まで出せます）").arg(shortw, yen(ceiling - amt)) +
                sell_part,
            QStringLiteral("#15803D")};
}

}  // namespace tamarisk
