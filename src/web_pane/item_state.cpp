/*
 * Turns the raw data and body text of an item page into an ItemState by fixed patterns.
 * parse_state leads: it takes price and tax, looks for ended phrases, then lets the end time
 * overrule them, and adds the facts that stand alone. _update_readable carries the outcome into a
 * result object that may already hold earlier values.
 */
#include "web_pane/item_state.h"

#include <QRegularExpression>

#include "core/clock.h"
#include "core/text.h"
#include "page_read/item_facts.h"

namespace tamarisk::pane {
namespace {

using RE = QRegularExpression;

int64_t to_yen(const QString& digits) {
    return page_amount(digits, PANE_PRICE.ceiling, PANE_PRICE.beyond);
}

bool has(const QString& text, const RE& re) {
    return re.match(text).hasMatch();
}

// The note beside the current price wins over the store flag in the page data. A tax amount that
// reads as 0 gives "0" and another amount "別"; with neither source the result is empty, meaning
// not read.
QString read_tax(const QString& nd, const QString& body) {
    static const RE note(QStringLiteral(
        R"x(現在(?:価格)?\s*[0-9][0-9,]*\s*円\s*[（(]?\s*(税込|税別|税抜き|税抜|税\s*([0-9][0-9,]*)\s*円))x"));
    auto m = note.match(body);
    if (m.hasMatch()) {
        QString kind = m.captured(1);
        if (kind == "税込") return QStringLiteral("込");
        if (kind.startsWith("税別") || kind.startsWith("税抜")) return QStringLiteral("別");
        return to_yen(m.captured(2)) == 0 ? QStringLiteral("0") : QStringLiteral("別");
    }
    static const RE store(QStringLiteral(R"x("isStore"\s*:\s*(true|false|"1"|"0"))x"));
    auto s = store.match(nd);
    if (s.hasMatch()) {
        QString v = s.captured(1);
        return (v == "true" || v == "\"1\"") ? QStringLiteral("込") : QStringLiteral("0");
    }
    return {};
}

QString read_seller(const QString& nd) {
    int at = nd.indexOf(QStringLiteral("\"seller\""));
    if (at < 0) return {};
    static const RE obj(
        QStringLiteral(R"x("seller"\s*:\s*\{[^{}]{0,400}?"displayName"\s*:\s*"([^"]{1,60})")x"));
    // Anchored at the first "seller" key, so a later one is not tried. The brace-free run keeps
    // the match inside that object; a nested object ahead of displayName therefore gives an empty
    // name.
    auto m = obj.match(nd, at, RE::NormalMatch, RE::AnchorAtOffsetMatchOption);
    return m.hasMatch() ? seller_display_name(m.captured(1)) : QString();
}

}  // namespace

// Asks three sources in turn: the ext text, the body, then the page data, and the first that
// answers decides. nullopt means no source answered, which callers must keep apart from false.
std::optional<bool> _parse_auto_ext(const QString& ext, const QString& body, const QString& nd) {
    QString e = strip_ws(ext);
    if (e.startsWith(QStringLiteral("あり"))) return true;
    if (e.startsWith(QStringLiteral("なし"))) return false;
    static const RE text(QStringLiteral(R"x(自動延長\s*[:：]?\s*(あり|なし))x"));
    auto m = text.match(body);
    if (m.hasMatch()) return m.captured(1) == QStringLiteral("あり");
    static const RE key(QStringLiteral(
        R"x("(?:isAutomaticExtension|isAutoExtension|automaticExtension|autoExtension|bidExtension)"\s*:\s*(true|false))x"));
    auto k = key.match(nd);
    if (k.hasMatch()) return k.captured(1) == QStringLiteral("true");
    return std::nullopt;
}

ItemState parse_state(const RawState& raw, double pc_now) {
    static const RE ended_re(
        QStringLiteral("終了しました|オークションは終了|落札されました|入札受付.{0,4}終了"));
    static const RE highest_re(QStringLiteral(
        "あなたが最高額入札者|あなたが現在の最高額入札者|最高額入札者はあなた|現在.{0,6}あなたが最高"));
    static const RE won_re(
        QStringLiteral("あなたが落札しました|あなたが落札した|あなたの落札|落札者はあなた|落札者\\s*[:：]?"
                       "\\s*あなた|落札おめでとう"));
    static const RE lost_re(
        QStringLiteral("あなたは落札できませんでした|落札できませんでした|他の方が落札|他の人が落札|"
                       "最高額入札者ではありません|"
                       "落札者なし|入札はありませんでした"));
    static const RE rejected_re(
        QStringLiteral("この出品者はあなたの入札を許可|この出品者はあなたからの入札を|"
                       "出品者があなたの入札を制限|ブラックリストに登録されているため入札"));
    ItemState st;
    st.price = read_price({raw.nd, raw.body}, PANE_PRICE);
    st.tax = read_tax(raw.nd, raw.body);
    // An ended phrase does not count while the page still has a bid button.
    st.ended = has(raw.body, ended_re) && !raw.bidbtn;
    st.highest = has(raw.body, highest_re);
    st.end = read_end_time(raw.nd, PANE_END);
    // Won phrases are tested first, so a page with both kinds counts as won; with neither, won
    // stays unset.
    if (st.ended) {
        // Only the page's own words decide. A masked winner ("落札者：a***") is what a pane whose
        // login expired, or that shows another account, sees of the user's own win.
        if (has(raw.body, won_re))
            st.won = true;
        else if (has(raw.body, lost_re))
            st.won = false;
        // End guard: ended texts on a page whose end is still well ahead belong to something else.
        // The clock is the computer's, corrected by the stored offset: a slow computer clock must
        // not turn an ended auction into a running one.
        if (auto end_e = parse_iso_uncached(st.end); end_e && *end_e > pc_now + 120.0) {
            // An end 300 s ahead of pc_now undoes both values, while one 60 s ahead leaves the
            // auction ended. An end that cannot be parsed leaves the phrases standing. won is
            // cleared too, as it holds only for an ended auction.
            st.ended = false;
            st.won.reset();
        }
    }
    st.auto_ext = _parse_auto_ext(raw.ext, raw.body, raw.nd);
    st.rejected = has(raw.body, rejected_re);
    st.seller = read_seller(raw.nd);
    return st;
}

void _update_readable(Json& res, const ItemState& st) {
    if (st.price != 0) res["price"] = st.price;
    if (!st.end.isEmpty()) res["end"] = st.end.toStdString();
    if (!st.tax.isEmpty()) res["tax"] = st.tax.toStdString();
    res["highest"] = st.highest;
    res["ended"] = st.ended;
    res["won"] = st.won ? Json(*st.won) : Json(nullptr);
    // An ended page counts as read even without price or end. Erasing drops a mark left by an
    // earlier call on the same object.
    if (st.price == 0 && st.end.isEmpty() && !st.ended)
        res["stale"] = true;
    else
        res.erase("stale");
}

}  // namespace tamarisk::pane
