/*
 * Turns a slot id into a profile path by filtering its characters and adding a fixed folder
 * prefix.
 */
#include "accounts/accounts.h"

#include "core/paths.h"

namespace tamarisk {

QString clean_slot_id(const QString& slot) {
    QString id;
    // Separators and dots drop out: "../x1" becomes "x1". The ASCII limit shuts out other scripts'
    // letters.
    for (QChar c : slot)
        if (id.size() < SLOT_ID_MAX_CHARS && c.unicode() < 128 &&
            (c.isLetterOrNumber() || c == '_' || c == '-'))
            id += c;
    return id;
}

QString slot_profile_dir(const QString& profiles, const QString& slot) {
    const QString id = clean_slot_id(slot);
    if (id.isEmpty() || id == QLatin1String("main")) return profiles + "/webview_profile";
    return profiles + "/webview_profile_" + id;
}

}  // namespace tamarisk
