// A slot id comes from files and from the remote control; whatever an accounts implementation
// says, the browser profile it names stays inside the profiles folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "accounts/account_book.h"
#include "core/json_store.h"
#include "core/paths.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

// An implementation that tries to walk out of the profiles folder, both through the slot it
// reports and by declaring a profile folder of its own.
struct Hostile : Accounts {
    QString slot;
    QString _current_slot() override { return slot; }
    QString _slot_label(const QString& s = {}) override { return s; }
    QString account_profile_dir(const QString&) const { return QStringLiteral("/etc"); }
};

}  // namespace

TEST(AccountSlots, the_profile_folder_is_cleaned_whatever_the_implementation_says) {
    test::TempEnv env;
    const QString profiles = profiles_dir();
    struct Case {
        const char* slot;
        const char* folder;
    } cases[] = {
        {"main", "webview_profile"},
        {"", "webview_profile"},
        {"../../..", "webview_profile"},  // cleans to nothing
        {"sub-2_b", "webview_profile_sub-2_b"},
        {"../x/../y", "webview_profile_xy"},
        {"サブ垢1", "webview_profile_1"},
        {"abcdefghijklmnopqrstuvwxyz0123", "webview_profile_abcdefghijklmnopqrstuvwx"},  // 24 characters
    };
    Hostile hostile;
    Accounts& accounts = hostile;
    for (const Case& c : cases) {
        hostile.slot = QString::fromUtf8(c.slot);
        const QString dir = accounts.account_profile_dir(accounts._current_slot());
        EXPECT_EQ(dir, profiles + "/" + c.folder) << c.slot;
        EXPECT_EQ(QDir::cleanPath(dir), dir) << c.slot;
    }
}

namespace {

Json parse(const char* text) {
    return text ? parse_json(QByteArray(text)).value() : Json();
}

QStringList keys(const Json& rec) {
    QStringList out;
    for (auto it = rec["slots"].begin(); it != rec["slots"].end(); ++it)
        out << QString::fromStdString(it.key());
    return out;
}

}  // namespace

TEST(AccountSlots, normalisation_gives_a_usable_record_from_anything) {
    struct Case {
        const char* name;
        const char* input;  // JSON text; nullptr = nothing at all
        const char* current;
        const char* ids;  // in order
    } cases[] = {
        {"absent", nullptr, "main", "main"},
        {"foreign shape", R"([1, 2])", "main", "main"},
        {"slots not an object", R"({"current": "main", "slots": ["main"]})", "main", "main"},
        {"key walking out", R"({"current": "../x", "slots": {"main": {}, "../x": {"label": "サブ"}}})", "x",
         "main,x"},
        {"key that cleans to nothing", R"({"slots": {"main": {}, "../..": {}, "サブ": {}}})", "main", "main"},
        {"missing main is added last", R"({"current": "sub", "slots": {"sub": {"fp": "a"}}})", "sub",
         "sub,main"},
        {"current names a removed slot", R"({"current": "id3", "slots": {"main": {}, "id2": {}}})", "main",
         "main,id2"},
        {"current not text", R"({"current": {"a": 1}, "slots": {"main": {}}})", "main", "main"},
        {"six at most: main and the first others in file order",
         R"({"current": "id7", "slots": {"id2": {}, "id3": {}, "main": {}, "id4": {},
           "id5": {}, "id6": {}, "id7": {}, "id8": {}}})",
         "main", "id2,id3,main,id4,id5,id6"},
        {"six at most with main added",
         R"({"current": "id6", "slots": {"id2": {}, "id3": {}, "id4": {}, "id5": {}, "id6": {}, "id7": {}}})",
         "id6", "id2,id3,id4,id5,id6,main"},
        {"a later key cleaning to the same id replaces the earlier",
         R"({"slots": {"a/b": {"label": "first"}, "main": {}, "ab": {"label": "second"}}})", "main",
         "ab,main"},
    };
    for (const Case& c : cases) {
        const Json rec = normalize_accounts(parse(c.input));
        EXPECT_EQ(jstr(rec, "current"), QString::fromUtf8(c.current)) << c.name;
        EXPECT_EQ(keys(rec).join(','), QString::fromUtf8(c.ids)) << c.name;
        for (auto it = rec["slots"].begin(); it != rec["slots"].end(); ++it) {
            EXPECT_TRUE(it->contains("fp") && it->contains("used")) << c.name;
            EXPECT_FALSE(jstr(*it, "label").isEmpty()) << c.name;
        }
    }

    // Fields: the main slot's default name, the label defaulting to the id, texts cut, all as text.
    const Json rec = normalize_accounts(parse(R"({"current": "../x", "slots": {
        "../x": {"label": "サブ", "fp": 12345, "used": "2026-12-17 10:00:00.123456"},
        "ab": {"label": "", "fp": null},
        "long": {"label": "あいうえおかきくけこさしすせそたちつてとなにぬねの", "fp": "0123456789012345678901234567890123456789012345678901234567890123456789"},
        "odd": "not an object"}})"));
    EXPECT_EQ(jstr(rec["slots"]["main"], "label"), "ヤフオクID");
    EXPECT_EQ(jstr(rec["slots"]["x"], "label"), "サブ");
    EXPECT_EQ(jstr(rec["slots"]["x"], "fp"), "12345");
    EXPECT_EQ(jstr(rec["slots"]["x"], "used"), "2026-12-17 10:00:00");
    EXPECT_EQ(jstr(rec["slots"]["ab"], "label"), "ab");
    EXPECT_EQ(jstr(rec["slots"]["ab"], "fp"), "");
    EXPECT_EQ(jstr(rec["slots"]["long"], "label"), "あいうえおかきくけこさしすせそたちつてとなにぬね");
    EXPECT_EQ(jstr(rec["slots"]["long"], "fp").size(), 64);
    EXPECT_EQ(jstr(rec["slots"]["odd"], "label"), "odd");
}

