#pragma once

#include <QString>

#include <memory>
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

    // The layout the user types with right now: the X server's keymap and
    // active group when the application runs on X11, otherwise the system's
    // default layout (XKB_DEFAULT_LAYOUT, else "us"). Nothing when no keymap
    // can be built at all.
    static std::shared_ptr<const KeyboardLayout> current();

    // A named XKB layout such as "us" or "de"; nothing when it is unknown.
    static std::shared_ptr<const KeyboardLayout> named(const QString &layout, const QString &variant = {});
};
