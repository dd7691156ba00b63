#pragma once
// Preview mode never reads the auction site: every direct read checks is_preview(), records
// the refusal here and returns an empty result.
#include <QString>

namespace tamarisk {

// Appends "YYYY-MM-DD HH:MM:SS {where}" (Japan time) to preview_blocked.log in the shared
// Tamarisk folder. Writes only in preview; a failure goes to quiet("_preview_block:3").
void _preview_block(const QString& where);

}  // namespace tamarisk
