/*
 * Turns two kinds of log text into counts: how recent pane launches went, and how many recent
 * entries report an unreadable next bid amount. Both functions work only on the text passed in and
 * skip lines they cannot parse.
 */
#include "pane_host/launch_summary.h"

#include <QDate>
#include <QTime>
#include <QTimeZone>
#include <vector>

#include "core/clock.h"
#include "core/json.h"

namespace tamarisk {

LaunchSummary summarize_web_launches(const QString& text, int recent) {
    struct Launch {
        QString at;
        bool healthy = false;
        bool stalled = false;
    };
    std::vector<Launch> launches;
    for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
        auto rec = parse_json(line.trimmed().toUtf8());
        if (!rec || !rec->is_object()) continue;
        const QString ev = jstr(*rec, "ev");
        if (ev.contains(QStringLiteral("監視ループ開始"))) {
            launches.push_back({jstr(*rec, "at"), false, false});
            continue;
        }
        // Events before the first start record belong to no known launch.
        if (launches.empty()) continue;
        if (ev.contains(QStringLiteral("答えられない")))
            launches.back().stalled = true;
        else if (ev.contains(QStringLiteral("JSに答えられる")))
            launches.back().healthy = true;
    }
    // A newest launch without a verdict may still be starting, so it is left out; an older one
    // counts as frozen.
    if (!launches.empty() && !launches.back().healthy && !launches.back().stalled) launches.pop_back();
    LaunchSummary s;
    const size_t n = size_t(std::max(1, recent));
    // With 12 launches and recent 10, counting starts at index 2; a recent of 0 or less counts as
    // 1.
    const size_t from = launches.size() > n ? launches.size() - n : 0;
    for (size_t i = from; i < launches.size(); ++i) {
        const Launch& l = launches[i];
        ++s.total;
        // A stall outweighs a healthy answer in the same launch.
        if (l.healthy && !l.stalled)
            ++s.ok;
        else if (l.stalled)
            ++s.dead;
        else
            ++s.frozen;
        if (!(l.healthy && !l.stalled)) s.last_bad = l.at;
    }
    return s;
}

int count_no_min_stops(const QStringList& entries, double now, int days) {
    const QDateTime now_jst = to_jst(now);
    const int year = now_jst.date().year();
    const double since = now - double(days) * 86400.0;
    int n = 0;
    for (const QString& e : entries) {
        // Entries begin with "MM/DD HH:MM:SS", which takes 14 characters.
        if (!e.contains(QStringLiteral("次の入札額が読めず")) || e.size() < 14) continue;
        bool ok[5] = {};
        const int mon = e.mid(0, 2).toInt(&ok[0]);
        const int day = e.mid(3, 2).toInt(&ok[1]);
        const int hh = e.mid(6, 2).toInt(&ok[2]);
        const int mm = e.mid(9, 2).toInt(&ok[3]);
        const int ss = e.mid(12, 2).toInt(&ok[4]);
        if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4]) || e[2] != '/' || e[5] != ' ') continue;
        auto epoch_in = [&](int y) -> std::optional<double> {
            QDate d(y, mon, day);
            QTime t(hh, mm, ss);
            if (!d.isValid() || !t.isValid()) return std::nullopt;
            return double(QDateTime(d, t, QTimeZone(JST_OFFSET_S)).toSecsSinceEpoch());
        };
        auto t = epoch_in(year);
        // Entries carry no year. Read on 2 January, "12/31" would lie months ahead, so it is
        // placed in the previous year; up to one day ahead is accepted.
        if (t && *t > now + 86400.0) t = epoch_in(year - 1);
        if (!t) continue;
        if (*t >= since) ++n;
    }
    return n;
}

}  // namespace tamarisk
