// The group bar and the group edit dialog, driven as the user drives them (offscreen).
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <functional>

#include "core/json_store.h"
#include "snipe/groups.h"
#include "support/kit/scripted_prompts.h"
#include "support/test_env.h"
#include "ui/group_bar.h"
#include "ui/group_dialogs.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// Runs a GroupBar against a real GroupBook and SnipeStore in a temporary directory, with only the
// surroundings faked: this host supplies the selection and records what the bar reports back, and
// scripted prompts answer its questions. An action on a tab, menu, drop or dialog goes through the
// bar into the book, which keeps the membership in the snipe's record and in item_groups.json. The
// tests then compare the book, the records, the bar's texts and the host's notes. Changes made
// straight on the book need a refresh of the bar before its tabs are read.
struct Host : GroupBarHost {
    QStringList selection;
    QSet<QString> watched;
    QStringList views;  // every group_view_changed
    QStringList reselected;
    int tables = 0;
    QStringList selected_ids() override { return selection; }
    void reselect(const QStringList& ids) override { reselected = ids; }
    void refresh_table() override { ++tables; }
    QSet<QString> watch_ids() override { return watched; }
    void group_view_changed(const QString& name) override { views << name; }
};

class GroupBarTest : public ::testing::Test {
protected:
    // Stores three snipes without a group. The id x1000000004 used further down is deliberately
    // not among them, to stand for a listed item that has no record.
    GroupBarTest() : store(env.file("snipes.json")), book(store, env.data()) {
        for (const char* id : {"x1000000001", "x1000000002", "x1000000003"}) {
            auto s = Snipe::from_json({{"id", id}, {"status", "予約"}});
            store.put(*s);
        }
        // The prompts are set before any action, so that questions are answered from the script
        // instead of opening a window that waits for a user.
        bar = std::make_unique<GroupBar>(book, host);
        bar->set_prompts(&prompts);
    }

    QStringList tab_texts() const {
        QStringList out;
        for (QWidget* w : bar->tabs()) out << static_cast<QLabel*>(w)->text();
        return out;
    }
    // Gives null when no tab bears the text, so callers must name a tab that exists. They look it
    // up anew for each use and keep no pointer across a refresh.
    QWidget* tab(const QString& text) const {
        for (QWidget* w : bar->tabs())
            if (static_cast<QLabel*>(w)->text() == text) return w;
        return nullptr;
    }
    // Carries the ids as the table's drag does here: one per line, in UTF-8, under the bar's own
    // format. It must return void, since a fatal gtest assertion leaves the function with a bare
    // return.
    void drop(QWidget* target, const QStringList& ids) {
        QMimeData mime;
        mime.setData(GROUP_ROWS_MIME, ids.join('\n').toUtf8());
        // The drop goes to the widget that accepted the drag's entry.
        QDragEnterEvent enter(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent ev(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &ev);
    }

    // The order of these members matters: store and book use the directory, and the bar uses book,
    // host and prompts. The bar comes last and is therefore destroyed first.
    TempEnv env;
    SnipeStore store;
    GroupBook book;
    Host host;
    ScriptedPrompts prompts;
    std::unique_ptr<GroupBar> bar;
};

}  // namespace

