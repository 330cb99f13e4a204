/*
 * Picks the global shortcut mechanism from three session facts, and detects a Wayland session from
 * the environment or Qt's platform.
 */
#include "Hotkeys/GlobalShortcutsChoice.h"

#include <QGuiApplication>

GlobalShortcuts::Kind GlobalShortcutsChoice::choose(bool waylandSession, bool portalOffered, bool onX11Display)
{
    if (waylandSession)
        return portalOffered ? GlobalShortcuts::Kind::portal : GlobalShortcuts::Kind::unavailable;
    return onX11Display ? GlobalShortcuts::Kind::x11Grabs : GlobalShortcuts::Kind::unavailable;
}

bool GlobalShortcutsChoice::isWaylandSession()
{
    // Any one sign is enough; qGuiApp is tested first so the platform name is read only once an
    // application exists.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")
           || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
           || (qGuiApp && QGuiApplication::platformName().startsWith(QLatin1String("wayland")));
}
