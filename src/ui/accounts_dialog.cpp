/*
 * Builds the account slot window once and carries out its buttons. The slots themselves stay in
 * the account book's JSON record; the window keeps only the id of the selected slot, which the
 * radio buttons write and the button handlers read. Renaming, adding and deleting load the record,
 * change it, save it whole and then have the rows rebuilt from the book. Where a handler asks the
 * user something, it loads the record again after the answer. Switching is left to AccountSwitch,
 * and a successful switch closes the window.
 */
#include "ui/accounts_dialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/errors.h"
#include "core/text.h"
#include "core/workers.h"
#include "ui/account_switch.h"
#include "ui/prompts.h"

namespace tamarisk {

namespace {

const char* const TITLE = "入札に使うヤフオクID";
const char* const INTRO =
    "選んだIDで自動入札します。IDごとにログインは別々に保存されるので、\n"
    "一度ログインすれば次からは選ぶだけで切り替わります。\n"
    "※パスワードはこのアプリでは扱いません。ログイン画面が出たら\n"
    "\u3000右のブラウザでご自身で入力してください。";
const char* const IN_USE = "（いま使用中）";
const char* const LOGGED_IN = "ログイン確認済み";
const char* const NOT_LOGGED_IN = "まだログインしていません";
const char* const LOGGED_IN_COLOR = "#15803D";
const char* const NOT_LOGGED_IN_COLOR = "#B45309";
const char* const INTRO_COLOR = "#444";
constexpr int HEADING_POINTS = 13;

const char* const BTN_SWITCH = "このIDに切り替える";
const char* const BTN_RENAME = "名前を変える";
const char* const BTN_ADD = "＋ 追加";
const char* const BTN_DELETE = "削除";
const char* const BTN_CLOSE = "閉じる";

const char* const RENAME_TITLE = "名前を変える";
const char* const RENAME_PROMPT = "このIDの呼び名（例：メイン、サブ、仕入れ用）";
const char* const LIMIT_TITLE = "上限";
// The 6 is written out in the text, so it has to change together with MAX_SLOTS.
const char* const LIMIT_TEXT = "IDは6つまでです。";
const char* const ADD_TITLE = "新しいヤフオクIDを追加";
const char* const ADD_PROMPT = "このIDの呼び名（例：サブ）";
const char* const ADDED_TITLE = "追加しました";
const char* const ADDED_TEXT =
    "「%1」を追加しました。\n"
    "\n"
    "「このIDに切り替える」を押すと右のブラウザが作り直され、\n"
    "ヤフオク未ログインの状態で開きます。\n"
    "そこでご自身でログインしてください（次からは選ぶだけです）。";
const char* const UNDELETABLE_TITLE = "消せません";
const char* const UNDELETABLE_MAIN = "最初のIDは消せません。";
const char* const UNDELETABLE_CURRENT = "いま使用中のIDは消せません。先に別のIDへ切り替えてください。";
const char* const DELETE_TITLE = "このIDを消しますか？";
const char* const DELETE_TEXT =
    "「%1」をこのアプリの一覧から消します。\n"
    "保存されたログインも消えるので、次に使う時は入れ直しになります。\n"
    "※ヤフオクのアカウント自体には何も起きません。";

QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);  // labels are the user's own text
    l->setText(text);
    return l;
}

// A typed name as a label: trimmed and cut; "" for a blank answer.
QString typed_label(const std::optional<QString>& typed) {
    // A cancelled prompt and a blank answer both come back as "", so callers need a single
    // isEmpty() test. Trimming comes before cutting, so leading spaces do not use up the allowed
    // length: "  サブ " gives "サブ".
    return typed ? cut_chars(typed->trimmed(), SLOT_LABEL_MAX_CHARS) : QString();
}

}  // namespace

