// The 🔌 button joined to the keep-awake guard: it shows and switches the `power_guard` setting
// of uistate.json.
#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>

#include "app/power_wiring.h"
#include "app/services.h"
#include "core/bid_log.h"
#include "core/clock_sync.h"
#include "support/kit/scripted_prompts.h"
#include "support/test_env.h"
#include "ui/main_window.h"

using namespace tamarisk;

namespace {
// Records the state it was last told, in place of a real hold on the system. `keep` goes through
// `hold`, so taking and renewing a hold look the same to the tests.
struct CountingAwake : KeepAwake {
    bool on = false;
    int takes = 0;
    bool hold(QString*) override {
        // Adds 1 only on the step from off to on, because `on` is read before the next line sets
        // it: hold, hold counts one take, while hold, release, hold counts two.
        takes += !on;
        on = true;
        return true;
    }
    bool keep(QString* e) override { return hold(e); }
    void release() override { on = false; }
    bool held() const override { return on; }
};
}  // namespace

TEST(PowerWiring, the_button_shows_and_flips_the_stored_setting) {
    test::TempEnv env;
    CountingAwake awake;
    int live = 1;
    // The callback reports one live snipe for the whole test, so the stored setting alone decides
    // whether `awake` is held.
    PowerWiring power(PowerWiring::Options{false, [&] { return live; }, {}, &awake, nullptr});
    MainWindow win;
    ClockSync clock(bid_log());
    Json ui = {{"power_guard", false}};
    int saves = 0;
    WindowContext ctx{win, clock, ui, [&] { ++saves; }};
    power.attach(ctx);
    QPushButton* b = win.awake_button();
    EXPECT_EQ(b->text(), "🔌 スリープ禁止 OFF");

    // Off with a live snipe: nothing held until the user switches it on, then at once.
    power._power_guard_tick();
    EXPECT_FALSE(awake.on);
    // No tick runs between this click and the checks, so a held `awake` shows that the click
    // applies the setting itself.
    b->click();
    EXPECT_EQ(ui["power_guard"], true);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(b->text(), "🔌 スリープ禁止 ON");
    EXPECT_TRUE(awake.on);

    b->click();
    EXPECT_EQ(ui["power_guard"], false);
    EXPECT_EQ(b->text(), "🔌 スリープ禁止 OFF");
    EXPECT_FALSE(awake.on);
    EXPECT_TRUE(power.trouble().isEmpty());
}

// Only a stored false or 0 turns the guard off. A missing key and a value of another type such as
// "yes" both leave it on.
TEST(PowerWiring, setting_is_on_unless_stored_off) {
    EXPECT_TRUE(power_guard_setting(Json::object()));
    EXPECT_TRUE(power_guard_setting(Json{{"power_guard", true}}));
    EXPECT_TRUE(power_guard_setting(Json{{"power_guard", "yes"}}));
    EXPECT_FALSE(power_guard_setting(Json{{"power_guard", false}}));
    EXPECT_FALSE(power_guard_setting(Json{{"power_guard", 0}}));
}

// What the health watch reaches: the guard's run and release, and the self-check's autostart
// switch writing and removing the entry under the user's config folder.
TEST(PowerControls, guard_and_autostart_as_the_health_watch_uses_them) {
    test::TempEnv env;
    CountingAwake awake;
    PowerControls controls(PowerWiring::Options{false, [] { return 1; }, {}, &awake, nullptr});
    MainWindow win;
    ClockSync clock(bid_log());
    Json ui = Json::object();
    WindowContext ctx{win, clock, ui, [] {}};
    test::ScriptedPrompts prompts;
    controls.attach(ctx, prompts);

    // `ui` has no `power_guard` key, so the guard is on by default and one tick takes the hold
    // without a click.
    KeepAwakeControl& guard = controls;
    guard._keep_awake_tick();
    EXPECT_TRUE(awake.on);
    EXPECT_TRUE(guard.keep_awake_trouble().isEmpty());
    guard.release_keep_awake();
    EXPECT_FALSE(awake.on);

    AutostartControl& start = controls;
    const QString entry = qEnvironmentVariable("XDG_CONFIG_HOME") + "/autostart/tamarisk.desktop";
    // The toggle goes by the present state, so the test first makes sure that it starts from off.
    EXPECT_FALSE(start.autostart_on());
    start.toggle_autostart();
    EXPECT_TRUE(start.autostart_on());
    EXPECT_TRUE(QFile::exists(entry));
    start.toggle_autostart();
    EXPECT_FALSE(start.autostart_on());
    EXPECT_FALSE(QFile::exists(entry));
    // Each toggle tells the user once, on and off alike. The ASSERT also ends the test before an
    // empty list could be indexed.
    ASSERT_EQ(prompts.infos.size(), 2);
    EXPECT_TRUE(prompts.infos[0].contains("自動で立ち上がるようにしました")) << prompts.infos[0].toStdString();
}
