/*
 * Shows the row of group tabs and turns clicks, menu choices and dropped rows into changes of the
 * GroupBook. The row is never patched: _refresh_group_bar empties it and builds it anew from the
 * book, with view_ naming the group on show, empty for all items. Changes of membership go through
 * assign, which writes the book, rebuilds the row, refreshes the table, restores the selection,
 * shows the toast and emits groups_changed. Deleting, undoing and a saved edit dialog end in
 * groups_edited, which does this without selection and toast. What an undo needs stays in
 * toast_before_ until the toast hides.
 */
#include "ui/group_bar.h"
#include "ui/fonts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "core/workers.h"
#include "ui/group_dialogs.h"

namespace tamarisk {

namespace {

constexpr char ACCENT[] = "#5B21B6";

const char* const TEXT_ALL = "すべて";
const char* const TEXT_PLUS = "＋";
const char* const TEXT_PLUS_FIRST = "＋ グループを作る";
const char* const TIP_PLUS = "グループを作る（一覧の品をここへ引っぱって落としても作れます）";
const char* const TIP_TAB_2 = "一覧の品をここへ引っぱって落とすと入ります。右クリック：名前を変える・消す";
const char* const TEXT_EDIT = "編集";
const char* const TIP_EDIT = "グループの名前・入札のしかたを直す・消す";
const char* const TEXT_UNDO = "元に戻す";
const char* const NEW_TITLE = "新しいグループ";
const char* const NEW_PROMPT = "グループの名前（30字まで）";
const char* const BOX_TITLE = "グループ";
const char* const NO_SELECTION = "先に一覧で品を選んでください（Ctrl や Shift で何件でも選べます）。";

// The texts above are UTF-8 bytes, so they must be decoded as such; read as Latin-1, each Japanese
// character would fall apart into several wrong ones.
QString u8(const char* s) {
    return QString::fromUtf8(s);
}

QFont ui_font(int size, bool bold = false) {
    return app_font(size, bold);
}

// Null data, another format and a payload without ids all give an empty list, so callers test only
// isEmpty. "a1\n\nb2\n" gives a1 and b2.
QStringList ids_of(const QMimeData* m) {
    if (!m || !m->hasFormat(QString::fromLatin1(GROUP_ROWS_MIME))) return {};
    return QString::fromUtf8(m->data(QString::fromLatin1(GROUP_ROWS_MIME))).split('\n', Qt::SkipEmptyParts);
}

// A label that is clicked, right-clicked, and takes dropped rows.
class ClickLabel : public QLabel {
public:
    explicit ClickLabel(const QString& text, QWidget* parent = nullptr) : QLabel(text, parent) {
        setCursor(Qt::PointingHandCursor);
    }
    // A callback left empty switches its gesture off; the handlers below test it before calling.
    std::function<void()> on_click;
    std::function<void(const QPoint&)> on_menu;
    std::function<void(const QStringList&)> on_drop;

    void accept_drops() { setAcceptDrops(true); }

protected:
    // Acts on the press, not on the release, and does not pass the event to QLabel.
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_click) {
            run_callback(on_click);
        } else if (e->button() == Qt::RightButton && on_menu) {
            // Screen coordinates, because the menu is opened with QMenu::popup, which expects
            // them.
            const QPoint at = e->globalPosition().toPoint();
            run_callback([&] { on_menu(at); });
        }
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        // Without acceptance here Qt would not deliver the drop to this label.
        if (on_drop && !ids_of(e->mimeData()).isEmpty()) e->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (on_drop && !ids_of(e->mimeData()).isEmpty()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        // Copied out first, since the mime data belongs to the drag and the callback may open a
        // prompt.
        const QStringList ids = ids_of(e->mimeData());
        if (!on_drop || ids.isEmpty()) return;
        e->acceptProposedAction();
        run_callback([&] { on_drop(ids); });
    }
};

// Both looks have the same height, so switching tabs does not shift the row: the current tab has a
// 3px border and 0px bottom padding, the others no border and 3px padding. The single arg fills
// both places of %1.
QString tab_style(bool current) {
    return current ? QStringLiteral(
                         "QLabel{background:#FFFFFF;color:%1;border-bottom:3px solid %1;padding:3px 10px 0px "
                         "10px;}")
                         .arg(QLatin1String(ACCENT))
                   : QStringLiteral("QLabel{background:#E7EAF0;color:#1F2937;padding:3px 10px 3px 10px;}");
}

}  // namespace

