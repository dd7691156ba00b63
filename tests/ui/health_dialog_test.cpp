// The "調子しらべ" window: what it lists of a report, its head's colour, its buttons.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "ui/fonts.h"
#include "ui/health_dialog.h"

using namespace tamarisk;

namespace {

// Opens the health window on parsed report texts and reads it back through its labels, found by
// object name with this helper. A report goes through _parse_health into a head and a list of
// entries, and show_health_dialog lays them out with the callbacks given for its buttons. The
// window deletes itself after closing, so the tests hold it by QPointer and flush deferred
// deletions before looking at it again. The last test covers the application-wide font.
QStringList texts_of(QWidget* w, const char* name) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>(QString::fromLatin1(name))) out << l->text();
    return out;
}

// Holds the shapes the parser meets: a head line, a blank line, entries led by a coloured mark,
// and indented arrow lines that belong to the entry above.
const char* const REPORT =
    "⚠ 入札に関わる問題が 1件あります（下の🔴を見てください）。\n\n"
    "🔴 発射役（右ブラウザ）が不在／応答なしです。自動入札できません。\n"
    "   → 直し方：アプリを一度閉じて開き直してください（見張りが自動でも直します）。\n"
    "🟢 予約 0件が待機中（うち1時間以内に終了 0件）。\n"
    "💰 支払い待ちの落札 2件（台帳 paid_tracker.json）\n"
    "🟡 直近14日の内部エラー 1件（アプリは動き続けています）。\n"
    "   → 困り事が続く時だけ errors.log を開発元へ。";

}  // namespace

TEST(HealthDialog, lists_the_entries_but_not_the_unpaid_wins_and_warns_in_its_head) {
    QWidget parent;
    parent.setGeometry(100, 100, 1200, 900);
    QPointer<HealthDialog> d = show_health_dialog(&parent, _parse_health(QString::fromUtf8(REPORT)), {});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), "調子しらべ");
    EXPECT_EQ(texts_of(d, "head_icon"), QStringList{"⚠"});
    EXPECT_EQ(texts_of(d, "head_text"),
              QStringList{"⚠ 入札に関わる問題が 1件あります（下の🔴を見てください）。"});
    EXPECT_TRUE(d->findChild<QLabel*>("head_text")->styleSheet().contains("#B4530A"));
    // Yu Gothic UI where there is one, else a Japanese font of this computer.
    const QFont hf = d->findChild<QLabel*>("head_text")->font();
    EXPECT_EQ(hf.families(), (QStringList{"Yu Gothic UI", "Noto Sans CJK JP", "IPAGothic"}));
    EXPECT_EQ(hf.pointSize(), 13);
    EXPECT_TRUE(hf.bold());
    const QStringList titles = texts_of(d, "entry_title");
    // Five lines follow the head without counting blank ones as entries, but two are hints and the
    // 💰 line is left out, which leaves three titles.
    ASSERT_EQ(titles.size(), 3);
    EXPECT_TRUE(titles[0].startsWith("発射役（右ブラウザ）が不在"));
    EXPECT_FALSE(titles.join("").contains("支払い待ち"));
    EXPECT_EQ(texts_of(d, "entry_hint"),
              (QStringList{"直し方：アプリを一度閉じて開き直してください（見張りが自動でも直します）。",
                           "困り事が続く時だけ errors.log を開発元へ。"}));
    QStringList dots;
    for (QLabel* l : d->findChildren<QLabel*>("entry_dot")) dots << l->styleSheet();
    // One dot per listed entry in the report's order: red, green, yellow.
    EXPECT_EQ(dots, (QStringList{"color: #DC2626;", "color: #1F9D57;", "color: #D08700;"}));

    // Over the main window: centred, its top at a third of the free height; fixed in size.
    EXPECT_EQ(d->x(), 100 + (1200 - d->width()) / 2);
    EXPECT_EQ(d->y(), 100 + (900 - d->height()) / 3);
    EXPECT_EQ(d->minimumSize(), d->maximumSize());

    QTest::keyClick(d, Qt::Key_Escape);
    // Qt carries out deleteLater only from an event loop, which this test does not run, so the
    // pending deletion is forced here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!d || !d->isVisible());
}

TEST(HealthDialog, green_head_and_the_autostart_button_by_its_state) {
    // The button's text depends on the state, but a click must call the toggle exactly once in
    // either case.
    for (bool on : {true, false}) {
        int toggled = 0;
        QPointer<HealthDialog> d = show_health_dialog(
            nullptr, _parse_health(QStringLiteral("✅ 全部そろって正常です。\n\n🟢 よし")),
            {[on] { return on; }, [&toggled] { ++toggled; }, {}, {}, {}});
        EXPECT_EQ(texts_of(d, "head_icon"), QStringList{"✅"});
        EXPECT_TRUE(d->findChild<QLabel*>("head_text")->styleSheet().contains("#12794A"));
        EXPECT_EQ(d->autostart_button()->text(),
                  on ? "🚫 起動時の自動立ち上げを切る" : "⚡ パソコン起動時に自動で立ち上げる");
        EXPECT_EQ(d->close_button()->text(), "閉じる");
        QTest::mouseClick(d->autostart_button(), Qt::LeftButton);
        EXPECT_EQ(toggled, 1);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(d) << "the toggle closes the window";
    }
}

// The program's default font falls back the same way; its size is left as the system set it.
TEST(AppFont, the_application_font_takes_the_japanese_families_and_keeps_its_size) {
    // The font belongs to the whole process, so it is kept and put back at the end for the tests
    // that follow. The checks in between do not return early, so the restoring line is reached
    // even when one fails.
    const QFont before = QApplication::font();
    apply_app_font();
    EXPECT_EQ(QApplication::font().families(), app_font_families());
    EXPECT_EQ(QApplication::font().pointSizeF(), before.pointSizeF());
    // Created after the change, to show that a new widget takes over the families without being
    // given a font.
    QLabel label(QStringLiteral("調子"));
    EXPECT_EQ(label.font().families(), app_font_families());
    QApplication::setFont(before);
}
