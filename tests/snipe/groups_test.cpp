// Item groups: which group an item is in, the counts the bar shows, assigning with undo,
// deleting and the edit dialog's renames.
#include <gtest/gtest.h>

#include "core/json_store.h"
#include "settle_rig.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {

// Runs the group book of a SettleRig against files in its data folder and compares its answers
// with the JSON read back. An item's group can sit in two places, the record's own group field and
// the item_groups.json map, so the tests mix items that have one, both or neither and check that a
// change reaches each place. file() reads from disk, so a change made in memory alone would fail
// there.
Json file(const SettleRig& r, const char* name) {
    return _load_json(r.env.file(QString::fromUtf8(name)), Json());
}

// Replaces both files and then loads them: the rig's book exists already, so without the load it
// would not see the new contents.
void seed_groups(SettleRig& r, const Json& groups, const Json& items) {
    _save_json(r.env.file("groups.json"), groups);
    _save_json(r.env.file("item_groups.json"), items);
    r.groups.load();
}

}  // namespace

TEST(Groups, group_of_an_item_mode_and_counts) {
    SettleRig r;
    r.add({{"id", "x1000000001"}, {"status", "予約"}, {"group", "ギター"}});
    r.add({{"id", "x1000000002"}, {"status", "終了"}, {"group", "ギター"}});  // ended, not watched
    r.add({{"id", "x1000000003"}, {"status", "落札"}, {"group", "ギター"}});  // ended, watched
    r.add({{"id", "x1000000004"}, {"status", "予約"}});                       // group from item_groups
    // The seeds cover input the book has to tolerate: a mode it does not know, a group with no
    // settings and an entry whose value is a number.
    seed_groups(r, {{"ギター", {{"mode", "one"}}}, {"ベース", {{"mode", "odd"}}}, {"空", Json::object()}},
                {{"x1000000001", "ベース"},
                 {"x1000000004", "ベース"},
                 {"x1000000005", "ベース"},
                 {"x1000000006", "ベース"},
                 {"x1000000007", 12}});

    // The record's own group wins over item_groups.json; without one the item's entry counts.
    EXPECT_EQ(r.groups._group_of("x1000000001"), "ギター");
    EXPECT_EQ(r.groups._group_of("x1000000004"), "ベース");
    EXPECT_EQ(r.groups._group_of("x1000000005"), "ベース");
    EXPECT_EQ(r.groups._group_of("x1000000007"), std::nullopt);  // not a name
    EXPECT_EQ(r.groups._group_of("x1000000009"), std::nullopt);

    EXPECT_EQ(r.groups._group_mode("ギター"), "one");
    EXPECT_EQ(r.groups._group_mode("ベース"), "all");  // unknown mode
    EXPECT_EQ(r.groups._group_mode("空"), "all");      // no mode
    EXPECT_EQ(r.groups.names(), QStringList({"ギター", "ベース", "空"}));

    // ギター: the live one and the watched won one. ベース: the reserved x…04 and the
    // unreserved x…05 that is watched; x…06 is not watched.
    auto counts = r.groups._group_counts({"x1000000003", "x1000000005"});
    // x…01 counts here and not under ベース, although its item_groups.json entry says ベース. Counting
    // it there as well would make ベース 3.
    EXPECT_EQ(counts.value("ギター"), 2);
    EXPECT_EQ(counts.value("ベース"), 2);
    EXPECT_EQ(counts.value("空"), 0);
    // value() also gives 0 for a missing key, so this line proves that an empty group is still
    // listed.
    EXPECT_TRUE(counts.contains("空"));
}

TEST(Groups, names_are_trimmed_cut_and_never_the_no_group_text) {
    EXPECT_EQ(clean_group_name("  ストラト  "), "ストラト");
    EXPECT_EQ(clean_group_name(QString(35, QChar(0x30AE))), QString(30, QChar(0x30AE)));
    EXPECT_EQ(clean_group_name("   "), std::nullopt);
    EXPECT_EQ(clean_group_name("（グループに入れない）"), std::nullopt);

    SettleRig r;
    EXPECT_EQ(r.groups.create("  新品  "), "新品");
    EXPECT_EQ(r.groups._group_mode("新品"), "all");
    r.groups.create("新品");  // an existing name keeps its mode
    // A mode passed explicitly does replace the stored one; the call after it, again without a
    // mode, must not bring back the default all.
    r.groups.create("新品", QString("one"));
    EXPECT_EQ(r.groups._group_mode("新品"), "one");
    r.groups.create("新品");
    EXPECT_EQ(r.groups._group_mode("新品"), "one");
    EXPECT_EQ(file(r, "groups.json"), Json({{"新品", {{"mode", "one"}}}}));
}

