#pragma once

#include <QString>

// Every text read back from SQLite goes through here: the stored UTF-8 is
// decoded code point for code point. QString::fromUtf8 takes a leading
// U+FEFF for a byte-order mark and drops it, so a segment or summary that
// began with one would lose it on the way back.
namespace StoredText {

QString fromUtf8(const char *bytes, qsizetype size);

} // namespace StoredText
