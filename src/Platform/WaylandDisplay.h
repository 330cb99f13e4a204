#pragma once

// The Wayland compositor that WAYLAND_DISPLAY names.
class WaylandDisplay {
public:
    // Whether its socket takes a connection now: a socket file that a
    // compositor left behind when it ended does not. False without
    // WAYLAND_DISPLAY.
    static bool isReachable();

    WaylandDisplay() = delete;
};
