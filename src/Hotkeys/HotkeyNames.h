#pragma once

#include "Models/HotkeyCombo.h"

#include <QString>

class KeyboardLayout;

// How a key combination is named to the user.
namespace HotkeyNames {

// "Ctrl+", "Alt+", "Shift+", "Super+" for the modifiers present, in that
// order, then the key's name: "Ctrl+Alt+D". Without a layout, on the layout
// the user types with right now.
QString display(const HotkeyCombo &combo);
QString display(const HotkeyCombo &combo, const KeyboardLayout *layout);

// The special-key name of the key code, else the upper-cased text the key
// types on the layout without modifiers, else "?".
QString keyName(quint32 keyCode);
QString keyName(quint32 keyCode, const KeyboardLayout *layout);

} // namespace HotkeyNames
