#pragma once

#include "Platform/GlobalShortcuts.h"

// Which global shortcuts a session gets. In a Wayland session only the
// desktop portal can bind keys: X11 grabs on Xwayland fire only while an
// X11 window has the focus, so they are never used there, and without the
// portal the desktop's own shortcut settings must run our commands.
class GlobalShortcutsChoice {
public:
    static GlobalShortcuts::Kind choose(bool waylandSession, bool portalOffered, bool onX11Display);

    // Whether the session is a Wayland one, whatever platform Qt runs on.
    static bool isWaylandSession();
};
