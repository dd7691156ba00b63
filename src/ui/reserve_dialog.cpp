/*
 * Builds and runs the form in which a snipe is reserved, together with the free functions that
 * work out its starting values. The constructor fetches the price guide, fills the widgets from an
 * existing record or the saved choices, and a little later starts watching for clicks in the main
 * window. On confirmation the input is read back from the widgets, checked step by step and handed
 * to the reservation; the choices go into the shared uistate map only when it was taken.
 * Accepting, cancelling and closing all end in done(), which makes sure the window's place is
 * saved once.
 */
#include "ui/reserve_dialog.h"
#include "ui/fonts.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>

#include "core/json_store.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/workers.h"
#include "snipe/groups.h"
#include "snipe/snipe_record.h"
#include "snipe/snipe_store.h"
#include "ui/main_window.h"
#include "ui/prompts.h"
#include "ui/ui_state.h"

namespace tamarisk {

namespace {

namespace text {
// The markers %1 and %2 are filled in with QString::arg, so a changed text has to keep its
// markers.
const char* const TITLE = "スナイプ予約";
const char* const PRICE = "現在価格 %1";
const char* const GUIDE_RULES = "📊 相場表の上限 %1";
const char* const GUIDE_SCOUT = "🔭 仕入れ上限の目安 %1";
const char* const BUDGET = "予算（税込みの上限）";
const char* const YEN_MARK = "¥";
const char* const WHEN = "発動タイミング";
const char* const FIXED = "終了30秒前（固定）";
const char* const MANUAL_PRE = "終了";
const char* const MANUAL_POST = "秒前（任意・30秒以上）";
const char* const ALWAYS = "毎回これでセット";
const char* const NOTE =
    "終了30秒前（または決めた秒数前）に入札します。\n"
    "自動延長がある品は少しずつ上げて予算まで粘り、ない品は予算の上限で1回入札します。";
const char* const GROUP = "グループ";
const char* const GROUP_HINT = "（名前を打てば新しいグループ。グループを選ぶと下の2つが選べます）";
const char* const MODE_ONE = "1個落札できればいい（落札したら残りは入札しない）";
const char* const OK = "予約する";
const char* const CANCEL = "やめる";
const char* const INPUT_ERROR = "入力エラー";
const char* const NO_BUDGET = "予算（上限）を入れてください。";
const char* const SETTING_ERROR = "設定エラー";
const char* const LEAD_LOW = "発動は「終了30秒前」以上にしてください。\n（任意の秒数も30秒以上です）";
const char* const LEAD_HIGH =
    "発動は「終了600秒（10分）前」までにしてください。\n（数字の打ち間違いがないか確かめてください）";
const char* const CHECK_TITLE = "予算の確認";
const char* const CHECK_TEXT =
    "予算 %1 は現在価格 %2 の10倍以上です。\n桁は合っていますか？　この金額でセットしますか？";
const char* const GROUP_REFUSED = "このグループ名は使えません。";
}  // namespace text

const char* const GUIDE_GREEN = "#15803D";
const char* const GREY = "#777777";
const char* const INFO_GREY = "#777";
// The remembered place is used only when this much of the dialog would be on the screen.
constexpr int ONSCREEN_MARGIN_W = 200;
constexpr int ONSCREEN_MARGIN_H = 150;
// These two lengths shorten the title and the guide's model for display only; the reservation is
// given the full title.
constexpr int TITLE_CHARS = 50;
constexpr int MODEL_CHARS = 22;

QFont font_of(int point_size, bool bold = false) {
    return app_font(point_size, bold);
}

// Plain text is forced because item titles come from outside, and Qt would otherwise guess from
// the content whether to render a label as markup.
QLabel* label(const QString& s, int size, QWidget* parent, bool bold = false) {
    auto* l = new QLabel(s, parent);
    l->setFont(font_of(size, bold));
    l->setTextFormat(Qt::PlainText);
    return l;
}

// An empty entry, blanks and the "no group" text itself all mean that no group is wanted, so a
// group can't be picked under that text.
bool names_no_group(const QString& typed) {
    const QString t = typed.trimmed();
    return t.isEmpty() || t == u(NO_GROUP_TEXT);
}

}  // namespace

int64_t typed_number(const QString& s) {
    constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
    int64_t v = 0;
    for (QChar c : s) {
        int d = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            d = c.unicode() - '0';
        else if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19)  // full-width ０–９
            d = c.unicode() - 0xFF10;
        // Everything that isn't a digit is skipped, the minus sign and the decimal point included:
        // "-5" reads as 5 and "1.5" as 15. The result is therefore never negative.
        if (d < 0) continue;
        // Tests before multiplying, so the sum can't overflow. With v = 922337203685477580 a
        // further 7 still fits and gives exactly the largest value, while a further 8 lowers the
        // limit to 922337203685477579 and returns MAX.
        if (v > (MAX - d) / 10) return MAX;
        v = v * 10 + d;
    }
    return v;
}

