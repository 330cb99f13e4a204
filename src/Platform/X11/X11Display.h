#pragma once

// The X server that DISPLAY names.
class X11Display {
public:
    // Whether a connection to it can be made now; false without DISPLAY.
    static bool isReachable();

    X11Display() = delete;
};
