/*
 * Edits all groups in one window, with a line of widgets per group held in lines_ in the order
 * shown. Changes take effect at two moments: deleting a stored group writes the book at once and
 * emits group_deleted, while new names, modes and added lines live only in the widgets until save
 * passes them to the book in one apply_edit. A refusal leaves the window open with what was typed.
 */
#include "ui/group_dialogs.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/workers.h"
#include "ui/group_bar.h"

namespace tamarisk {

namespace {

const char* const TITLE = "グループを編集";
const char* const BOX_TITLE = "グループ";
const char* const NOTE =
    "消しても品や予約は消えません（グループから外れるだけ）。名前を変えると、入っている品や予約もそのまま移り"
    "ます。";

QString u8(const char* s) {
    return QString::fromUtf8(s);
}

}  // namespace

GroupEditDialog::GroupEditDialog(GroupBook& book, Prompts& prompts, const QSet<QString>& watch_ids,
                                 QWidget* parent)
    : QDialog(parent), book_(book), prompts_(prompts) {
    setWindowTitle(u8(TITLE));
    auto* outer = new QVBoxLayout(this);
    lines_box_ = new QVBoxLayout;
    outer->addLayout(lines_box_);
    const QMap<QString, int> counts = book_._group_counts(watch_ids);
    for (const QString& name : book_.names())
        add_line(name, name, book_._group_mode(name), counts.value(name));

    auto* sep = new QFrame(this);
    sep->setFrameShape(QFrame::HLine);
    outer->addWidget(sep);
    auto* add_row = new QHBoxLayout;
    new_name_ = new QLineEdit(this);
    new_name_->setMaxLength(GROUP_NAME_MAX_CHARS * 2);  // cut to 30 characters when added
    add_ = new QPushButton(QStringLiteral("＋ グループを足す"), this);
    add_row->addWidget(new_name_, 1);
    add_row->addWidget(add_);
    outer->addLayout(add_row);
    auto* note = new QLabel(u8(NOTE), this);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color:#777777;"));
    outer->addWidget(note);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    save_ = new QPushButton(QStringLiteral("保存"), this);
    save_->setDefault(true);
    close_ = new QPushButton(QStringLiteral("閉じる"), this);
    buttons->addWidget(save_);
    buttons->addWidget(close_);
    outer->addLayout(buttons);

    connect(add_, &QPushButton::clicked, this, [this] { run_callback([this] { add_from_entry(); }); });
    connect(save_, &QPushButton::clicked, this, [this] { run_callback([this] { save(); }); });
    connect(close_, &QPushButton::clicked, this, &QDialog::reject);
}

void GroupEditDialog::add_line(const QString& old_name, const QString& name, const QString& mode, int count) {
    Line l;
    l.old_name = old_name;
    l.row = new QWidget(this);
    auto* h = new QHBoxLayout(l.row);
    h->setContentsMargins(0, 0, 0, 0);
    l.name = new QLineEdit(name, l.row);
    l.mode = new QComboBox(l.row);
    // The text is for the user and the data is the stored mode, which save reads back. The order
    // matters: index 1 is picked below for the mode one, and other values fall to index 0.
    l.mode->addItem(QString::fromUtf8(GROUP_MODE_ALL_TEXT), QString::fromLatin1(GROUP_MODE_ALL));
    l.mode->addItem(QString::fromUtf8(GROUP_MODE_ONE_TEXT), QString::fromLatin1(GROUP_MODE_ONE));
    l.mode->setCurrentIndex(mode == QLatin1String(GROUP_MODE_ONE) ? 1 : 0);
    l.count = new QLabel(QStringLiteral("%1件").arg(count), l.row);
    l.del = new QPushButton(QStringLiteral("消す"), l.row);
    h->addWidget(l.name, 1);
    h->addWidget(l.mode);
    h->addWidget(l.count);
    h->addWidget(l.del);
    lines_box_->addWidget(l.row);
    QWidget* row = l.row;
    connect(l.del, &QPushButton::clicked, this, [this, row] {
        run_callback([&] {
            for (size_t i = 0; i < lines_.size(); ++i)
                if (lines_[i].row == row) delete_line(int(i));
        });
    });
    lines_.push_back(l);
}

// A name that is not allowed or already taken is dropped without a message, and the text stays in
// the field for correction.
void GroupEditDialog::add_from_entry() {
    auto name = clean_group_name(new_name_->text());
    if (!name) return;
    for (const Line& l : lines_) {
        // An emptied name field counts as the old name. Old names stay taken until saving: a line
        // changed from "A" to "B" blocks both.
        const QString current = l.name->text().trimmed().isEmpty() ? l.old_name : l.name->text().trimmed();
        if (current == *name || l.old_name == *name) return;
    }
    add_line(QString(), *name, QString::fromLatin1(GROUP_MODE_ALL), 0);
    new_name_->clear();
}

void GroupEditDialog::delete_line(int i) {
    if (i < 0 || i >= int(lines_.size())) return;
    // A copy, since erase below destroys the element while its row and name are still needed.
    const Line l = lines_[size_t(i)];
    // A line added in this dialog is not in the book yet, so it goes without a question or a
    // signal.
    if (!l.old_name.isEmpty()) {
        if (!prompts_.confirm(
                this, QStringLiteral("グループを消す"),
                QStringLiteral(
                    "「%1」を消しますか？\n入っている品や予約は消えず、グループから外れるだけです。")
                    .arg(l.old_name)))
            return;
        book_._group_delete(l.old_name);
    }
    lines_.erase(lines_.begin() + i);
    // The click came from a button inside this row, so the row may not be deleted on the spot.
    l.row->hide();
    l.row->deleteLater();
    // Sent last, when the book and lines_ both lack the group.
    if (!l.old_name.isEmpty()) emit group_deleted(l.old_name);
}

bool GroupEditDialog::save() {
    std::vector<GroupEditLine> edits;
    for (const Line& l : lines_)
        edits.push_back({l.old_name, l.name->text(), l.mode->currentData().toString()});
    QHash<QString, QString> renamed;
    // A returned text is the reason for refusal. renamed_ is set only after success and before
    // accept, so it is ready when the caller sees the dialog accepted.
    if (auto refusal = book_.apply_edit(edits, &renamed)) {
        prompts_.warn(this, u8(BOX_TITLE), *refusal);
        return false;
    }
    renamed_ = renamed;
    accept();
    return true;
}

}  // namespace tamarisk
