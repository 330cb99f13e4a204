#pragma once

#include <QString>

// Text rules shared by every layer.
namespace Text {

// Removes Unicode white space and line breaks from both ends.
QString trimmed(const QString &text);

// Texts are equal when their canonical (NFC) forms are equal: a precomposed
// letter equals the same letter written with a combining accent.
bool equal(const QString &a, const QString &b);
size_t hash(const QString &text, size_t seed = 0);

// The first `count` user-perceived characters (grapheme clusters), never
// cutting inside one; the whole text when it has at most `count`.
QString leadingCharacters(const QString &text, qsizetype count);

// The number of user-perceived characters (grapheme clusters), as the log
// reports lengths.
qsizetype characterCount(const QString &text);

} // namespace Text