TEST_F(GroupBarTest, tabs_show_the_groups_and_a_click_shows_one) {
    EXPECT_TRUE(bar->tabs().isEmpty());
    EXPECT_EQ(static_cast<QLabel*>(bar->plus_button())->text(), "＋ グループを作る");
    EXPECT_EQ(bar->summary(), nullptr);

    book.create("ベース", QString("one"));
    // Created without a mode, which the tooltip below shows to mean bidding on all of them.
    book.create("ギター");
    book._set_group_of({"x1000000001"}, QString("ベース"));
    // The groups were made behind the bar's back, so it has to be told. The tabs come out sorted
    // by name after the one for everything, not in the order of creation.
    bar->_refresh_group_bar();
    EXPECT_EQ(tab_texts(), QStringList({"すべて", "ギター", "ベース"}));
    EXPECT_EQ(static_cast<QLabel*>(bar->plus_button())->text(), "＋");
    EXPECT_EQ(tab("ベース")->toolTip(),
              "ベース：1件・1個落札できればいい\n一覧の品をここへ引っぱって落とすと入ります。右クリック：名前"
              "を変える・消す");
    EXPECT_EQ(tab("ギター")->toolTip(),
              "ギター：0件・全部に入札する\n一覧の品をここへ引っぱって落とすと入ります。右クリック：名前を変"
              "える・消す");
    // The bar itself is not shown in this fixture, so plain isVisible would be false in any case;
    // isVisibleTo tells whether the label would appear along with the bar.
    EXPECT_FALSE(bar->summary()->isVisibleTo(bar.get()));
    EXPECT_EQ(bar->edit_link()->text(), "編集");

    QTest::mouseClick(tab("ベース"), Qt::LeftButton);
    EXPECT_EQ(bar->group_view(), "ベース");
    EXPECT_EQ(host.views, QStringList{"ベース"});
    EXPECT_EQ(bar->summary()->text(), "ベース：1件・1個落札できればいい");
    EXPECT_TRUE(tab("ベース")->font().bold());
    EXPECT_FALSE(tab("すべて")->font().bold());

    // The shown group disappears: back to all items.
    book._group_delete("ベース");
    // The refresh finds that the shown group no longer exists, falls back to the empty name, which
    // stands for all items, and tells the host so that its table can follow.
    bar->_refresh_group_bar();
    EXPECT_EQ(bar->group_view(), "");
    EXPECT_EQ(host.views, QStringList({"ベース", ""}));
}

TEST_F(GroupBarTest, assigning_the_selection_shows_a_toast_whose_undo_restores) {
    // With nothing selected the bar only explains what to do; group A does not exist yet and is
    // not created by this.
    bar->_set_group_of_selected(QString("A"));
    EXPECT_EQ(prompts.infos,
              QStringList{"グループ/先に一覧で品を選んでください（Ctrl や Shift で何件でも選べます）。"});

    book.create("A");
    book._set_group_of({"x1000000002"}, QString("A"));
    host.selection = {"x1000000001", "x1000000002", "x1000000004"};
    // No answer is scripted at this point, which counts as cancelling the question.
    bar->_set_group_of_selected(std::nullopt, /*ask_new=*/true);  // "＋ 新しいグループを作って入れる…"
    EXPECT_FALSE(prompts.asked.isEmpty());
    EXPECT_EQ(book.names(), QStringList{"A"});  // cancelled: nothing

    prompts.answers = {QString(" B ")};
    // The answer " B " is stored as "B", and the new group gets the mode "all".
    bar->_set_group_of_selected(std::nullopt, true);
    EXPECT_EQ(book._group_mode("B"), "all");
    for (const char* id : {"x1000000001", "x1000000002", "x1000000004"})
        EXPECT_EQ(book._group_of(id), "B") << id;
    EXPECT_EQ(host.reselected, host.selection);
    EXPECT_TRUE(bar->toast_text()->isVisibleTo(bar.get()));
    // The count takes in the item without a record, and the note on moving names A because
    // x1000000002 was in it before.
    EXPECT_EQ(bar->toast_text()->text(), "✓ 「B」に3件入れました（A から移しました）");

    // Undo has to put back each item's own former group, not clear them all: x1000000002 returns
    // to A and the other two to none. Group B itself stays, as the menu below shows.
    QTest::mouseClick(bar->toast_undo(), Qt::LeftButton);
    EXPECT_EQ(book._group_of("x1000000001"), std::nullopt);
    EXPECT_EQ(book._group_of("x1000000002"), "A");
    EXPECT_EQ(book._group_of("x1000000004"), std::nullopt);
    EXPECT_EQ(store.find("x1000000002")->group(), "A");
    EXPECT_FALSE(store.find("x1000000004"));  // no record: item_groups.json only
    EXPECT_FALSE(bar->toast_text()->isVisibleTo(bar.get()));

    // The table's submenu: groups, a separator, new, out.
    QMenu menu;
    bar->_fill_group_menu(&menu);
    QStringList texts;
    for (QAction* a : menu.actions()) texts << (a->isSeparator() ? "--" : a->text());
    EXPECT_EQ(texts, QStringList({"A", "B", "--", "＋ 新しいグループを作って入れる…", "グループから外す"}));
    // The host's selection is still the three ids, and the toast counts those, although after the
    // undo only x1000000002 was in a group.
    menu.actions().last()->trigger();
    EXPECT_EQ(bar->toast_text()->text(), "✓ 3件をグループから外しました");
}