TEST(Groups, assigning_five_rows_and_undo_restores_every_previous_group) {
    SettleRig r;
    seed_groups(r, {{"A", {{"mode", "all"}}}, {"B", {{"mode", "one"}}}, {"C", {{"mode", "all"}}}},
                {{"x1000000002", "B"}, {"x1000000003", "B"}});
    r.add({{"id", "x1000000001"}, {"status", "予約"}, {"group", "A"}});
    r.add({{"id", "x1000000002"}, {"status", "予約"}});  // group B through item_groups only
    r.add({{"id", "x1000000004"}, {"status", "予約"}});  // no group at all
    const Json snipes_before = r.engine.store().to_json();
    const Json items_before = r.groups.item_groups_json();

    // One id for each starting point: A in the record, B through the map with a record, B through
    // the map without one, no group with a record, and neither group nor record.
    const QStringList ids{"x1000000001", "x1000000002", "x1000000003", "x1000000004", "x1000000005"};
    GroupAssign a = r.groups._set_group_of(ids, QString("C"));
    EXPECT_EQ(a.count, 5);
    EXPECT_EQ(a.toast, "✓ 「C」に5件入れました（A・B から移しました）");
    for (const QString& id : ids) EXPECT_EQ(r.groups._group_of(id), "C") << id.toStdString();
    EXPECT_EQ(r.find("x1000000004")->group(), "C");
    EXPECT_EQ(jstr(file(r, "item_groups.json"), "x1000000005"), "C");  // saved
    EXPECT_EQ(jstr(file(r, "snipes.json")[0], "group"), "C");

    r.groups._group_undo(a.before);
    EXPECT_EQ(r.engine.store().to_json(), snipes_before);  // records without a group have none again
    EXPECT_EQ(r.groups.item_groups_json(), items_before);
    EXPECT_EQ(file(r, "item_groups.json"), items_before);
    EXPECT_TRUE(r.logged("↩ グループ分けを元に戻しました（5件）"));

    // After the undo x…01 has its group in the record and x…02 in the map, so nullopt has to clear
    // both places.
    GroupAssign out = r.groups._set_group_of({"x1000000001", "x1000000002"}, std::nullopt);
    EXPECT_EQ(out.toast, "✓ 2件をグループから外しました");
    EXPECT_EQ(r.groups._group_of("x1000000001"), std::nullopt);
    EXPECT_EQ(r.groups._group_of("x1000000002"), std::nullopt);
    EXPECT_FALSE(r.find("x1000000001")->has("group"));
}

TEST(Groups, deleting_a_group_keeps_its_items_and_reservations) {
    SettleRig r;
    // x…01 is in A by both places, x…02 by the map alone and x…04, added below, by its record
    // alone; the delete has to find each of them.
    seed_groups(r, {{"A", {{"mode", "one"}}}, {"B", {{"mode", "all"}}}},
                {{"x1000000001", "A"}, {"x1000000002", "A"}, {"x1000000003", "B"}});
    r.add({{"id", "x1000000001"}, {"status", "予約"}, {"group", "A"}});
    r.add({{"id", "x1000000004"}, {"status", "落札"}, {"group", "A"}});
    r.groups._group_delete("A");
    EXPECT_EQ(r.groups.names(), QStringList{"B"});
    EXPECT_EQ(r.engine.store().records().size(), 2u);
    EXPECT_FALSE(r.find("x1000000001")->has("group"));
    EXPECT_FALSE(r.find("x1000000004")->has("group"));
    EXPECT_EQ(file(r, "item_groups.json"), Json({{"x1000000003", "B"}}));
    EXPECT_EQ(file(r, "groups.json"), Json({{"B", {{"mode", "all"}}}}));
    EXPECT_FALSE(file(r, "snipes.json")[0].contains("group"));
}

TEST(Groups, edit_renames_carry_items_and_bad_names_are_refused) {
    SettleRig r;
    seed_groups(r, {{"A", {{"mode", "one"}}}, {"B", {{"mode", "all"}}}},
                {{"x1000000001", "A"}, {"x1000000002", "B"}});
    r.add({{"id", "x1000000001"}, {"status", "予約"}, {"group", "A"}});
    r.add({{"id", "x1000000002"}, {"status", "予約"}, {"group", "B"}});
    const Json groups_before = r.groups.groups_json();

    // Each line is the old name, the new name and the mode; an empty old name means a new group.
    // The first case clashes because B keeps its name while A becomes B, the second because the
    // new name is trimmed to A before the comparison.
    struct Refusal {
        std::vector<GroupEditLine> lines;
        const char* text;
    } refusals[] = {
        {{{"A", "B", "one"}, {"B", "", "all"}},
         "「B」という名前のグループが2つになります。別の名前にしてください。"},
        {{{"A", "A", "one"}, {"", " A ", "all"}},
         "「A」という名前のグループが2つになります。別の名前にしてください。"},
        {{{"A", "（グループに入れない）", "one"}, {"B", "B", "all"}},
         "「（グループに入れない）」という名前は使えません。"},
    };
    for (const auto& c : refusals) {
        EXPECT_EQ(r.groups.apply_edit(c.lines), QString::fromUtf8(c.text));
        EXPECT_EQ(r.groups.groups_json(), groups_before);  // nothing changed
    }

    // A and B swap names; an empty entry keeps the old name; a new line is added; modes follow.
    QHash<QString, QString> renamed;
    // Both renames have to work from the old state. Done one after the other, A to B and then B to
    // A would put both items in A.
    EXPECT_EQ(
        r.groups.apply_edit({{"A", "B", "all"}, {"B", "A", "one"}, {"", "  新しい  ", "one"}}, &renamed),
        std::nullopt);
    EXPECT_EQ(renamed.value("A"), "B");
    EXPECT_EQ(renamed.value("B"), "A");
    EXPECT_EQ(r.find("x1000000001")->group(), "B");
    EXPECT_EQ(r.find("x1000000002")->group(), "A");
    EXPECT_EQ(file(r, "item_groups.json"), Json({{"x1000000001", "B"}, {"x1000000002", "A"}}));
    // The mode comes from the edited line, not from the group that had the name before: the line
    // for A ends as B with all.
    EXPECT_EQ(file(r, "groups.json"),
              Json({{"B", {{"mode", "all"}}}, {"A", {{"mode", "one"}}}, {"新しい", {{"mode", "one"}}}}));
    EXPECT_EQ(jstr(file(r, "snipes.json")[0], "group"), "B");

    EXPECT_EQ(r.groups.apply_edit({{"B", "", "all"}, {"A", "A", "all"}}),
              std::nullopt);  // a line left out: gone
    EXPECT_EQ(r.groups.names(), QStringList({"A", "B"}));
}
