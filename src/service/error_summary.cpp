/*
 * Turns log text into counted groups in one pass. records_of cuts the text at its header lines,
 * then each record is reduced to a cleaned tag, an error type and an innermost place, and records
 * with the same three share one count. The groups are sorted by count and cut to a limit, and
 * error_report_body writes them as JSON. The returned newest time can serve as since_iso for the
 * next run.
 */
#include "service/error_summary.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

#include "core/text.h"

namespace tamarisk {

namespace {

constexpr int MAX_ITEMS = 60;

struct Record {
    QString time;
    QString tag;
    QStringList body;
};

QList<Record> records_of(const QString& text) {
    static const QRegularExpression head(QStringLiteral(R"(^===== \[([^\]]*)\] (.*) =====$)"));
    QList<Record> out;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.endsWith(QLatin1Char('\r')) ? raw.chopped(1) : raw;
        auto m = head.match(line);
        if (m.hasMatch()) {
            out.append({m.captured(1), m.captured(2), {}});
            continue;
        }
        // Lines before the first header belong to no record and are dropped, as when the text
        // begins in the middle of one.
        if (!out.isEmpty() && !line.trimmed().isEmpty()) out.last().body << line;
    }
    return out;
}

// "Type: message" → "Type" (C++ names with "::" and template brackets included).
QString leading_type(const QString& line) {
    // "ValueError: bad" gives "ValueError", but "Could not open" gives nothing, because a space
    // follows its first word without a colon.
    static const QRegularExpression re(QStringLiteral(R"(^([A-Za-z_][\w:<>]*)(?::\s|:$|$))"));
    auto m = re.match(line);
    return m.hasMatch() ? m.captured(1) : QString();
}

bool is_frame_line(const QString& line) {
    return line.startsWith(QLatin1String("  File \""));
}

bool is_trace(const QStringList& body) {
    for (const QString& l : body)
        if (l.startsWith(QLatin1String("Traceback")) || is_frame_line(l)) return true;
    return false;
}

QString type_of(const QStringList& body) {
    if (body.isEmpty()) return QStringLiteral("?");
    if (!is_trace(body)) {
        QString t = leading_type(body.first());
        return t.isEmpty() ? QStringLiteral("?") : cut_chars(t, 40);
    }
    static const QRegularExpression named(QStringLiteral(R"((Error|Exception|Exit|Interrupt|Warning|error|exception)$)"));
    QString fallback;
    // Read from the end, since a trace closes with the exception line. Indented lines are source
    // or frames, so they cannot name the type.
    for (auto it = body.crbegin(); it != body.crend(); ++it) {
        if (is_frame_line(*it) || it->startsWith(QLatin1Char(' ')) || it->startsWith(QLatin1String("Traceback")))
            continue;
        const QString t = leading_type(*it);
        if (t.isEmpty()) continue;
        if (named.match(t).hasMatch()) return cut_chars(t, 40);
        // A C++ type such as "std::bad_alloc" lacks the usual endings; the one nearest the end is
        // kept in case no better name turns up.
        if (fallback.isEmpty() && t.contains(QLatin1String("::"))) fallback = t;
    }
    return fallback.isEmpty() ? QStringLiteral("?") : cut_chars(fallback, 40);
}

// The innermost frame is the last "File" line of a most-recent-call-last trace.
QString where_of(const QStringList& body) {
    static const QRegularExpression frame(QString::fromLatin1("^  File \"([^\"]*)\", line \\d+, in (.*)$"));
    for (auto it = body.crbegin(); it != body.crend(); ++it) {
        auto m = frame.match(*it);
        if (!m.hasMatch()) continue;
        QString file = m.captured(1);
        // lastIndexOf gives -1 when a separator is absent, so a bare file name is kept whole from
        // position 0.
        file = file.mid(std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\'))) + 1);
        return cut_chars(file + QLatin1Char(':') + m.captured(2).trimmed(), 60);
    }
    return {};
}

}  // namespace

QString report_tag(const QString& tag) {
    // Five or more digits count as an identifier, together with one separator and one letter
    // before them: "bid:x123456789" becomes "bid". Shorter numbers stay.
    static const QRegularExpression ids(QStringLiteral(R"([:=_\-]?[A-Za-z]?\d{5,}\w*)"),
                                        QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression other(QStringLiteral(R"([^A-Za-z0-9_:.\-])"));
    QString t = tag.contains(QStringLiteral("固まって")) ? QStringLiteral("hang") : tag;
    t.remove(ids);
    t.remove(other);
    if (t.isEmpty()) t = QStringLiteral("?");
    return cut_chars(t, 60);
}

ErrorSummary _err_summary(const QString& log_text, const QString& since_iso) {
    ErrorSummary out;
    out.newest = since_iso;
    QHash<QString, int> index;
    for (const Record& r : records_of(log_text)) {
        if (r.time <= since_iso || r.tag == QStringLiteral("起動")) continue;
        if (r.time > out.newest) out.newest = r.time;
        ErrorGroup g{report_tag(r.tag), type_of(r.body), where_of(r.body), 1};
        // The zero character between the parts keeps "a" + "bc" apart from "ab" + "c".
        const QString key = g.tag + QChar(0) + g.type + QChar(0) + g.where;
        auto it = index.find(key);
        if (it == index.end()) {
            index.insert(key, int(out.items.size()));
            out.items.append(g);
        } else {
            ++out.items[*it].n;
        }
    }
    // Most frequent first; among equals, the order of first appearance.
    std::stable_sort(out.items.begin(), out.items.end(),
                     [](const ErrorGroup& a, const ErrorGroup& b) { return a.n > b.n; });
    // Cut after sorting, so the rarest groups go; newest still covers their records.
    if (out.items.size() > MAX_ITEMS) out.items.resize(MAX_ITEMS);
    return out;
}

Json error_report_body(const QList<ErrorGroup>& items, const char* version) {
    Json list = Json::array();
    for (const ErrorGroup& g : items)
        list.push_back(Json{{"tag", g.tag.toStdString()},
                            {"type", g.type.toStdString()},
                            {"where", g.where.toStdString()},
                            {"n", g.n}});
    return Json{{"app", "pc"}, {"v", version}, {"owner", 0}, {"items", list}};
}

}  // namespace tamarisk