GroupBar::GroupBar(GroupBook& book, GroupBarHost& host, QWidget* parent)
    : QWidget(parent), book_(book), host_(host), prompts_(&real_prompts()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* line = new QHBoxLayout;
    line->setContentsMargins(4, 2, 4, 0);
    line->setSpacing(2);
    // A layout of its own, so that clear_row can empty it without touching the stretch and the
    // toast that share the line.
    row_ = new QHBoxLayout;
    row_->setSpacing(2);
    line->addLayout(row_);
    line->addStretch(1);

    toast_ = new QWidget(this);
    auto* toast_box = new QHBoxLayout(toast_);
    toast_box->setContentsMargins(0, 0, 0, 0);
    toast_text_ = new QLabel(toast_);
    toast_text_->setFont(ui_font(9, true));
    toast_text_->setStyleSheet(QStringLiteral("color:#047857;"));
    auto* undo = new ClickLabel(u8(TEXT_UNDO), toast_);
    QFont uf = ui_font(9);
    uf.setUnderline(true);
    undo->setFont(uf);
    undo->setStyleSheet(QStringLiteral("color:%1;").arg(QLatin1String(ACCENT)));
    undo->on_click = [this] {
        // Copied before hide_toast, which clears toast_before_; the other order would undo
        // nothing.
        const GroupUndo before = toast_before_;
        hide_toast();
        _group_undo(before);
    };
    toast_undo_ = undo;
    toast_box->addWidget(toast_text_);
    toast_box->addWidget(toast_undo_);
    toast_->hide();
    line->addWidget(toast_);
    outer->addLayout(line);

    edge_ = new QFrame(this);
    edge_->setFixedHeight(1);
    edge_->setStyleSheet(QStringLiteral("background:#C3C9D3;"));
    outer->addWidget(edge_);

    toast_timer_ = new QTimer(this);
    toast_timer_->setSingleShot(true);
    connect(toast_timer_, &QTimer::timeout, this, [this] { hide_toast(); });

    _refresh_group_bar();
    // A second build shortly after the first picks up what the book and the host have gained since
    // construction. With this as context, the call is dropped if the bar is destroyed earlier.
    QTimer::singleShot(GROUP_BAR_FIRST_MS, this, [this] { run_callback([this] { _refresh_group_bar(); }); });
}

GroupBar::~GroupBar() = default;

// Keeps prompts_ non-null, so it is used unchecked elsewhere. The bar does not own p, which must
// outlive its use here.
void GroupBar::set_prompts(Prompts* p) {
    prompts_ = p ? p : &real_prompts();
}

Prompts& GroupBar::prompts() {
    return *prompts_;
}

QList<QWidget*> GroupBar::tabs() const {
    return tabs_;
}

void GroupBar::clear_row() {
    while (QLayoutItem* item = row_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Hidden at once because deleteLater leaves the widget in place until the event loop
            // runs, and it would show among the new tabs. A plain delete could destroy the label
            // whose own click started this rebuild.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item; deleting it does not delete its widget.
        delete item;
    }
    // These point to the widgets just given up. With no groups, summary_ and edit_ stay null after
    // the rebuild.
    tabs_.clear();
    plus_ = nullptr;
    summary_ = nullptr;
    edit_ = nullptr;
}