LeadStart initial_lead(const Json& ui, std::optional<int64_t> record_lead) {
    LeadStart st;
    // The remembered seconds are loaded whichever choice ends up selected, so the entry offers
    // them even while the fixed time is chosen. The clamp also keeps the value inside the range of
    // int.
    if (jhas(ui, "lead_manual"))
        st.seconds = int(clamp_i64(jint(ui, "lead_manual", LEAD_MANUAL_DEFAULT_S), LEAD_FIXED_S, 1'000'000));
    // An existing record outranks the saved choices. With 45 remembered, a record lead of 90
    // selects the manual choice and shows 90; a record lead of 30 selects the fixed choice and
    // leaves 45 in the entry.
    if (record_lead) {
        st.manual = *record_lead != LEAD_FIXED_S;
        if (st.manual) st.seconds = int(clamp_i64(*record_lead, LEAD_FIXED_S, 1'000'000));
        return st;
    }
    // Without a record the saved mode counts only when the user asked for it to be kept; otherwise
    // the dialog opens on the fixed choice.
    if (jbool(ui, "lead_always")) st.manual = jstr(ui, "lead_mode") == QLatin1String("manual");
    return st;
}

std::optional<Guide> reserve_guide(const QString& aid, const QString& title, const QString& dir) {
    const QString name = QStringLiteral("scout_guide.json");
    const Json scout = _load_json(dir.isEmpty() ? data_path(name) : dir + "/" + name, Json::object());
    if (scout.is_object()) {
        auto it = scout.find(aid.toStdString());
        if (it != scout.end()) {
            Guide g = guide_from_json(*it);
            // An entry without a positive ceiling is no use as a guide, so the search goes on to
            // the price rules.
            if (g.ceiling > 0) return g;
        }
    }
    // Has to come before rules_guide, so that the lookup sees the rules as they are now.
    maybe_reload_my_rules();
    return rules_guide(title);
}

InfoLine reserve_info_line(int64_t ref_price, const std::optional<Guide>& guide) {
    QStringList parts;
    // A price of 0 stands for "not known" and is left out of the line.
    if (ref_price != 0) parts << u(text::PRICE).arg(yen(ref_price));
    const bool has_guide = guide && guide->ceiling > 0;
    if (has_guide) {
        const bool rules = guide->src == QLatin1String("rules");
        QString g = u(rules ? text::GUIDE_RULES : text::GUIDE_SCOUT).arg(yen(guide->ceiling));
        if (!guide->model.isEmpty()) g += QStringLiteral("（%1）").arg(cut_chars(guide->model, MODEL_CHARS));
        parts << g;
    }
    // With neither a price nor a guide the text is empty, and build() hides the label.
    return {parts.join(QStringLiteral("　")), u(has_guide ? GUIDE_GREEN : INFO_GREY)};
}

