#include "snipe/groups.h"

#include <algorithm>

#include "core/auction_id.h"
#include "core/bid_log.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "core/text.h"

namespace tamarisk {

const char* const GROUPS_FILE = "groups.json";
const char* const ITEM_GROUPS_FILE = "item_groups.json";

namespace {

QString key_of(const QString& aid) {
    return valid_auction_id(aid).value_or(aid);
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

}  // namespace

std::optional<QString> clean_group_name(const QString& typed) {
    const QString name = cut_chars(typed.trimmed(), GROUP_NAME_MAX_CHARS).trimmed();
    if (name.isEmpty() || name == QString::fromUtf8(NO_GROUP_TEXT)) return std::nullopt;
    return name;
}

QString group_mode_text(const QString& mode) {
    return QString::fromUtf8(mode == QLatin1String(GROUP_MODE_ONE) ? GROUP_MODE_ONE_TEXT
                                                                   : GROUP_MODE_ALL_TEXT);
}

GroupBook::GroupBook(SnipeStore& store, QString dir) : store_(store), dir_(std::move(dir)) {}

QString GroupBook::path(const char* name) const {
    return dir_.isEmpty() ? data_path(QString::fromUtf8(name)) : dir_ + "/" + QString::fromUtf8(name);
}

void GroupBook::load() {
    groups_ = _load_json(path(GROUPS_FILE), Json::object());
    if (!groups_.is_object()) groups_ = Json::object();
    items_ = _load_json(path(ITEM_GROUPS_FILE), Json::object());
    if (!items_.is_object()) items_ = Json::object();
}

bool GroupBook::save_groups() {
    return _save_json(path(GROUPS_FILE), groups_);
}

bool GroupBook::save_item_groups() {
    return _save_json(path(ITEM_GROUPS_FILE), items_);
}

QStringList GroupBook::names() const {
    QStringList out;
    for (auto it = groups_.begin(); it != groups_.end(); ++it) out << QString::fromStdString(it.key());
    std::sort(out.begin(), out.end());
    return out;
}

bool GroupBook::exists(const QString& name) const {
    return groups_.contains(utf8(name));
}

QString GroupBook::_group_mode(const QString& name) const {
    auto it = groups_.find(utf8(name));
    if (it == groups_.end()) return QString::fromLatin1(GROUP_MODE_ALL);
    return jstr(*it, "mode") == QLatin1String(GROUP_MODE_ONE) ? QString::fromLatin1(GROUP_MODE_ONE)
                                                              : QString::fromLatin1(GROUP_MODE_ALL);
}

std::optional<QString> GroupBook::item_group(const QString& aid) const {
    auto it = items_.find(utf8(key_of(aid)));
    if (it == items_.end() || !it->is_string()) return std::nullopt;
    QString name = json_qstr(*it);
    if (name.isEmpty()) return std::nullopt;
    return name;
}

std::optional<QString> GroupBook::_group_of(const QString& aid) const {
    if (const Snipe* s = store_.find(aid)) {
        if (auto g = s->group(); g && !g->isEmpty()) return g;
    }
    return item_group(aid);
}

QMap<QString, int> GroupBook::_group_counts(const QSet<QString>& watch_ids) const {
    QMap<QString, int> counts;
    for (const QString& name : names()) counts[name] = 0;
    QSet<QString> seen;
    for (const Snipe& s : store_.records()) {
        seen.insert(s.id());
        auto g = _group_of(s.id());
        if (g && counts.contains(*g) && (watch_ids.contains(s.id()) || s.is_live())) ++counts[*g];
    }
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        const QString aid = key_of(QString::fromStdString(it.key()));
        if (seen.contains(aid) || !watch_ids.contains(aid)) continue;
        seen.insert(aid);
        auto g = item_group(aid);
        if (g && counts.contains(*g)) ++counts[*g];
    }
    return counts;
}

std::optional<QString> GroupBook::create(const QString& typed, const std::optional<QString>& mode) {
    auto name = clean_group_name(typed);
    if (!name) return std::nullopt;
    auto it = groups_.find(utf8(*name));
    const bool is_new = it == groups_.end();
    if (!is_new && !mode) return name;
    const char* m = mode && *mode == QLatin1String(GROUP_MODE_ONE) ? GROUP_MODE_ONE : GROUP_MODE_ALL;
    if (is_new || !it->is_object()) {
        Json entry = Json::object();
        entry["mode"] = m;
        groups_[utf8(*name)] = entry;
    } else if (jstr(*it, "mode") != QLatin1String(m)) {
        (*it)["mode"] = m;
    } else {
        return name;
    }
    save_groups();
    return name;
}

void GroupBook::set_item_group(const QString& aid, const std::optional<QString>& name) {
    const std::string key = utf8(key_of(aid));
    if (name)
        items_[key] = to_json(*name);
    else
        items_.erase(key);
}

GroupAssign GroupBook::_set_group_of(const QStringList& ids, const std::optional<QString>& name) {
    GroupAssign out;
    QStringList from;  // the other groups the items came from, in order of first appearance
    QSet<QString> done;
    for (const QString& raw : ids) {
        const QString aid = key_of(raw);
        if (aid.isEmpty() || done.contains(aid)) continue;
        done.insert(aid);
        GroupMemo m;
        m.aid = aid;
        Snipe* s = store_.find(aid);
        m.had_record = s != nullptr;
        if (s) m.record_group = s->group();
        m.item_group = item_group(aid);
        if (auto old = _group_of(aid); old && (!name || *old != *name) && !from.contains(*old)) from << *old;
        out.before.push_back(m);

        if (s) s->set_group(name);
        set_item_group(aid, name);
    }
    out.count = int(out.before.size());
    save_snipes();
    save_item_groups();
    if (name) {
        out.toast = QStringLiteral("✓ 「%1」に%2件入れました").arg(*name).arg(out.count);
        if (!from.isEmpty())
            out.toast += QStringLiteral("（%1 から移しました）").arg(from.join(QStringLiteral("・")));
    } else {
        out.toast = QStringLiteral("✓ %1件をグループから外しました").arg(out.count);
    }
    return out;
}

void GroupBook::_group_undo(const GroupUndo& before) {
    for (const GroupMemo& m : before) {
        if (m.had_record)
            if (Snipe* s = store_.find(m.aid)) s->set_group(m.record_group);
        set_item_group(m.aid, m.item_group);
    }
    save_snipes();
    save_item_groups();
    log(QStringLiteral("↩ グループ分けを元に戻しました（%1件）").arg(before.size()));
}

void GroupBook::_group_delete(const QString& name) {
    groups_.erase(utf8(name));
    for (Snipe& s : store_.records())
        if (s.group() == name) s.set_group(std::nullopt);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->is_string() && json_qstr(*it) == name)
            it = items_.erase(it);
        else
            ++it;
    }
    save_groups();
    save_snipes();
    save_item_groups();
}

