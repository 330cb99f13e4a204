/*
 * Reports whether the X server that DISPLAY names accepts a connection, by opening one and closing
 * it straight away.
 */
#include "Platform/X11/X11Display.h"

#include <QtGlobal>

#include <xcb/xcb.h>

bool X11Display::isReachable()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // xcb always returns a connection object, even on failure, so it is checked for an error and
    // always disconnected.
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}