void GroupBar::_refresh_group_bar() {
    const QStringList names = book_.names();
    // The shown group may have left the book. The view is closed before the tabs are made, so that
    // the tab for all items is drawn as current and the host drops its filter: with view_ "A" and
    // only "B" in the book, view_ becomes "".
    if (!view_.isEmpty() && !names.contains(view_)) {
        view_.clear();
        host_.group_view_changed(view_);
    }
    clear_row();
    const bool any = !names.isEmpty();
    edge_->setVisible(any);
    const QMap<QString, int> counts = any ? book_._group_counts(host_.watch_ids()) : QMap<QString, int>();

    if (any) {
        // The leading empty name stands for all items. It matches an empty view_, and as it is no
        // group it gets no tooltip, menu or drop below.
        QStringList entries{QString()};
        entries << names;
        for (const QString& name : entries) {
            auto* tab = new ClickLabel(name.isEmpty() ? u8(TEXT_ALL) : name, this);
            const bool current = name == view_;
            tab->setFont(ui_font(10, current));
            tab->setStyleSheet(tab_style(current));
            tab->setProperty("group", name);
            // The name is captured by value, as the callback runs long after the loop.
            tab->on_click = [this, name] { _set_group_view(name); };
            if (!name.isEmpty()) {
                tab->setToolTip(QStringLiteral("%1：%2件・%3\n")
                                    .arg(name)
                                    .arg(counts.value(name))
                                    .arg(group_mode_text(book_._group_mode(name))) +
                                u8(TIP_TAB_2));
                tab->on_menu = [this, name](const QPoint& at) {
                    QMenu* menu = _group_tab_menu(name, this);
                    // popup returns at once, so the menu cannot be deleted here; it frees itself
                    // when it closes.
                    menu->setAttribute(Qt::WA_DeleteOnClose);
                    menu->popup(at);
                };
                tab->on_drop = [this, name](const QStringList& ids) { drop_rows(name, ids); };
                tab->accept_drops();
            }
            row_->addWidget(tab);
            tabs_ << tab;
        }
    }

    // Made even without groups, when it is the whole row and carries the longer text.
    auto* plus = new ClickLabel(u8(any ? TEXT_PLUS : TEXT_PLUS_FIRST), this);
    plus->setFont(ui_font(12, true));
    plus->setStyleSheet(QStringLiteral("QLabel{color:%1;padding:0px 6px;}").arg(QLatin1String(ACCENT)));
    plus->setToolTip(u8(TIP_PLUS));
    plus->on_click = [this] { _group_new_from_bar(); };
    // The empty name makes drop_rows ask for a new group.
    plus->on_drop = [this](const QStringList& ids) { drop_rows(QString(), ids); };
    plus->accept_drops();
    row_->addWidget(plus);
    plus_ = plus;

    if (any) {
        summary_ = new QLabel(this);
        summary_->setFont(ui_font(9));
        summary_->setStyleSheet(QStringLiteral("color:#8A8F98;padding-left:8px;"));
        if (!view_.isEmpty())
            summary_->setText(QStringLiteral("%1：%2件・%3")
                                  .arg(view_)
                                  .arg(counts.value(view_))
                                  .arg(group_mode_text(book_._group_mode(view_))));
        // For all items the summary is made but hidden, while the edit link beside it stays
        // visible as long as any group exists.
        summary_->setVisible(!view_.isEmpty());
        row_->addWidget(summary_);
        auto* edit = new ClickLabel(u8(TEXT_EDIT), this);
        QFont f = ui_font(9);
        f.setUnderline(true);
        edit->setFont(f);
        edit->setStyleSheet(QStringLiteral("color:%1;padding-left:6px;").arg(QLatin1String(ACCENT)));
        edit->setToolTip(u8(TIP_EDIT));
        edit->on_click = [this] { _group_edit_dialog(); };
        row_->addWidget(edit);
        edit_ = edit;
    }
}

// The host is given view_, not name: if the group has left the book, the refresh has already
// emptied view_, and passing name would filter the table by a missing group.
void GroupBar::_set_group_view(const QString& name) {
    view_ = name;
    _refresh_group_bar();
    host_.group_view_changed(view_);
}

// Nullopt on a cancelled prompt, before the book is touched. Callers must stop on it, because
// assign reads nullopt as taking items out of their group.
std::optional<QString> GroupBar::ask_new_group() {
    auto typed = prompts_->ask_text(this, u8(NEW_TITLE), u8(NEW_PROMPT));
    if (!typed) return std::nullopt;
    return book_.create(*typed);
}

void GroupBar::_group_new_from_bar() {
    auto name = ask_new_group();
    if (!name) return;
    const QStringList selected = host_.selected_ids();
    // The group exists in the book by now. With a selection, assign updates everything; without
    // one no item has moved, so the table is left alone and only the bar and the listeners follow.
    if (!selected.isEmpty()) {
        assign(selected, name);
    } else {
        _refresh_group_bar();
        emit groups_changed();
    }
}

QMenu* GroupBar::_group_tab_menu(const QString& name, QWidget* parent) {
    auto* menu = new QMenu(parent);
    // The count is fixed when the menu is built, but the action asks the host for the selection
    // again when it is chosen.
    const int n = int(host_.selected_ids().size());
    QAction* put = menu->addAction(QStringLiteral("選んだ品（%1件）をこのグループに入れる").arg(n));
    put->setEnabled(n > 0);
    connect(put, &QAction::triggered, this,
            [this, name] { run_callback([&] { _set_group_of_selected(name); }); });
    // Opens the editor for all groups, not just for the one whose tab was clicked.
    connect(menu->addAction(QStringLiteral("名前を変える・入札のしかた…")), &QAction::triggered, this,
            [this] { run_callback([this] { _group_edit_dialog(); }); });
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("このグループを消す（品や予約は消えません）")),
            &QAction::triggered, this, [this, name] { run_callback([&] { _group_delete(name); }); });
    return menu;
}

