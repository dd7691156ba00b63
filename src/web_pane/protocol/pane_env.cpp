/*
 * Carries the pane's settings through environment variables. The parent fills them in
 * pane_child_environment, and the pane reads them back with profile_dir_from_env and
 * bid_words_from_env. The label rules are applied on the reading side; the writer only drops
 * blanks and limits the count.
 */
#include "web_pane/protocol/pane_env.h"

#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "page_read/item_facts.h"

namespace tamarisk::pane {

QStringList filter_bid_words(const QString& json_text) {
    QStringList out;
    auto v = parse_json(json_text.toUtf8());
    if (!v || !v->is_array()) return out;
    int seen = 0;
    for (const Json& e : *v) {
        // Rejected entries count as well: a good label in 21st place is never reached.
        if (++seen > 20) break;
        QString w = strip_ws(json_qstr(e));
        if (w.isEmpty() || count_chars(w) > 14 || !w.contains(QStringLiteral("入札"))) continue;
        bool bad = false;
        for (const char* d : CANCEL_WORDS) bad = bad || w.contains(QString::fromUtf8(d));
        for (const char* d : UNDO_WORDS) bad = bad || w.contains(QString::fromUtf8(d));
        if (!bad && !out.contains(w)) out << w;
    }
    return out;
}

QStringList bid_words_from_env() {
    return filter_bid_words(qEnvironmentVariable(ENV_BID_WORDS));
}

QString with_disk_cache_flag(const QString& flags) {
    // Both the parent and the pane's start-up call this, so a size already present is kept and the
    // flag is not added twice.
    if (flags.contains("--disk-cache-size")) return flags;
    QString f = flags.trimmed();
    return (f.isEmpty() ? QString() : f + " ") + QStringLiteral("--disk-cache-size=%1").arg(DISK_CACHE_BYTES);
}

QProcessEnvironment pane_child_environment(const QProcessEnvironment& base, const QString& profile_dir,
                                           const QStringList& bid_words) {
    QProcessEnvironment env = base;
    env.insert(ENV_PROFILE_DIR, profile_dir);
    Json arr = Json::array();
    for (const QString& w : bid_words) {
        if (w.trimmed().isEmpty()) continue;
        // Blank words were skipped above, so they do not use up the 20 places.
        if (arr.size() >= 20) break;
        arr.push_back(to_json(w));
    }
    env.insert(ENV_BID_WORDS, QString::fromUtf8(dump_compact(arr)));
    env.insert(ENV_ENGINE_FLAGS, with_disk_cache_flag(env.value(ENV_ENGINE_FLAGS)));
    return env;
}

QString profile_dir_from_env() {
    QString p = qEnvironmentVariable(ENV_PROFILE_DIR);
    if (!p.trimmed().isEmpty()) return p;
    return profiles_dir() + "/webview_profile";
}

}  // namespace tamarisk::pane