// The heading, the introduction and the buttons are made here and stay as they are. Only the
// contents of rows_ and group_ change later, when redraw() replaces them.
AccountsDialog::AccountsDialog(AccountSwitch& accounts, QWidget* parent)
    : QDialog(parent), accounts_(accounts) {
    setObjectName(QStringLiteral("accounts_dialog"));
    setWindowTitle(u(TITLE));
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 12, 16, 12);
    QLabel* heading = plain_label(u(TITLE), this);
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSize(HEADING_POINTS);
    heading->setFont(hf);
    lay->addWidget(heading);
    QLabel* intro = plain_label(u(INTRO), this);
    intro->setStyleSheet(QStringLiteral("color: %1;").arg(u(INTRO_COLOR)));
    lay->addWidget(intro);
    lay->addSpacing(6);

    rows_ = new QWidget(this);
    rows_layout_ = new QVBoxLayout(rows_);
    rows_layout_->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(rows_);
    // Owned by the dialog and not by rows_, so the group survives each rebuild of the rows.
    group_ = new QButtonGroup(this);
    lay->addSpacing(6);

    auto* buttons = new QHBoxLayout();
    // The click handler captures fn by value, because the parameters of this lambda are gone by
    // the time a button is pressed.
    auto add_button = [&](const char* text, const char* name, void (AccountsDialog::*fn)()) {
        auto* b = new QPushButton(u(text), this);
        b->setObjectName(QLatin1String(name));
        // Push buttons in a QDialog are auto-default, so Enter could press one of them. Turning
        // that off means an action needs a deliberate click.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, fn] { run_callback([this, fn] { (this->*fn)(); }); });
        buttons->addWidget(b);
        return b;
    };
    add_button(BTN_SWITCH, "switch", &AccountsDialog::switch_selected);
    add_button(BTN_RENAME, "rename", &AccountsDialog::rename_selected);
    add_button(BTN_ADD, "add", &AccountsDialog::add_slot);
    add_button(BTN_DELETE, "delete", &AccountsDialog::delete_selected);
    buttons->addStretch();
    auto* close = new QPushButton(u(BTN_CLOSE), this);
    close->setObjectName(QStringLiteral("close"));
    close->setAutoDefault(false);
    // Ends the dialog the same way as Escape, with the rejected result; only a successful switch
    // ends it with accept().
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    lay->addLayout(buttons);
    // The constraint also makes the window follow its size hint, so it grows and shrinks when
    // redraw() adds or removes rows.
    lay->setSizeConstraint(QLayout::SetFixedSize);  // not resizable

    // Set before redraw(), which reads selected_ to decide which radio button starts checked.
    selected_ = accounts_.book()._current_slot();
    redraw();
}

// An id that is not in the record does not stick: redraw() replaces it with the current slot
// before it builds the rows.
void AccountsDialog::select(const QString& slot) {
    selected_ = slot;
    redraw();
}

void AccountsDialog::redraw() {
    // One copy of the record serves the whole rebuild, so the rows, the in-use mark and the
    // selection agree with each other.
    const Json rec = accounts_.book()._load_accounts();
    const QString cur = jstr(rec, "current");
    const Json& slot_map = rec.at("slots");
    if (!slot_map.contains(selected_.toStdString())) selected_ = cur;

    // buttons() returns a list by value, so taking buttons out of the group does not disturb the
    // loop.
    for (QAbstractButton* b : group_->buttons()) group_->removeButton(b);
    // takeAt() hands the item over to the caller and returns null once the layout is empty, which
    // ends the loop. The radio button and the status label are children of rows_, not of their
    // row's layout, so deleting the layout alone would leave them on screen.
    while (QLayoutItem* item = rows_layout_->takeAt(0)) {
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                // The stretch at the end of a row has no widget; widget() is null there and
                // deleting null does nothing.
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        // For a row the item is the QHBoxLayout itself, so this deletes the layout that was
        // emptied above.
        delete item;
    }
    for (auto it = slot_map.begin(); it != slot_map.end(); ++it) {
        const QString id = QString::fromStdString(it.key());
        QString label = jstr(it.value(), "label");
        // A slot without a label is shown by its id, so no row is left without a name.
        if (label.isEmpty()) label = id;
        QString text = label;
        if (id == cur) text += u(IN_USE);
        auto* row = new QHBoxLayout();
        auto* radio = new QRadioButton(rows_);
        radio->setObjectName(QStringLiteral("slot_") + id);
        // Qt reads a single & in button text as a shortcut mark. "A&B" is passed as "A&&B" and
        // appears as "A&B".
        radio->setText(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));  // no shortcut marks
        radio->setChecked(id == selected_);
        group_->addButton(radio);
        // Connected after setChecked(), so building the rows does not write selected_. The handler
        // only stores the id: a redraw from here would delete the radio button that is still
        // sending the signal.
        connect(radio, &QRadioButton::toggled, this, [this, id](bool on) {
            if (on) selected_ = id;
        });
        row->addWidget(radio);
        // A non-empty "fp" counts as a confirmed login. A slot fresh from add_slot() has "" and so
        // shows the not-logged-in text and colour.
        const bool seen = !jstr(it.value(), "fp").isEmpty();
        QString state = QString(QChar(0x3000)) + u(seen ? LOGGED_IN : NOT_LOGGED_IN);
        const QString used = jstr(it.value(), "used");
        if (!used.isEmpty()) state += QStringLiteral("（%1）").arg(used);
        QLabel* status = plain_label(state, rows_);
        status->setObjectName(QStringLiteral("state_") + id);
        status->setStyleSheet(
            QStringLiteral("color: %1;").arg(u(seen ? LOGGED_IN_COLOR : NOT_LOGGED_IN_COLOR)));
        row->addWidget(status);
        row->addStretch();
        rows_layout_->addLayout(row);
    }
}

