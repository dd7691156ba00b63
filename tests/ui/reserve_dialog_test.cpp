// The reservation dialog and the window's ways to it (offscreen, with the real reservation,
// groups and snipe store of the settle rig): only the digits of the budget count, wrong input
// keeps the dialog open and stores nothing, the ten-times question, groups and their modes,
// the remembered firing time and place; the URL box, the 📌 button above the pane, and the
// memo editor with memos.json.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <limits>
#include <memory>

#include "core/bid_log.h"
#include "core/endpoints.h"
#include "core/json_store.h"
#include "snipe/settle_rig.h"
#include "support/kit/scripted_prompts.h"
#include "support/test_env.h"
#include "ui/busy_choice.h"
#include "ui/memo_book.h"
#include "ui/memo_editor.h"
#include "ui/reserve_dialog.h"
#include "ui/reserve_ui.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// Changing this id means changing the literals that repeat it: the expected title, the guide JSON,
// and the refused address in the page button table.
const QString AID = QStringLiteral("x1000000001");

// Key presses carrying the text, one character each (QTest::keyClicks knows only ASCII).
void type_keys(QWidget* w, const QString& text) {
    // The loop steps by QChar, so a character outside the basic plane would arrive as two events,
    // one for each surrogate. sendEvent is synchronous: when this returns, the widget has handled
    // the keys and its text can be read at once.
    for (QChar c : text) {
        // With Key_unknown the widget has no key code to act on and inserts the event's text,
        // which is how yen signs, kana and full-width digits get in.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// The dialog over the rig, owned by a stand-in main window.
struct DialogRig {
    explicit DialogRig(bool preview = false) : r(preview) { win.resize(1000, 700); }

    // The caller owns the dialog although the window is its parent. The pointer has to be declared
    // after the rig, as the tests do: it is then destroyed first and takes itself off the window's
    // list of children. If the window went first, it would delete the dialog and the pointer would
    // delete it again.
    std::unique_ptr<ReserveDialog> open(int64_t ref_price = 0, const QString& aid = AID) {
        auto d = std::make_unique<ReserveDialog>(
            ReserveDialogItem{aid, QStringLiteral("テスト品 %1").arg(aid), ref_price},
            ReserveDialogLinks{r.reserve, r.groups, ui, [this] { ++ui_saves; }, prompts, r.env.data()}, &win);
        return d;
    }
    // Types into a line edit as the user would, replacing what it held.
    static void type(QLineEdit* e, const QString& text) {
        // The field can start with a price or an earlier budget, so it is emptied first; typing
        // 12000 after 9000 would otherwise give 900012000. Going through key events rather than
        // setText also makes the edit emit textEdited, as real typing does.
        e->selectAll();
        e->del();
        type_keys(e, text);
    }

    // The order of the members matters. The dialog's links refer to this rig, the prompts and ui,
    // so they are built before the window and destroyed after it and whatever child widgets it
    // still owns.
    SettleRig r;
    ScriptedPrompts prompts;
    Json ui = Json::object();
    // Counts the requests to save, apart from the changes made to ui itself, so a test can tell
    // that neither happened or that several changes led to a single save.
    int ui_saves = 0;
    QWidget win;
};

}  // namespace

TEST(ReserveDialogInput, only_the_digits_of_the_budget_count) {
    const struct {
        const char* typed;
        int64_t value;
    } cases[] = {
        {"¥12,000", 12000},
        {"12,000円", 12000},
        {"１２，０００", 12000},
        {"", 0},
        {"abc", 0},
        {"1 000 000 001", 1000000001},
        {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
    };
    // Text without digits gives 0, which the dialog then treats as a missing budget. A number too
    // large for int64_t stops at the maximum instead of wrapping round, so it still fails the
    // dialog's upper limit and can't turn into a small amount that looks valid.
    for (const auto& c : cases) EXPECT_EQ(typed_number(QString::fromUtf8(c.typed)), c.value) << c.typed;
}

TEST(ReserveDialog, typed_yen_with_commas_reserves_the_digits_and_closes) {
    DialogRig t;
    auto d = t.open();
    d->show();
    EXPECT_EQ(d->windowTitle(), "スナイプ予約");
    EXPECT_EQ(d->title_label()->text(), "テスト品 x1000000001");
    EXPECT_TRUE(d->fixed_choice()->isChecked());
    EXPECT_FALSE(d->info_label()->isVisible());  // no price, no guide
    DialogRig::type(d->budget_edit(), QStringLiteral("¥12,000"));
    QTest::keyClick(d->budget_edit(), Qt::Key_Return);  // Enter confirms

    const Snipe* s = t.r.find(AID);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->amount(), 12000);
    // Nothing was typed in the seconds field, so this is the lead of the fixed choice.
    EXPECT_EQ(s->lead(), 30);
    EXPECT_EQ(s->status(), "予約");
    EXPECT_FALSE(d->isVisible());
    ASSERT_TRUE(d->result());
    EXPECT_EQ(d->result()->outcome, ReserveResult::Started);
    EXPECT_TRUE(t.prompts.warns.isEmpty());
    // Confirming stores the place of the dialog, even when no firing time is to be remembered.
    EXPECT_TRUE(t.ui.contains("snipe_dlg_geom"));
}

TEST(ReserveDialog, wrong_budget_or_lead_is_refused_in_japanese_and_stores_nothing) {
    // The rows sit on both sides of each limit: 1,000,000,000 passes and one yen more doesn't, 29
    // seconds is refused and 30 taken, 600 taken and 601 refused. The 23 nines get the range
    // message and not the missing-budget one, because the number stops at the int64_t maximum. A
    // refusal is compared as a prefix, so a row may give just its beginning; the lead of a refused
    // row isn't read.
    const struct {
        const char* budget;
        const char* seconds;  // nullptr: the fixed choice
        const char* refusal;  // nullptr: accepted
        int64_t lead;
    } cases[] = {
        {"0", nullptr, "入力エラー/予算（上限）を入れてください。", 0},
        {"円", nullptr, "入力エラー/予算（上限）を入れてください。", 0},
        {"1,000,000,001", nullptr, "入力エラー/予算は1円から1,000,000,000円までの整数で入れてください。", 0},
        {"99999999999999999999999", nullptr, "入力エラー/予算は1円から", 0},
        {"1,000,000,000", nullptr, nullptr, 30},
        {"5000", "29", "設定エラー/発動は「終了30秒前」以上にしてください。\n（任意の秒数も30秒以上です）",
         0},
        {"5000", "abc", "設定エラー/発動は「終了30秒前」以上にしてください。", 0},
        {"5000", "30", nullptr, 30},
        {"5000", "600", nullptr, 600},
        {"5000", "601",
         "設定エラー/"
         "発動は「終了600秒（10分）前」までにしてください。\n（数字の打ち間違いがないか確かめてください）",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.budget) + " / " + (c.seconds ? c.seconds : "fixed"));
        // A new rig for each row, so that a reservation or a remembered choice from an accepted
        // row can't change what the next one sees.
        DialogRig t;
        auto d = t.open();
        d->show();
        DialogRig::type(d->budget_edit(), QString::fromUtf8(c.budget));
        if (c.seconds) DialogRig::type(d->seconds_edit(), QString::fromUtf8(c.seconds));
        EXPECT_EQ(d->manual_choice()->isChecked(), c.seconds != nullptr);  // typing there chooses it
        // Checking the box asks for the firing time to be remembered. Without it, an untouched ui
        // after a refusal would prove little, since there would be no choice to keep.
        d->always_box()->setChecked(true);
        QTest::mouseClick(d->ok_button(), Qt::LeftButton);
        if (c.refusal) {
            ASSERT_EQ(t.prompts.warns.size(), 1);
            EXPECT_TRUE(t.prompts.warns[0].startsWith(QString::fromUtf8(c.refusal)))
                << t.prompts.warns[0].toStdString();
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(t.r.find(AID));
            EXPECT_EQ(t.ui, Json::object());  // not even the remembered choices
            EXPECT_EQ(t.ui_saves, 0);
        } else {
            EXPECT_TRUE(t.prompts.warns.isEmpty());
            ASSERT_TRUE(t.r.find(AID));
            EXPECT_EQ(t.r.find(AID)->lead(), c.lead);
            EXPECT_FALSE(d->isVisible());
        }
    }
}

