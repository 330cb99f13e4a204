#pragma once

#include "Hotkeys/HotkeyManager.h"
#include "Models/HotkeyCombo.h"

#include <QString>

#include <optional>

class KeyboardLayout;

// The commands that run a hot key's action in the running Ponderly, for
// desktops whose own keyboard settings must bind them, and how such a
// desktop writes a combination.
namespace HotkeyCommands {

inline constexpr HotkeyManager::Action actions[] = {
    HotkeyManager::Action::startStop, HotkeyManager::Action::escalateEcho, HotkeyManager::Action::escalateFull};

// "--toggle-session", "--echo", "--assist"
QString option(HotkeyManager::Action action);
// The action an option names.
std::optional<HotkeyManager::Action> actionOf(const QString &option);
// The program followed by the action's option, the program quoted for a
// shell when it needs to be: "/usr/bin/ponderly --toggle-session".
QString command(const QString &program, HotkeyManager::Action action);

// How GTK and GNOME's settings write the combination, "<Control><Alt>d";
// nothing when the layout cannot name the key.
std::optional<QString> gtkAccelerator(const HotkeyCombo &combo, const KeyboardLayout *layout);
// How the user is shown such a binding: "<Control><Alt>j" reads
// "Ctrl+Alt+J", "<Super>F9" reads "Super+F9"; empty when it binds no key
// (empty, or GNOME's "disabled").
QString acceleratorDisplay(const QString &accelerator);

// The slot of the action's entry in the desktop's custom shortcuts:
// "ponderly-toggle-session", "ponderly-echo", "ponderly-assist".
QString customSlot(HotkeyManager::Action action);

} // namespace HotkeyCommands
