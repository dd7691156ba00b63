/*
 * Supplies the program's time, corrected by an offset, and converts between epoch seconds and
 * text. An offset comes from clock.json or from apply_offset(); the latter also ties the corrected
 * time to a monotonic reading, and from then on now_e() counts from that anchor instead of the
 * wall clock. One mutex guards the offset and the anchor, so a reader never sees half of a change.
 * The parsers return epoch seconds, or nullopt for text they cannot read, and the formatters write
 * Japan time.
 */
#include "core/clock.h"

#include <time.h>

#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

#include "core/errors.h"
#include "core/json_store.h"
#include "core/paths.h"

namespace tamarisk {

double TimeSource::wall() const {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}
double TimeSource::mono() const {
    timespec ts{};
    // CLOCK_BOOTTIME keeps counting while the machine is suspended and does not jump when the
    // system time is set.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

namespace {
const TimeSource g_real_source;
std::atomic<const TimeSource*> g_source{&g_real_source};
}  // namespace

// Null brings back the real clock. The source is not owned, so it must stay alive until it is
// replaced.
void set_time_source(const TimeSource* src) { g_source = src ? src : &g_real_source; }
const TimeSource& time_source() { return *g_source.load(); }

double SyncedClock::now_e() const {
    const TimeSource& ts = time_source();
    std::lock_guard lk(mu_);
    // Anchored at server time 1000 with the monotonic clock at 50, a reading of 53 gives 1003,
    // whatever happened to the wall clock since. Without an anchor a change of the wall clock
    // shows directly.
    if (s_.anchored) return s_.anchor_server + (ts.mono() - s_.anchor_mono);
    return ts.wall() + s_.offset;
}

ClockSnapshot SyncedClock::snapshot() const {
    std::lock_guard lk(mu_);
    return s_;
}

std::optional<double> clock_offset_from_json(const QByteArray& bytes) {
    auto v = parse_json(bytes);
    if (!v) return std::nullopt;
    // A missing offset reads as 0, which counts as usable; one beyond the limit in either
    // direction is refused.
    const double off = jnum(*v, "offset", 0.0);
    if (std::fabs(off) > MAX_STORED_OFFSET_S) return std::nullopt;
    return off;
}

bool plausible_epoch(double epoch) {
    // 10000-01-01T00:00:00Z
    return epoch >= 0.0 && epoch < 253402300800.0;
}

void SyncedClock::load_stored_offset() {
    int err = 0;
    auto bytes = read_file(shared_path("clock.json"), &err);
    if (!bytes) {
        if (err != ENOENT) quiet("_clock_load:1", error_from_errno(err, "clock.json"));
        return;
    }
    auto off = clock_offset_from_json(*bytes);
    if (!off) {
        quiet("_clock_load:1", note("clock.json holds no usable offset"));
        return;
    }
    std::lock_guard lk(mu_);
    // A stored offset is just a starting value: it never replaces an anchored one, and it sets no
    // anchor, so now_e() goes on following the wall clock.
    if (!s_.anchored) s_.offset = *off;
}

// Takes over clock.json when it has changed since the last call, and returns true only if an
// offset was adopted. Unlike load_stored_offset() it replaces the present offset and sets a new
// anchor.
bool SyncedClock::follow_stored_offset() {
    const QString path = shared_path("clock.json");
    const QFileInfo info(path);
    if (!info.exists()) return false;
    const QString stamp = QString::number(info.size()) + QLatin1Char('@') +
                          QString::number(info.lastModified().toMSecsSinceEpoch());
    {
        std::lock_guard lk(mu_);
        if (stamp == followed_stamp_) return false;
        // Remembered before the file is read, so a file with no usable offset is reported once and
        // then left alone until its size or modification time changes.
        followed_stamp_ = stamp;
    }
    int err = 0;
    auto bytes = read_file(path, &err);
    if (!bytes) {
        if (err != ENOENT) quiet("_clock_load:1", error_from_errno(err, "clock.json"));
        return false;
    }
    auto off = clock_offset_from_json(*bytes);
    if (!off) {
        quiet("_clock_load:1", note("clock.json holds no usable offset"));
        return false;
    }
    const TimeSource& ts = time_source();
    std::lock_guard lk(mu_);
    s_.offset = *off;
    s_.anchored = true;
    // The offset is relative to the wall clock, so the anchor pairs the wall time plus offset with
    // a monotonic reading taken right after it.
    s_.anchor_server = ts.wall() + *off;
    s_.anchor_mono = ts.mono();
    return true;
}

// Sets a newly measured offset, anchors the clock to it and returns the offset it replaces.
double SyncedClock::apply_offset(double offset) {
    const TimeSource& ts = time_source();
    double prev;
    // Read once, so that measured_at, the anchor and the saved time all rest on the same moment.
    double wall = ts.wall();
    {
        std::lock_guard lk(mu_);
        prev = s_.offset;
        s_.offset = offset;
        s_.synced = true;
        s_.measured_at = wall;
        s_.anchored = true;
        s_.anchor_server = wall + offset;
        s_.anchor_mono = ts.mono();
    }
    // The file is written after the lock is released, so threads asking for the time do not wait
    // for the disk. A failed write is reported, but the new offset stays in force.
    if (!is_preview()) {
        Json j = Json::object();
        j["offset"] = offset;
        j["saved"] = wall;
        QString err;
        if (!write_file_atomic(shared_path("clock.json"), dump_compact(j), &err))
            quiet("_clock_save:0", note("clock.json: " + err));
    }
    return prev;
}

void SyncedClock::set_logged(bool on) {
    std::lock_guard lk(mu_);
    s_.logged = on;
}

void SyncedClock::reset_for_tests() {
    std::lock_guard lk(mu_);
    s_ = ClockSnapshot{};
    followed_stamp_.clear();
}

SyncedClock& synced_clock() {
    static SyncedClock c;
    return c;
}

double now_synced_e() { return synced_clock().now_e(); }
QDateTime now_synced() { return to_jst(now_synced_e()); }
QString now_synced_iso() { return iso_jst(now_synced_e()); }

QDateTime to_jst(double epoch) {
    // Rounds down on both sides of 1970, where a plain cast would round towards zero: -0.0005 s
    // becomes -1 ms, not 0.
    qint64 ms = qint64(std::floor(epoch * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone(JST_OFFSET_S));
}

QString iso_jst(double epoch) {
    double fl = std::floor(epoch);
    qint64 secs = qint64(fl);
    int micros = int(std::llround((epoch - fl) * 1e6));
    // Rounding can fill up the second: 5.9999997 gives 1000000 microseconds, which are carried to
    // make second 6 with no fraction.
    if (micros >= 1000000) {
        secs += 1;
        micros -= 1000000;
    }
    QDateTime dt = QDateTime::fromSecsSinceEpoch(secs, QTimeZone(JST_OFFSET_S));
    QString s = dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    // A whole second gets no fraction; otherwise it is padded to six digits, so 5000 microseconds
    // become ".005000".
    if (micros) s += QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
    return s + QStringLiteral("+09:00");
}

QString fmt_jst(double epoch, const QString& pattern) { return to_jst(epoch).toString(pattern); }

// Reads a date with an optional time and zone. A missing time means midnight and a missing zone
// means Japan time, so "2024-01-01T09:00" gives 1704067200, the same as "2024-01-01T00:00Z".
std::optional<double> parse_iso_uncached(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?\s*(Z|[+-]\d{2}:?\d{2})?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    int h = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
    int mi = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
    int s = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
    QDate date(y, mo, d);
    if (!date.isValid() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    double frac = 0.0;
    if (!m.captured(7).isEmpty()) frac = ("0." + m.captured(7)).toDouble();
    int offset = JST_OFFSET_S;
    QString tz = m.captured(8);
    if (!tz.isEmpty()) {
        if (tz.compare("Z", Qt::CaseInsensitive) == 0) {
            offset = 0;
        } else {
            // "+05:30" and "+0530" both give 19800 seconds. The offset is subtracted below, so a
            // zone east of UTC yields an earlier epoch.
            QString digits = tz.mid(1).remove(':');
            int oh = digits.left(2).toInt(), om = digits.mid(2, 2).toInt();
            if (oh > 23 || om > 59) return std::nullopt;
            offset = (oh * 3600 + om * 60) * (tz[0] == '-' ? -1 : 1);
        }
    }
    // Counts whole days from 1970 itself, so the machine's own time zone has no influence.
    qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    double epoch = double(days * 86400 + h * 3600 + mi * 60 + s - offset) + frac;
    return epoch;
}

namespace {
std::mutex g_memo_mu;
QHash<QString, std::optional<double>>& memo() {
    static QHash<QString, std::optional<double>> m;
    return m;
}
}  // namespace

// Remembers results by their exact text, failures included, so an unreadable text is not parsed
// again each time. Parsing runs outside the lock; two threads may parse the same text at once, but
// both store the same value.
std::optional<double> parse_iso(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    {
        std::lock_guard lk(g_memo_mu);
        auto it = memo().constFind(text);
        if (it != memo().constEnd()) return *it;
    }
    auto v = parse_iso_uncached(text);
    std::lock_guard lk(g_memo_mu);
    // Emptying the whole memo at 4000 entries keeps it bounded without tracking their age.
    if (memo().size() >= 4000) memo().clear();
    memo().insert(text, v);
    return v;
}

size_t parse_iso_memo_size() {
    std::lock_guard lk(g_memo_mu);
    return size_t(memo().size());
}

QString fmt_remain_ato_at(std::optional<double> end_epoch, double now_epoch) {
    if (!end_epoch) return {};
    double diff = *end_epoch - now_epoch;
    // The fraction is cut off, so with 0.9 s left the text already says 終了.
    long long sec = (long long)std::trunc(diff);
    if (sec <= 0) return QStringLiteral("終了");
    // These are totals, not remainders, because just the largest unit is shown: 90000 s gives 1
    // day and 86399 s gives 23 hours.
    long long d = sec / 86400, h = sec / 3600, m = sec / 60;
    if (d > 0) return QStringLiteral("あと%1日").arg(d);
    if (h > 0) return QStringLiteral("あと%1時間").arg(h);
    if (m > 0) return QStringLiteral("あと%1分").arg(m);
    return QStringLiteral("あと%1秒").arg(sec);
}

QString fmt_remain_ato(std::optional<double> end_epoch) { return fmt_remain_ato_at(end_epoch, now_synced_e()); }

std::optional<double> parse_http_date(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral(R"(^\s*(?:[A-Za-z]{3},\s*)?(\d{1,2})[ -]([A-Za-z]{3})[ -](\d{2,4})\s+(\d{2}):(\d{2}):(\d{2})\s*(?:GMT|UTC|\+0000)?\s*$)"));
    auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    static const QStringList months = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
    // An unknown month name gives -1 + 1 = 0 and is refused below.
    int mon = int(months.indexOf(m.captured(2).toLower())) + 1;
    if (mon <= 0) return std::nullopt;
    int year = m.captured(3).toInt();
    // Two-digit years turn at 70: 69 is 2069 and 70 is 1970.
    if (year < 100) year += year < 70 ? 2000 : 1900;
    QDate date(year, mon, m.captured(1).toInt());
    int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
    // Second 60 is let through for a leap second and counts as the first second of the next
    // minute.
    if (!date.isValid() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    // No zone is subtracted, since the pattern accepts no zone other than GMT, UTC or +0000.
    return double(days * 86400 + h * 3600 + mi * 60 + s);
}

}  // namespace tamarisk
