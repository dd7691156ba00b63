#pragma once
// The dialog "グループを編集": one line per group (name, how to bid, how many items, "消す"),
// a line to add a group, and "保存" that renames and re-modes them all at once.
#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>
#include <vector>

#include "snipe/groups.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tamarisk {

class Prompts;

class GroupEditDialog : public QDialog {
    Q_OBJECT
public:
    struct Line {
        QString old_name;  // "" for a group added in the dialog
        QWidget* row = nullptr;
        QLineEdit* name = nullptr;
        QComboBox* mode = nullptr;
        QLabel* count = nullptr;
        QPushButton* del = nullptr;
    };

    GroupEditDialog(GroupBook& book, Prompts& prompts, const QSet<QString>& watch_ids,
                    QWidget* parent = nullptr);

    const std::vector<Line>& lines() const { return lines_; }
    QLineEdit* new_name() const { return new_name_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* close_button() const { return close_; }

    // "＋ グループを足す": a new line with the mode all, if the name is new and allowed.
    void add_from_entry();
    // "消す" of line i: asks, then deletes the group at once.
    void delete_line(int i);
    // "保存": true when saved (the dialog is accepted), false when a name was refused.
    bool save();
    // Old name → new name of the groups renamed by the last save.
    const QHash<QString, QString>& renamed() const { return renamed_; }

signals:
    void group_deleted(const QString& name);

private:
    void add_line(const QString& old_name, const QString& name, const QString& mode, int count);

    GroupBook& book_;
    Prompts& prompts_;
    std::vector<Line> lines_;
    QVBoxLayout* lines_box_ = nullptr;
    QLineEdit* new_name_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* close_ = nullptr;
    QHash<QString, QString> renamed_;
};

}  // namespace tamarisk