TEST(ReserveDialog, a_budget_of_ten_times_the_price_is_asked_only_with_a_price) {
    {
        // With a price of 9,000 the question starts at 90,000, so 100,000 triggers it. The second
        // block types the same budget with a price of 0, which means no known price; there is
        // nothing to multiply and no question.
        DialogRig t;
        auto d = t.open(9000);
        d->show();
        EXPECT_EQ(d->budget_edit()->text(), "9000");  // the reference price to start with
        EXPECT_EQ(d->info_label()->text(), "現在価格 ¥9,000");
        DialogRig::type(d->budget_edit(), QStringLiteral("100,000"));
        // The answers are used up in order, one for each question: the first confirm() gets "no"
        // and the second "yes".
        t.prompts.confirms = {false, true};
        d->confirm();
        ASSERT_EQ(t.prompts.asked.size(), 1);
        EXPECT_EQ(t.prompts.asked[0],
                  "予算の確認/予算 ¥100,000 は現在価格 ¥9,000 の10倍以上です。\n"
                  "桁は合っていますか？　この金額でセットしますか？");
        EXPECT_TRUE(d->isVisible());  // "no" returns to the dialog
        EXPECT_FALSE(t.r.find(AID));
        // Nothing is typed again before the second try, so the amount of 100,000 also shows that
        // the refused budget stayed in its field.
        d->confirm();
        ASSERT_TRUE(t.r.find(AID));
        EXPECT_EQ(t.r.find(AID)->amount(), 100000);
    }
    {
        DialogRig t;
        auto d = t.open(0);
        d->show();
        DialogRig::type(d->budget_edit(), QStringLiteral("100000"));
        d->confirm();
        EXPECT_TRUE(t.prompts.asked.isEmpty());
        EXPECT_TRUE(t.r.find(AID));
    }
}

TEST(ReserveDialog, an_existing_group_shows_its_mode_and_a_typed_name_creates_one) {
    DialogRig t;
    ASSERT_TRUE(t.r.groups.create(QStringLiteral("ベース"), QStringLiteral("one")));
    ASSERT_TRUE(t.r.groups.create(QStringLiteral("アンプ"), QStringLiteral("all")));
    // The item has to be in its group before the dialog is opened, because the group and its mode
    // are checked as the starting state.
    t.r.groups._set_group_of({AID}, QStringLiteral("ベース"));
    auto d = t.open();
    QComboBox* g = d->group_box();
    EXPECT_EQ(g->itemText(0), "（グループに入れない）");
    // アンプ comes first although ベース was created first, so the list doesn't follow the order of
    // creation.
    EXPECT_EQ(g->itemText(1), "アンプ");
    EXPECT_EQ(g->currentText(), "ベース");  // the item's group
    EXPECT_TRUE(d->mode_one()->isChecked());
    EXPECT_TRUE(d->mode_one()->isEnabled());
    g->setCurrentText(QStringLiteral("アンプ"));
    // Choosing a group that exists moves the mode buttons to that group's own mode: ベース was
    // created with "one", アンプ with "all". The entry for no group has no mode, so the buttons are
    // disabled there.
    EXPECT_TRUE(d->mode_all()->isChecked());
    g->setCurrentText(QStringLiteral("（グループに入れない）"));
    EXPECT_FALSE(d->mode_all()->isEnabled());

    const QString long_name = QString(40, QChar(0x7BB1));  // 箱 × 40
    // The spaces around the name show the order of the steps: trim first, then cut to 30. Cutting
    // first would leave the two leading spaces and 28 characters, and the group looked up below
    // wouldn't exist.
    g->setCurrentText(QStringLiteral("  ") + long_name + QStringLiteral(" "));
    EXPECT_TRUE(d->mode_all()->isEnabled());
    d->mode_one()->setChecked(true);
    DialogRig::type(d->budget_edit(), QStringLiteral("8000"));
    ASSERT_TRUE(d->confirm());
    const QString stored = long_name.left(30);
    EXPECT_TRUE(t.r.groups.exists(stored));
    // The group didn't exist before, so its mode comes from the button chosen in the dialog.
    EXPECT_EQ(t.r.groups._group_mode(stored), "one");
    EXPECT_EQ(t.r.find(AID)->group(), stored);
    // groups.json was written.
    const Json saved = _load_json(t.r.env.file("groups.json"), Json::object());
    EXPECT_TRUE(saved.contains(stored.toStdString()));
}