void AccountsDialog::switch_selected() {
    // On failure the window stays open and the rows are read again, so the in-use mark shows what
    // the book now holds.
    if (accounts_._switch_account(selected_))
        accept();
    else
        redraw();
}

void AccountsDialog::rename_selected() {
    // Copied before the prompt opens, so the new name goes to the slot the question was about even
    // if the selection changes meanwhile.
    const QString slot = selected_;
    const QString typed = typed_label(accounts_.prompts().ask_text(this, u(RENAME_TITLE), u(RENAME_PROMPT),
                                                                   accounts_.book()._slot_label(slot)));
    if (typed.isEmpty()) return;
    // Loaded only after the prompt has closed. A record read earlier would overwrite whatever was
    // saved while the user was typing.
    Json rec = accounts_.book()._load_accounts();
    auto it = rec["slots"].find(slot.toStdString());
    if (it == rec["slots"].end()) return;  // deleted meanwhile
    (*it)["label"] = to_json(typed);
    accounts_.book()._save_accounts(rec);
    accounts_._update_acct_button();
    redraw();
}

void AccountsDialog::add_slot() {
    Json rec = accounts_.book()._load_accounts();
    // Tested before the name is asked for, so nobody types a name that cannot be used.
    if (int(rec["slots"].size()) >= MAX_SLOTS) {
        accounts_.prompts().warn(this, u(LIMIT_TITLE), u(LIMIT_TEXT));
        return;
    }
    const QString name = typed_label(accounts_.prompts().ask_text(this, u(ADD_TITLE), u(ADD_PROMPT)));
    if (name.isEmpty()) return;
    // Loaded afresh after the prompt, so the new id is chosen against the slots that exist now and
    // their latest data is what gets saved back.
    rec = accounts_.book()._load_accounts();
    const QString id = new_slot_id(rec["slots"], &accounts_.book());
    Json slot = Json::object();
    slot["label"] = to_json(name);
    // Both fields start empty: redraw() then reports the slot as not logged in and leaves out the
    // bracketed "used" text.
    slot["fp"] = "";
    slot["used"] = "";
    rec["slots"][id.toStdString()] = std::move(slot);
    // When saving fails nothing is selected or announced, and the rows stay as they were.
    if (!accounts_.book()._save_accounts(rec)) {
        quiet("_accounts_dialog:add", note("accounts.json could not be written"));
        return;
    }
    // The new row is selected before the message opens, because the message tells the user to
    // press the switch button, which acts on the selection. Adding a slot does not switch to it.
    select(id);
    accounts_.prompts().info(this, u(ADDED_TITLE), u(ADDED_TEXT).arg(name));
}

void AccountsDialog::delete_selected() {
    const QString slot = selected_;
    const QString cur = accounts_.book()._current_slot();
    // Tested before the in-use case. If the main slot is also the current one, advice to switch
    // away first would not help, since it cannot be deleted after that either.
    if (slot == QLatin1String(MAIN_SLOT)) {
        accounts_.prompts().warn(this, u(UNDELETABLE_TITLE), u(UNDELETABLE_MAIN));
        return;
    }
    if (slot == cur) {
        accounts_.prompts().warn(this, u(UNDELETABLE_TITLE), u(UNDELETABLE_CURRENT));
        return;
    }
    if (!accounts_.prompts().confirm(this, u(DELETE_TITLE),
                                     u(DELETE_TEXT).arg(accounts_.book()._slot_label(slot))))
        return;
    Json rec = accounts_.book()._load_accounts();
    rec["slots"].erase(slot.toStdString());
    // The saved login goes only with the slot: a slot still listed keeps its profile.
    if (!accounts_.book()._save_accounts(rec)) {
        quiet("_accounts_dialog:delete", note("accounts.json could not be written"));
        select(accounts_.book()._current_slot());
        return;
    }
    // A whole browser profile can take seconds to delete: not on the thread that fires snipes.
    const Accounts* book = &accounts_.book();
    // The worker gets the book's address and its own copy of the id, and nothing of the dialog, so
    // the window may close while the profile is being removed. The book has to outlive the job.
    run_on_worker([book, slot] {
        QString err;
        if (!remove_slot_profile(*book, slot, &err)) quiet("_accounts_dialog:delete", note(err));
    });
    // The deleted slot can no longer be selected, so the selection returns to the slot in use.
    // This does not wait for the worker.
    select(accounts_.book()._current_slot());
}

}  // namespace tamarisk