void GroupBar::_group_delete(const QString& name) {
    if (!prompts_->confirm(
            this, QStringLiteral("グループを消す"),
            QStringLiteral("「%1」を消しますか？\n入っている品や予約は消えず、グループから外れるだけです。")
                .arg(name)))
        return;
    book_._group_delete(name);
    group_removed(name);
}

// Expects the group to be gone from the book already, as the edit dialog also comes here after its
// own deletion. Clearing view_ first means the rebuild finds nothing stale and the host is told
// once.
void GroupBar::group_removed(const QString& name) {
    if (view_ == name) {
        view_.clear();
        host_.group_view_changed(view_);
    }
    groups_edited();
}

void GroupBar::groups_edited() {
    _refresh_group_bar();
    host_.refresh_table();
    emit groups_changed();
}

// Adds to a menu the caller owns. The names are those of the moment, so a menu kept for later
// would not show groups made since.
void GroupBar::_fill_group_menu(QMenu* menu) {
    const QStringList names = book_.names();
    for (const QString& name : names)
        connect(menu->addAction(name), &QAction::triggered, this,
                [this, name] { run_callback([&] { _set_group_of_selected(name); }); });
    if (!names.isEmpty()) menu->addSeparator();
    connect(menu->addAction(QStringLiteral("＋ 新しいグループを作って入れる…")), &QAction::triggered, this,
            [this] { run_callback([this] { _set_group_of_selected(std::nullopt, true); }); });
    connect(menu->addAction(QStringLiteral("グループから外す")), &QAction::triggered, this,
            [this] { run_callback([this] { _set_group_of_selected(std::nullopt); }); });
}

void GroupBar::_set_group_of_selected(const std::optional<QString>& name_in, bool ask_new) {
    // Read before any prompt, so the rows chosen at the start are the ones assigned.
    const QStringList ids = host_.selected_ids();
    if (ids.isEmpty()) {
        prompts_->info(this, u8(BOX_TITLE), u8(NO_SELECTION));
        return;
    }
    std::optional<QString> name = name_in;
    if (ask_new) {
        name = ask_new_group();
        // Going on with nullopt would take the items out of their groups just because the prompt
        // was cancelled.
        if (!name) return;
    }
    assign(ids, name);
}

// Works on the dragged ids, whatever the table's selection is.
void GroupBar::drop_rows(const QString& tab, const QStringList& ids) {
    if (ids.isEmpty()) return;
    if (tab.isEmpty()) {
        auto name = ask_new_group();
        if (!name) return;
        assign(ids, name);
    } else {
        assign(ids, tab);
    }
}

void GroupBar::assign(const QStringList& ids, const std::optional<QString>& name) {
    GroupAssign a = book_._set_group_of(ids, name);
    _refresh_group_bar();
    host_.refresh_table();
    // After the table refresh, so that the selection is set on the refreshed rows.
    host_.reselect(ids);
    _group_toast(a.toast, a.before);
    emit groups_changed();
}

void GroupBar::_group_toast(const QString& msg, const GroupUndo& before) {
    // One state is kept, so only the latest assignment can be undone. Starting a running timer
    // begins the full 5000 ms again.
    toast_before_ = before;
    toast_text_->setText(msg);
    toast_->show();
    toast_timer_->start(GROUP_TOAST_MS);
}

void GroupBar::hide_toast() {
    toast_timer_->stop();
    toast_->hide();
    toast_before_.clear();
}

// No toast follows, so the undo itself cannot be taken back from the bar.
void GroupBar::_group_undo(const GroupUndo& before) {
    book_._group_undo(before);
    groups_edited();
}

void GroupBar::_group_edit_dialog() {
    GroupEditDialog dialog(book_, *prompts_, host_.watch_ids(), this);
    // The dialog deletes groups at once, so the bar and the table follow while it is still open,
    // even if it is then closed without saving.
    connect(&dialog, &GroupEditDialog::group_deleted, this,
            [this](const QString& name) { group_removed(name); });
    prompts_->run_dialog(dialog);
    if (dialog.result() != QDialog::Accepted) return;
    // Must come before groups_edited: with view_ "A" renamed to "B", a rebuild would not find "A"
    // in the book and would fall back to all items.
    if (!view_.isEmpty() && dialog.renamed().contains(view_)) {
        view_ = dialog.renamed().value(view_);
        host_.group_view_changed(view_);
    }
    groups_edited();
}

}  // namespace tamarisk