// The firing-time choices and a new group are kept only once the reservation is taken: not
// when the ten-times question is answered no, not in the preview.
TEST(ReserveDialog, nothing_is_kept_until_the_reservation_is_taken) {
    // Fills in each input that could leave a trace: the seconds and the check box in ui, the name
    // and the mode in the groups. The group goes in before the mode because a change of group can
    // move the mode buttons. Against a price of 9,000 the budget is past ten times, so confirming
    // has to ask.
    auto fill = [](ReserveDialog& d) {
        DialogRig::type(d.budget_edit(), QStringLiteral("100,000"));
        DialogRig::type(d.seconds_edit(), QStringLiteral("45"));
        d.always_box()->setChecked(true);
        d.group_box()->setCurrentText(QStringLiteral("新しい箱"));
        d.mode_one()->setChecked(true);
    };
    {
        DialogRig t;
        auto d = t.open(9000);
        d->show();
        fill(*d);
        t.prompts.confirms = {false};
        EXPECT_FALSE(d->confirm());
        EXPECT_TRUE(d->isVisible());
        // The group and the settings are checked both in memory and by their effects: no key in
        // ui, no save requested, no group and no groups.json on disk.
        EXPECT_EQ(t.ui, Json::object());
        EXPECT_EQ(t.ui_saves, 0);
        EXPECT_FALSE(t.r.groups.exists(QStringLiteral("新しい箱")));
        EXPECT_FALSE(QFile::exists(t.r.env.file("groups.json")));
        EXPECT_FALSE(t.r.find(AID));

        t.prompts.confirms = {true};
        ASSERT_TRUE(d->confirm());
        EXPECT_EQ(jint(t.ui, "lead_manual"), 45);
        EXPECT_EQ(jstr(t.ui, "lead_mode"), "manual");
        // The firing time and the place of the dialog both change ui, yet one save covers them.
        // Saving after each change would make this 2.
        EXPECT_EQ(t.ui_saves, 1);  // once, with the place of the dialog
        EXPECT_EQ(t.r.groups._group_mode(QStringLiteral("新しい箱")), "one");
        ASSERT_TRUE(t.r.find(AID));
        EXPECT_EQ(t.r.find(AID)->group(), QStringLiteral("新しい箱"));
    }
    {
        DialogRig t(true);  // the preview reserves nothing
        auto d = t.open(9000);
        d->show();
        fill(*d);
        // The question is answered "yes" here, so it is the preview and not the answer that keeps
        // the settings and the group from being stored. The dialog still has a result, with its
        // own outcome.
        t.prompts.confirms = {true};
        d->confirm();
        ASSERT_TRUE(d->result());
        EXPECT_EQ(d->result()->outcome, ReserveResult::Preview);
        EXPECT_FALSE(t.ui.contains("lead_manual"));
        EXPECT_FALSE(t.r.groups.exists(QStringLiteral("新しい箱")));
    }
}

TEST(ReserveDialog, the_remembered_firing_time_and_the_existing_record_choose_the_start) {
    // lead_always decides whether the other two choose the starting mode. Without it the dialog
    // starts on the fixed choice, and the remembered seconds merely fill their field.
    const Json remembered = {{"lead_always", true}, {"lead_mode", "manual"}, {"lead_manual", 45}};
    {
        DialogRig t;
        t.ui = remembered;
        auto d = t.open();
        EXPECT_TRUE(d->manual_choice()->isChecked());
        EXPECT_EQ(d->seconds_edit()->text(), "45");
        EXPECT_TRUE(d->always_box()->isChecked());
    }
    {
        DialogRig t;  // an existing record with lead 30: the fixed choice regardless
        t.ui = remembered;
        // The record has to be stored before the dialog opens. It then beats both other sources:
        // its lead of 30 selects the fixed choice over the remembered manual one, and its 7,000
        // replaces the price of 5,000 as the starting budget.
        t.r.add({{"id", AID.toStdString()}, {"status", "予約"}, {"amount", 7000}, {"lead", 30}});
        auto d = t.open(5000);
        EXPECT_TRUE(d->fixed_choice()->isChecked());
        EXPECT_EQ(d->budget_edit()->text(), "7000");  // the record's budget before the price
        EXPECT_EQ(d->seconds_edit()->text(), "45");
    }
    {
        DialogRig t;  // an existing record with its own lead shows that lead
        t.ui = remembered;
        // A lead other than 30 can't be shown by the fixed choice, so the manual one is selected
        // and the record's 90 takes the place of the remembered 45.
        t.r.add({{"id", AID.toStdString()}, {"status", "予約"}, {"amount", 7000}, {"lead", 90}});
        auto d = t.open();
        EXPECT_TRUE(d->manual_choice()->isChecked());
        EXPECT_EQ(d->seconds_edit()->text(), "90");
    }
    {
        DialogRig t;  // without 毎回これでセット the fixed choice; the seconds still remembered
        // A stored value below the minimum is raised when read, 12 to 30, so the field doesn't
        // start with a number that confirming would refuse.
        t.ui = {{"lead_mode", "manual"}, {"lead_manual", 12}};
        auto d = t.open();
        EXPECT_TRUE(d->fixed_choice()->isChecked());
        EXPECT_EQ(d->seconds_edit()->text(), "30");  // read as at least 30
        // Confirming the free choice with the check box remembers both.
        DialogRig::type(d->budget_edit(), QStringLiteral("3000"));
        DialogRig::type(d->seconds_edit(), QStringLiteral("75"));
        d->always_box()->setChecked(true);
        ASSERT_TRUE(d->confirm());
        EXPECT_EQ(jint(t.ui, "lead_manual"), 75);
        EXPECT_EQ(jstr(t.ui, "lead_mode"), "manual");
        EXPECT_TRUE(jbool(t.ui, "lead_always"));
        EXPECT_GE(t.ui_saves, 1);
    }
}

