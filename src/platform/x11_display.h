#pragma once
// Whether the X11 display the window would use can be opened at all. Qt aborts inside its
// platform plugin when it cannot; asking first lets the program say so in one line.
#include <QString>

namespace tamarisk {

// Opens and closes a connection to `display` (":0", "host:1.0"; empty means none).
bool x11_display_opens(const QString& display);

}  // namespace tamarisk