TEST_F(GroupBarTest, rows_dropped_on_a_tab_or_on_plus_join_a_group) {
    book.create("A");
    bar->_refresh_group_bar();
    // The host's selection is empty here, so the ids can only have come from the dragged data.
    drop(tab("A"), {"x1000000001", "x1000000003"});
    EXPECT_EQ(book._group_of("x1000000001"), "A");
    EXPECT_EQ(book._group_of("x1000000003"), "A");

    // The wording for being in no group is not accepted as a group's name, so neither a group nor
    // a membership results.
    prompts.answers = {QString("（グループに入れない）")};
    drop(bar->plus_button(), {"x1000000002"});
    EXPECT_EQ(book.names(), QStringList{"A"});
    EXPECT_EQ(book._group_of("x1000000002"), std::nullopt);

    prompts.answers = {QString("  ドロップで作った  ")};
    drop(bar->plus_button(), {"x1000000002"});
    EXPECT_EQ(book._group_of("x1000000002"), "ドロップで作った");
    // No explicit refresh this time: the bar rebuilds its tabs itself after a drop that made a
    // group.
    EXPECT_EQ(tab_texts(), QStringList({"すべて", "A", "ドロップで作った"}));
    EXPECT_TRUE(prompts.asked.contains("新しいグループ/グループの名前（30字まで）"));
}

// Rows dragged in from another program carry whatever it put there: an id that is not one
// becomes no file name, no record and no address; the valid ones join the group.
TEST_F(GroupBarTest, rows_dragged_in_with_hostile_ids_touch_no_file_and_no_record) {
    book.create("A");
    bar->_refresh_group_bar();
    // Only the second id joins, after its spaces are trimmed and its capital lowered. The fourth
    // looks like x1000000003 on screen but starts with an invisible direction mark, and is not
    // repaired into that id.
    drop(tab("A"), {"../../../snipes", " X1000000002 ", "<script>alert(1)</script>", "\u202Ex1000000003",
                    "1234567890123456789012345678901234567890"});
    EXPECT_EQ(book._group_of("x1000000002"), "A");
    EXPECT_EQ(book._group_of("x1000000003"), std::nullopt);
    // Still the fixture's three records: a dropped id that matches none of them must not create
    // one.
    ASSERT_EQ(store.records().size(), 3u);
    for (const Snipe& s : store.records())
        EXPECT_EQ(s.group(), s.id() == "x1000000002" ? std::optional<QString>("A") : std::nullopt)
            << s.id().toStdString();
    // Compared by the start of the name, so files that the stores write beside their own with a
    // longer ending pass, while a file named after a dropped id would not.
    QStringList files = QDir(env.data()).entryList(QDir::Files);
    files.sort();
    for (const QString& f : files)
        EXPECT_TRUE(f.startsWith("snipes.json") || f.startsWith("groups.json") ||
                    f.startsWith("item_groups.json"))
            << f.toStdString();
    // Looks further up the directory tree as well, where a path built from the first id could have
    // ended.
    EXPECT_FALSE(QFile::exists(env.base() + "/snipes") || QFile::exists(env.root() + "/snipes"));
}