TEST(ReserveDialog, a_remembered_place_is_used_only_on_the_screen) {
    // The text is width x height + x + y. On an 800x600 screen x may reach 600 and y 450, so 200
    // and 150 pixels remain between the corner and the far edges; one pixel further is refused, as
    // are a negative x and text that can't be read. The dialog's own size doesn't count: at x 600
    // a width of 500 runs past the edge and is still accepted.
    const struct {
        const char* geom;
        bool used;
    } cases[] = {{"500x400+100+80", true},   {"500x400+600+450", true}, {"500x400+601+80", false},
                 {"500x400+100+451", false}, {"500x400+-5+80", false},  {"garbage", false}};
    for (const auto& c : cases) {
        // The screen size is passed in, so these limits don't depend on the screen the test runs
        // on.
        const auto pos = remembered_dialog_pos(Json{{"snipe_dlg_geom", c.geom}}, QSize(800, 600));
        EXPECT_EQ(pos.has_value(), c.used) << c.geom;
    }
    DialogRig t;
    t.ui["snipe_dlg_geom"] = "500x400+120+90";
    auto d = t.open();
    // The position is read before the dialog is shown, so it has to be set while the dialog is
    // being built.
    EXPECT_EQ(d->pos(), QPoint(120, 90));
    d->reject();  // cancelling stores the place too
    // Just the end is compared, because the size stored in front of it depends on the layout and
    // the fonts.
    EXPECT_TRUE(jstr(t.ui, "snipe_dlg_geom").endsWith("+120+90"));
}

