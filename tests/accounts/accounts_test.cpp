// A slot id comes from files and from the remote control; whatever an accounts implementation
// says, the browser profile it names stays inside the profiles folder.
#include <gtest/gtest.h>

#include <QDir>

#include "accounts/accounts.h"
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

TEST(AccountSlots, the_standin_has_the_main_slot_and_says_once_when_another_is_asked_for) {
    test::TempEnv env;
    AccountsStandin a;
    EXPECT_EQ(a._current_slot(), "main");
    EXPECT_EQ(a._slot_label(), "main");
    EXPECT_FALSE(a.told());
    EXPECT_EQ(a._slot_label("sub"), "sub");
    EXPECT_TRUE(a.told());
}
