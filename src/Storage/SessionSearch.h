#pragma once

#include "Models/SessionRecord.h"

#include <QSet>
#include <QString>

#include <optional>

// Keyword search over stored sessions.
namespace SessionSearch {

// One result for the session tools.
struct Hit {
    SessionRecord record;
    double score = 0; // larger is better
    // A snippet of the transcript, or the whole transcript text when the
    // snippet is blank.
    QString excerpt;

    friend bool operator==(const Hit &, const Hit &) = default;
};

// Words that never become query terms (lower case).
const QSet<QString> &stopWords();

inline constexpr int maximumTerms = 24;
inline constexpr int minimumTermLength = 3; // user-perceived characters

// The FTS5 match expression for what a user or tool client typed: its
// distinct terms, in order, each quoted and joined with " OR "; nothing
// when the text holds no usable term.
std::optional<QString> ftsQuery(const QString &text);

} // namespace SessionSearch
