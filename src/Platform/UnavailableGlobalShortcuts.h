#pragma once

#include "Platform/GlobalShortcuts.h"

// Where no X11 display is in use (Wayland, offscreen): nothing can be
// grabbed, and every registration fails with noDisplayStatus.
class UnavailableGlobalShortcuts : public GlobalShortcuts {
    Q_OBJECT
public:
    using GlobalShortcuts::GlobalShortcuts;

    Kind kind() const override { return Kind::unavailable; }
    Result registerShortcut(quint32, Qt::KeyboardModifiers, quint32) override
    {
        return {std::nullopt, noDisplayStatus};
    }
    void unregisterShortcut(Reference) override {}
};
