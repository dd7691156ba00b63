#pragma once
// Text helpers shared by every subsystem.
#include <QString>

namespace tamarisk {

// A UTF-8 literal (our Japanese texts are kept as such) as a QString.
inline QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The first n Unicode code points (never splits a surrogate pair).
QString cut_chars(const QString& s, int n);
// Number of Unicode code points.
int count_chars(const QString& s);
// Invalid UTF-8 replaced by U+FFFD.
QString from_utf8_lossy(const QByteArray& bytes);
// All whitespace removed (labels are compared this way).
QString strip_ws(const QString& s);
// Runs of whitespace collapsed to one blank, ends trimmed.
QString collapse_ws(const QString& s);

}  // namespace tamarisk
