#pragma once

#include <QString>

namespace ServerText {

// A text a remote server wrote, fit to be shown: control characters
// (C0, DEL and C1) are removed, and tabs and line breaks become spaces, so
// no escape sequence, NUL or stray line reaches the interface.
QString printable(const QString &text);

} // namespace ServerText
