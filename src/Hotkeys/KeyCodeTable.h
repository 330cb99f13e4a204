#pragma once

#include <QtGlobal>

#include <optional>

// Stored combinations keep the preferences file's own key codes
// (layout-independent positions: 2 is the key labelled D on a US keyboard).
// This table maps them to X11 keycodes (evdev key number + 8) and back, for
// grabbing keys and for recording a pressed key.
namespace KeyCodeTable {

std::optional<quint32> x11Keycode(quint32 keyCode);
std::optional<quint32> keyCode(quint32 x11Keycode);

} // namespace KeyCodeTable
