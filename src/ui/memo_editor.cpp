/*
 * Edits the note for one item in a small window, of which MemoUi keeps at most one open.
 * _edit_memo picks and checks the item, deals with a window already open, then creates a
 * MemoWindow filled from the memo book. The window stores nothing itself: its save and erase
 * buttons and Ctrl+Enter emit save_requested, and MemoUi::save reads typed(), writes the book to
 * disk and only then closes the window. The outcome goes to the status line, and a successful save
 * also rebuilds the table.
 */
#include "ui/memo_editor.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "core/auction_id.h"
#include "core/text.h"
#include "core/workers.h"
#include "ui/main_window.h"
#include "ui/memo_book.h"
#include "ui/prompts.h"

namespace tamarisk {

namespace {

namespace text {
const char* const TITLE = "メモ";
const char* const NOTE = "この品のメモ（300字まで・このパソコンの中だけに残ります）";
const char* const SAVE = "保存（Ctrl+Enter）";
const char* const ERASE = "メモを消す";
const char* const CANCEL = "キャンセル";
const char* const PICK_ONE = "メモを書く品を、一覧で1つ選んでください";
const char* const UNSAVED = "前の品のメモを書きかけです。保存せずに閉じますか？";
const char* const SAVED = "📝 メモを保存しました";
const char* const ERASED = "メモを消しました";
const char* const SAVE_FAILED =
    "⚠メモを保存できませんでした（memos.json に書き込めません）。書いた文はそのまま残しています";
}  // namespace text

constexpr int TITLE_CHARS = 60;
constexpr int EDIT_COLUMNS = 52;
constexpr int EDIT_LINES = 6;
// Where the window opens, from the main window's top-left corner.
constexpr int OFFSET_X = 160;
constexpr int OFFSET_Y = 140;

QString shown_title(const QString& title) {
    return count_chars(title) > TITLE_CHARS ? cut_chars(title, TITLE_CHARS) + QStringLiteral("…") : title;
}

}  // namespace

MemoWindow::MemoWindow(const QString& aid, const QString& title, const QString& memo, QWidget* parent)
    : QDialog(parent), aid_(aid) {
    setWindowTitle(u(text::TITLE));
    auto* outer = new QVBoxLayout(this);
    outer->setSizeConstraint(QLayout::SetFixedSize);  // not resizable
    auto* head = new QLabel(shown_title(title), this);
    head->setTextFormat(Qt::PlainText);
    QFont bold = head->font();
    bold.setBold(true);
    head->setFont(bold);
    outer->addWidget(head);
    auto* note = new QLabel(u(text::NOTE), this);
    note->setStyleSheet(QStringLiteral("color: #777777;"));
    outer->addWidget(note);

    edit_ = new QPlainTextEdit(this);
    edit_->setWordWrapMode(QTextOption::WrapAnywhere);
    edit_->setUndoRedoEnabled(true);
    edit_->setPlainText(memo);
    const QFontMetrics fm(edit_->font());
    // Frame and document margin take space on both sides; adding them leaves the text itself the
    // full 52 columns by 6 lines.
    const int frame = 2 * (edit_->frameWidth() + int(edit_->document()->documentMargin()));
    edit_->setFixedSize(fm.horizontalAdvance(QLatin1Char('0')) * EDIT_COLUMNS + frame,
                        fm.lineSpacing() * EDIT_LINES + frame);
    edit_->installEventFilter(this);
    outer->addWidget(edit_);

    auto* buttons = new QHBoxLayout;
    save_ = new QPushButton(u(text::SAVE), this);
    set_accent(save_, true);
    erase_ = new QPushButton(u(text::ERASE), this);
    cancel_ = new QPushButton(u(text::CANCEL), this);
    // Otherwise Enter in the dialog could press one of them as its default button.
    for (QPushButton* b : {save_, erase_, cancel_}) b->setAutoDefault(false);
    buttons->addWidget(save_);
    buttons->addWidget(erase_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    outer->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, &MemoWindow::save_requested);
    connect(erase_, &QPushButton::clicked, this, [this] {
        // Erasing is a save of an empty text, which the memo book turns into a removal.
        edit_->clear();
        emit save_requested();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    edit_->setFocus();
    // setPlainText leaves the cursor at the start; at the end, typing continues the existing memo.
    edit_->moveCursor(QTextCursor::End);
}

QString MemoWindow::typed() const {
    return clean_memo(edit_->toPlainText());
}

bool MemoWindow::eventFilter(QObject* obj, QEvent* e) {
    if (obj == edit_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Return and the keypad's Enter are separate keys in Qt. Returning true keeps the press
        // from the editor, so it adds no line.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
            (k->modifiers() & Qt::ControlModifier)) {
            emit save_requested();
            return true;
        }
    }
    return QDialog::eventFilter(obj, e);
}

MemoUi::MemoUi(MemoLinks links) : links_(std::move(links)) {}

MemoUi::~MemoUi() {
    // The window's save handler holds a pointer to this object, and the window's parent could keep
    // it alive longer, so it has to go first. win_ is null if the window has already been
    // destroyed.
    if (win_) delete win_.data();
}

QString MemoUi::_memo_text(const QString& aid) const {
    return links_.memos.text(aid);
}

MemoWindow* MemoUi::_edit_memo(const QString& aid_in) {
    QString given = aid_in;
    if (given.isEmpty()) {
        const QStringList sel = links_.selected_ids ? links_.selected_ids() : QStringList{};
        if (!sel.isEmpty()) given = sel.first();
    }
    const auto aid = valid_auction_id(given);
    if (!aid) {
        if (links_.status) links_.status(u(text::PICK_ONE));
        return nullptr;
    }
    if (win_ && !win_->isVisible()) win_.clear();  // closed, its deletion still pending
    if (win_) {
        if (win_->aid() == *aid) {
            win_->raise();
            win_->activateWindow();
            return win_;
        }
        // typed() is in the form a save would store: with "abc" stored, "abc " in the editor
        // counts as unchanged and raises no question.
        if (win_->typed() != links_.memos.text(win_->aid()) &&
            !links_.prompts.confirm(win_, u(text::TITLE), u(text::UNSAVED))) {
            win_->raise();
            win_->activateWindow();
            return nullptr;
        }
        delete win_.data();
    }
    QString title = links_.title_of ? links_.title_of(*aid).trimmed() : QString();
    if (title.isEmpty()) title = *aid;
    auto* w = new MemoWindow(*aid, title, links_.memos.text(*aid), links_.parent);
    w->setAttribute(Qt::WA_DeleteOnClose);
    if (links_.parent) w->move(links_.parent->window()->pos() + QPoint(OFFSET_X, OFFSET_Y));
    // The window is the connection's context, so the handler goes with it. title is captured by
    // value: the memo is stored with the title known when the window opened.
    QObject::connect(w, &MemoWindow::save_requested, w,
                     [this, w, title] { run_callback([&] { save(w, title); }); });
    win_ = w;
    w->show();
    w->raise();
    w->activateWindow();
    return w;
}

void MemoUi::save(MemoWindow* w, const QString& title) {
    const QString memo = w->typed();
    // A full copy, taken before set changes the book, so that a failed write can be undone.
    Json before = links_.memos.json();
    links_.memos.set(w->aid(), memo, title);
    if (!links_.memos.save()) {
        // Nothing reached the disk: the book stays as the file is, and the text stays in the
        // editor so that it can be saved again.
        links_.memos.restore(std::move(before));
        if (links_.status) links_.status(u(text::SAVE_FAILED));
        w->raise();
        return;
    }
    w->close();
    if (links_.rebuild) links_.rebuild();
    if (links_.status) links_.status(u(memo.isEmpty() ? text::ERASED : text::SAVED));
}

}  // namespace tamarisk