TEST(ReserveDialog, the_guide_line_and_the_live_hint_follow_the_typed_digits) {
    DialogRig t;
    QFile f(t.r.env.file("scout_guide.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"x1000000001": {"ceiling": 50000, "sell": 70000, "model": "JB-62"}})");
    // Closing writes out the buffered text. It has to happen before open(), since the guide line
    // is expected as soon as the dialog exists.
    f.close();
    auto d = t.open(9000);
    EXPECT_EQ(d->info_label()->text(), "現在価格 ¥9,000　🔭 仕入れ上限の目安 ¥50,000（JB-62）");
    EXPECT_TRUE(d->info_label()->styleSheet().contains("#15803D"));
    // The hint compares the digits with the ceiling of 50,000 at each change: 60,000 is over it
    // and turns the line red, while 40,000 leaves 50,000 - 40,000 = 10,000. No confirm is needed
    // for it to update.
    DialogRig::type(d->budget_edit(), QStringLiteral("¥60,000"));
    EXPECT_TRUE(d->hint_label()->text().contains("オーバー"));
    EXPECT_TRUE(d->hint_label()->styleSheet().contains("#C0272D"));
    DialogRig::type(d->budget_edit(), QStringLiteral("40,000"));
    EXPECT_TRUE(d->hint_label()->text().contains("あと ¥10,000 まで"));
}

TEST(ReserveDialog, a_click_in_the_main_window_cancels_only_after_the_opening_moment) {
    DialogRig t;
    auto* inside = new QPushButton(QStringLiteral("table"), &t.win);
    t.win.show();
    auto d = t.open();
    d->show();
    // This click comes before RESERVE_OUTSIDE_CLICK_DELAY_MS has passed. Without that pause, the
    // mouse click that opens the dialog from the main window could also be the one that cancels
    // it.
    QTest::mouseClick(inside, Qt::LeftButton);
    EXPECT_TRUE(d->isVisible());  // the click that opened it
    // The extra 100 ms keep the next clicks clear of the limit on a slow machine.
    QTest::qWait(RESERVE_OUTSIDE_CLICK_DELAY_MS + 100);
    QTest::mouseClick(d->budget_edit(), Qt::LeftButton);  // inside the dialog: nothing
    QCoreApplication::processEvents();
    EXPECT_TRUE(d->isVisible());
    QTest::mouseClick(inside, Qt::LeftButton);
    // The closing may go through the event loop, so the test waits for it instead of checking
    // straight after the click.
    QTRY_VERIFY(!d->isVisible());
    EXPECT_FALSE(t.r.find(AID));
    EXPECT_FALSE(d->result().has_value());
}

TEST(ReserveDialog, escape_cancels_without_reserving) {
    DialogRig t;
    auto d = t.open();
    d->show();
    // The budget is one that confirming would take, so it is the cancel, and not a refusal, that
    // leaves the store empty.
    DialogRig::type(d->budget_edit(), QStringLiteral("5000"));
    // The key is sent to the field, which doesn't use Escape and lets it pass up to the dialog.
    QTest::keyClick(d->budget_edit(), Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(t.r.find(AID));
}

// ---- the window's ways to the dialog ----

namespace {

// Puts a ReserveUi over the same rig, so a test can drive the button, the URL box and the
// selection. The address and the selection are plain members read through callbacks at the moment
// of use, so a test changes them between calls without building the rig again.
struct UiRig : DialogRig {
    UiRig() {
        // The window is the button's parent and deletes it; the pointer here doesn't own it.
        button = new QPushButton(QStringLiteral("📌 この商品を予約"), &win);
        ui_ = std::make_unique<ReserveUi>(ReserveUiLinks{
            &win, button, [this] { return url; }, [this] { return selected; }, r.reserve, r.groups, ui,
            [this] { ++ui_saves; }, prompts, [this](const QString& aid) { return r.rview.watch_row(aid); },
            [this](const QString& s) { statuses << s; }, [this] { ++bells; }, [this] { ++cheers; }, preview,
            r.env.data()});
        ui_->start();
    }
    ReserveUi& rui() { return *ui_; }

    QPushButton* button = nullptr;
    QString url;
    QStringList selected;
    QStringList statuses;
    int bells = 0, cheers = 0;
    bool preview = false;
    // Declared last so that it is destroyed first, while the members its callbacks use and the
    // window in the base still exist. It is a different thing from ui, the settings in the base.
    std::unique_ptr<ReserveUi> ui_;
};

// Answers the URL box with the text, after noting what it was pre-filled with.
std::function<void(QDialog&)> answer_url(const QString& text, QString* prefill = nullptr) {
    // The cast fails the test if a box of another kind is shown. The text has to be set before
    // accept(), which ends the box with whatever it holds. The prefill pointer is written when the
    // box appears, so its string has to live until then.
    return [text, prefill](QDialog& d) {
        auto* box = qobject_cast<QInputDialog*>(&d);
        ASSERT_TRUE(box);
        if (prefill) *prefill = box->textValue();
        box->setTextValue(text);
        box->accept();
    };
}

}  // namespace

TEST(ReserveUrlBox, accepts_a_bare_id_or_an_item_address_and_says_why_not) {
    const QString item = endpoints().item_url(QStringLiteral("x123456789"));
    // An address has to pass three checks: its scheme is http or https, its host is one of the
    // site's, and its path is the item page with nothing after the id but a slash, a query or a
    // fragment. A bare id is trimmed and put in lower case. In the row with an @, what stands
    // before it is user information, so the host is evil.example. Addresses built from endpoints()
    // follow the configured hosts.
    const struct {
        QString text;
        const char* id;      // "" = refused
        const char* reason;  // the start of the refusal's first line
    } cases[] = {
        {item, "x123456789", ""},
        {item + "?sort=1#top", "x123456789", ""},
        {item + "/", "x123456789", ""},
        {endpoints().auction_main + "/jp/auction/b987654321", "b987654321", ""},
        {" X123456789 ", "x123456789", ""},
        {"123456789012", "123456789012", ""},
        {"https://evil.example/jp/auction/x123456789", "",
         "ヤフオクの商品ページのアドレスではありません（evil.example）"},
        {"https://page.auctions.yahoo.co.jp@evil.example/jp/auction/x123456789", "",
         "ヤフオクの商品ページのアドレスではありません（evil.example）"},
        {"javascript:alert('x123456789')", "", "http・https のアドレスだけ受け付けます（「javascript:」"},
        {"file:///jp/auction/x123456789", "", "http・https のアドレスだけ受け付けます（「file:」"},
        {"page.auctions.yahoo.co.jp/jp/auction/x123456789", "", "アドレスは http:// か https:// から"},
        {endpoints().auction_item + "/jp/show/qa", "",
         "ヤフオクの商品ページ（/jp/auction/オークションID）のアドレスではありません（/jp/show/qa）"},
        // An id elsewhere on the site is not the item's page.
        {endpoints().auction_main + "/jp/show/qanda?aID=x123456789&inputPage=1", "",
         "ヤフオクの商品ページ（/jp/auction/オークションID）のアドレスではありません（/jp/show/qanda）"},
        {endpoints().auction_main + "/seller/jp/auction/x123456789", "", "ヤフオクの商品ページ（"},
        {item + "/bid", "", "ヤフオクの商品ページ（"},
        // Cut to 12 digits this would be another auction.
        {endpoints().item_url(QStringLiteral("x1234567890123")), "",
         "「x1234567890123」はオークションIDの形ではありません"},
        {endpoints().item_url(QStringLiteral("x123456789abc")), "", "「x123456789abc」はオークションIDの形"},
        {"x1234567890123", "", "オークションIDを読み取れませんでした。"},
        {"x1234/../../etc", "", "オークションIDを読み取れませんでした。"},
        {"ギターください", "", "オークションIDを読み取れませんでした。"},
        {"data:text/html,<script>alert('x123456789')</script>", "",
         "http・https のアドレスだけ受け付けます（「data:」"},
        {"JavaScript:alert(1)", "", "http・https のアドレスだけ受け付けます（「javascript:」"},
        {"x1234 56789", "", "オークションIDを読み取れませんでした。"},
        {"1234567890123456789012345678901234567890", "", "オークションIDを読み取れませんでした。"},
        {"\u202Ex123456789", "", "オークションIDを読み取れませんでした。"},
        // Only an item page's own path names an item; anything under it is some other page.
        {item + "/../../../etc/passwd", "", "ヤフオクの商品ページ（"},
    };
    for (const auto& c : cases) {
        const ReserveTarget t = read_reserve_target(c.text);
        EXPECT_EQ(t.id, QString::fromUtf8(c.id)) << c.text.toStdString();
        // A target has either an id or a reason, not both. The reason is compared from its start,
        // so a row can leave out the rest of the message.
        if (t.ok())
            EXPECT_TRUE(t.reason.isEmpty());
        else
            EXPECT_TRUE(t.reason.startsWith(QString::fromUtf8(c.reason)))
                << c.text.toStdString() << " → " << t.reason.toStdString();
    }
}

TEST(ReserveUrlBox, the_box_is_prefilled_from_the_pane_and_opens_the_dialog_for_the_id) {
    UiRig t;
    t.url = endpoints().item_url(QStringLiteral("x555555555"));
    QString prefill;
    // The answer has to be in place before the call, because the box is shown and answered inside
    // it. It names a different item from the page in the pane, so the id opened below shows that
    // the text in the box counts and not the address it was filled with.
    t.prompts.dialog = answer_url(QStringLiteral("x222222222"), &prefill);
    t.rui()._add_snipe_from_url();
    EXPECT_EQ(prefill, t.url);
    ASSERT_EQ(t.r.rview.dialogs.size(), 1);  // through _reserve_aid
    EXPECT_EQ(t.r.rview.dialogs[0].id, "x222222222");
    EXPECT_TRUE(t.statuses.last().contains("x222222222"));

    t.prompts.dialog = answer_url(QStringLiteral("https://evil.example/jp/auction/x222222222"));
    t.rui()._add_snipe_from_url();
    ASSERT_EQ(t.prompts.warns.size(), 1);
    EXPECT_TRUE(t.prompts.warns[0].startsWith("URLエラー/ヤフオクの商品ページのアドレスではありません"));
    EXPECT_TRUE(
        t.prompts.warns[0].endsWith("\n商品ページのURL、または英数字のオークションIDを入れてください。"));
    // Still the one request from the first part: the refused address opened nothing.
    EXPECT_EQ(t.r.rview.dialogs.size(), 1);

    t.prompts.dialog = answer_url(QStringLiteral("   "));  // empty: nothing
    t.rui()._add_snipe_from_url();
    EXPECT_EQ(t.prompts.warns.size(), 1);
}

TEST(ReserveUrlBox, the_preview_refuses_before_asking) {
    UiRig t;
    // The rig's own ReserveUi goes first, so that the one built below is alone on this window and
    // its settings.
    t.ui_.reset();
    // The button is null and the callbacks are empty, so both calls work just as long as the
    // preview is refused before the pane's address is read or a status is shown. A step placed
    // ahead of that check would have nothing to call.
    ReserveUi rui(ReserveUiLinks{&t.win,
                                 nullptr,
                                 {},
                                 {},
                                 t.r.reserve,
                                 t.r.groups,
                                 t.ui,
                                 {},
                                 t.prompts,
                                 {},
                                 {},
                                 {},
                                 {},
                                 true,
                                 t.r.env.data()});
    rui._add_snipe_from_url();
    rui._add_snipe_from_page();
    EXPECT_TRUE(t.prompts.asked.isEmpty());
    EXPECT_TRUE(t.r.logged("🧪 プレビュー中は予約できません（表示確認用モード）"));
}

TEST(ReservePageButton, follows_the_item_page_and_its_reservation) {
    UiRig t;
    const QString page = endpoints().item_url(AID);
    // The state of the record picks the text: a waiting reservation can be edited and shows its
    // budget, one that has fired and is being watched leads to the choice for a running bid, and a
    // won item leaves nothing to press. A null record stands for an item without a reservation.
    const struct {
        QString url;
        Json record;  // null: none
        const char* text;
        bool enabled;
    } cases[] = {
        {"", nullptr, "📌 この商品を予約", false},
        {"https://evil.example/jp/auction/x1000000001", nullptr, "📌 この商品を予約", false},
        {endpoints().auction_main + "/jp/show/watchlist", nullptr, "📌 この商品を予約", false},
        {page, nullptr, "📌 この商品を予約", true},
        {page, Json{{"status", "予約"}, {"amount", 12000}}, "✏ 予約を直す（予算 12,000円）", true},
        {page, Json{{"status", "最高額(監視)"}, {"amount", 12000}, {"fired_at", "2025-08-04T21:59:30+09:00"}},
         "✏ 入札の最中（予算を変える・やめる）", true},
        {page, Json{{"status", "落札"}, {"amount", 12000}, {"fired_at", "2025-08-04T21:59:30+09:00"}},
         "この品は落札です", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows share one rig, so the record of the row before has to go first; a row without a
        // record would otherwise show the earlier one.
        t.r.engine.store().remove(AID);
        if (!c.record.is_null()) {
            Json j = c.record;
            j["id"] = AID.toStdString();
            t.r.add(j);
        }
        t.url = c.url;
        t.rui()._refresh_page_btn();
        EXPECT_EQ(t.button->text(), QString::fromUtf8(c.text));
        EXPECT_EQ(t.button->isEnabled(), c.enabled);
    }
    // The timer keeps it current without being asked.
    t.r.engine.store().remove(AID);
    t.url.clear();
    QTRY_COMPARE_WITH_TIMEOUT(t.button->isEnabled(), false, 2000);
    // The last row left the button disabled, so this is the change that needs the timer: the new
    // address is set without a call to refresh, and the button has to come on within two seconds.
    t.url = page;
    QTRY_COMPARE_WITH_TIMEOUT(t.button->isEnabled(), true, 2000);
}

TEST(ReservePageButton, pressing_it_reserves_the_page_or_opens_the_busy_choice) {
    UiRig t;
    t.rui()._add_snipe_from_page();  // no item page
    ASSERT_EQ(t.prompts.infos.size(), 1);
    EXPECT_TRUE(t.prompts.infos[0].startsWith(
        "この商品を予約/右のブラウザで、予約したいヤフオクの商品ページを開いてから押してください。"));

    t.url = endpoints().item_url(AID);
    t.rui()._add_snipe_from_page();
    ASSERT_EQ(t.r.rview.dialogs.size(), 1);
    EXPECT_EQ(t.r.rview.dialogs[0].id, AID);

    t.r.add({{"id", AID.toStdString()},
             {"status", "最高額(監視)"},
             {"amount", 12000},
             {"fired_at", "2025-08-04T21:59:30+09:00"}});
    // A real click goes through the button's own connection, unlike the direct calls above. With a
    // fired record for the page it has to lead to the busy choice, and the number of dialog
    // requests stays at 1.
    QTest::mouseClick(t.button, Qt::LeftButton);
    EXPECT_EQ(t.r.rview.dialogs.size(), 1);
    // The choice is found as a child of the window, so it has to be created with that window as
    // its parent.
    auto* busy = t.win.findChild<BusyChoice*>();
    ASSERT_TRUE(busy);
    busy->close();
}

TEST(ReserveSelected, enter_without_a_selection_rings_and_with_one_opens_the_last_selected) {
    UiRig t;
    // The same empty selection is answered in two ways: this one rings and writes to the status
    // line, while _add_snipe_dialog shows a message. Neither creates a dialog.
    t.rui()._snipe_selected_btn();
    EXPECT_EQ(t.statuses, QStringList{"← 一覧で商品を選んでから押してください"});
    EXPECT_EQ(t.bells, 1);
    EXPECT_EQ(t.rui().dialog(), nullptr);

    EXPECT_EQ(t.rui()._add_snipe_dialog(), nullptr);
    EXPECT_EQ(t.prompts.infos, QStringList{"スナイプ予約/一覧で商品を選んでから予約してください。"});

    t.r.rview.rows["x1000000002"] = {"x1000000002", "一覧のベース", 8000, "", 0};
    // Two items are selected and the last one counts. The first has no row here, so taking it
    // would also show up as a wrong title and budget.
    t.selected = {AID, "x1000000002"};
    t.rui()._snipe_selected_btn();
    EXPECT_EQ(t.cheers, 1);
    ReserveDialog* d = t.rui().dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->aid(), "x1000000002");
    EXPECT_EQ(d->title_label()->text(), "一覧のベース");
    EXPECT_EQ(d->budget_edit()->text(), "8000");

    // A seed: the row's title wins over the seed's, the seed's price over the row's.
    ReserveDialog* d2 = t.rui()._add_snipe_dialog(ReserveSeed{"x1000000002", "種の題", 9100});
    ASSERT_TRUE(d2);
    // Lets anything the replaced dialog left to the event loop finish before the current one is
    // read. From here on d may be gone and isn't used again.
    QCoreApplication::processEvents();
    EXPECT_EQ(t.rui().dialog(), d2);  // one at a time
    EXPECT_EQ(d2->title_label()->text(), "一覧のベース");
    EXPECT_EQ(d2->budget_edit()->text(), "9100");
    // A seed whose id doesn't have the form of an auction id opens nothing.
    EXPECT_EQ(t.rui()._add_snipe_dialog(ReserveSeed{"../x1", "", 0}), nullptr);
}

// A reservation made by address has no watch row: changing it from the 予約済み view shows
// its record's title and price, and confirming keeps that title.
TEST(ReserveSelected, a_reservation_without_a_watch_row_opens_with_its_records_title_and_price) {
    UiRig t;
    // The two amounts go to different places: cur_price is shown as the current price, and amount
    // is the starting budget. The new budget of 25,000 stays below ten times 15,000, so confirming
    // asks nothing.
    t.r.add({{"id", AID.toStdString()},
             {"title", "URLで予約したアンプ"},
             {"status", "予約"},
             {"amount", 20000},
             {"cur_price", 15000},
             {"lead", 30}});
    t.selected = {AID};
    ReserveDialog* d = t.rui()._add_snipe_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title_label()->text(), "URLで予約したアンプ");
    EXPECT_EQ(d->info_label()->text(), "現在価格 ¥15,000");
    EXPECT_EQ(d->budget_edit()->text(), "20000");
    DialogRig::type(d->budget_edit(), QStringLiteral("25000"));
    ASSERT_TRUE(d->confirm());
    ASSERT_TRUE(t.r.find(AID));
    EXPECT_EQ(t.r.find(AID)->title(), "URLで予約したアンプ");
    EXPECT_EQ(t.r.find(AID)->amount(), 25000);

    // Neither a row nor a record: the id.
    t.selected = {"x1000000009"};
    ReserveDialog* bare = t.rui()._add_snipe_dialog();
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title_label()->text(), "x1000000009");
    // isVisibleTo asks whether the label would show if the dialog did. The main window is never
    // shown here, so this doesn't depend on what is really on the screen.
    EXPECT_FALSE(bare->info_label()->isVisibleTo(bare));
}

