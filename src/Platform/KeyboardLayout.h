#pragma once

#include <QString>

#include <optional>

// What a key types on a keyboard layout, used to name keys to the user.
class KeyboardLayout {
public:
    virtual ~KeyboardLayout() = default;

    // The text the key with this X11 keycode types without modifiers on the
    // layout group in use; nothing when it types no printable text.
    virtual std::optional<QString> unmodifiedText(quint32 x11Keycode) const = 0;
    // The XKB name of the symbol the key gives without modifiers ("d",
    // "Return", "F1"), as desktops' shortcut settings spell keys.
    virtual std::optional<QString> keysymName(quint32 x11Keycode) const = 0;
};
