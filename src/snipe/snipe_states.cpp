/*
 * Maps each stored status text to its label, colour, terminal flag and loss sentence, and answers
 * lookups by that text. Comparison is exact, so a text the table doesn't list gets no label or
 * colour and counts as neither terminal nor a sure loss. Terminal and sure-loss checks read their
 * own short lists instead of the table. All the data is constant, so the lookups need no call
 * order.
 */
#include "snipe/snipe_states.h"

namespace tamarisk {

// clang-format off
const SnipeState SNIPE_STATES[] = {
    // status                  label          colour     terminal  loss reason
    {status::RESERVED,        nullptr,       nullptr,   false, nullptr},
    {status::BIDDING,         "入札中",       "#0560B6", false, nullptr},
    {status::HIGHEST,         "最高額",       "#15803D", false, nullptr},
    {status::FULL_BID,        "全力済",       "#B45309", false, nullptr},
    {status::EXTENDED_WAIT,   "待機",         "#B45309", false, nullptr},
    {status::OUTBID_WAIT,     "抜かれた？",   "#DC2626", false, nullptr},
    {status::BID_FAILED,      "失敗",         "#DC2626", false, nullptr},
    {status::NO_EXTEND_STOP,  "停止",         "#6B7280", false, nullptr},
    {status::WON,             "落札",         "#15803D", true,  nullptr},
    {status::ENDED,           "終了",         "#6B7280", true,  "競り負け ── 相手が予算の上"},
    {status::OVER_BUDGET,     "予算切れ",     "#DC2626", true,  "予算オーバー ── 上限まで粘った"},
    {status::UNREADABLE,      "要確認",       "#DC2626", true,  "入札画面が読めず不発 ── 右ブラウザの状態を🩺で確認"},
    {status::CONFIRM_STOP,    "停止",         "#DC2626", true,  "確認画面で停止 ── 半自動時代の名残"},
    {status::MANUAL_ONLY,     "通知のみ",     "#B45309", true,  "通知のみで不発 ── 旧仕様（自動入札の切替があった頃）の記録"},
    {status::REFUSED,         "拒否",         "#DC2626", true,  "出品者が入札を拒否 ── この出品者からは買えない"},
    {status::NOT_ACCEPTED,    "不成立",       "#DC2626", true,  "入札が受け付けられず ── 出品者の入札制限（ブラックリスト等）の可能性"},
    {status::GROUP_SKIP,      "見送り",       "#6B7280", true,  "入札せず見送り ── 同じグループで先に落札、または前の品の勝ち負け待ち"},
    {status::CHECK,           "落札？",       "#DC2626", true,  "落札できたか読めず ── ヤフオクで確認し、落札なら支払いを"},
};
// clang-format on
const int SNIPE_STATES_COUNT = int(sizeof(SNIPE_STATES) / sizeof(SNIPE_STATES[0]));

// Must agree with the terminal column of SNIPE_STATES: is_terminal_status reads this list alone,
// so a status flagged true there but absent here would still count as live.
const char* const SNIPE_TERMINAL[] = {
    status::ENDED,      status::WON,         status::CHECK,        status::OVER_BUDGET, status::REFUSED,
    status::UNREADABLE, status::MANUAL_ONLY, status::NOT_ACCEPTED, status::GROUP_SKIP,  status::CONFIRM_STOP,
};
// The header declares the array without a size, so sizeof works only here and other files need
// this count.
const int SNIPE_TERMINAL_COUNT = int(sizeof(SNIPE_TERMINAL) / sizeof(SNIPE_TERMINAL[0]));

// A subset of SNIPE_TERMINAL. CHECK, UNREADABLE, CONFIRM_STOP and MANUAL_ONLY end a campaign but
// are left out, so they don't count as a certain loss.
const char* const SNIPE_SURE_LOSS[] = {
    status::ENDED, status::OVER_BUDGET, status::REFUSED, status::NOT_ACCEPTED, status::GROUP_SKIP,
};
const int SNIPE_SURE_LOSS_COUNT = int(sizeof(SNIPE_SURE_LOSS) / sizeof(SNIPE_SURE_LOSS[0]));

namespace {

bool in_list(const QString& s, const char* const* list, int n) {
    for (int i = 0; i < n; ++i)
        if (s == QString::fromUtf8(list[i])) return true;
    return false;
}

}  // namespace

// The result points into the constant table, so callers never free it; null means the status is
// not listed.
const SnipeState* snipe_state(const QString& status) {
    for (const SnipeState& st : SNIPE_STATES)
        if (status == QString::fromUtf8(st.status)) return &st;
    return nullptr;
}

bool is_terminal_status(const QString& status) {
    return in_list(status, SNIPE_TERMINAL, SNIPE_TERMINAL_COUNT);
}

bool is_sure_loss_status(const QString& status) {
    return in_list(status, SNIPE_SURE_LOSS, SNIPE_SURE_LOSS_COUNT);
}

// RESERVED is listed without a label, so it gives the same empty string as an unknown status.
QString status_label(const QString& status) {
    const SnipeState* st = snipe_state(status);
    return st && st->label ? QString::fromUtf8(st->label) : QString();
}

std::optional<QString> status_colour(const QString& status) {
    const SnipeState* st = snipe_state(status);
    if (!st || !st->colour) return std::nullopt;
    return QString::fromUtf8(st->colour);
}

}  // namespace tamarisk
