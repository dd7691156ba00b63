#include <gtest/gtest.h>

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
