/*
 * Connects through xcb and disconnects at once; a failed attempt also yields an object that must
 * be released.
 */
#include "platform/x11_display.h"

#include <xcb/xcb.h>

namespace tamarisk {

bool x11_display_opens(const QString& display) {
    if (display.isEmpty()) return false;
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool ok = c && xcb_connection_has_error(c) == 0;
    if (c) xcb_disconnect(c);
    return ok;
}

}  // namespace tamarisk
