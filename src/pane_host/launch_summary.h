#pragma once
// Two counts of the pane's history for the health report: how its recent launches went (from
// its start-up trail) and how often a burst stopped because the next bid amount was unreadable.
#include <QString>
#include <QStringList>

namespace tamarisk {

struct LaunchSummary {
    int total = 0;
    int ok = 0;        // the front window answered scripts
    int dead = 0;      // the pane watched itself and never became ready
    int frozen = 0;    // the trail just stopped: the pane's own watcher was stuck
    QString last_bad;  // "at" of the latest launch that was not healthy
};

// `text`: the end of webdiag.txt. Launches open at "監視ループ開始"; a launch with
// "答えられない" is stalled, else one with "JSに答えられる" healthy; the last launch is left out
// while it is neither (it may still be starting). Of the last `recent` (at least 1).
LaunchSummary summarize_web_launches(const QString& text, int recent = 10);

// Bid-log lines ("MM/DD HH:MM:SS  …") with "次の入札額が読めず" not older than `days` days
// before now (epoch seconds). Dates are Japan time in the year of now; a date more than a day
// after now belongs to the previous year; impossible dates are skipped.
int count_no_min_stops(const QStringList& entries, double now, int days = 3);

}  // namespace tamarisk
