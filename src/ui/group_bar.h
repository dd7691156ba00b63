#pragma once
// The group bar: a row of tabs under the toolbar, "すべて" and one per item group, that
// switches the table to a group; "＋" makes a group; a summary and "編集" for the shown group;
// a toast with "元に戻す" after a change of groups. Tabs and "＋" take rows dragged from the
// table. The main window places the bar and answers the few questions of GroupBarHost.
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

#include "snipe/groups.h"
#include "ui/prompts.h"

class QHBoxLayout;
class QLabel;
class QMenu;
class QTimer;

namespace tamarisk {

// Rows dragged from the table: their auction ids, one per line.
inline constexpr char GROUP_ROWS_MIME[] = "application/x-tamarisk-aids";
constexpr int GROUP_TOAST_MS = 5000;
constexpr int GROUP_BAR_FIRST_MS = 300;

class GroupEditDialog;

// What the bar needs from the main window.
class GroupBarHost {
public:
    virtual ~GroupBarHost() = default;
    virtual QStringList selected_ids() { return {}; }
    // After a change: keep the selection on those of these rows that are still shown.
    virtual void reselect(const QStringList& /*ids*/) {}
    virtual void refresh_table() {}
    virtual QSet<QString> watch_ids() { return {}; }
    // Show the group ("" = all items) in the table, from its first page.
    virtual void group_view_changed(const QString& /*name*/) {}
};

class GroupBar : public QWidget {
    Q_OBJECT
public:
    GroupBar(GroupBook& book, GroupBarHost& host, QWidget* parent = nullptr);
    ~GroupBar() override;

    void set_prompts(Prompts* p);  // nullptr: the real boxes
    Prompts& prompts();

    // "" while all items are shown.
    const QString& group_view() const { return view_; }

    void _refresh_group_bar();
    void _set_group_view(const QString& name);
    void _group_new_from_bar();
    // The right-click menu of a group tab (owned by the caller).
    QMenu* _group_tab_menu(const QString& name, QWidget* parent = nullptr);
    // Asks, then removes the group; its items and reservations stay.
    void _group_delete(const QString& name);
    // The table's "📁 グループに入れる" submenu.
    void _fill_group_menu(QMenu* menu);
    // name: a group; nullopt: out of any group; ask_new: ask for a new group first.
    void _set_group_of_selected(const std::optional<QString>& name, bool ask_new = false);
    void _group_toast(const QString& msg, const GroupUndo& before);
    void _group_undo(const GroupUndo& before);
    void _group_edit_dialog();

    // Rows dropped on a tab ("" = the "＋": into a new group).
    void drop_rows(const QString& tab, const QStringList& ids);

    // The parts, for the window's own tests.
    QList<QWidget*> tabs() const;
    QWidget* plus_button() const { return plus_; }
    QLabel* summary() const { return summary_; }
    QLabel* edit_link() const { return edit_; }
    QLabel* toast_text() const { return toast_text_; }
    QLabel* toast_undo() const { return toast_undo_; }

signals:
    void groups_changed();

private:
    void assign(const QStringList& ids, const std::optional<QString>& name);
    // A group is gone: its view closes, then as groups_edited.
    void group_removed(const QString& name);
    // The bar, the table and the listeners follow a change of the groups.
    void groups_edited();
    std::optional<QString> ask_new_group();
    void clear_row();
    void hide_toast();

    GroupBook& book_;
    GroupBarHost& host_;
    Prompts* prompts_;
    QString view_;
    QHBoxLayout* row_ = nullptr;  // tabs, "＋", summary, "編集"
    QWidget* edge_ = nullptr;
    QList<QWidget*> tabs_;
    QWidget* plus_ = nullptr;
    QLabel* summary_ = nullptr;
    QLabel* edit_ = nullptr;
    QWidget* toast_ = nullptr;
    QLabel* toast_text_ = nullptr;
    QLabel* toast_undo_ = nullptr;
    QTimer* toast_timer_ = nullptr;
    GroupUndo toast_before_;
};

}  // namespace tamarisk
