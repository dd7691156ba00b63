/*
 * Drives BidLog through its lines in memory, its delayed save to bidlog.json and its status
 * signal. The save and the signal both come later from the event loop, so the tests first check
 * that nothing has happened right after `log`, then call `pump` and look again.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "core/bid_log.h"
#include "core/clock.h"
#include "core/json_store.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

// Handles events for at least `ms`. Sleeping alone would not do, since timers and queued calls run
// only while events are processed.
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

}  // namespace

TEST(BidLog, keeps_the_newest_200_lines_and_saves_once_per_800_ms) {
    test::TempEnv env;
    BidLog log;
    for (int i = 1; i <= 201; ++i) log.log(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(log.lines().size(), 200);
    EXPECT_TRUE(log.lines().first().endsWith("  line 2"));
    EXPECT_TRUE(log.lines().last().endsWith("  line 201"));
    EXPECT_TRUE(log.save_pending());
    EXPECT_EQ(log.save_count(), 0);
    // 1000 ms outlasts the 800 ms delay, and the 201 calls end in a single save.
    pump(1000);
    EXPECT_EQ(log.save_count(), 1);
    Json saved = _load_json(env.file("bidlog.json"), Json());
    ASSERT_TRUE(saved.is_array());
    EXPECT_EQ(saved.size(), 200u);
    EXPECT_EQ(json_qstr(saved.back()), log.lines().last());

    for (int i = 0; i < 10; ++i) log.log(QStringLiteral("burst %1").arg(i));
    pump(1000);
    EXPECT_EQ(log.save_count(), 2);

    BidLog again;
    again.load();
    EXPECT_EQ(again.lines(), log.lines());
}

TEST(BidLog, stamps_lines_with_the_synced_japan_time) {
    test::TempEnv env;
    struct Fixed : TimeSource {
        double wall() const override { return 1754312400.0; }  // 2025-08-04 22:00:00 JST
        double mono() const override { return 100.0; }
    } t;
    // The source is a pointer to a local object, so it is set back to null before the test
    // returns.
    set_time_source(&t);
    synced_clock().reset_for_tests();
    BidLog log;
    log.log(QStringLiteral("✅ 入札しました"));
    EXPECT_EQ(log.lines().last(), QStringLiteral("08/04 22:00:00  ✅ 入札しました"));
    set_time_source(nullptr);
}

TEST(BidLog, mirrors_warnings_to_the_status_line_on_the_next_turn) {
    test::TempEnv env;
    BidLog log;
    QStringList shown;
    QObject::connect(&log, &BidLog::status_changed, [&](const QString& t) { shown << t; });
    const QString long_msg = QStringLiteral("⚠") + QString(300, QChar(u'長'));
    for (const QString& m : {QStringLiteral("⚠警告"), QStringLiteral("🚫拒否"), QStringLiteral("✋止めました"),
                             QStringLiteral("⛔停止"), QStringLiteral("✅完了"), QStringLiteral("🕒時計"),
                             QStringLiteral("普通の行"), long_msg})
        log.log(m);
    EXPECT_TRUE(shown.isEmpty());  // not inside the call
    pump(50);
    // Five of the eight are shown, in logging order: the lines starting with ✅ and 🕒 and the plain
    // one stay in the log only.
    ASSERT_EQ(shown.size(), 5);
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral("  ⚠警告")));
    EXPECT_EQ(shown[0].size(), 8 + 2 + 3);  // "HH:MM:SS", two blanks, the message
    EXPECT_TRUE(shown[3].endsWith(QStringLiteral("⛔停止")));
    // Stamp and blanks take 10 characters and the message 301, so 311 are cut to 160, stamp
    // included.
    EXPECT_EQ(shown[4].size(), 160);
}
