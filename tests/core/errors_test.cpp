/*
 * Checks what reaches errors.log, and how it is read back, when failures are noted, shown to the
 * user or thrown. Tests that write use a temporary environment, call the logging functions, then
 * read the whole log back as text and count its block headers. Throttling is driven by a
 * hand-moved clock, while the hook tests throw real exceptions, on the calling thread and on a
 * worker. The classifying and summary tests feed block text straight to the parsers, so the writer
 * and the readers must agree on one block format.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <stdexcept>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json_store.h"
#include "core/trace.h"
#include "core/workers.h"
#include "support/test_env.h"

using namespace tamarisk;

namespace {

// Both clocks derive from w, so moving w by hand advances wall and monotonic time by the same
// amount.
struct FakeTime : TimeSource {
    double w = 1'750'000'000.0;
    double wall() const override { return w; }
    double mono() const override { return w - 1'000'000.0; }
};

// A log that was never created reads as empty text, so a test expecting no blocks needs no special
// case.
QString errors_log(const test::TempEnv& env) {
    auto b = read_file(env.file("errors.log"));
    return b ? QString::fromUtf8(*b) : QString();
}

// Only lines that begin with the header mark count, so the same words inside a block's body do
// not.
int blocks(const QString& text, const QString& header_part) {
    int n = 0;
    for (const QString& line : text.split('\n'))
        if (line.startsWith(QLatin1String("===== [")) && line.contains(header_part)) ++n;
    return n;
}

// Depth 3 gives four nested frames with the throw in the innermost. Inlining would remove the
// frames whose name the trace test looks for.
[[gnu::noinline]] void parse_the_widget(int depth) {
    if (depth == 0) throw std::out_of_range("widget index 7");
    parse_the_widget(depth - 1);
    asm volatile("");  // keeps the recursion from becoming a loop
}

}  // namespace

TEST(Quiet, writes_once_per_tag_per_hour_and_ignores_missing_files) {
    test::TempEnv env;
    FakeTime t;
    // The source is a local object, so it is unset at the end of the test, before it goes out of
    // scope.
    set_time_source(&t);
    for (int i = 0; i < 50; ++i) quiet("_save_json:1", QStringLiteral("disk full"));
    quiet("_tick:heartbeat", QStringLiteral("disk full"));
    quiet("read:webcmd", error_from_errno(ENOENT, "webcmd.txt"));
    // At 3599 s the tag is still silenced. One more second makes exactly 3600 and lets it write
    // again, so the silenced call in between must not restart the hour.
    t.w += 3599;
    quiet("_save_json:1", QStringLiteral("disk full"));
    QString text = errors_log(env);
    EXPECT_EQ(blocks(text, "quiet:_save_json:1"), 1);
    EXPECT_EQ(blocks(text, "quiet:_tick:heartbeat"), 1);
    EXPECT_EQ(blocks(text, "read:webcmd"), 0);
    EXPECT_TRUE(text.contains("\nNote: disk full\n"));
    t.w += 1;
    quiet("_save_json:1", QStringLiteral("disk full"));
    EXPECT_EQ(blocks(errors_log(env), "quiet:_save_json:1"), 2);
    set_time_source(nullptr);
}

TEST(Quiet, keeps_a_multi_line_message_inside_its_block) {
    test::TempEnv env;
    // The middle line imitates a header. Written as it stands it would start a block of its own
    // and upset every count made from the log.
    quiet("page", QStringLiteral("first\n===== [2099-01-01T00:00:00+09:00] forged =====\nlast"));
    EXPECT_EQ(blocks(errors_log(env), "forged"), 0);
}

TEST(ReasonCodes, show_japanese_text_and_record_the_full_code) {
    test::TempEnv env;
    struct Case {
        const char* code;
        const char* text;
    } cases[] = {
        {"opened", "入札ボタンは押せたが金額の欄が出ない"},
        {"no_bid_btn:x", "入札ボタンが見つからない"},
        {"js_err", "ページの中でエラー"},
        {"final_fail:no_final_btn", "最後の確定が通らない"},
        {"confirm_fail", "確認の画面で止まった"},
        {"ERR:timeout", "通信か画面のエラー"},
        {"", "原因不明"},
        {"weird_state", "予期しない応答"},
        {"err", "予期しない応答"},  // prefixes are case-sensitive
    };
    for (const Case& c : cases)
        EXPECT_EQ(_ja_code(QString::fromUtf8(c.code)), QString::fromUtf8(c.text)) << c.code;
    QString text = errors_log(env);
    // The tag carries only the prefix before the colon, while the note keeps the full code.
    EXPECT_EQ(blocks(text, "quiet:code:final_fail"), 1);
    EXPECT_TRUE(text.contains("Note: final_fail:no_final_btn"));
    EXPECT_EQ(blocks(text, "quiet:code:opened"), 0);  // nothing beyond the prefix
    // The user sees only the general internal-error text; the exception itself is logged under the
    // tag shown:ui.
    EXPECT_EQ(_ja_exc(note("KeyError: 'x'")), QString::fromUtf8(JA_INTERNAL_ERROR));
    EXPECT_EQ(blocks(errors_log(env), "quiet:shown:ui"), 1);
}

TEST(ErrorLog, trims_a_large_file_before_a_trace_block_but_not_before_quiet) {
    test::TempEnv env;
    QByteArray big(250000, 'x');
    big.append("\nTAIL");
    ASSERT_TRUE(append_file(env.file("errors.log"), big));
    quiet("small", QStringLiteral("note"));
    // The file already holds 250,005 bytes, and the quiet block is added without trimming it.
    EXPECT_GT(QFile(env.file("errors.log")).size(), 250000);
    _log_error("thread", "std::runtime_error", "boom", "");
    QString text = errors_log(env);
    // The last 100,000 characters of the old file (its tail and the quiet block), then the new block.
    EXPECT_TRUE(text.startsWith("xxxx"));
    // The search starts inside the quiet block's header, so the next header found is that of the
    // new block. Its offset is therefore the length of the old text that was kept.
    int kept = int(text.indexOf("\n===== [", text.indexOf("quiet:small")));
    EXPECT_EQ(kept, 100000);
    EXPECT_TRUE(text.endsWith("] thread =====\nstd::runtime_error: boom\n"));
}

TEST(ErrorLog, classifies_recent_blocks_as_net_harmless_and_real) {
    auto block = [](const char* time, const QString& kind, const QString& body) {
        return "\n===== [" + QString::fromLatin1(time) + "] " + kind + " =====\n" + body + "\n";
    };
    QString before, after;
    for (int i = 0; i < 16; ++i) {
        before += block("2025-08-01T10:00:00+09:00", "quiet:read", QString(MARK_NET_ERROR) + ": connect");
        after += block("2025-08-04T10:00:00+09:00", "quiet:read", QString(MARK_NET_ERROR) + ": connect");
    }
    for (int i = 0; i < 7; ++i) {
        before += block("2025-08-01T10:00:00+09:00", "quiet:focus", QString(MARK_FOCUS_RECLAIM) + " failed");
        // The half second in this time checks that fractional seconds are still read as a date.
        after += block("2025-08-04T10:00:00.5+09:00", "quiet:focus", QString(MARK_FOCUS_RECLAIM) + " failed");
    }
    before += block("2025-08-01T10:00:00+09:00", "thread", "std::logic_error: x");
    after += block("2025-08-04T11:00:00+09:00", "thread", "std::logic_error: x");
    // Shutdown noise enters no count: 25 blocks are recent, yet the total is 16 + 7 + 1 = 24.
    after += block("2025-08-04T11:00:01+09:00", "tk-callback", QString(MARK_SHUTDOWN_NOISE) + ": gone");
    ErrorCounts c = classify_recent_errors(before + after, "2025-08-03T00:00:00+09:00");
    EXPECT_EQ(c.net, 16);
    EXPECT_EQ(c.harmless, 7);
    EXPECT_EQ(c.real, 1);
    EXPECT_EQ(c.total, 24);
    // All 24 blocks in this text are dated two days before the cutoff.
    EXPECT_EQ(count_recent_errors(before, "2025-08-03T00:00:00+09:00"), 0);
}

// The error report reads the type and the innermost frame of the program's own code from a
// trace block; the stack must be the one of the throw, not of the catch.
TEST(ErrorHooks, trace_names_the_error_type_and_the_throwing_function) {
    test::TempEnv env;
    EXPECT_FALSE(run_guarded("thread", [] { parse_the_widget(3); }));
    QString text = errors_log(env);
    ASSERT_EQ(blocks(text, "] thread ====="), 1) << qPrintable(text);
    // The header opens with the mark and a space, so the first mark followed by a newline is the
    // header's end; 6 skips those five signs and the newline.
    QString body = text.mid(text.indexOf("=====\n") + 6);
    EXPECT_TRUE(body.startsWith("Traceback (most recent call last):\n")) << qPrintable(body);
    EXPECT_TRUE(body.trimmed().endsWith("std::out_of_range: widget index 7")) << qPrintable(body);
    ErrorSummary s = summarize_error_body(body);
    EXPECT_EQ(s.type, "std::out_of_range");
    EXPECT_TRUE(s.where.startsWith("errors_test.cpp:")) << qPrintable(s.where);
    EXPECT_TRUE(s.where.endsWith("parse_the_widget")) << qPrintable(s.where);
}

TEST(ErrorHooks, summary_of_a_quiet_block_has_a_type_and_no_frame) {
    // The type ends at the first colon, although the message holds more of them.
    ErrorSummary s = summarize_error_body("OSError: [Errno 13] Permission denied: x\n");
    EXPECT_EQ(s.type, "OSError");
    EXPECT_EQ(s.where, "");
    EXPECT_EQ(summarize_error_body("").type, "?");
}

TEST(ErrorHooks, worker_thread_errors_become_thread_blocks) {
    test::TempEnv env;
    run_on_worker([] { throw std::runtime_error("worker broke"); });
    // The block is written on the worker's side, so the log may be read only after the workers
    // have finished.
    ASSERT_TRUE(wait_for_workers(5000));
    QString text = errors_log(env);
    EXPECT_EQ(blocks(text, "] thread ====="), 1);
    EXPECT_TRUE(text.contains("std::runtime_error: worker broke"));
}