TEST_F(GroupBarTest, tab_menu_and_deleting_a_group) {
    book.create("A");
    book._set_group_of({"x1000000001"}, QString("A"));
    bar->_set_group_view("A");
    // The caller owns the returned menu. It is kept for both rounds, so the same action can be
    // triggered again after the refusal.
    std::unique_ptr<QMenu> menu(bar->_group_tab_menu("A"));
    QList<QAction*> acts = menu->actions();
    ASSERT_EQ(acts.size(), 4);
    EXPECT_EQ(acts[0]->text(), "選んだ品（0件）をこのグループに入れる");
    EXPECT_FALSE(acts[0]->isEnabled());
    EXPECT_EQ(acts[1]->text(), "名前を変える・入札のしかた…");
    EXPECT_TRUE(acts[2]->isSeparator());
    EXPECT_EQ(acts[3]->text(), "このグループを消す（品や予約は消えません）");

    prompts.confirms = {false};
    acts[3]->trigger();
    EXPECT_EQ(book.names(), QStringList{"A"});
    EXPECT_EQ(prompts.asked.last(),
              "グループを消す/「A」を消しますか？\n入っている品や予約は消えず、グループから外れるだけです。");

    prompts.confirms = {true};
    acts[3]->trigger();
    EXPECT_TRUE(book.names().isEmpty());
    // The field is removed from the record, not left behind empty, and the record itself stays.
    EXPECT_FALSE(store.find("x1000000001")->has("group"));
    EXPECT_EQ(store.records().size(), 3u);
    EXPECT_EQ(bar->group_view(), "");
    EXPECT_EQ(host.views.last(), "");
    // With the last group gone the tab for all items disappears too, as in a bar that never had
    // groups.
    EXPECT_TRUE(bar->tabs().isEmpty());
}

TEST_F(GroupBarTest, edit_dialog_renames_refuses_a_second_name_and_deletes_at_once) {
    book.create("A", QString("one"));
    book.create("B");
    book.create("C");
    book._set_group_of({"x1000000001"}, QString("A"));
    bar->_set_group_view("A");
    prompts.confirms = {true};
    // Runs when the bar opens its dialog, in place of a user, so it must be set before
    // _group_edit_dialog is called at the end. The cast relies on that being the only dialog this
    // test opens.
    prompts.dialog = [&](QDialog& dialog) {
        auto& d = static_cast<GroupEditDialog&>(dialog);
        ASSERT_EQ(d.lines().size(), 3u);
        EXPECT_EQ(d.lines()[0].name->text(), "A");
        EXPECT_EQ(d.lines()[0].mode->currentText(), "1個落札できればいい");
        EXPECT_EQ(d.lines()[0].count->text(), "1件");
        // Takes effect in the book without saving, using up the scripted yes. The lines are asked
        // for again afterwards, since one of them is gone.
        QTest::mouseClick(d.lines()[2].del, Qt::LeftButton);  // C, at once
        EXPECT_EQ(book.names(), QStringList({"A", "B"}));
        ASSERT_EQ(d.lines().size(), 2u);

        // The second line is already called B, so saving has to fail as a whole, leave the dialog
        // open and warn with the name in question.
        d.lines()[0].name->setText("B");
        EXPECT_FALSE(d.save());
        EXPECT_EQ(prompts.warns,
                  QStringList{"グループ/「B」という名前のグループが2つになります。別の名前にしてください。"});
        EXPECT_FALSE(d.isHidden() && d.result() == QDialog::Accepted);

        d.lines()[0].name->setText("  ソロ  ");
        // The first entry is the mode "all", as the check on the book after saving confirms; the
        // group had "one" before.
        d.lines()[0].mode->setCurrentIndex(0);
        d.new_name()->setText("追加");
        QTest::mouseClick(d.add_button(), Qt::LeftButton);
        // The first line still reads "  ソロ  " with its spaces, so the comparison must trim it to
        // see the repeat. The count stays at three.
        d.new_name()->setText("ソロ");
        QTest::mouseClick(d.add_button(), Qt::LeftButton);  // already a line with that name
        ASSERT_EQ(d.lines().size(), 3u);
        QTest::mouseClick(d.save_button(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    };
    bar->_group_edit_dialog();
    EXPECT_EQ(book.names(), QStringList({"B", "ソロ", "追加"}));
    EXPECT_EQ(book._group_mode("ソロ"), "all");
    // Renaming has to carry the members along, in the snipe's record here and in item_groups.json
    // on disk below.
    EXPECT_EQ(store.find("x1000000001")->group(), "ソロ");
    EXPECT_EQ(bar->group_view(), "ソロ");  // the shown group follows its new name
    EXPECT_EQ(host.views.last(), "ソロ");
    EXPECT_EQ(jstr(_load_json(env.file("item_groups.json"), Json()), "x1000000001"), "ソロ");
}
