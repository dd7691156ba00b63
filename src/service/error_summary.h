#pragma once
// The daily error report's content: errors.log boiled down to counts of (tag, error type,
// innermost place). Message texts never leave this function, since they may hold file paths or
// item titles; identifiers and numbers are taken out of tags so one fault is one group.
#include <QList>
#include <QString>

#include "core/json.h"

namespace tamarisk {

struct ErrorGroup {
    QString tag;    // at most 60 characters
    QString type;   // at most 40 characters, "?" when unknown
    QString where;  // "{file base name}:{function}", at most 60 characters, "" without a stack
    int n = 0;
};

struct ErrorSummary {
    QList<ErrorGroup> items;  // the 60 most frequent groups, most frequent first
    QString newest;           // the newest record time, or since_iso when nothing newer
};

// Over the text of errors.log (the caller passes its last 400,000 characters): records later
// than since_iso (compared as texts), the start-up record ("起動") left out.
ErrorSummary _err_summary(const QString& log_text, const QString& since_iso);

// The tag of a record as the report sends it.
QString report_tag(const QString& tag);

// The JSON body of the report.
Json error_report_body(const QList<ErrorGroup>& items, const char* version);

}  // namespace tamarisk
