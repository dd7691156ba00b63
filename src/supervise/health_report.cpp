/*
 * Turns a snapshot of the program's state into a readable health text, and splits such a text back
 * into entries. _health_report collects entries section by section, counts the ones that open with
 * 🔴 or 🟡 for the headline and joins the lines. _parse_health depends on that layout: a head, a
 * blank line, then marked lines followed by → hints. The mark that opens a text is therefore data
 * that both directions rely on, not decoration.
 */
#include "supervise/health_report.h"

#include <cmath>
#include <limits>

#include "core/clock.h"
#include "core/clock_sync.h"
#include "core/errors.h"
#include "core/text.h"
#include "pane_host/launch_summary.h"
#include "watch/tomb.h"

namespace tamarisk {

const char* const HEALTH_FILE = "調子.txt";

namespace {

// The error texts below spell out 14 days, so this number and those texts must change together.
constexpr double ERROR_DAYS = 14;
// Also written out as 3 days in MISSED_BIDS and NO_MISSED_BIDS.
constexpr int MISSED_BID_DAYS = 3;
// SNIPES states this limit as one hour.
constexpr double SOON_S = 3600.0;

// The report texts repeat these marks literally instead of building on the constants. A mark
// changed in one place only would no longer be counted in the headline or recognised by
// _parse_health.
const char* const RED = "🔴";
const char* const YELLOW = "🟡";
const char* const GREEN = "🟢";

// The texts of the report, each written once.
namespace text {
// The %1 and %2 in these texts are filled by arg() in the entry functions, lowest number first, so
// a reordered or added placeholder needs the same change there.
const char* const ARM_PREVIEW =
    "🟡 いまは確認用モード（--preview）です。ヤフオクには一切つなぎません。";
const char* const ARM_ABSENT = "🔴 発射役（右ブラウザ）が不在／応答なしです。自動入札できません。";
const char* const ARM_ABSENT_HINT =
    "→ 直し方：アプリを一度閉じて開き直してください（見張りが自動でも直します）。";
const char* const ARM_FAILED = "🔴 発射役が直近（%1分前）の点検で応答しませんでした。";
const char* const ARM_FAILED_HINT = "→ 立て直し中です。数分待って改善しなければアプリを開き直してください。";
const char* const ARM_READY =
    "🟢 発射役＝正常。いつでも撃てます（%1分前の発射リハーサル成功）。";
const char* const ARM_ALIVE =
    "🟢 "
    "発射役＝生きています（発射経路の往復を確認済み・画面判定は発動時に実施）。";
const char* const ARM_WAITING =
    "🟡 "
    "発射役は起動中。発射リハーサルの結果待ちです（数分以内に確認します）。";

const char* const LAUNCH_BAD =
    "🟡 "
    "右ブラウザの立ち上がり：直近%1回のうち%"
    "2回、中身が立ち上がりませんでした（見張りが気づけば自動で立て直します）。";
const char* const LAUNCH_BAD_HINT =
    "→ 立て直しが終わるまでの数分は自動入札できません。その時間帯に終了する予約があれば手で入札を。";
const char* const LAUNCH_FROZEN_HINT =
    "→ うち%1回は立ち上げ途中で完全に止まっていました（この形は気づくのが遅れることがあります）。";
const char* const LAUNCH_LAST_BAD = "（最後にしくじったのは %1）";
const char* const LAUNCH_OK =
    "🟢 右ブラウザの立ち上がり：直近%1回とも一度で立ち上がっています。";

const char* const CLOCK_UNSYNCED =
    "🟡 "
    "時計＝まだヤフオクと同期できていません（前回の補正値で暫定運転）。";
const char* const CLOCK_UNSYNCED_HINT = "→ 数分で自動的に合います。急ぐなら時刻表示をクリック。";
const char* const CLOCK_OK =
    "🟢 時計＝正常（ヤフオクとのズレ %1秒・自動補正済み）。";
const char* const CLOCK_CORRECTED =
    "🟢 時計＝補正して合わせています（パソコンのズレ %1秒）。";
const char* const CLOCK_OFF =
    "🟡 パソコンの時計が "
    "%1秒ズレています（アプリ側で補正済み＝入札は正確）。";
// Where this desktop turns on its automatic time synchronisation.
const char* const CLOCK_OFF_HINT = "→ 気になれば システム設定の「日付と時刻」で自動同期をオンに。";

const char* const SNIPES = "🟢 予約 %1件が待機中（うち1時間以内に終了 %2件）。";
const char* const SNIPES_NO_END =
    "🟡 終了時刻をまだ読めていない予約が %1件あります。";
const char* const SNIPES_NO_END_HINT =
    "→ 数分待てば自動で取り直します。ずっと直らなければ商品が消えた可能性。";
const char* const AWAKE_TROUBLE = "🟡 自動スリープを止められません（%1）。";
const char* const AWAKE_TROUBLE_HINT = "→ 予約の終了時刻にはパソコンを起こしておいてください。";

// Opens with neither 🔴 nor 🟡, so unpaid wins leave the headline as it is.
const char* const UNPAID = "💰 支払い待ちの落札 %1件（台帳 paid_tracker.json）";
const char* const NO_UNPAID = "🟢 支払い待ちの落札なし。";

const char* const NET_ERRORS =
    "🟡 直近14日でインターネットに繋がらなかったのが "
    "%1回（アプリの不具合ではなく回線・DNSの一時不通です）。";
const char* const NET_ERRORS_HINT = "→ その回の取得だけ失敗しています。続くようならWi-Fi/ルーターを確認。";
const char* const REAL_ERRORS =
    "🟡 直近14日の内部エラー %1件（アプリは動き続けています）。";
const char* const REAL_ERRORS_HINT = "→ 困り事が続く時だけ errors.log を開発元へ。";
const char* const NO_ERRORS = "🟢 直近14日の内部エラーなし。";
const char* const HARMLESS_HINT =
    "→ ほかに実害のない取りこぼしが "
    "%1件（右ブラウザからキーボードを取り返せなかった回＝次にクリックすれば戻ります）。";

const char* const MISSED_BIDS =
    "🟡 直近3日で『次の入札額が読めず』の取りこぼしが "
    "%1回ありました（その回は入札できていません）。";
const char* const MISSED_BIDS_HINT =
    "→ その商品を右ブラウザで一度開くと、次からは読めて刺せることが多いです。";
const char* const NO_MISSED_BIDS = "🟢 直近3日の取りこぼし（入札額が読めず）なし。";

const char* const TOMB_STUCK =
    "🟡 消したはずの商品が "
    "%1件、ヤフオクのウォッチリストに残っています（左の一覧からは隠しています）。";
const char* const TOMB_STUCK_HINT =
    "→ 右のブラウザでウォッチリストを開いて手で外すと、次の更新で後始末が終わります。";
const char* const TOMB_DAYS_HINT = "→ 何もしなければ、最長%1日後に自動でまた一覧に出てきます。";
const char* const TOMB_PENDING =
    "🟢 消した商品 "
    "%1件はヤフオク側の反映待ちです（一覧からは隠しています）。";

const char* const HEAD_RED = "⚠ 入札に関わる問題が %1件あります（下の🔴を見てください）。";
const char* const HEAD_YELLOW = "✅ 入札はできる状態です（様子見が %1件）。";
const char* const HEAD_GREEN = "✅ 全部そろって正常です。安心して寝てください。";

const char* const FILE_HEAD = "タマリスク 調子しらべ  %1";
}  // namespace text

// One entry: its first line, then its hints.
struct Entry {
    // The opening mark sets the severity; hints are not counted.
    QString line;
    QStringList hints;
};

// Seconds since t; a time never set is very old.
double age(double now, double t) {
    // Infinity fails each "younger than" test, so callers need no separate check for a time that
    // was never set.
    return t > 0 ? now - t : std::numeric_limits<double>::infinity();
}

int whole_minutes(double seconds) {
    // Rounds down, so 119 s is 1 minute; a negative age, from a time ahead of the clock, shows as
    // 0.
    return seconds > 0 ? int(std::floor(seconds / 60.0)) : 0;
}

// The first matching case wins, so the order is the priority: preview, absent, recent failure,
// rehearsal passed, round trip passed, still waiting.
Entry arm_entry(const HealthInputs& in) {
    using namespace text;
    if (in.preview) return {u(ARM_PREVIEW), {}};
    if (!in.arm_alive) return {u(ARM_ABSENT), {u(ARM_ABSENT_HINT)}};
    const double fail_age = age(in.wall_now, in.arm_fail_at);
    // A failure is shown only while it is fresh and newer than both kinds of success. A failure at
    // 1000 followed by a round trip at 1060 is passed over, and the tests below decide.
    if (in.arm_fail_at > 0 && fail_age < ARM_FRESH_S && in.arm_fail_at > in.arm_ok_at &&
        in.arm_fail_at > in.arm_ipc_ok_at)
        return {u(ARM_FAILED).arg(whole_minutes(fail_age)), {u(ARM_FAILED_HINT)}};
    const double ok_age = age(in.wall_now, in.arm_ok_at);
    if (ok_age < ARM_FRESH_S) return {u(ARM_READY).arg(whole_minutes(ok_age)), {}};
    if (age(in.wall_now, in.arm_ipc_ok_at) < ARM_FRESH_S) return {u(ARM_ALIVE), {}};
    return {u(ARM_WAITING), {}};
}

QList<Entry> launch_entries(const HealthInputs& in) {
    using namespace text;
    // No launch data, or no launches in it, gives no entry at all rather than a green one, since
    // nothing has been shown to work.
    if (in.preview || !in.webdiag) return {};
    const LaunchSummary s = summarize_web_launches(*in.webdiag);
    if (s.total < 1) return {};
    // Frozen launches are part of the bad total and are named again in their own hint: 10 launches
    // with 1 dead and 1 frozen read as 2 bad out of 10, 1 of them frozen.
    const int bad = s.dead + s.frozen;
    if (bad == 0) return {{u(LAUNCH_OK).arg(s.total), {}}};
    Entry e{u(LAUNCH_BAD).arg(s.total).arg(bad), {u(LAUNCH_BAD_HINT)}};
    if (s.frozen > 0) e.hints << u(LAUNCH_FROZEN_HINT).arg(s.frozen);
    // Joins the time to whichever hint is last, the frozen one if present. last() is valid because
    // LAUNCH_BAD_HINT is already in the list.
    if (!s.last_bad.isEmpty()) e.hints.last() += u(LAUNCH_LAST_BAD).arg(s.last_bad);
    return {e};
}

QList<Entry> clock_entry(const HealthInputs& in) {
    using namespace text;
    // A clock that was not read gives no entry, which differs from one read but not yet synced.
    if (!in.clock_read) return {};
    if (!in.clock_synced) return {{u(CLOCK_UNSYNCED), {u(CLOCK_UNSYNCED_HINT)}}};
    const double off = in.clock_offset;
    // The size of the offset decides, in either direction: -2.9 is fine and shown with one
    // decimal, 3 up to just under 120 is still green but shown in whole seconds, and 120 or more
    // turns yellow.
    if (std::fabs(off) < 3) return {{u(CLOCK_OK).arg(fmt_signed(off, 1)), {}}};
    if (std::fabs(off) < 120) return {{u(CLOCK_CORRECTED).arg(fmt_signed(off, 0)), {}}};
    return {{u(CLOCK_OFF).arg(fmt_signed(off, 0)), {u(CLOCK_OFF_HINT)}}};
}

QList<Entry> snipe_entries(const HealthInputs& in) {
    using namespace text;
    int soon = 0;
    int unknown = 0;
    // A snipe without an end time is counted apart and cannot be "soon", but it stays in the
    // total. Ends 600 s ahead, 7200 s ahead and unknown give 3 waiting, 1 within the hour and a
    // yellow entry for 1.
    for (const std::optional<double>& end : in.live_ends) {
        if (!end) {
            ++unknown;
            continue;
        }
        const double left = *end - in.now;
        // Both limits are exclusive, so an end already reached, or exactly 3600 s away, is not
        // counted.
        if (left > 0 && left < SOON_S) ++soon;
    }
    QList<Entry> out{{u(SNIPES).arg(in.live_ends.size()).arg(soon), {}}};
    if (unknown > 0) out.append({u(SNIPES_NO_END).arg(unknown), {u(SNIPES_NO_END_HINT)}});
    return out;
}

QList<Entry> error_entries(const HealthInputs& in) {
    using namespace text;
    // The cutoff is 14 * 86400 = 1209600 s before now, handed over as a time text.
    const ErrorCounts c = classify_recent_errors(in.errors_log, iso_jst(in.now - ERROR_DAYS * 86400.0));
    QList<Entry> out;
    if (c.net > 0) out.append({u(NET_ERRORS).arg(c.net), {u(NET_ERRORS_HINT)}});
    if (c.real > 0)
        out.append({u(REAL_ERRORS).arg(c.real), {u(REAL_ERRORS_HINT)}});
    else
        out.append({u(NO_ERRORS), {}});
    // One of the two branches above has just appended an entry, so last() is the real-errors or
    // no-errors line, not the network one. As a hint, this count does not affect the headline.
    if (c.harmless > 0) out.last().hints << u(HARMLESS_HINT).arg(c.harmless);
    return out;
}

QList<Entry> missed_bid_entries(const HealthInputs& in) {
    using namespace text;
    const int n = count_no_min_stops(in.bid_log, in.now, MISSED_BID_DAYS);
    if (n > 0) return {{u(MISSED_BIDS).arg(n), {u(MISSED_BIDS_HINT)}}};
    return {{u(NO_MISSED_BIDS), {}}};
}

QList<Entry> tomb_entries(const HealthInputs& in) {
    using namespace text;
    const TombSummary s = summarize_tomb(in.tomb, in.wall_now);
    // Stuck items take precedence: while there are some, the total waiting for the other side is
    // not mentioned.
    if (s.stuck > 0)
        return {{u(TOMB_STUCK).arg(s.stuck), {u(TOMB_STUCK_HINT), u(TOMB_DAYS_HINT).arg(s.days)}}};
    if (s.total > 0) return {{u(TOMB_PENDING).arg(s.total), {}}};
    return {};
}

// A section that fails is left out; the rest of the report still stands.
QList<Entry> guarded(const char* tag, QList<Entry> (*section)(const HealthInputs&), const HealthInputs& in) {
    try {
        return section(in);
    } catch (...) {
        // The tag tells the sections apart in the error record, as in health:tomb.
        quiet(QStringLiteral("health:") + QLatin1String(tag), error_from_current());
        return {};
    }
}

}  // namespace

HealthReport _health_report(const HealthInputs& in) {
    using namespace text;
    QList<Entry> entries;
    entries << arm_entry(in);
    // Order here is the order in the report. Sections run through guarded can drop out alone,
    // while an exception from the arm, clock or snipe entries goes to the caller.
    entries << guarded("launches", launch_entries, in);
    entries << clock_entry(in);
    entries << snipe_entries(in);
    if (!in.keep_awake_trouble.isEmpty())
        entries.append({u(AWAKE_TROUBLE).arg(in.keep_awake_trouble), {u(AWAKE_TROUBLE_HINT)}});
    entries.append({in.unpaid > 0 ? u(UNPAID).arg(in.unpaid) : u(NO_UNPAID), {}});
    entries << guarded("errors", error_entries, in);
    entries << guarded("missed_bids", missed_bid_entries, in);
    entries << guarded("tomb", tomb_entries, in);

    int red = 0;
    int yellow = 0;
    QStringList lines;
    for (const Entry& e : entries) {
        // Only the first line of an entry is tested, so each entry adds at most one to one of the
        // counts.
        if (e.line.startsWith(u(RED))) ++red;
        if (e.line.startsWith(u(YELLOW))) ++yellow;
        lines << e.line;
        for (const QString& h : e.hints) lines << QStringLiteral("   ") + h;
    }
    // One red outranks any number of yellows: 1 red and 3 yellow give HEAD_RED with 1, and the
    // yellows appear only in the list.
    const QString head = red > 0      ? u(HEAD_RED).arg(red)
                         : yellow > 0 ? u(HEAD_YELLOW).arg(yellow)
                                      : u(HEAD_GREEN);
    // The empty line made here is what ends the head for _parse_health, so it must stay.
    return {head + QStringLiteral("\n\n") + lines.join('\n'), red};
}

ParsedHealth _parse_health(const QString& text) {
    static const QStringList marks{u(GREEN), u(YELLOW), u(RED), QStringLiteral("📊")};
    ParsedHealth out;
    const QStringList lines = text.split('\n');
    qsizetype i = 0;
    QStringList head;
    // The head runs to the first blank line. A text without one becomes all head and yields no
    // entries.
    for (; i < lines.size() && !lines[i].trimmed().isEmpty(); ++i) head << lines[i].trimmed();
    out.head = head.join('\n');
    for (; i < lines.size(); ++i) {
        const QString s = lines[i].trimmed();
        if (s.startsWith(QStringLiteral("→"))) {
            // A hint ahead of the first entry has nothing to belong to and is dropped.
            if (out.entries.isEmpty()) continue;
            QString& hint = out.entries.last().hint;
            const QString add = s.mid(1).trimmed();
            // Hints of one entry are merged into a single string: "→ A" and "→ B" become "A B", so
            // the split between them is lost.
            hint = hint.isEmpty() ? add : hint + QLatin1Char(' ') + add;
            continue;
        }
        for (const QString& m : marks) {
            // A line that opens with none of the marks is skipped. The marks take two UTF-16 units
            // each, which is why the cut below uses m.size() and not 1.
            if (!s.startsWith(m)) continue;
            out.entries.append({m, s.mid(m.size()).trimmed(), {}});
            break;
        }
    }
    return out;
}

QString health_file_text(const QString& report, double now) {
    // The title and the rule stand above the report without a blank line, so parsing this whole
    // text would make them part of the head.
    return u(text::FILE_HEAD).arg(fmt_jst(now, QStringLiteral("yyyy-MM-dd HH:mm"))) + QLatin1Char('\n') +
           QString(30, QChar(0x2500)) + QLatin1Char('\n') + report + QLatin1Char('\n');
}

}  // namespace tamarisk
