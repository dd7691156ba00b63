/*
 * Builds fonts from one ordered family list, so that single fonts and the application default fall
 * back through the same names; only the default keeps the size already set.
 */
#include "ui/fonts.h"

#include <QApplication>

namespace tamarisk {

namespace {
const char* const FONT_FAMILIES[] = {"Yu Gothic UI", "Noto Sans CJK JP", "IPAGothic"};
}

QStringList app_font_families() {
    QStringList out;
    for (const char* f : FONT_FAMILIES) out << QString::fromUtf8(f);
    return out;
}

QFont app_font(int points, bool bold) {
    QFont f;
    f.setFamilies(app_font_families());
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

void apply_app_font() {
    QFont f = QApplication::font();
    f.setFamilies(app_font_families());
    QApplication::setFont(f);
}

}  // namespace tamarisk
