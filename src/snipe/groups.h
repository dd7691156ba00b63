#pragma once
// Item groups: groups.json (name → {"mode": "all" | "one"}) and item_groups.json (auction id →
// group name). A group with the mode "one" wants only one of its items: a win there skips the
// rest, and a snipe waits for the outcome of an item of the group that already fired. The
// group of an item is the `group` of its snipe record when set, else its entry in
// item_groups.json; every decision and display uses that one rule.
#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "core/json.h"
#include "snipe/snipe_store.h"

namespace tamarisk {

extern const char* const GROUPS_FILE;       // "groups.json"
extern const char* const ITEM_GROUPS_FILE;  // "item_groups.json"

constexpr int GROUP_NAME_MAX_CHARS = 30;
// The drop-down's "no group" entry; never a group's name.
inline constexpr char NO_GROUP_TEXT[] = "（グループに入れない）";
inline constexpr char GROUP_MODE_ALL[] = "all";
inline constexpr char GROUP_MODE_ONE[] = "one";
inline constexpr char GROUP_MODE_ALL_TEXT[] = "全部に入札する";
inline constexpr char GROUP_MODE_ONE_TEXT[] = "1個落札できればいい";

// A typed name as it is stored: blanks around it removed, cut to 30 characters. nullopt when
// nothing is left or it is the "no group" text.
std::optional<QString> clean_group_name(const QString& typed);
// "1個落札できればいい" for the mode one, else "全部に入札する".
QString group_mode_text(const QString& mode);

// What an item belonged to before a group change, so that "元に戻す" can put it back.
struct GroupMemo {
    QString aid;
    bool had_record = false;
    std::optional<QString> record_group;  // the record's `group`
    std::optional<QString> item_group;    // its item_groups.json entry
};
using GroupUndo = std::vector<GroupMemo>;

struct GroupAssign {
    GroupUndo before;
    QString toast;  // "✓ 「…」に3件入れました…" or "✓ 3件をグループから外しました"
    int count = 0;
};

// One line of the edit dialog when it is saved.
struct GroupEditLine {
    QString old_name;  // "" for a line added in the dialog
    QString typed;     // the name entry's text
    QString mode;      // "all" or "one"
};

class GroupBook {
public:
    // The records whose `group` the book reads and changes; files in dir ("" = data folder).
    explicit GroupBook(SnipeStore& store, QString dir = {});

    // Both files (each falling back to its .bak, then to empty).
    void load();
    bool save_groups();
    bool save_item_groups();
    bool save_snipes() { return store_.save(); }

    // Names in sorted order.
    QStringList names() const;
    bool exists(const QString& name) const;
    // "one" or "all"; a missing or unknown mode, or a missing group, reads as "all".
    QString _group_mode(const QString& name) const;
    std::optional<QString> _group_of(const QString& aid) const;
    std::optional<QString> item_group(const QString& aid) const;
    // For each group: reserved items on the watch list or not terminal, plus items of
    // item_groups.json without a reservation that are on the watch list.
    QMap<QString, int> _group_counts(const QSet<QString>& watch_ids) const;

    // The typed name cleaned; a new group is created with the mode all, or with `mode` when
    // given, which also sets the mode of an existing group. Saves groups.json when anything
    // changed. nullopt when the name is not allowed.
    std::optional<QString> create(const QString& typed, const std::optional<QString>& mode = std::nullopt);

    // `_set_group_of_selected` without the window: puts the items into `name` (nullopt: out of
    // any group), in their records and in item_groups.json, saves both and says what it did.
    GroupAssign _set_group_of(const QStringList& ids, const std::optional<QString>& name);
    // "元に戻す": restores every remembered record group and item group, saves, logs.
    void _group_undo(const GroupUndo& before);
    // Removes the group; its records and items stay, out of any group. Saves the three files.
    void _group_delete(const QString& name);
    // The edit dialog's "保存": nullopt when saved, else the refusal shown to the user. Groups
    // become the lines; a renamed group carries its records and items. `renamed` gets old →
    // new for every name that changed.
    std::optional<QString> apply_edit(const std::vector<GroupEditLine>& lines,
                                      QHash<QString, QString>* renamed = nullptr);

    const Json& groups_json() const { return groups_; }
    const Json& item_groups_json() const { return items_; }
    SnipeStore& store() { return store_; }

private:
    QString path(const char* name) const;
    void set_item_group(const QString& aid, const std::optional<QString>& name);

    SnipeStore& store_;
    QString dir_;
    Json groups_ = Json::object();
    Json items_ = Json::object();
};

}  // namespace tamarisk
