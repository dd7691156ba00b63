#pragma once
// The statuses a snipe moves through, with the label and colour the table shows, whether the
// status ends the campaign, and the sentence that explains a loss. One table, one place.
#include <QString>
#include <optional>

namespace tamarisk {

namespace status {
inline constexpr const char* RESERVED = "予約";
inline constexpr const char* BIDDING = "監視入札中";
inline constexpr const char* HIGHEST = "最高額(監視)";
inline constexpr const char* FULL_BID = "全力入札済";
inline constexpr const char* EXTENDED_WAIT = "延長→待機";
inline constexpr const char* OUTBID_WAIT = "抜かれた→待機";
inline constexpr const char* BID_FAILED = "入札失敗";
inline constexpr const char* NO_EXTEND_STOP = "延長せず停止";
inline constexpr const char* WON = "落札";
inline constexpr const char* ENDED = "終了";
inline constexpr const char* OVER_BUDGET = "予算切れ";
inline constexpr const char* UNREADABLE = "読取不可";
inline constexpr const char* CONFIRM_STOP = "確認画面で停止";
inline constexpr const char* MANUAL_ONLY = "発動(手動)";
inline constexpr const char* REFUSED = "入札拒否";
inline constexpr const char* NOT_ACCEPTED = "入札不成立";
inline constexpr const char* GROUP_SKIP = "グループ見送り";
inline constexpr const char* CHECK = "要確認";
}  // namespace status

struct SnipeState {
    const char* status;
    const char* label;   // nullptr: no label
    const char* colour;  // nullptr: the default style
    bool terminal;
    const char* loss_reason;  // nullptr: the status text itself is shown
};

// SNIPE_STATES: every status, in the order of the campaign.
extern const SnipeState SNIPE_STATES[];
extern const int SNIPE_STATES_COUNT;
// SNIPE_TERMINAL: the statuses that end a campaign.
extern const char* const SNIPE_TERMINAL[];
extern const int SNIPE_TERMINAL_COUNT;
// After these a fired record of a one-of-group group is certainly not won.
extern const char* const SNIPE_SURE_LOSS[];
extern const int SNIPE_SURE_LOSS_COUNT;

inline constexpr const char* COLOUR_ALERT = "#DC2626";  // over budget, outbid

const SnipeState* snipe_state(const QString& status);
bool is_terminal_status(const QString& status);
bool is_sure_loss_status(const QString& status);
QString status_label(const QString& status);                  // "" when none
std::optional<QString> status_colour(const QString& status);  // nullopt: default style

}  // namespace tamarisk
