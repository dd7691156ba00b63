#pragma once
// Auction ids where they enter the program (files, pages, commands, the user): an optional
// lower-case letter and 8 to 12 digits. Every path, command, URL and script built from an
// id goes through this check first.
#include <QString>
#include <optional>

namespace tamarisk {

// Lower-cases and trims the input; nullopt when it is not a valid id.
std::optional<QString> valid_auction_id(const QString& text);
bool is_valid_auction_id(const QString& text);

}  // namespace tamarisk