// ---- memos ----

TEST(MemoBook, reads_the_backup_and_the_plain_form_and_cuts_and_removes) {
    TempEnv env;
    QFile broken(env.file("memos.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The text breaks off inside a string, so memos.json exists but can't be parsed. That has to
    // lead to the backup and not to an empty book, which the next save would write over the user's
    // memos.
    broken.write("{\"x1000000001\": {\"te");
    broken.close();
    QFile bak(env.file("memos.json.bak"));
    ASSERT_TRUE(bak.open(QIODevice::WriteOnly));
    // One entry is a bare string and the other an object with text and time; text() has to return
    // the same kind of answer for both.
    bak.write(
        R"({"x1000000001": "古い形のメモ", "x1000000002": {"text": "新しい形", "at": "2025-08-01 10:00"}})");
    bak.close();

    MemoBook book(env.data());
    book.load();
    EXPECT_EQ(book.text("x1000000001"), "古い形のメモ");
    EXPECT_EQ(book.text("x1000000002"), "新しい形");
    EXPECT_EQ(book.text("x1000000003"), "");

    // Trimming comes before the cut to 300: cutting first would count the two leading spaces and
    // leave 298 characters.
    EXPECT_TRUE(book.set("x1000000003", "  " + QString(350, QChar(0x3042)) + "\n", "題"));
    EXPECT_EQ(book.text("x1000000003"), QString(300, QChar(0x3042)));
    // Blank text removes the entry and counts as success, so a true result doesn't mean that a
    // memo exists. False is the answer for an id that doesn't have the right form.
    EXPECT_TRUE(book.set("x1000000001", "   ", "題"));
    EXPECT_FALSE(book.json().contains("x1000000001"));
    EXPECT_FALSE(book.set("../evil", "x", "題"));
    ASSERT_TRUE(book.save());

    // A second book reads the file again, so these checks cover what was written and not what the
    // first one still holds in memory.
    MemoBook again(env.data());
    again.load();
    EXPECT_EQ(again.text("x1000000003").size(), 300);
    EXPECT_EQ(jstr(again.json().at("x1000000003"), "title"), "題");
    // 16 characters is the length of a time such as "2025-08-01 10:00", to the minute.
    EXPECT_EQ(jstr(again.json().at("x1000000003"), "at").size(), 16);
}

TEST(MemoEditor, one_window_saves_with_ctrl_enter_and_asks_before_dropping_unsaved_text) {
    TempEnv env;
    MemoBook book(env.data());
    ScriptedPrompts prompts;
    QWidget win;
    // The callbacks below hold references to these, so they are declared before memo and outlive
    // it.
    QStringList selected, statuses;
    int rebuilds = 0;
    MemoUi memo(MemoLinks{
        &win, book, prompts, [&] { return selected; },
        [](const QString& aid) { return aid == "x1000000001" ? QStringLiteral("ベース") : QString(); },
        [&](const QString& s) { statuses << s; }, [&] { ++rebuilds; }});

    EXPECT_EQ(memo._edit_memo(), nullptr);
    EXPECT_EQ(statuses.last(), "メモを書く品を、一覧で1つ選んでください");

    selected = {"x1000000001", "x1000000002"};
    MemoWindow* w = memo._edit_memo();
    ASSERT_TRUE(w);
    // With several items selected the first one is opened, unlike the reservation dialog, which
    // takes the last.
    EXPECT_EQ(w->aid(), "x1000000001");
    EXPECT_EQ(w->windowTitle(), "メモ");
    EXPECT_EQ(memo._edit_memo("x1000000001"), w);  // the same item: the same window

    type_keys(w->editor(), QStringLiteral("ネック反り"));
    // The typed text is unsaved, so moving to another item has to ask. On "no" the call returns
    // null and the old window remains the current one, with its text.
    prompts.confirms = {false};
    EXPECT_EQ(memo._edit_memo("x1000000002"), nullptr);  // "no": the old one stays
    EXPECT_EQ(memo.window(), w);
    EXPECT_TRUE(prompts.asked.last().endsWith("前の品のメモを書きかけです。保存せずに閉じますか？"));

    QTest::keyClick(w->editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(book.text("x1000000001"), "ネック反り");
    EXPECT_EQ(jstr(book.json().at("x1000000001"), "title"), "ベース");
    EXPECT_EQ(statuses.last(), "📝 メモを保存しました");
    EXPECT_EQ(rebuilds, 1);
    MemoBook saved(env.data());
    saved.load();
    EXPECT_EQ(saved.text("x1000000001"), "ネック反り");

    // Nothing unsaved: another item replaces the window without a question.
    QTRY_VERIFY(memo.window() == nullptr);
    MemoWindow* w1 = memo._edit_memo("x1000000001");
    ASSERT_TRUE(w1);
    EXPECT_EQ(w1->editor()->toPlainText(), "ネック反り");
    // The question asked earlier is still in the list, so the count is compared before and after
    // instead of being checked for zero.
    const int asked = int(prompts.asked.size());
    MemoWindow* w2 = memo._edit_memo("x1000000002");
    ASSERT_TRUE(w2);
    EXPECT_EQ(int(prompts.asked.size()), asked);

    // "メモを消す" removes it.
    w2->editor()->setPlainText(QStringLiteral("x"));
    QTest::mouseClick(w2->save_button(), Qt::LeftButton);
    EXPECT_EQ(book.text("x1000000002"), "x");
    MemoWindow* w3 = memo._edit_memo("x1000000002");
    ASSERT_TRUE(w3);
    QTest::mouseClick(w3->erase_button(), Qt::LeftButton);
    EXPECT_FALSE(book.json().contains("x1000000002"));
    EXPECT_EQ(statuses.last(), "メモを消しました");
}

TEST(MemoEditor, a_save_that_cannot_be_written_says_so_and_keeps_the_text) {
    TempEnv env;
    // The folders don't exist, so the book can be filled in memory but save() fails.
    MemoBook book(env.root() + "/no/such/folder");  // memos.json cannot be written there
    ScriptedPrompts prompts;
    QWidget win;
    QStringList statuses;
    int rebuilds = 0;
    MemoUi memo(MemoLinks{&win, book, prompts, [] { return QStringList{"x1000000001"}; },
                          [](const QString&) { return QStringLiteral("ベース"); },
                          [&](const QString& s) { statuses << s; }, [&] { ++rebuilds; }});
    MemoWindow* w = memo._edit_memo();
    ASSERT_TRUE(w);
    type_keys(w->editor(), QStringLiteral("ネック反り"));
    QTest::keyClick(w->editor(), Qt::Key_Return, Qt::ControlModifier);
    // last() may not be called on an empty list, so the test has to stop here if no status came.
    ASSERT_FALSE(statuses.isEmpty());
    EXPECT_TRUE(statuses.last().startsWith("⚠メモを保存できませんでした")) << statuses.last().toStdString();
    // Gives a delayed close the chance to run; without it, a window about to vanish would still
    // pass the next checks.
    QCoreApplication::processEvents();
    EXPECT_EQ(memo.window(), w);  // still open
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->editor()->toPlainText(), "ネック反り");
    // The failed save has to take the new text out of the book again. Otherwise the memo would
    // look saved until the next start and then be lost. The rebuild is skipped too, as there is no
    // change to show.
    EXPECT_EQ(book.text("x1000000001"), "");  // not kept as if it had been saved
    EXPECT_EQ(rebuilds, 0);
}
