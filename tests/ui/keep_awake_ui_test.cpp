// The 🔌 button's look and the autostart switch with its boxes.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <cerrno>
#include <cstring>

#include "platform/autostart.h"
#include "support/kit/scripted_prompts.h"
#include "support/test_env.h"
#include "ui/keep_awake_ui.h"
#include "ui/main_window.h"

using namespace tamarisk;
using namespace tamarisk::test;

TEST(PowerButton, on_is_emphasised_and_off_is_plain_with_the_same_tooltip) {
    QPushButton b;
    _update_power_btn(&b, true);
    EXPECT_EQ(b.text(), "🔌 スリープ禁止 ON");
    EXPECT_EQ(b.styleSheet(), QString::fromLatin1(ACCENT_BUTTON_CSS));
    EXPECT_TRUE(b.toolTip().contains("パソコンの自動スリープ/休止を止めます")) << b.toolTip().toStdString();
    _update_power_btn(&b, false);
    EXPECT_EQ(b.text(), "🔌 スリープ禁止 OFF");
    EXPECT_EQ(b.styleSheet(), QString::fromLatin1(PLAIN_BUTTON_CSS));
    EXPECT_TRUE(b.toolTip().contains("※電源ボタンやフタを閉じる手動操作は止められません。"));
}

TEST(AutostartSwitch, on_then_off_each_confirmed) {
    TempEnv env;
    Autostart a("/opt/tamarisk app/tamarisk");
    ScriptedPrompts p;
    EXPECT_TRUE(_toggle_autostart(nullptr, a, p));
    EXPECT_TRUE(QFile::exists(a.file_path()));
    // The same call turns the switch both ways and returns the state it ends in, so the second
    // call gives false because the entry is now off, not because something failed.
    EXPECT_FALSE(_toggle_autostart(nullptr, a, p));
    EXPECT_FALSE(QFile::exists(a.file_path()));
    ASSERT_EQ(p.infos.size(), 2);
    // Each recorded prompt is the title and the body joined by a slash, so one comparison checks
    // both.
    EXPECT_TRUE(
        p.infos[0].startsWith("設定しました/パソコン起動時に、このアプリが自動で立ち上がるようにしました。"));
    EXPECT_EQ(p.infos[1], "設定しました/パソコン起動時の自動立ち上げを「切」にしました。");
    EXPECT_TRUE(p.warns.isEmpty());
}

TEST(AutostartSwitch, a_failure_shows_the_system_text_and_changes_nothing) {
    TempEnv env;
    // A plain file stands where a folder is needed, so creating an entry beneath it fails with
    // ENOTDIR.
    QFile blocker(env.root() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    Autostart a("/opt/t", env.root() + "/blocked");
    ScriptedPrompts p;
    EXPECT_FALSE(_toggle_autostart(nullptr, a, p));
    EXPECT_TRUE(p.infos.isEmpty());
    ASSERT_EQ(p.warns.size(), 1);
    // The expected text comes from strerror because its wording can differ between systems and
    // locales.
    EXPECT_EQ(p.warns[0], "設定できませんでした/" + QString::fromLocal8Bit(strerror(ENOTDIR)));
    // The false returned above also has to match the real state: still off.
    EXPECT_FALSE(a._autostart_enabled());
}
