#pragma once
// The facts both readers of an item page look for, and every text and pattern that finds them.
// The main process reads the public page over HTTP (site/item_page); the browser pane reads the
// live, logged-in page through a script (web_pane/item_state). When the site changes a page, the
// change is made here once for both. Where the two readers take one of these facts differently,
// the difference is a rule with a name (HTTP_... and PANE_...) that says why.
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <span>

namespace tamarisk {

// ---- Patterns ----------------------------------------------------------------------------------

// Every pattern the readers match on an item page. Capture 1 is the value.
enum class PagePattern {
    ShownPriceTaxIncluded,  // "現在 12,000 円", but not one a store marks 税別
    ShownPriceAnyTax,       // "現在価格 12,000円" and the like, whatever its tax mark
    TaxInclusiveKey,        // "taxinPrice": what the buyer pays at a store
    AnyPriceKey,            // the first "price" or "currentPrice" of the page data
    ItemPriceKey,           // a "price" directly followed by its "quantity": the item's own
    OwnEndQuoted,           // the "endTime" that directly follows "startTime", any quoted text
    AnyEndQuoted,           // any "endTime", any quoted text
    OwnEndTimeShaped,       // as OwnEndQuoted, but only a time-shaped value, quoted or not
    AnyEndTimeShaped,       // as AnyEndQuoted, likewise
};

struct PagePatternRow {
    PagePattern id;
    const char* regex;  // UTF-8
};

inline constexpr PagePatternRow PAGE_PATTERNS[] = {
    {PagePattern::ShownPriceTaxIncluded, R"re(現在\s*(\d[\d,]*)\s*円(?!\s*[（(]\s*税別))re"},
    {PagePattern::ShownPriceAnyTax, R"re(現在[^\d円]{0,8}?([0-9][0-9,]*)\s*円)re"},
    {PagePattern::TaxInclusiveKey, R"re("taxinPrice"\s*:\s*"?(\d+))re"},
    {PagePattern::AnyPriceKey, R"re("(?:price|currentPrice)"\s*:\s*"?(\d+))re"},
    {PagePattern::ItemPriceKey, R"re("price":\s*"?(\d+)"?,"quantity")re"},
    {PagePattern::OwnEndQuoted, R"re("startTime"\s*:\s*"[^"]*"\s*,\s*"endTime"\s*:\s*"([^"]*)")re"},
    {PagePattern::AnyEndQuoted, R"re("endTime"\s*:\s*"([^"]*)")re"},
    {PagePattern::OwnEndTimeShaped,
     R"re("startTime"\s*:\s*"?[^",}]*"?\s*,\s*"end[Tt]ime"\s*:\s*"?([0-9TZ:+.\-]{10,40}))re"},
    {PagePattern::AnyEndTimeShaped, R"re("end[Tt]ime"\s*:\s*"?([0-9TZ:+.\-]{10,40}))re"},
};

// The compiled pattern (compiled once, shared by all threads).
const QRegularExpression& page_re(PagePattern p);

// The two texts of a page. The pane's script delivers them apart: the page data (the
// __NEXT_DATA__ script's text) and the visible text. The HTTP reader has only the whole page
// and passes it as both.
struct PageTexts {
    const QString& data;
    const QString& shown;
};

// ---- Money -------------------------------------------------------------------------------------

// The HTTP reader's price ceiling: a number above it is taken for something else read by
// mistake, and the reader says "not found" rather than show it. Also the ceiling of prices in
// the page data's listings.
constexpr int64_t MAX_PRICE = 1'000'000'000;
// The pane's money ceiling, the same as that of the amounts the pane is commanded to bid: a
// price the pane reads is compared with those amounts, so it is capped on their scale, not
// dropped.
constexpr int64_t PANE_MAX_YEN = 1'000'000'000'000;

// What a number beyond a reader's ceiling reads as.
enum class BeyondCeiling { NotFound, Clamped };

// Page digits ("12,000") as yen: a sign or an overflow reads as 0 (not found); beyond `ceiling`
// as `beyond` says.
int64_t page_amount(const QString& digits, int64_t ceiling, BeyondCeiling beyond);

struct PriceSource {
    PagePattern pattern;
    bool in_shown_text;  // else in the page data
};

struct PriceRule {
    std::span<const PriceSource> order;
    int64_t ceiling;
    BeyondCeiling beyond;
    // true: the first source that matches decides, even when its number is not a price;
    // false: a source whose number reads as 0 gives way to the next.
    bool first_match_decides;
};

// The HTTP reader wants what the buyer pays, and it has the whole page: the visible price is
// tax-inclusive unless a store marks it 税別, in which case the tax-inclusive key is read.
inline constexpr PriceSource HTTP_PRICE_ORDER[] = {
    {PagePattern::ShownPriceTaxIncluded, true},
    {PagePattern::TaxInclusiveKey, false},
    {PagePattern::AnyPriceKey, false},
};
inline constexpr PriceRule HTTP_PRICE{HTTP_PRICE_ORDER, MAX_PRICE, BeyondCeiling::NotFound, true};

// The pane's visible text is cut to the first 6000 characters of the page, so the item's own
// keys in the page data come first and the visible price is the last resort, whatever its tax
// mark (the pane reads the mark on its own and lowers the budget for it). A key that gives
// nothing must not hide the visible price.
inline constexpr PriceSource PANE_PRICE_ORDER[] = {
    {PagePattern::TaxInclusiveKey, false},
    {PagePattern::ItemPriceKey, false},
    {PagePattern::ShownPriceAnyTax, true},
};
inline constexpr PriceRule PANE_PRICE{PANE_PRICE_ORDER, PANE_MAX_YEN, BeyondCeiling::Clamped, false};

// 0 when no source gives a price.
int64_t read_price(const PageTexts& page, const PriceRule& rule);

// ---- End time ----------------------------------------------------------------------------------

// Item pages carry other end times, such as a site-wide campaign's (the same on every page);
// the auction's own end directly follows its start. Without that pair, the first end time
// that has no campaign key (campaign, siteCampaign, ...) in the characters before it is taken.
inline constexpr char CAMPAIGN_MARK[] = "ampaign";
constexpr int CAMPAIGN_LOOKBACK = 150;

struct EndRule {
    PagePattern own_end;
    PagePattern any_end;
};

// The HTTP reader takes the value as the page writes it.
inline constexpr EndRule HTTP_END{PagePattern::OwnEndQuoted, PagePattern::AnyEndQuoted};
// The pane's reading replaces the previous one fact by fact, and its end guard compares the end
// with the clock at once: a value that is not a time must read as not read, so only a
// time-shaped one is taken (quoted or not, under either spelling of the key).
inline constexpr EndRule PANE_END{PagePattern::OwnEndTimeShaped, PagePattern::AnyEndTimeShaped};

// The auction's own end as the page data writes it; "" when not found.
QString read_end_time(const QString& data, const EndRule& rule);

// ---- Seller ------------------------------------------------------------------------------------

// The seller's display name, trimmed; "" when the page masks it (asterisks only).
QString seller_display_name(const QString& raw);

// ---- Bid buttons -------------------------------------------------------------------------------

// The exact labels (blanks removed) of the button that opens the bid form.
struct BidButtonLabel {
    const char* text;
    // false: a sign that the page still takes bids, but never pressed by its exact label, a step
    // that presses links and role=button elements too. A page whose only bid control is a
    // <button> with such a label is opened by the burst's fallback (answer "opened2:").
    bool opens_form;
};

inline constexpr BidButtonLabel BID_BUTTON_LABELS[] = {
    {"入札する", true}, {"もう一度入札する", true}, {"再入札する", true},
    {"再入札", true},   {"入札・購入する", true},   {"値段を上げて入札", false},
};

enum class BidButtonUse {
    TakesBids,     // the pane's state reading: a page with one still takes bids
    OpensBidForm,  // the burst: pressed to open the bid form
};

QStringList bid_button_labels(BidButtonUse use);

// Words that make a button labelled with 入札 something else than the one that bids: cancelling,
// for every use; help and history links, for the burst's fallback; removing or lifting, for
// the extra labels the maker's service sends.
inline constexpr const char* CANCEL_WORDS[] = {"取り消", "取消", "キャンセル"};
inline constexpr const char* HELP_LINK_WORDS[] = {"履歴", "入札者", "方法", "とは", "ガイド", "ヘルプ"};
inline constexpr const char* UNDO_WORDS[] = {"削除", "解除"};

}  // namespace tamarisk
