/*
 * Small string helpers that count characters as code points, not UTF-16 units, and remove or
 * collapse Unicode white space.
 */
#include "core/text.h"

#include <QStringDecoder>

namespace tamarisk {

// A surrogate pair is stepped over whole, so the cut never splits one: "a😀b" cut to 2 keeps three
// units. A lone surrogate counts as one character.
QString cut_chars(const QString& s, int n) {
    if (n <= 0) return {};
    int units = 0, chars = 0;
    while (units < s.size() && chars < n) {
        if (s[units].isHighSurrogate() && units + 1 < s.size() && s[units + 1].isLowSurrogate())
            units += 2;
        else
            units += 1;
        ++chars;
    }
    return s.left(units);
}

int count_chars(const QString& s) {
    int chars = 0;
    for (int i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) ++i;
        ++chars;
    }
    return chars;
}

QString from_utf8_lossy(const QByteArray& bytes) {
    QStringDecoder dec(QStringDecoder::Utf8);
    return dec.decode(bytes);  // the decoder replaces invalid sequences with U+FFFD
}

// Inner spaces go too, the full-width U+3000 included; collapse_ws keeps one space between words.
QString strip_ws(const QString& s) {
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (!c.isSpace()) out.append(c);
    return out;
}

QString collapse_ws(const QString& s) { return s.simplified(); }

}  // namespace tamarisk
