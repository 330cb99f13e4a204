#pragma once

#include "Models/HotkeyCombo.h"

#include <QString>

#include <memory>

class KeyboardLayout;

// How a key combination is named to the user.
namespace HotkeyNames {

// The layout keys are named on where no other is given: the one the user
// types with, which the application chooses at its start and tests choose
// for themselves. None at first, which names every printable key "?".
void useLayout(std::shared_ptr<const KeyboardLayout> layout);
const KeyboardLayout *layout();

// "Ctrl+", "Alt+", "Shift+", "Super+" for the modifiers present, in that
// order, then the key's name: "Ctrl+Alt+D". Without a layout, on layout().
QString display(const HotkeyCombo &combo);
QString display(const HotkeyCombo &combo, const KeyboardLayout *layout);

// The special-key name of the key code, else the upper-cased text the key
// types on the layout without modifiers, else "?".
QString keyName(quint32 keyCode);
QString keyName(quint32 keyCode, const KeyboardLayout *layout);

} // namespace HotkeyNames
