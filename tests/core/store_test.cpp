#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>

#include "core/json_store.h"
#include "core/paths.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

void write_raw(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

}  // namespace

// Which file a store is read from when the main file, its .bak or both are damaged.
TEST(JsonStore, falls_back_to_bak_then_default) {
    struct Case {
        const char* name;
        QByteArray main;  // "" = absent
        QByteArray bak;
        int expected;  // value of "n", -1 = default
    } cases[] = {
        {"main good", R"({"n":1})", R"({"n":2})", 1},
        {"main truncated", R"({"n":)", R"({"n":2})", 2},
        {"main missing", "", R"({"n":2})", 2},
        {"main a list where a map belongs", R"([{"n":1}])", R"({"n":2})", 2},
        {"main null", "null", R"({"n":2})", 2},
        {"both bad", "garbage", "{", -1},
        {"both missing", "", "", -1},
    };
    for (const Case& c : cases) {
        test::TempEnv env;
        QString path = env.file("snipes.json");
        if (!c.main.isEmpty()) write_raw(path, c.main);
        if (!c.bak.isEmpty()) write_raw(path + ".bak", c.bak);
        Json v = _load_json(path, Json{{"n", -1}});
        EXPECT_EQ(v.value("n", 0), c.expected) << c.name;
    }
}

TEST(JsonStore, save_keeps_one_backup_and_writes_utf8_with_one_space_indent) {
    test::TempEnv env;
    QString path = env.file("memos.json");
    ASSERT_TRUE(_save_json(path, Json{{"a", "一"}}));
    ASSERT_TRUE(_save_json(path, Json{{"a", "二"}}));
    auto main = read_file(path);
    auto bak = read_file(path + ".bak");
    ASSERT_TRUE(main && bak);
    EXPECT_EQ(QString::fromUtf8(*main), QStringLiteral("{\n \"a\": \"二\"\n}"));
    EXPECT_TRUE(QString::fromUtf8(*bak).contains(QStringLiteral("一")));
    EXPECT_FALSE(QFile::exists(path + ".tmp"));
}

// uistate.json may carry a secret key: only the user may read what a save leaves behind, whatever
// the umask and the mode of the file it replaces.
TEST(JsonStore, saved_files_are_readable_by_their_owner_only) {
    test::TempEnv env;
    QString path = env.file("uistate.json");
    write_raw(path, "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const mode_t old_mask = ::umask(0);
    const bool first = _save_json(path, Json{{"service_account_key", "k1"}});
    const bool second = _save_json(path, Json{{"service_account_key", "k2"}});
    ::umask(old_mask);
    ASSERT_TRUE(first && second);
    for (const QString& p : {path, path + ".bak"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0) << p.toStdString();
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p.toStdString();
    }
}

// A store read from its .bak because the main file was damaged: the next save replaces the
// damaged file and leaves the good backup alone, so no moment of the save leaves only garbage.
TEST(JsonStore, a_damaged_main_file_never_becomes_the_backup) {
    const struct {
        const char* name;
        QByteArray main;
    } cases[] = {
        {"truncated", R"([{"id":"x1000000001","amount":)"},
        {"garbage", "\x89PNG\r\n\x1a\n not json at all"},
        {"empty", ""},
        {"zeros after a crash", QByteArray(4096, '\0')},
        {"a map where the list belongs", R"({"id":"x1000000001"})"},
    };
    const QByteArray good = R"([{"id":"x1000000001","amount":5000}])";
    for (const auto& c : cases) {
        test::TempEnv env;
        const QString path = env.file("snipes.json");
        write_raw(path, c.main);
        write_raw(path + ".bak", good);
        const Json loaded = _load_json(path, Json::array());
        ASSERT_EQ(loaded, *parse_json(good)) << c.name;
        ASSERT_TRUE(_save_json(path, loaded)) << c.name;
        EXPECT_EQ(read_file(path + ".bak"), std::optional<QByteArray>(good)) << c.name;
        EXPECT_EQ(_load_json(path, Json()), loaded) << c.name;
        // From here on saves rotate as usual.
        ASSERT_TRUE(_save_json(path, Json::array()));
        EXPECT_EQ(_load_json(path + ".bak", Json()), loaded) << c.name;
    }
    // The file of our own last save, damaged in place by something else, is noticed as well.
    test::TempEnv env;
    const QString path = env.file("snipes.json");
    ASSERT_TRUE(_save_json(path, *parse_json(good)));
    ASSERT_TRUE(_save_json(path, *parse_json(good)));
    write_raw(path, R"([{"id":"x10000)");
    ASSERT_TRUE(_save_json(path, Json::array()));
    EXPECT_EQ(_load_json(path + ".bak", Json()), *parse_json(good));
}

// A byte that is not UTF-8 (the file was edited by another program) costs that character, not
// the records: the main file is read, not its older backup.
TEST(JsonStore, a_byte_that_is_not_utf8_reads_as_a_replacement_character) {
    test::TempEnv env;
    const QString path = env.file("snipes.json");
    write_raw(path,
              "[{\"id\":\"x1000000001\",\"title\":\"Fender \xff\xfe Strat\"},{\"id\":\"x1000000002\"}]");
    write_raw(path + ".bak", R"([{"id":"x1000000001","title":"older"}])");
    const Json v = _load_json(path, Json::array());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(jstr(v[0], "title"), QStringLiteral("Fender \uFFFD\uFFFD Strat"));
    ASSERT_TRUE(_save_json(path, v));
    // The file it replaced could be read, so it is the backup now.
    EXPECT_EQ(_load_json(path + ".bak", Json()).size(), 2u);
    EXPECT_FALSE(parse_json("[\"\xff\"").has_value());  // still not JSON: unterminated
}
