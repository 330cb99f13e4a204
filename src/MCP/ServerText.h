#pragma once

#include <QString>

// Every text a remote server wrote (a reason phrase, an error message, a
// tool's name or description) passes through here before anything shows,
// keeps or logs it.
namespace ServerText {

// Longest server text kept in a message, in characters.
constexpr qsizetype limit = 200;

// Control characters (C0, DEL and C1), the bidirectional formatting
// characters and the characters drawn as nothing (zero-width spaces and
// joiners, byte-order marks, tags: all but the joiners and presentation
// selectors of an emoji sequence) removed, a lone surrogate made U+FFFD,
// and tabs and line breaks made spaces, so no escape sequence, NUL, stray
// line, reordered text or unseen character reaches the interface.
QString printable(const QString &text);

// The text printable, its runs of white space made one space, trimmed, and
// cut to at most `most` UTF-16 units, the last an ellipsis, when it is
// longer; the cut falls between user-perceived characters.
QString shown(const QString &text, qsizetype most = limit);

} // namespace ServerText
