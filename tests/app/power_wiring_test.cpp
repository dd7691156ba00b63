// The 🔌 button joined to the keep-awake guard: it shows and switches the `power_guard` setting
// of uistate.json.
#include <gtest/gtest.h>

#include <QPushButton>

#include "app/power_wiring.h"
#include "app/services.h"
#include "core/bid_log.h"
#include "core/clock_sync.h"
#include "support/test_env.h"
#include "ui/main_window.h"

using namespace tamarisk;

namespace {
struct CountingAwake : KeepAwake {
    bool on = false;
    int takes = 0;
    bool hold(QString*) override {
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

TEST(PowerWiring, setting_is_on_unless_stored_off) {
    EXPECT_TRUE(power_guard_setting(Json::object()));
    EXPECT_TRUE(power_guard_setting(Json{{"power_guard", true}}));
    EXPECT_TRUE(power_guard_setting(Json{{"power_guard", "yes"}}));
    EXPECT_FALSE(power_guard_setting(Json{{"power_guard", false}}));
    EXPECT_FALSE(power_guard_setting(Json{{"power_guard", 0}}));
}
