#pragma once
// The small texts every view shows for a snipe: the snipe cell, its colour, the outbid guess,
// the money saved on a win and the reason for a loss.
#include <QString>
#include <cstdint>
#include <optional>

#include "snipe/snipe_record.h"

namespace tamarisk {

// Snipe cell text; "" without a record. price: the row's current price when known (> 0).
QString _snipe_text(const Snipe* s, std::optional<int64_t> price = std::nullopt);
// Colour of the snipe cell (a coloured cell is bold); nullopt: the default style.
std::optional<QString> _snipe_cell_fg(const Snipe* s, std::optional<int64_t> price = std::nullopt);
// The user was highest, and a higher price has been read since.
bool _looks_outbid(const Snipe& s, std::optional<int64_t> price = std::nullopt);
// How far below the budget a won item was bought (0 when the price was read without tax).
int64_t _saved_yen(const Snipe& s);
QString _loss_reason(const Snipe& s);

}  // namespace tamarisk