std::optional<QPoint> remembered_dialog_pos(const Json& ui, const QSize& screen) {
    const auto r = parse_geometry(jstr(ui, "snipe_dlg_geom"));
    if (!r) return std::nullopt;
    const int x = r->x(), y = r->y();
    // On a 1920 by 1080 screen, places up to x = 1720 and y = 930 are accepted. Anything further
    // out, or with a negative coordinate, is dropped, and the dialog opens where the window system
    // puts it.
    if (x < 0 || y < 0 || x > screen.width() - ONSCREEN_MARGIN_W || y > screen.height() - ONSCREEN_MARGIN_H)
        return std::nullopt;
    return QPoint(x, y);
}

ReserveDialog::ReserveDialog(const ReserveDialogItem& item, ReserveDialogLinks links, QWidget* parent)
    : QDialog(parent), item_(item), links_(std::move(links)), owner_(parent ? parent->window() : nullptr) {
    setWindowTitle(u(text::TITLE));
    setMinimumSize(RESERVE_DIALOG_MIN_W, RESERVE_DIALOG_MIN_H);
    setFont(font_of(13));
    // Must run before build(), which uses the guide for the information line and for the first
    // budget hint.
    guide_ = reserve_guide(item_.aid, item_.title, links_.dir);
    // The record may be null, and it is needed only while the widgets are being filled; the
    // pointer is not kept.
    build(links_.groups.store().find(item_.aid));

    if (QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        if (auto pos = remembered_dialog_pos(links_.ui, screen->geometry().size())) move(*pos);

    // The budget is selected whole, so typing replaces the suggested amount at once.
    budget_->setFocus();
    budget_->selectAll();

    // A click in the main window outside the dialog cancels it, once the opening click is past.
    if (owner_)
        QTimer::singleShot(RESERVE_OUTSIDE_CLICK_DELAY_MS, this, [this] {
            if (geometry_stored_) return;  // already closed
            watch_outside_ = true;
            // Installed on the application because the clicks of interest go to widgets of another
            // window, which this dialog would not see otherwise.
            qApp->installEventFilter(this);
        });
}

ReserveDialog::~ReserveDialog() {
    // qApp is null once the application object is gone, which may happen before a late destruction
    // of the dialog.
    if (watch_outside_ && qApp) qApp->removeEventFilter(this);
}

// Creates the widgets from top to bottom and gives them their starting values. Signals are mostly
// connected after the value is set, so the dependent parts are brought up to date by calling
// update_hint() and update_modes() directly.
void ReserveDialog::build(const Snipe* record) {
    auto* outer = new QVBoxLayout(this);

    title_ = label(cut_chars(item_.title, TITLE_CHARS), 13, this, true);
    title_->setWordWrap(true);
    outer->addWidget(title_);

    const InfoLine info = reserve_info_line(item_.ref_price, guide_);
    info_ = label(info.text, 10, this);
    info_->setStyleSheet(QStringLiteral("color: %1;").arg(info.colour));
    info_->setVisible(!info.text.isEmpty());
    outer->addWidget(info_);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    outer->addWidget(line);

    // The budget.
    outer->addWidget(label(u(text::BUDGET), 13, this));
    auto* budget_row = new QHBoxLayout;
    budget_row->addWidget(label(u(text::YEN_MARK), 14, this));
    budget_ = new QLineEdit(this);
    budget_->setObjectName(QStringLiteral("budget_edit"));
    budget_->setFont(font_of(22, true));
    budget_->setAlignment(Qt::AlignRight);
    // A reservation being edited starts from its own amount, a new one from the current price; a
    // negative value is shown as 0, which confirm() refuses as a missing budget.
    const int64_t start_budget = record ? record->amount() : item_.ref_price;
    budget_->setText(QString::number(std::max<int64_t>(0, start_budget)));
    budget_row->addWidget(budget_, 1);
    outer->addLayout(budget_row);
    hint_ = label(QString(), 10, this);
    hint_->setWordWrap(true);
    outer->addWidget(hint_);
    connect(budget_, &QLineEdit::textChanged, this, [this] { update_hint(); });
    update_hint();

    // The firing time.
    outer->addWidget(label(u(text::WHEN), 13, this));
    fixed_ = new QRadioButton(u(text::FIXED), this);
    manual_ = new QRadioButton(u(text::MANUAL_PRE), this);
    // Radio buttons under one parent exclude each other by default. All four in this dialog share
    // a parent, so without separate groups choosing a group mode would clear the firing time.
    auto* lead_group = new QButtonGroup(this);
    lead_group->addButton(fixed_);
    lead_group->addButton(manual_);
    outer->addWidget(fixed_);
    auto* manual_row = new QHBoxLayout;
    manual_row->addWidget(manual_);
    seconds_ = new QLineEdit(this);
    seconds_->setObjectName(QStringLiteral("seconds_edit"));
    seconds_->setFont(font_of(17));
    seconds_->setAlignment(Qt::AlignRight);
    seconds_->setMaximumWidth(90);
    manual_row->addWidget(seconds_);
    manual_row->addWidget(label(u(text::MANUAL_POST), 14, this));
    manual_row->addStretch(1);
    outer->addLayout(manual_row);
    const LeadStart lead =
        initial_lead(links_.ui, record ? std::optional<int64_t>(record->lead()) : std::nullopt);
    (lead.manual ? manual_ : fixed_)->setChecked(true);
    seconds_->setText(QString::number(lead.seconds));
    // textEdited reports typing by the user but not setText(), so filling the entry from code
    // can't switch the choice to manual.
    connect(seconds_, &QLineEdit::textEdited, this, [this] { manual_->setChecked(true); });
    // Lets eventFilter() select the manual choice as soon as the entry gets the focus or a click,
    // before anything is typed.
    seconds_->installEventFilter(this);

    always_ = new QCheckBox(u(text::ALWAYS), this);
    always_->setChecked(jbool(links_.ui, "lead_always"));
    outer->addWidget(always_);
    auto* note = label(u(text::NOTE), 10, this);
    note->setStyleSheet(QStringLiteral("color: %1;").arg(u(GREY)));
    note->setWordWrap(true);
    outer->addWidget(note);

    // The group.
    auto* group_row = new QHBoxLayout;
    group_row->addWidget(label(u(text::GROUP), 13, this));
    group_ = new QComboBox(this);
    group_->setObjectName(QStringLiteral("group_box"));
    group_->setEditable(true);
    // Names typed into the box are not added to its list; a new group comes into being only in
    // confirm().
    group_->setInsertPolicy(QComboBox::NoInsert);
    group_->addItem(u(NO_GROUP_TEXT));
    group_->addItems(links_.groups.names());
    const auto current = links_.groups._group_of(item_.aid);
    // If the item's group no longer exists, the box falls back to "no group" instead of offering a
    // dead name.
    group_->setCurrentText(current && links_.groups.exists(*current) ? *current : u(NO_GROUP_TEXT));
    group_row->addWidget(group_, 1);
    outer->addLayout(group_row);
    auto* group_hint = label(u(text::GROUP_HINT), 10, this);
    group_hint->setStyleSheet(QStringLiteral("color: %1;").arg(u(GREY)));
    outer->addWidget(group_hint);
    mode_all_ = new QRadioButton(u(GROUP_MODE_ALL_TEXT), this);
    mode_one_ = new QRadioButton(u(text::MODE_ONE), this);
    auto* mode_group = new QButtonGroup(this);
    mode_group->addButton(mode_all_);
    mode_group->addButton(mode_one_);
    mode_all_->setChecked(true);
    outer->addWidget(mode_all_);
    outer->addWidget(mode_one_);
    connect(group_, &QComboBox::currentTextChanged, this, [this] { update_modes(); });
    update_modes();

    // The buttons.
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ok_ = new QPushButton(u(text::OK), this);
    // As the default button it is pressed by Enter from the text entries.
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    set_accent(ok_, true);
    cancel_ = new QPushButton(u(text::CANCEL), this);
    // Keeps the cancel button from becoming the default button when it gets the focus.
    cancel_->setAutoDefault(false);
    buttons->addWidget(ok_);
    buttons->addWidget(cancel_);
    outer->addLayout(buttons);
    connect(ok_, &QPushButton::clicked, this, [this] { run_callback([this] { confirm(); }); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void ReserveDialog::update_hint() {
    // Without a guide the hint is empty and the colour falls back to grey.
    const Hint h = guide_ ? budget_guide_hint(typed_number(budget_->text()), *guide_) : Hint{};
    hint_->setText(h.text);
    hint_->setStyleSheet(QStringLiteral("color: %1;").arg(h.colour.value_or(u(GREY))));
}

void ReserveDialog::update_modes() {
    const QString typed = group_->currentText();
    const bool chosen = !names_no_group(typed);
    mode_all_->setEnabled(chosen);
    mode_one_->setEnabled(chosen);
    // The disabled buttons keep their mark, so the mode is still there when a group is chosen
    // again.
    if (!chosen) return;
    // An existing group shows the mode it already has. A new or unusable name leaves the mark as
    // the user set it.
    if (auto name = clean_group_name(typed); name && links_.groups.exists(*name)) {
        const bool one = links_.groups._group_mode(*name) == QLatin1String(GROUP_MODE_ONE);
        (one ? mode_one_ : mode_all_)->setChecked(true);
    }
}

void ReserveDialog::refuse(const QString& title, const QString& text, QWidget* focus) {
    links_.prompts.warn(this, title, text);
    // The offending entry gets the focus, and a text entry is also selected so that the next key
    // replaces the wrong value. The group box is not a QLineEdit and only gets the focus.
    if (focus) {
        focus->setFocus();
        if (auto* edit = qobject_cast<QLineEdit*>(focus)) edit->selectAll();
    }
}

// Works in a fixed order: read the input, check it, ask about an unusual budget, reserve, then
// keep the choices. Each early return leaves the dialog open with the saved state untouched.
bool ReserveDialog::confirm() {
    const int64_t budget = typed_number(budget_->text());
    const bool manual = manual_->isChecked();
    // With the fixed choice the seconds entry is not read at all, so a wrong number left in it
    // does no harm.
    const int64_t lead = manual ? typed_number(seconds_->text()) : LEAD_FIXED_S;

    // Wrong input keeps the dialog open and changes nothing.
    if (budget == 0) {
        refuse(u(text::INPUT_ERROR), u(text::NO_BUDGET), budget_);
        return false;
    }
    if (lead < SNIPE_MIN_LEAD) {
        refuse(u(text::SETTING_ERROR), u(text::LEAD_LOW), seconds_);
        return false;
    }
    if (lead > SNIPE_MAX_LEAD) {
        refuse(u(text::SETTING_ERROR), u(text::LEAD_HIGH), seconds_);
        return false;
    }
    // The reservation's own check (id, the budget's upper limit), asked before anything is kept.
    if (auto why = check_reserve_input(item_.aid, budget, lead)) {
        refuse(u(text::INPUT_ERROR), *why, budget_);
        return false;
    }

    // The group's name is checked too before anything is kept.
    std::optional<QString> group_name;
    if (!names_no_group(group_->currentText())) {
        group_name = clean_group_name(group_->currentText());
        if (!group_name) {
            refuse(u(text::INPUT_ERROR), u(text::GROUP_REFUSED), group_);
            return false;
        }
    }

    // A budget of ten times the price is most often a slip of a digit.
    if (item_.ref_price > 0 && budget > item_.ref_price * 10 &&
        !links_.prompts.confirm(this, u(text::CHECK_TITLE),
                                u(text::CHECK_TEXT).arg(yen(budget), yen(item_.ref_price)))) {
        // The user answered No; the amount stays in the entry to be corrected.
        budget_->setFocus();
        return false;
    }

    // The dialog goes first: the reservation may show a box of its own.
    const QString geometry = geometry_text();
    // The place was read just before this, while the window was still shown. Being hidden also
    // makes eventFilter() ignore clicks in the main window while the reservation runs.
    hide();
    result_ = links_.reservation._register_snipe(
        item_.aid, item_.title, budget, lead,
        group_name ? GroupChoice::named(*group_name) : GroupChoice::none());
    // The reservation can still say no after the checks above, so the dialog comes back with its
    // input intact and shows the reason given.
    if (result_->outcome == ReserveResult::Refused) {
        show();
        refuse(u(text::TITLE), result_->error, budget_);
        return false;
    }
    // Only a reservation that was taken keeps the choices and makes the group (or sets its mode).
    if (result_->outcome != ReserveResult::Preview) {
        // Written for the manual choice only, so a reservation with the fixed time does not wipe
        // out the seconds remembered earlier.
        if (manual) links_.ui["lead_manual"] = lead;
        links_.ui["lead_always"] = always_->isChecked();
        // initial_lead() reads this mode only while lead_always is set, so it is left alone when
        // the box is not ticked.
        if (always_->isChecked()) links_.ui["lead_mode"] = manual ? "manual" : "30";
        if (group_name)
            links_.groups.create(*group_name, mode_one_->isChecked() ? u(GROUP_MODE_ONE) : u(GROUP_MODE_ALL));
    }
    store_geometry(geometry);  // saves uistate.json with the choices
    // Reaches done(), which finds the place already stored and does not save a second time.
    accept();
    return true;
}

QString ReserveDialog::geometry_text() const {
    // The place of the frame, as move() takes it back: the inner area's place would move the
    // dialog down by its title bar at every opening under a window manager.
    const QRect r = geometry();
    const QPoint at = frameGeometry().topLeft();
    // An inner area of 460 by 320 whose frame starts at 100, 80 gives "460x320+100+80". The size
    // is written as well, but remembered_dialog_pos() uses just the position.
    return QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(at.x()).arg(at.y());
}

void ReserveDialog::store_geometry(const QString& geometry) {
    if (geometry_stored_) return;
    // Besides preventing a second save, this flag tells the constructor's delayed call that the
    // dialog has already closed.
    geometry_stored_ = true;
    links_.ui["snipe_dlg_geom"] = to_json(geometry);
    if (links_.save_ui) links_.save_ui();
}

// QDialog's accept() and reject() both pass through here, and closing the window leads to
// reject(), so a cancelled dialog remembers its place too.
void ReserveDialog::done(int r) {
    if (!geometry_stored_) store_geometry(geometry_text());
    if (watch_outside_) {
        qApp->removeEventFilter(this);
        watch_outside_ = false;
    }
    QDialog::done(r);
}

// Receives events from two sources: the seconds entry, where it was installed in build(), and the
// whole application once the outside watch is on.
bool ReserveDialog::eventFilter(QObject* obj, QEvent* e) {
    if (obj == seconds_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::MouseButtonPress))
        manual_->setChecked(true);
    if (watch_outside_ && e->type() == QEvent::MouseButtonPress && isVisible()) {
        auto* w = qobject_cast<QWidget*>(obj);
        // Only widgets whose top-level window is the main window count. Clicks in the dialog
        // itself, in a message box or in the drop-down list of the group box belong to other
        // windows and don't cancel.
        if (w && owner_ && w->window() == owner_ && w->window() != window()) {
            watch_outside_ = false;
            // The cancel waits for the next turn of the event loop, so the dialog isn't closed in
            // the middle of delivering the click. Clearing the flag first keeps further clicks
            // from queueing another one.
            QTimer::singleShot(0, this, [this] { reject(); });
        }
    }
    // The click is not swallowed, so it also does its normal work in the main window.
    return QDialog::eventFilter(obj, e);
}

}  // namespace tamarisk
