/*
 * Appends a timestamped line about a refused read to a log, and does nothing outside preview.
 */
#include "core/preview_block.h"

#include <cerrno>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"

namespace tamarisk {

void _preview_block(const QString& where) {
    if (!is_preview()) return;
    QString line = fmt_jst(time_source().wall(), QStringLiteral("yyyy-MM-dd HH:mm:ss")) + " " + where + "\n";
    // Uses shared_path because data_path names the separate preview folder in this mode.
    if (!append_file(shared_path("preview_blocked.log"), line.toUtf8()))
        quiet("_preview_block:3", error_from_errno(errno, "preview_blocked.log"));
}

}  // namespace tamarisk