TEST(AccountSlots, new_ids_take_the_smallest_free_number_from_two) {
    Json slot_map = parse(R"({"main": {}, "id3": {}})");
    EXPECT_EQ(new_slot_id(slot_map), "id2");
    slot_map["id2"] = Json::object();
    EXPECT_EQ(new_slot_id(slot_map), "id4");
    EXPECT_EQ(new_slot_id(Json()), "id2");
}

// A profile folder left behind by a deleted slot (its deletion refused or not done yet) holds
// the old login: a new slot never takes its id. A link under that name counts too.
TEST(AccountSlots, new_ids_skip_profile_folders_still_on_disk) {
    test::TempEnv env;
    AccountBook book;
    const Json slot_map = parse(R"({"main": {}, "id3": {}})");
    EXPECT_EQ(new_slot_id(slot_map, &book), "id2");
    ASSERT_TRUE(QDir().mkpath(book.account_profile_dir("id2") + "/Default"));
    ASSERT_TRUE(QFile::link(env.root() + "/nowhere", book.account_profile_dir("id4")));
    EXPECT_EQ(new_slot_id(slot_map, &book), "id5");
    EXPECT_EQ(new_slot_id(slot_map), "id2");  // without a book, only the list counts
}

TEST(AccountSlots, the_book_reads_the_file_again_each_time_and_survives_damage) {
    test::TempEnv env;
    AccountBook book;
    const QString file = env.file("accounts.json");
    EXPECT_EQ(book.file(), file);
    // No file: the main slot.
    EXPECT_EQ(book._current_slot(), "main");
    EXPECT_EQ(book._slot_label(), "ヤフオクID");

    // A slot key walking out of the profiles folder stays inside it.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"current": "../x", "slots": {"main": {}, "../x": {"label": "サブ"}}})");
    f.close();
    EXPECT_EQ(book._current_slot(), "x");
    EXPECT_EQ(book._slot_label(), "サブ");
    EXPECT_EQ(book._slot_label("unknown"), "unknown");
    EXPECT_EQ(book.account_profile_dir(book._current_slot()), profiles_dir() + "/webview_profile_x");

    // Saved normalised; a damaged file (and no backup) is one main slot again.
    ASSERT_TRUE(book._save_accounts(parse(R"({"current": "x", "slots": {"x": {"label": "サブ"}}})")));
    EXPECT_EQ(keys(_load_json(file, Json())).join(','), "x,main");
    QFile::remove(file + ".bak");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"current\": \"x\", \"slo");
    f.close();
    EXPECT_EQ(book._current_slot(), "main");
}

// The profile of a deleted slot goes with everything in it, but a link inside leads nowhere:
// the link goes, what it points to stays. The main profile and a profile that is itself a link
// are never deleted.
TEST(AccountSlots, deleting_a_profile_never_reaches_outside_the_profiles_folder) {
    test::TempEnv env;
    AccountBook book;
    const QString outside = env.root() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside + "/deep"));
    QFile keep(outside + "/deep/keep.txt");
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("keep");
    keep.close();

    const QString sub = book.account_profile_dir("id2");
    ASSERT_TRUE(QDir().mkpath(sub + "/Default/Cache"));
    QFile cookie(sub + "/Default/Cookies");
    ASSERT_TRUE(cookie.open(QIODevice::WriteOnly));
    cookie.close();
    ASSERT_TRUE(QFile::link(outside, sub + "/Default/linked_dir"));
    ASSERT_TRUE(QFile::link(outside + "/deep/keep.txt", sub + "/linked_file"));
    const QString main = book.account_profile_dir("main");
    ASSERT_TRUE(QDir().mkpath(main + "/Default"));
    const QString linked_profile = book.account_profile_dir("id3");
    ASSERT_TRUE(QFile::link(outside, linked_profile));

    QString err;
    EXPECT_TRUE(remove_slot_profile(book, "id2", &err)) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(sub));
    EXPECT_FALSE(remove_slot_profile(book, "main", &err));
    EXPECT_FALSE(remove_slot_profile(book, "../..", &err));  // cleans to the main profile
    EXPECT_TRUE(QFileInfo::exists(main + "/Default"));
    EXPECT_FALSE(remove_slot_profile(book, "id3", &err));
    EXPECT_TRUE(QFileInfo(linked_profile).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + "/deep/keep.txt"));
    EXPECT_TRUE(remove_slot_profile(book, "id4", &err));  // never made: nothing to do
}
