#pragma once
// The program's typeface: "Yu Gothic UI" where it exists, else the first Japanese font this
// computer has. A single family would leave Qt to pick any font for a name the system lacks
// (Linux has no Yu Gothic), and Japanese text could come out in a font without it.
#include <QFont>
#include <QStringList>

namespace tamarisk {

// "Yu Gothic UI", then "Noto Sans CJK JP", then "IPAGothic".
QStringList app_font_families();
// A font in those families at `points`, bold when asked.
QFont app_font(int points, bool bold = false);
// Makes those families the application's default font, its size left as it is. Call once,
// after the application object exists and before the first window.
void apply_app_font();

}  // namespace tamarisk
