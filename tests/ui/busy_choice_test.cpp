// The "入札の最中です" window: change the budget, or stop bidding after a yes.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "snipe/settle_rig.h"
#include "support/kit/scripted_prompts.h"
#include "ui/busy_choice.h"

using namespace tamarisk;
using namespace tamarisk::test;

TEST(BusyChoiceWindow, change_reopens_the_dialog_and_cancel_asks_first) {
    SettleRig r;
    r.add({{"id", "x1000000001"},
           {"title", "入札中のギター"},
           {"status", "最高額(監視)"},
           {"amount", 40000},
           {"fired_at", "2025-08-04T21:59:30+09:00"}});
    // The row's price (35000) differs from the reservation's amount (40000), so the checks below
    // can tell which one is used: the window's text shows ¥40,000, the reopened dialog gets 35000.
    r.rview.rows["x1000000001"] = {"x1000000001", "入札中のギター", 35000, "", 0};
    ScriptedPrompts prompts;
    // One answer for each press of the cancel button: first no, then yes.
    prompts.confirms = {false, true};

    BusyChoice w(r.reserve, *r.find("x1000000001"), nullptr, prompts);
    EXPECT_EQ(w.windowTitle(), "入札の最中です");
    EXPECT_TRUE(
        w.findChild<QLabel*>()->text().startsWith("「入札中のギター」は入札の最中です（予算 ¥40,000）。"));

    QTest::mouseClick(w.change_button(), Qt::LeftButton);
    // Stops the test here if no dialog was opened, since the next lines index the first entry.
    ASSERT_EQ(r.rview.dialogs.size(), 1);
    EXPECT_EQ(r.rview.dialogs[0].id, "x1000000001");
    EXPECT_EQ(r.rview.dialogs[0].price, 35000);

    QTest::mouseClick(w.cancel_button(), Qt::LeftButton);
    // Exactly one question so far, so the change button asked nothing.
    EXPECT_EQ(prompts.asked,
              QStringList{"予約をやめる/この品の予約をやめて、これ以上入札しないようにしますか？"});
    EXPECT_TRUE(r.find("x1000000001"));  // "no": the reservation stays

    QTest::mouseClick(w.cancel_button(), Qt::LeftButton);
    EXPECT_FALSE(r.find("x1000000001"));
    EXPECT_TRUE(r.logged("✋入札中のギター 入札の最中の予約をやめました（これ以上入札しません）"));
}

// The title is the seller's text: shown as it stands, never as markup.
TEST(BusyChoiceWindow, a_title_with_markup_is_shown_as_plain_text) {
    SettleRig r;
    // Holds tags and U+202E, the right-to-left override, which would reverse the display of the
    // letters after it.
    const QString title = QStringLiteral("<b>極上</b><i>美品</i> \u202Eratsx");
    r.add({{"id", "x1000000001"},
           {"title", title.toStdString()},
           {"status", "最高額(監視)"},
           {"amount", 40000},
           {"fired_at", "2025-08-04T21:59:30+09:00"}});
    ScriptedPrompts prompts;
    BusyChoice w(r.reserve, *r.find("x1000000001"), nullptr, prompts);
    const QLabel* l = w.findChild<QLabel*>();
    // QLabel's default, Qt::AutoText, would take a text with such tags for rich text.
    EXPECT_EQ(l->textFormat(), Qt::PlainText);
    // The title must appear whole, with its tags and the override character still in it.
    EXPECT_TRUE(l->text().contains(title)) << l->text().toStdString();
}
