// The pane dies while a burst or an end check is in it, and the host has a new one up a few
// seconds later: the new pane never gets the old command, so the engine goes again at once
// instead of waiting out the result window while the auction ends.
#include <gtest/gtest.h>

#include "core/bid_log.h"
#include "core/json_store.h"
#include "snipe/engine_harness.h"

using namespace tamarisk;
using namespace tamarisk::test;

namespace {
const double END = jst("2025-08-04T22:00:00");
}  // namespace

TEST(PaneDeath, a_burst_whose_pane_died_goes_again_once_a_new_pane_is_up) {
    Campaign c(END - 31);
    const QString aid = c.add({{"end_iso", iso(END)}});
    c.start();
    c.run_until(END - 27);
    ASSERT_EQ(c.commands("sting:").size(), 1);
    const QString first = c.pane.parsed.last().token;

    // Down for three seconds, then a new pane.
    c.pane.arm_alive = false;
    c.run_for(3);
    EXPECT_EQ(c.commands("sting:").size(), 1);  // nothing is sent to a pane that is not there
    c.pane.arm_alive = true;
    c.run_for(2);
    auto stings = c.commands("sting:");
    ASSERT_EQ(stings.size(), 2);
    EXPECT_LE(stings[1].at, END - 21);
    EXPECT_TRUE(
        c.logged("🚨Fender Japan ストラトキ 発動中に右ブラウザが失神→ 作り直して数秒後に再挑戦します"));

    // The dead pane's answer, had it written one, is not taken; the new burst's is.
    c.pane.answer(first,
                  Json{{"kind", "sting"}, {"bids", 5}, {"reason", "already_highest"}, {"highest", true}});
    c.run_for(2);
    EXPECT_EQ(c.status(aid), "監視入札中");
    c.pane.answer(c.pane.parsed.last().token, Json{{"kind", "sting"},
                                                   {"bids", 1},
                                                   {"price", 12000},
                                                   {"reason", "already_highest"},
                                                   {"highest", true}});
    c.run_for(2);
    EXPECT_EQ(c.status(aid), "最高額(監視)");
    EXPECT_EQ(c.log_lines().filter("🐝").size(), 1);
    EXPECT_TRUE(c.logged("🐝1回入札"));
    // (A pane that stays up keeps the plain window: SnipeFiring.no_answer_is_given_up_after_….)
}

// Down and up again between two looks at the result: the command file the host emptied for the
// new pane tells.
TEST(PaneDeath, a_restart_quicker_than_a_look_is_told_by_the_emptied_command_file) {
    Campaign c(END - 31);
    c.add({{"end_iso", iso(END)}});
    ASSERT_TRUE(write_file_atomic(c.env.file("webcmd.txt"), "ping:1"));
    c.start();
    c.run_until(END - 27);
    ASSERT_EQ(c.commands("sting:").size(), 1);
    c.run_for(3);
    EXPECT_EQ(c.commands("sting:").size(), 1);  // a command file with something in it: waiting
    ASSERT_TRUE(write_file_atomic(c.env.file("webcmd.txt"), QByteArray()));
    c.run_for(2);
    EXPECT_EQ(c.commands("sting:").size(), 2);
}

TEST(PaneDeath, an_end_check_whose_pane_died_is_made_again_not_settled_unknown) {
    Campaign c(END + 1);
    const QString aid = c.add({{"end_iso", iso(END)},
                               {"status", "最高額(監視)"},
                               {"fired_at", iso(END - 30)},
                               {"no_extend", true}});
    c.engine->_camp(aid).next = END + CAMP_NEVER_S;
    c.start();
    c.run_for(3);
    ASSERT_EQ(c.commands("endcheck:").size(), 1);
    c.pane.arm_alive = false;
    c.run_for(4);
    c.pane.arm_alive = true;
    c.pane.responder = [](const pane::PaneCommand&) -> std::optional<Json> {
        return Json{{"kind", "endcheck"}, {"bids", 0}, {"reason", "ended"}, {"won", true}, {"price", 21000}};
    };
    c.run_for(6);
    EXPECT_EQ(c.commands("endcheck:").size(), 2);
    EXPECT_EQ(c.status(aid), "落札");
    EXPECT_EQ(c.service.results, QStringList{aid + ":落札"});
    EXPECT_FALSE(c.logged("落札可否が読めませんでした"));
}