std::optional<QString> GroupBook::apply_edit(const std::vector<GroupEditLine>& lines,
                                             QHash<QString, QString>* renamed) {
    struct Final {
        QString old_name;
        QString name;
        QString mode;
    };
    std::vector<Final> finals;
    QSet<QString> taken;
    for (const GroupEditLine& l : lines) {
        QString name = cut_chars(l.typed.trimmed(), GROUP_NAME_MAX_CHARS).trimmed();
        if (name.isEmpty()) name = l.old_name;
        if (name.isEmpty()) continue;
        if (name == QString::fromUtf8(NO_GROUP_TEXT))
            return QStringLiteral("「%1」という名前は使えません。").arg(name);
        if (taken.contains(name))
            return QStringLiteral("「%1」という名前のグループが2つになります。別の名前にしてください。")
                .arg(name);
        taken.insert(name);
        finals.push_back({l.old_name, name, l.mode});
    }

    QHash<QString, QString> moves;  // old → new, every rename at once so that swaps work
    Json groups = Json::object();
    for (const Final& f : finals) {
        Json entry = Json::object();
        entry["mode"] = f.mode == QLatin1String(GROUP_MODE_ONE) ? GROUP_MODE_ONE : GROUP_MODE_ALL;
        groups[utf8(f.name)] = entry;
        if (!f.old_name.isEmpty() && f.old_name != f.name) moves.insert(f.old_name, f.name);
    }
    groups_ = groups;
    for (Snipe& s : store_.records()) {
        auto g = s.group();
        if (g && moves.contains(*g)) s.set_group(moves.value(*g));
    }
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (!it->is_string()) continue;
        const QString g = json_qstr(*it);
        if (moves.contains(g)) *it = to_json(moves.value(g));
    }
    save_groups();
    save_snipes();
    save_item_groups();
    if (renamed) *renamed = moves;
    return std::nullopt;
}

}  // namespace tamarisk
