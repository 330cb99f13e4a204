#pragma once

#include <QString>

// The system clipboard for plain text.
namespace Pasteboard {

// Puts the trimmed text on the clipboard, replacing what was there; a blank
// text leaves the clipboard untouched. True when the text was placed.
bool copy(const QString &text);

} // namespace Pasteboard
