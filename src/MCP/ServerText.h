#pragma once

#include <QString>

// Every text a remote server wrote (a reason phrase, an error message, a
// tool's name or description) passes through here before anything shows,
// keeps or logs it.
namespace ServerText {

// Longest server text kept in a message, in characters.
constexpr qsizetype limit = 200;

// Control characters (C0, DEL and C1) and the bidirectional formatting
// characters removed, and tabs and line breaks made spaces, so no escape
// sequence, NUL, stray line or reordered text reaches the interface.
QString printable(const QString &text);

// The text printable, its runs of white space made one space, trimmed, and
// cut to `most` characters, the last an ellipsis, when it is longer.
QString shown(const QString &text, qsizetype most = limit);

} // namespace ServerText
